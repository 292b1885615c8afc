/*
 * Checks a process-wide table of dialog texts indexed by language and word. Tests read it in two
 * ways: kvMessages() gives the raw entry, which may be empty, while kvmsg() gives the text a
 * caller would show, with English standing in for an empty entry. Expected values come from a list
 * written out here or from the constant built-in rows, so edits to the live table cannot shift
 * them. Because the table and the chosen locale are shared by all tests in the process, tests run
 * through a fixture that resets both afterwards.
 */
#include "imaging/core/message_table.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <set>

namespace {

// The English texts as published for the library's dialogs.
const TKVMessageText kExpectedEnglish[] = {
    {KVMSG_PREVIEW, "Preview"},
    {KVMSG_SOURCE, "Original"},
    {KVMSG_RESULT, "Result"},
    {KVMSG_OK, "OK"},
    {KVMSG_CANCEL, "Cancel"},
    {KVMSG_LOCKPREVIEW, "Lock preview"},
    {KVMSG_COPYRESULTTOSOURCE, "Copy Result to Original"},
    {KVMSG_CONTRAST, "Contrast"},
    {KVMSG_BRIGHTNESS, "Brightness"},
    {KVMSG_HUE, "Hue"},
    {KVMSG_SATURATION, "Saturation"},
    {KVMSG_VALUE, "Value"},
    {KVMSG_BASECOLOR, "Base color"},
    {KVMSG_NEWCOLOR, "New color"},
    {KVMSG_LUMINOSITY, "Luminosity"},
    {KVMSG_RED, "Red"},
    {KVMSG_GREEN, "Green"},
    {KVMSG_BLUE, "Blue"},
    {KVMSG_FILTERVALUES, "Filter values"},
    {KVMSG_PRESETS, "Presets"},
    {KVMSG_DIVISOR, "Divisor"},
    {KVMSG_LOAD, "Load"},
    {KVMSG_SAVE, "Save"},
    {KVMSG_EQUALIZATION, "Equalization"},
    {KVMSG_THRESHOLD, "Threshold"},
    {KVMSG_EQUALIZE, "Equalize"},
    {KVMSG_HISTOGRAM, "Histogram"},
    {KVMSG_GRAY, "Gray"},
    {KVMSG_LIGHT, "Light"},
    {KVMSG_LEFT, "Left"},
    {KVMSG_TOP, "Top"},
    {KVMSG_WIDTH, "Width"},
    {KVMSG_HEIGHT, "Height"},
    {KVMSG_COLOR, "Color"},
    {KVMSG_SOURCEIMAGEQUANTITY, "Original image quantity"},
    {KVMSG_LENS, "Lens"},
    {KVMSG_REFRACTION, "Refraction"},
    {KVMSG_PARAMETERSPREVIEW, "Parameters Preview"},
    {KVMSG_QUALITY, "Quality"},
    {KVMSG_DCTMETHOD, "DCT method"},
    {KVMSG_SMOOTHINGFACTOR, "Smoothing factor"},
    {KVMSG_GRAYSCALE, "Gray scale"},
    {KVMSG_OPTIMALHUFFMAN, "Optimal Huffman"},
    {KVMSG_ORIGINALSIZE, "Original size"},
    {KVMSG_COMPRESSEDSIZE, "Compressed size"},
    {KVMSG_ADVANCED, "Advanced"},
    {KVMSG_PROGRESSIVE, "Progressive"},
    {KVMSG_COMPRESSION, "Compression"},
    {KVMSG_IMAGEINDEX, "Image index"},
    {KVMSG_PHOTOMETRIC, "Photometric"},
    {KVMSG_SCANNDEDDOCUMENTINFO, "Scanned document info"},
    {KVMSG_NAME, "Name"},
    {KVMSG_DESCRIPTION, "Description"},
    {KVMSG_PAGENAME, "Page name"},
    {KVMSG_PAGENUMBER, "Page number"},
    {KVMSG_OF, "of"},
    {KVMSG_HORIZPOSITIONINCH, "Horiz. Position (inch)"},
    {KVMSG_VERTPOSITIONINCH, "Vert. Position (inch)"},
    {KVMSG_COLORS, "Colors"},
    {KVMSG_TRANSPARENT, "Transparent"},
    {KVMSG_TRANSPARENTCOLOR, "Transparent color"},
    {KVMSG_INTERLACED, "Interlaced"},
    {KVMSG_BACKGROUND, "Background"},
    {KVMSG_HORIZPOSITION, "Horiz. Position"},
    {KVMSG_VERTPOSITION, "Vert. Position"},
    {KVMSG_DELAYTIME, "Delay time"},
    {KVMSG_FILTER, "Filter"},
    {KVMSG_WAVE, "Wave"},
    {KVMSG_AMPLITUDE, "Amplitude"},
    {KVMSG_WAVELENGTH, "Wave length"},
    {KVMSG_PHASE, "Phase"},
    {KVMSG_REFLECTIVE, "Reflective"},
    {KVMSG_USERFILTER, "User filter"},
    {KVMSG_MORPHFILTER, "Morphing filters"},
    {KVMSG_WINDOWSIZE, "Window size"},
    {KVMSG_MAXIMUM, "Maximum"},
    {KVMSG_MINIMUM, "Minimum"},
    {KVMSG_OPEN, "Opening"},
    {KVMSG_CLOSE, "Closing"},
    {KVMSG_ROTATE, "Rotate"},
    {KVMSG_FLIP, "Flip"},
    {KVMSG_FLIPHOR, "Horizontal"},
    {KVMSG_FLIPVER, "Vertical"},
    {KVMSG_FREQUENCYDOMAINIMAGE, "Frequency domain image"},
    {KVMSG_SELECTTHEREGIONTOCLEAR, "Select the region to clean"},
    {KVMSG_CLEAR, "Clear"},
    {KVMSG_RESET, "Reset"},
    {KVMSG_ANIMATE, "Animate"},
    {KVMSG_LOADFILTER, "Load filter"},
    {KVMSG_SAVEFILTER, "Save filter"},
    {KVMSG_BUMPMAP, "Bump map"},
    {KVMSG_PRINT, "Print"},
    {KVMSG_MARGINS, "Margins"},
    {KVMSG_INCHES, "inches"},
    {KVMSG_RIGHT, "Right"},
    {KVMSG_BOTTOM, "Bottom"},
    {KVMSG_POSITION, "Position"},
    {KVMSG_SIZE, "Size"},
    {KVMSG_NORMAL, "Normal"},
    {KVMSG_FITTOPAGE, "Fit to page"},
    {KVMSG_STRETCHTOPAGE, "Stretch to page"},
    {KVMSG_SPECIFIEDSIZE, "Specified size"},
    {KVMSG_GAMMACORRECTION, "Gamma correction"},
    {KVMSG_VALUE2, "Value"},
    {KVMSG_PRINTSETUP, "Print Setup"},
    {KVMSG_LEFTMARGIN, "Left Margin"},
    {KVMSG_TOPMARGIN, "Top Margin"},
    {KVMSG_RIGHTMARGIN, "Right Margin"},
    {KVMSG_BOTTOMMARGIN, "Bottom Margin"},
    {KVMSG_LOCATIONSIZE, "Location/size"},
    {KVMSG_TOPLEFT, "Top Left"},
    {KVMSG_TOPCENTER, "Top Center"},
    {KVMSG_TOPRIGHT, "Top Right"},
    {KVMSG_CENTERLEFT, "Center Left"},
    {KVMSG_CENTER, "Center"},
    {KVMSG_CENTERRIGHT, "Center Right"},
    {KVMSG_BOTTOMLEFT, "Bottom Left"},
    {KVMSG_BOTTOMCENTER, "Bottom Center"},
    {KVMSG_BOTTOMRIGHT, "Bottom Right"},
    {KVMSG_CLOSE2, "Close"},
    {KVMSG_APPLY, "Apply"},
    {KVMSG_MEASUREUNITS, "Measure Units"},
    {KVMSG_UNITS, "Units"},
    {KVMSG_RATE, "Rate"},
    {KVMSG_ALLGRAPHICS, "All graphics"},
    {KVMSG_VIDEOFORWINDOWS, "Video for Windows"},
    {KVMSG_FILE, "File"},
    {KVMSG_MEM, "Mem"},
    {KVMSG_LOCKPREVIEWHINT, "Automatically updates your preview with the changes you have selected"},
    {KVMSG_PRINTALL, "Print All"},
    {KVMSG_PRINTSELECTED, "Print Selected"},
    {KVMSG_COMMONGRAPHICFILES, "Common Graphic Files"},
    {KVMSG_ALLFILES, "All Files"},
};

// Decodes to a QString and encodes back. Qt turns malformed bytes into a replacement character, so
// bad input comes back with different bytes and the comparison fails. The size is passed
// explicitly so that a zero byte inside the text does not cut it short.
bool IsValidUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8().toStdString() == text;
}

