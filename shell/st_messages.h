// The shell library's coded messages and display texts.
#pragma once
#include <cstdint>
#include <string>

// One record of the message table: a code and its English text.
struct CbStrRec {
  int32_t Code;
  const char* Text;
};

constexpr int CbStrTableSize = 87;
extern const CbStrRec CbStrTable[CbStrTableSize];

// The message of a code; "" for a code without a record.
std::string CobblestepStr(int32_t code);

// Message codes, named after the texts they select.
enum : int32_t {
  // containers and dictionaries
  cbscNoCompare = 51,
  cbscBadType = 52,
  cbscBadSize = 53,
  cbscDupNode = 54,
  cbscBadIndex = 55,
  cbscBadWinMode = 56,
  cbscUnknownClass = 57,
  cbscUnknownNodeClass = 58,
  cbscNoStoreData = 59,
  cbscNoLoadData = 60,
  cbscWrongClass = 61,
  cbscWrongNodeClass = 62,
  cbscBadCompare = 63,
  cbscTooManyCols = 64,
  cbscBadColCount = 65,
  cbscBadElSize = 66,
  cbscBadDups = 67,
  // files and version information
  cbscFileOpen = 73,
  cbscNoVerInfo = 100,
  cbscVerInfoFail = 101,
  cbscBadVerInfoKey = 134,
  // shell operations, tray icon, dropped files and shortcuts
  cbscShellVersionError = 110,
  cbscShellFileOpSrcError = 111,
  cbscShellFileOpDstError = 112,
  cbscShellFileOpMapError = 113,
  cbscShellFormatError = 114,
  cbscShellFormatCancel = 115,
  cbscShellFormatNoFormat = 116,
  cbscShellFormatBadDrive = 117,
  cbscTrayIconInvalidOS = 118,
  cbscTrayIconCantAdd = 119,
  cbscTrayIconCantDelete = 120,
  cbscTrayIconError = 121,
  cbscBadDropTarget = 122,
  cbscCOMInitFailed = 123,
  cbscNoPathSpecified = 124,
  cbscIShellLinkError = 125,
  cbscNotShortcut = 126,
  cbscTrayIconClose = 127,
  cbscTrayIconRestore = 128,
  cbscInvalidTargetFile = 130,
  cbscShellFileOpDelete = 131,
  cbscShellFileNotFound = 132,
  cbscTrayIconDuplicate = 133,
  cbscImageListInvalid = 135,
  // column captions, folder texts, folders and sorting
  cbscName = 230,
  cbscSize = 231,
  cbscType = 232,
  cbscModified = 233,
  cbscAttributes = 234,
  cbscFileFolder = 235,
  cbscSystemFolder = 236,
  cbscOriginalLoc = 237,
  cbscDateDeleted = 238,
  cbscFile = 239,
  cbscInvalidFolder = 240,
  cbscFolderReadOnly = 241,
  cbscInvalidSortDir = 242,
  // memory-mapped file, buffered and text streams
  cbscCreateFileFailed = 260,
  cbscFileMappingFailed = 261,
  cbscCreateViewFailed = 262,
  cbscBadOrigin = 263,
  cbscGetSizeFailed = 264,
  cbscNilStream = 270,
  cbscNoSeekForRead = 271,
  cbscNoSeekForWrite = 272,
  cbscCannotWrite = 273,
  cbscBadTerminator = 274,
  cbscBadLineLength = 275,
  cbscCannotSetSize = 276,
  // regular expressions
  cbscUnknownError = 290,
  cbscExpandingClass = 291,
  cbscAlternationFollowsClosure = 292,
  cbscUnbalancedParens = 293,
  cbscFollowingClosure = 294,
  cbscPatternError = 295,
  cbscUnbalancedTag = 296,
  cbscNoPatterns = 297,
  cbscPatternTooLarge = 298,
  cbscStreamsNil = 299,
  cbscInTextStreamError = 300,
  cbscOutTextStreamError = 301,
  cbscClosureMaybeEmpty = 302,
  cbscInFileNotFound = 303,
  cbscREInFileError = 304,
  cbscOutFileDelete = 305,
  cbscOutFileCreate = 306,
};

// Display texts read directly by their users; they have no code.
inline constexpr const char* cbscDisplayPreposition = " on ";
inline constexpr const char* cbscDefaultFolderName = "New Folder";
inline constexpr const char* cbscViewCaptionLargeIcon = "Lar&ge Icons";
inline constexpr const char* cbscViewCaptionSmallIcon = "S&mall Icons";
inline constexpr const char* cbscViewCaptionList = "&List";
inline constexpr const char* cbscViewCaptionDetails = "&Details";
inline constexpr const char* cbscItemDisplayFile = " file";
inline constexpr const char* cbscItemDisplayFiles = " files";
inline constexpr const char* cbscItemDisplayFolder = " folder";
inline constexpr const char* cbscItemDisplayFolders = " folders";
inline constexpr const char* cbscItemDispalyObjects = " objects";
inline constexpr const char* cbscDefaultShortcutPrefix = "Shortcut to ";
inline constexpr const char* cbscNavLookInCaption = "Look &in:";
inline constexpr const char* cbscNavHintMoveUp = "Up One Level";
inline constexpr const char* cbscNavHintNewFolder = "Create New Folder";
inline constexpr const char* cbscNavHintLastFolder = "Go To Last Folder Visited";
inline constexpr const char* cbscNavHintViewMenu = "View Menu";
inline constexpr const char* cbscNavBtnOpenCaption = "&Open";
inline constexpr const char* cbscNavBtnCancelCaption = "Cancel";
inline constexpr const char* cbscNavLblTypeCaption = "Files of &type:";
inline constexpr const char* cbscNavLblFileNameCaption = "File &name:";
