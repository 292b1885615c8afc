// The library's message table: 133 interface texts in 17 languages, plus a row the host program fills.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum TMsgLanguage : uint8_t {
  msSystem = 0,  // the language of the user's locale
  msEnglish = 1,
  msItalian = 2,
  msGerman = 3,
  msSpanish = 4,
  msFrench = 5,
  msPortuguese = 6,
  msGreek = 7,
  msRussian = 8,
  msDutch = 9,
  msSwedish = 10,
  msPolish = 11,
  msJapanese = 12,
  msCzech = 13,
  msFinnish = 14,
  msFarsi = 15,
  msChinese = 16,
  msChineseTraditional = 17,
  msUser = 18,  // filled by the host program
};

enum TMsgLanguageWords : uint8_t {
  KVMSG_PREVIEW = 0,
  KVMSG_SOURCE = 1,
  KVMSG_RESULT = 2,
  KVMSG_OK = 3,
  KVMSG_CANCEL = 4,
  KVMSG_LOCKPREVIEW = 5,
  KVMSG_COPYRESULTTOSOURCE = 6,
  KVMSG_CONTRAST = 7,
  KVMSG_BRIGHTNESS = 8,
  KVMSG_HUE = 9,
  KVMSG_SATURATION = 10,
  KVMSG_VALUE = 11,
  KVMSG_BASECOLOR = 12,
  KVMSG_NEWCOLOR = 13,
  KVMSG_LUMINOSITY = 14,
  KVMSG_RED = 15,
  KVMSG_GREEN = 16,
  KVMSG_BLUE = 17,
  KVMSG_FILTERVALUES = 18,
  KVMSG_PRESETS = 19,
  KVMSG_DIVISOR = 20,
  KVMSG_LOAD = 21,
  KVMSG_SAVE = 22,
  KVMSG_EQUALIZATION = 23,
  KVMSG_THRESHOLD = 24,
  KVMSG_EQUALIZE = 25,
  KVMSG_HISTOGRAM = 26,
  KVMSG_GRAY = 27,
  KVMSG_LIGHT = 28,
  KVMSG_LEFT = 29,
  KVMSG_TOP = 30,
  KVMSG_WIDTH = 31,
  KVMSG_HEIGHT = 32,
  KVMSG_COLOR = 33,
  KVMSG_SOURCEIMAGEQUANTITY = 34,
  KVMSG_LENS = 35,
  KVMSG_REFRACTION = 36,
  KVMSG_PARAMETERSPREVIEW = 37,
  KVMSG_QUALITY = 38,
  KVMSG_DCTMETHOD = 39,
  KVMSG_SMOOTHINGFACTOR = 40,
  KVMSG_GRAYSCALE = 41,
  KVMSG_OPTIMALHUFFMAN = 42,
  KVMSG_ORIGINALSIZE = 43,
  KVMSG_COMPRESSEDSIZE = 44,
  KVMSG_ADVANCED = 45,
  KVMSG_PROGRESSIVE = 46,
  KVMSG_COMPRESSION = 47,
  KVMSG_IMAGEINDEX = 48,
  KVMSG_PHOTOMETRIC = 49,
  KVMSG_SCANNDEDDOCUMENTINFO = 50,
  KVMSG_NAME = 51,
  KVMSG_DESCRIPTION = 52,
  KVMSG_PAGENAME = 53,
  KVMSG_PAGENUMBER = 54,
  KVMSG_OF = 55,
  KVMSG_HORIZPOSITIONINCH = 56,
  KVMSG_VERTPOSITIONINCH = 57,
  KVMSG_COLORS = 58,
  KVMSG_TRANSPARENT = 59,
  KVMSG_TRANSPARENTCOLOR = 60,
  KVMSG_INTERLACED = 61,
  KVMSG_BACKGROUND = 62,
  KVMSG_HORIZPOSITION = 63,
  KVMSG_VERTPOSITION = 64,
  KVMSG_DELAYTIME = 65,
  KVMSG_FILTER = 66,
  KVMSG_WAVE = 67,
  KVMSG_AMPLITUDE = 68,
  KVMSG_WAVELENGTH = 69,
  KVMSG_PHASE = 70,
  KVMSG_REFLECTIVE = 71,
  KVMSG_USERFILTER = 72,
  KVMSG_MORPHFILTER = 73,
  KVMSG_WINDOWSIZE = 74,
  KVMSG_MAXIMUM = 75,
  KVMSG_MINIMUM = 76,
  KVMSG_OPEN = 77,
  KVMSG_CLOSE = 78,
  KVMSG_ROTATE = 79,
  KVMSG_FLIP = 80,
  KVMSG_FLIPHOR = 81,
  KVMSG_FLIPVER = 82,
  KVMSG_FREQUENCYDOMAINIMAGE = 83,
  KVMSG_SELECTTHEREGIONTOCLEAR = 84,
  KVMSG_CLEAR = 85,
  KVMSG_RESET = 86,
  KVMSG_ANIMATE = 87,
  KVMSG_LOADFILTER = 88,
  KVMSG_SAVEFILTER = 89,
  KVMSG_BUMPMAP = 90,
  KVMSG_PRINT = 91,
  KVMSG_MARGINS = 92,
  KVMSG_INCHES = 93,
  KVMSG_RIGHT = 94,
  KVMSG_BOTTOM = 95,
  KVMSG_POSITION = 96,
  KVMSG_SIZE = 97,
  KVMSG_NORMAL = 98,
  KVMSG_FITTOPAGE = 99,
  KVMSG_STRETCHTOPAGE = 100,
  KVMSG_SPECIFIEDSIZE = 101,
  KVMSG_GAMMACORRECTION = 102,
  KVMSG_VALUE2 = 103,
  KVMSG_PRINTSETUP = 104,
  KVMSG_LEFTMARGIN = 105,
  KVMSG_TOPMARGIN = 106,
  KVMSG_RIGHTMARGIN = 107,
  KVMSG_BOTTOMMARGIN = 108,
  KVMSG_LOCATIONSIZE = 109,
  KVMSG_TOPLEFT = 110,
  KVMSG_TOPCENTER = 111,
  KVMSG_TOPRIGHT = 112,
  KVMSG_CENTERLEFT = 113,
  KVMSG_CENTER = 114,
  KVMSG_CENTERRIGHT = 115,
  KVMSG_BOTTOMLEFT = 116,
  KVMSG_BOTTOMCENTER = 117,
  KVMSG_BOTTOMRIGHT = 118,
  KVMSG_CLOSE2 = 119,
  KVMSG_APPLY = 120,
  KVMSG_MEASUREUNITS = 121,
  KVMSG_UNITS = 122,
  KVMSG_RATE = 123,
  KVMSG_ALLGRAPHICS = 124,
  KVMSG_VIDEOFORWINDOWS = 125,
  KVMSG_FILE = 126,
  KVMSG_MEM = 127,
  KVMSG_LOCKPREVIEWHINT = 128,
  KVMSG_PRINTALL = 129,
  KVMSG_PRINTSELECTED = 130,
  KVMSG_COMMONGRAPHICFILES = 131,
  KVMSG_ALLFILES = 132,
};