// Searches by the row's language field, so the order of kKVBuiltInTexts does not matter. The
// reference points into that constant table. Asking for a language without a row throws, which
// GoogleTest reports as a failure of the calling test.
const TKVLanguageTexts& BuiltInRow(TMsgLanguage language) {
  for (const TKVLanguageTexts& row : kKVBuiltInTexts)
    if (row.language == language) return row;
  throw std::out_of_range("no built-in row");
}

// Finds the word by its id instead of using it as an index, so it works whatever order a row's
// entries are in. An absent word and an empty entry both give an empty string.
std::string BuiltInText(TMsgLanguage language, TMsgLanguageWords word) {
  const TKVLanguageTexts& row = BuiltInRow(language);
  for (size_t i = 0; i < row.count; ++i)
    if (row.texts[i].word == word) return row.texts[i].text;
  return {};
}

// Every test leaves the process-wide table and locale as it found them.
class MessageTableTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Restoring the defaults leaves the msUser and msSystem rows untouched, as
    // DefaultsRestoreTheBuiltInRowsOnly checks, so the loop below has to blank them word by word.
    // Without it, a text such as "Stop" would leak into the next test.
    KVSetDefaultTranslationWords();
    for (int w = 0; w < KVMSG_WORDCOUNT; ++w) {
      KVSetTranslationWord(msUser, TMsgLanguageWords(w), "");
      KVSetTranslationWord(msSystem, TMsgLanguageWords(w), "");
    }
    KVSetMsgLocale("");
  }
};

}  // namespace