constexpr int KVMSG_LANGUAGECOUNT = 19;
constexpr int KVMSG_WORDCOUNT = 133;
// The rows msEnglish .. msChineseTraditional.
constexpr int KVMSG_BUILTINLANGUAGECOUNT = 17;

using TKVMessageTable = std::array<std::array<std::string, KVMSG_WORDCOUNT>, KVMSG_LANGUAGECOUNT>;

// The process-wide table; the built-in rows are filled on first use.
const TKVMessageTable& kvMessages();

// The text of a word; an empty entry reads as the English one. msSystem reads the row of the
// user's locale.
std::string kvmsg(TMsgLanguageWords word, TMsgLanguage language);
// Replaces one entry; any row may be written, msSystem and msUser included.
void KVSetTranslationWord(TMsgLanguage language, TMsgLanguageWords word, const std::string& text);
// Restores the built-in texts of the 17 language rows; msSystem and msUser are left alone.
void KVSetDefaultTranslationWords();

// The row msSystem reads under a locale name such as "pl_PL", "zh_TW" or "C".
TMsgLanguage KVMsgLanguageOfLocale(const std::string& localeName);
// The row msSystem reads now: that of the user's locale, or of the locale set by KVSetMsgLocale.
TMsgLanguage KVSystemMsgLanguage();
// Makes msSystem follow the given locale name (tests); an empty name returns to the user's locale.
void KVSetMsgLocale(const std::string& localeName);

// Built-in texts, UTF-8, one block per language with every word named.
struct TKVMessageText {
  TMsgLanguageWords word;
  const char* text;
};
struct TKVLanguageTexts {
  TMsgLanguage language;
  const TKVMessageText* texts;
  size_t count;
};
extern const TKVLanguageTexts kKVBuiltInTexts[KVMSG_BUILTINLANGUAGECOUNT];