TEST_F(MessageTableTest, EnglishTextsAreThePublishedOnes) {
  // A size mismatch ends the test here, since the per-word checks below rely on the list covering
  // the words one for one.
  ASSERT_EQ(std::size(kExpectedEnglish), size_t(KVMSG_WORDCOUNT));
  for (size_t i = 0; i < std::size(kExpectedEnglish); ++i) {
    const TKVMessageText& expected = kExpectedEnglish[i];
    // The list must follow the enum's order: KVMSG_PREVIEW at index 0 has value 0, KVMSG_SOURCE at
    // index 1 has value 1. A word inserted in the middle of the enum needs its line at the same
    // place here.
    EXPECT_EQ(int(expected.word), int(i));
    EXPECT_EQ(kvmsg(expected.word, msEnglish), expected.text) << "word " << i;
    EXPECT_EQ(kvMessages()[msEnglish][expected.word], expected.text) << "word " << i;
  }
}

TEST_F(MessageTableTest, EveryBuiltInRowNamesEachWordOnceWithValidText) {
  std::set<int> languages;
  for (const TKVLanguageTexts& row : kKVBuiltInTexts) {
    // Adds the language number to any failure in this pass, as the messages below name just the
    // word.
    SCOPED_TRACE(int(row.language));
    EXPECT_TRUE(row.language >= msEnglish && row.language <= msChineseTraditional);
    languages.insert(row.language);
    ASSERT_EQ(row.count, size_t(KVMSG_WORDCOUNT));
    std::set<int> words;
    for (size_t i = 0; i < row.count; ++i) {
      const TKVMessageText& entry = row.texts[i];
      words.insert(entry.word);
      const std::string text = entry.text;
      // Polish KVMSG_RATE is the one permitted empty entry. Comparing for equality works both
      // ways: another empty text fails, and so does filling this gap without updating the test.
      const bool gap = row.language == msPolish && entry.word == KVMSG_RATE;
      EXPECT_EQ(text.empty(), gap) << "word " << int(entry.word);
      EXPECT_TRUE(IsValidUtf8(text)) << "word " << int(entry.word);
      // Reads the raw entry because kvmsg() would cover the gap with English.
      EXPECT_EQ(kvMessages()[row.language][entry.word], text);
    }
    // Together with the row length checked above, this rules out duplicates: a word listed twice
    // would displace another and leave the set one short.
    EXPECT_EQ(words.size(), size_t(KVMSG_WORDCOUNT));
  }
  // Catches two rows claiming the same language, which would shrink the set.
  EXPECT_EQ(languages.size(), size_t(KVMSG_BUILTINLANGUAGECOUNT));
}

TEST_F(MessageTableTest, TranslatedRowsAreReallyTranslated) {
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, msGerman), "Abbrechen");
  EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msJapanese), "プレビュー");
  EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msChinese), "预览");
  // The simplified and traditional texts differ, so swapping the two Chinese rows would be
  // noticed.
  EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msChineseTraditional), "預覽");
  // Each row differs from English in most of its words.
  for (int language = msItalian; language <= msChineseTraditional; ++language) {
    // Counts words that read the same as in English. An empty entry counts too, because kvmsg()
    // answers it with the English text.
    int same = 0;
    for (int w = 0; w < KVMSG_WORDCOUNT; ++w)
      same += kvmsg(TMsgLanguageWords(w), TMsgLanguage(language)) == kvmsg(TMsgLanguageWords(w), msEnglish);
    // With 133 words the integer division gives 44, so at most 43 may match. Some overlap is
    // expected from short or international words such as "OK".
    EXPECT_LT(same, KVMSG_WORDCOUNT / 3) << "language " << language;
  }
}

TEST_F(MessageTableTest, EmptyEntriesFallBackToEnglish) {
  EXPECT_TRUE(kvMessages()[msPolish][KVMSG_RATE].empty());
  EXPECT_EQ(kvmsg(KVMSG_RATE, msPolish), "Rate");
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, msUser), "Cancel");

  // German is emptied and English changed, so a German lookup giving "Okay" shows that the
  // fallback reads the live English row, not the built-in text.
  KVSetTranslationWord(msGerman, KVMSG_OK, "");
  KVSetTranslationWord(msEnglish, KVMSG_OK, "Okay");
  for (int language = msEnglish; language <= msUser; ++language) {
    // The expectation is derived from each row's raw entry, so the loop holds for languages with
    // and without their own text.
    const std::string own = kvMessages()[language][KVMSG_OK];
    EXPECT_EQ(kvmsg(KVMSG_OK, TMsgLanguage(language)), own.empty() ? "Okay" : own) << language;
  }
  EXPECT_EQ(kvmsg(KVMSG_OK, msGerman), "Okay");
  EXPECT_EQ(kvmsg(KVMSG_OK, msUser), "Okay");
  // Russian has its own "OK", so changing the English entry must not affect it.
  EXPECT_EQ(kvmsg(KVMSG_OK, msRussian), "OK");
}

// Filling one word of msUser must not disturb its neighbours, which still fall back to English one
// by one.
TEST_F(MessageTableTest, HostProgramFillsTheUserRow) {
  KVSetTranslationWord(msUser, KVMSG_HUE, "x");
  EXPECT_EQ(kvmsg(KVMSG_HUE, msUser), "x");
  EXPECT_EQ(kvmsg(KVMSG_SATURATION, msUser), "Saturation");
}

TEST_F(MessageTableTest, DefaultsRestoreTheBuiltInRowsOnly) {
  KVSetTranslationWord(msGerman, KVMSG_CANCEL, "Weg damit");
  KVSetTranslationWord(msPolish, KVMSG_RATE, "Szybkość");
  KVSetTranslationWord(msUser, KVMSG_CANCEL, "Stop");
  KVSetTranslationWord(msSystem, KVMSG_CANCEL, "Halt");
  // Proves the override took effect; otherwise the check after the reset would pass even if
  // setting did nothing.
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, msGerman), "Weg damit");

  KVSetDefaultTranslationWords();
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, msGerman), "Abbrechen");
  // The reset must bring back the gap itself, not put an English text in it.
  EXPECT_TRUE(kvMessages()[msPolish][KVMSG_RATE].empty());
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, msUser), "Stop");
  // Reads the row directly, since what kvmsg() returns for msSystem depends on the locale.
  EXPECT_EQ(kvMessages()[msSystem][KVMSG_CANCEL], "Halt");
}

// For most languages the region is ignored, so de_AT gives German and pt_BR Portuguese. Chinese is
// the exception: CN and TW have their own rows, while HK, SG and MO go to English. Languages
// without a row, such as Korean, also give English, and an encoding suffix like ".UTF-8" must not
// disturb the match.
TEST_F(MessageTableTest, LocaleNamesChooseRows) {
  const struct {
    const char* locale;
    TMsgLanguage language;
  } cases[] = {
      {"pl_PL", msPolish},        {"zh_TW", msChineseTraditional}, {"zh_CN", msChinese},
      {"zh_HK", msEnglish},       {"zh_SG", msEnglish},            {"zh_MO", msEnglish},
      {"ko_KR", msEnglish},       {"cs_CZ", msCzech},              {"de_AT", msGerman},
      {"el_GR", msGreek},         {"en_GB", msEnglish},            {"es_MX", msSpanish},
      {"fi_FI", msFinnish},       {"fr_CA", msFrench},             {"it_IT", msItalian},
      {"ja_JP", msJapanese},      {"nl_BE", msDutch},              {"pt_BR", msPortuguese},
      {"ru_RU", msRussian},       {"sv_SE", msSwedish},            {"fa_IR", msFarsi},
      {"de_DE.UTF-8", msGerman},  {"C", msEnglish},                {"POSIX", msEnglish},
  };
  for (const auto& c : cases) EXPECT_EQ(KVMsgLanguageOfLocale(c.locale), c.language) << c.locale;
}

TEST_F(MessageTableTest, SystemLanguageFollowsTheLocaleWithEnglishFallback) {
  KVSetMsgLocale("pl_PL");
  EXPECT_EQ(KVSystemMsgLanguage(), msPolish);
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, msSystem), "Anuluj");
  // Two steps are chained here: the locale picks Polish, whose entry for this word is empty, and
  // English then fills in.
  EXPECT_EQ(kvmsg(KVMSG_RATE, msSystem), "Rate");

  KVSetMsgLocale("zh_TW");
  EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msSystem), BuiltInText(msChineseTraditional, KVMSG_PREVIEW));
  KVSetMsgLocale("zh_CN");
  EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msSystem), BuiltInText(msChinese, KVMSG_PREVIEW));
  // Chinese was active just before, so these locales must actively switch to English instead of
  // keeping the previous choice.
  for (const char* locale : {"zh_HK", "zh_SG", "ko_KR"}) {
    KVSetMsgLocale(locale);
    EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msSystem), "Preview") << locale;
  }

  // msUser is never chosen, even when filled.
  KVSetTranslationWord(msUser, KVMSG_PREVIEW, "mine");
  KVSetMsgLocale("ko_KR");
  EXPECT_EQ(kvmsg(KVMSG_PREVIEW, msSystem), "Preview");
}

TEST_F(MessageTableTest, SystemLanguageReadsTheUsersLocale) {
  // The threadsafe style runs the test binary again for the child instead of merely forking, so
  // the child does not inherit locale state already set up in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process starts with this environment, so its user's locale is Swedish.
  const char* saved = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("LC_ALL", "sv_SE.UTF-8", 1);
  // Expectation failures inside the child would not reach the parent, so both checks are folded
  // into the exit code: 0 if both hold, otherwise 1.
  EXPECT_EXIT(std::exit(KVSystemMsgLanguage() == msSwedish && kvmsg(KVMSG_CANCEL, msSystem) == "Avbryt" ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  // Tests the pointer, not the copied string, to tell a variable that was unset from one that was
  // set but empty.
  if (saved)
    setenv("LC_ALL", previous.c_str(), 1);
  else
    unsetenv("LC_ALL");
}
