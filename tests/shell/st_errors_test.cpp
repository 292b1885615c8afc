/*
 * Checks how errors get their text and their code: the message table, the exception classes with
 * the functions that raise them, the system error layer beneath, and the component base classes
 * that record errors. A code leads to a text through CobblestepStr, and raising functions put both
 * into the exception, while a plain constructor sets only the text. System errors go another way,
 * from errno or the last error of the thread to a text that is empty for unknown codes. The last
 * error and the shell version override outlive a test, so tests set or clear them themselves.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/st_component.h"
#include "shell/st_errors.h"
#include "shell/system_errors.h"

namespace {

// What one code has to give. The text is a literal, so a change in the library's table shows up as
// a difference here.
struct Expected {
  int32_t code;
  const char* text;
};

// Every code with its text, written out independently of the library's table.
const Expected kExpected[] = {
    {51, "Compare property must be set"},
    {52, "An incompatible class is passed to a method"},
    {53, "Bad size parameter"},
    {54, "Attempt to add duplicate node to TStTree"},
    {55, "Index is out of range"},
    {56, "Requires enhanced mode operation for Windows 3.1x"},
    {57, "Container class name %s read from stream is unregistered"},
    {58, "Node class name %s read from stream is unregistered"},
    {59, "Container's StoreData property is unassigned"},
    {60, "Container's LoadData property is unassigned"},
    {61, "Class name on stream differs from object's class"},
    {62, "Node class name on stream differs from object's node class"},
    {63, "Unable to assign this compare function now"},
    {64, "Cannot assign a matrix with more than 1 column to an array"},
    {65, "Can only assign a matrix to a virtual matrix if column counts are equal"},
    {66, "Can only assign a matrix to a virtual matrix if element sizes are equal"},
    {67, "Can only set Duplicates to False in an empty sorted collection"},
    {73, "Error opening file"},
    {100, "File does not contain version info"},
    {101, "Unable to read version info"},
    {134, "The specified key cannnot be found in version info"},
    {110, "Operation not supported in this version of the shell"},
    {111, "No source files specified"},
    {112, "No destination files specified"},
    {113, "File mapping incomplete"},
    {114, "Format failed"},
    {115, "Format cancelled"},
    {116, "Drive cannot be formatted"},
    {117, "Invalid drive. Drive is not removable"},
    {118, "Operating system does not support tray icons"},
    {119, "Error adding tray icon"},
    {120, "Error removing tray icon"},
    {121, "Tray icon error"},
    {122, "Drop target must be a TWinControl descendant"},
    {123, "Cannot initialize COM"},
    {124, "Destination directory not specified"},
    {125, "Error creating IShellLink"},
    {126, "File is not a shortcut"},
    {127, "&Close"},
    {128, "&Restore"},
    {130, "Cannot create shortcut. Target file does not exist"},
    {131, "Cannot use file mappings in a delete operation"},
    {132, "Source file error, file not found"},
    {133, "Cannot have more than one StTrayIcon per application"},
    {135, "ImageList is not assigned"},
    {230, "Name"},
    {231, "Size"},
    {232, "Type"},
    {233, "Modified"},
    {234, "Attributes"},
    {235, "File Folder"},
    {236, "System Folder"},
    {237, "Original Location"},
    {238, "Date Deleted"},
    {239, "File"},
    {240, "Invalid folder"},
    {241, "Cannot create folder: Parent folder is read-only"},
    {242, "Invalid sort direction"},
    {260, "CreateFile failed"},
    {261, "CreateFileMapping failed"},
    {262, "MapViewOfFile failed"},
    {263, "Bad origin parameter for call to Seek"},
    {264, "Error reading size of existing file"},
    {270, "Buffered/text stream: Attempted to read, write, or seek and underlying stream is nil"},
    {271, "Buffered/text stream: Could not seek to the correct position in the underlying stream (for read request)"},
    {272, "Buffered/text stream: Could not seek to the correct position in the underlying stream (for write request)"},
    {273, "Buffered/text stream: Could not write the entire buffer to the underlying stream"},
    {274, "Text stream: Case statement was used with a bad value of LineTerminator"},
    {275, "Text stream: Length of a fixed line must be between 1 and 4096 bytes"},
    {276, "Buffered/text stream: Cannot set the size of the underlying stream (needs OnSetStreamSize event)"},
    {290, "Unknown error creating a pattern token"},
    {291, "Problem in expanding character class"},
    {292, "Alternation cannot immediately follow a closure marker"},
    {293, "Unbalanced nesting parentheses"},
    {294, "Closure cannot immediately follow BegOfLine, EndOfLine or another closure"},
    {295, "Error detected near end of pattern"},
    {296, "Unbalanced tag marker"},
    {297, "No Match, Replace, or SelAvoid Patterns defined"},
    {298, "Pattern exceeds MaxPatLen"},
    {299, "Input and/or output stream is not assigned"},
    {300, "Error creating internal input text stream"},
    {301, "Error creating internal output text stream"},
    {302, "A * or + operand could be empty"},
    {303, "Input file not found"},
    {304, "Error creating internal text stream"},
    {305, "Error deleting old previous file"},
    {306, "Error creating output file"},
};

TEST(CbMessages, TableHoldsExactlyTheCodesAndTexts) {
  ASSERT_EQ(std::size(kExpected), 87u);
  std::set<int32_t> codes;
  // The set counts different codes. It holds 87 and each of the 87 expected ones is found in it,
  // so neither side has a code the other lacks.
  for (const CbStrRec& rec : CbStrTable) codes.insert(rec.Code);
  EXPECT_EQ(codes.size(), 87u);
  for (const Expected& e : kExpected) {
    EXPECT_TRUE(codes.count(e.code)) << e.code;
    EXPECT_EQ(CobblestepStr(e.code), e.text) << e.code;
  }
  // Pins the text letter for letter, as callers may compare against it.
  EXPECT_NE(CobblestepStr(134).find("cannnot"), std::string::npos);
}

TEST(CbMessages, CodesWithoutRecordGiveEmptyTextAndKeepTheCode) {
  // 50 and 307 lie just outside the lowest and highest codes, and 129 falls into a gap between 128
  // and 130.
  for (int32_t code : {0, 129, 999, -1, 50, 307}) {
    EXPECT_EQ(CobblestepStr(code), "") << code;
    try {
      RaiseStError<ECbShellError>(code);
      // Reached only when nothing was raised. An exception of another class passes the handler
      // below, and the test framework reports it as a failure.
      FAIL();
    } catch (const ECbShellError& e) {
      EXPECT_STREQ(e.what(), "");
      EXPECT_EQ(e.ErrorCode, code);
    }
  }
}

TEST(CbErrors, RaiseStErrorRaisesTheClassWithCodeAndMessage) {
  try {
    // The class is passed as a value at run time. Catching the base class and casting shows that
    // the object raised really is an ECbShellError and not just an ECbException.
    RaiseStError(CbClass<ECbShellError>(), 110);
    FAIL();
  } catch (const ECbException& e) {
    EXPECT_NE(dynamic_cast<const ECbShellError*>(&e), nullptr);
    EXPECT_EQ(e.Message(), "Operation not supported in this version of the shell");
    EXPECT_EQ(e.ErrorCode, 110);
  }
  try {
    // The template form fixes the class at compile time and has to fill in text and code just the
    // same.
    RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
    FAIL();
  } catch (const ECbInvalidFolder& e) {
    EXPECT_EQ(e.Message(), "Invalid folder");
    EXPECT_EQ(e.ErrorCode, 240);
  }
}

TEST(CbErrors, ConstructorsLeaveErrorCodeUnset) {
  ECbVersionInfoError plain(100);
  // The constructor uses 100 only to look up the text. The code is set by the raising functions,
  // so an exception thrown directly reports 0.
  EXPECT_EQ(plain.ErrorCode, 0);
  EXPECT_EQ(plain.Message(), "File does not contain version info");
  // The argument takes the place of %s in the text for 58.
  ECbContainerError formatted(58, {"TBarNode"});
  EXPECT_EQ(formatted.ErrorCode, 0);
  EXPECT_EQ(formatted.Message(), "Node class name TBarNode read from stream is unregistered");
}

TEST(CbErrors, ContainerErrorsCarryTheirCode) {
  try {
    RaiseContainerErrorFmt(57, {"TFoo"});
    FAIL();
  } catch (const ECbContainerError& e) {
    EXPECT_EQ(e.Message(), "Container class name TFoo read from stream is unregistered");
    EXPECT_EQ(e.ErrorCode, 57);
  }
  try {
    RaiseContainerError(51);
    FAIL();
  } catch (const ECbContainerError& e) {
    EXPECT_EQ(e.Message(), "Compare property must be set");
    EXPECT_EQ(e.ErrorCode, 51);
  }
  // The text for 57 needs one argument. With none the formatting itself fails, so only the general
  // Exception is expected, not a container error.
  EXPECT_THROW(RaiseContainerErrorFmt(57, {}), Exception);
}

TEST(CbErrors, Win32ErrorsUseTheSystemText) {
  try {
    RaiseStWin32ErrorEx(CbClass<ECbFileOpError>(), 2, "x");
    FAIL();
  } catch (const ECbFileOpError& e) {
    // The extra text is added in brackets after the system's message, here as [x].
    EXPECT_EQ(e.Message(), SysErrorMessage(2) + " [x]");
    // Without this, an empty system text would pass the check above, since both sides would be
    // just the bracketed part.
    EXPECT_FALSE(SysErrorMessage(2).empty());
    EXPECT_EQ(e.ErrorCode, 2);
  }
  try {
    RaiseStWin32Error(CbClass<ECbTrayIconError>(), 5);
    FAIL();
  } catch (const ECbTrayIconError& e) {
    // Without an extra text the message is the system's alone, with no brackets and no full stop.
    EXPECT_EQ(e.Message(), "Access is denied");
    EXPECT_EQ(e.ErrorCode, 5);
  }
}

TEST(CbFormat, SubstitutesInOrder) {
  // Arguments are strings even for %d and are used from left to right; %% takes none and gives a
  // single percent sign.
  EXPECT_EQ(CbFormat("%s and %d, 100%%", {"a", "7"}), "a and 7, 100%");
  EXPECT_EQ(CbFormat("no args", {}), "no args");
}

TEST(SystemErrors, LastErrorIsPerThreadAndTextsCoverTheCodes) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 99 so that the 0 below has to come from the other thread's own fresh value.
  uint32_t seenByOther = 99;
  // Joined at once, so seenByOther is written before it is read. The 7 set there must not reach
  // this thread, which still sees its access error.
  std::thread([&] { seenByOther = GetLastError(); SetLastError(7); }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win32ErrorFromErrno(EEXIST), ERROR_ALREADY_EXISTS);
  // EDOM has no counterpart of its own and falls back to the general failure code, so an unknown
  // errno never looks like success.
  EXPECT_EQ(Win32ErrorFromErrno(EDOM), ERROR_GEN_FAILURE);
  // A code without text would leave the user an empty message, so each errno a file operation may
  // meet, and the fallback, has to lead to one.
  for (int e : {ENOENT, EACCES, EXDEV, EROFS, ENOSPC, ENOTEMPTY, ENAMETOOLONG, ENOTDIR, EIO, ELOOP, EDOM})
    EXPECT_FALSE(FormatMessageA(Win32ErrorFromErrno(e)).empty()) << e;
  EXPECT_EQ(FormatMessageA(0), "");
  // Unknown codes give an empty text and no exception, as does 0.
  EXPECT_EQ(FormatMessageA(424242), "");
}

TEST(CbComponent, VersionIsFixed) {
  TCbComponent c;
  // The setter accepts any text and drops it, so neither 9.99 nor an empty string changes the
  // version.
  c.SetVersion("9.99");
  EXPECT_EQ(c.GetVersion(), "1.02");
  TCbShellComponent s;
  s.SetVersion("");
  EXPECT_EQ(s.GetVersion(), "1.02");
}

TEST(CbShellComponent, ShellVersionIsSixUnlessOverridden) {
  EXPECT_EQ(TCbShellComponent().ShellVersion, 6.0);
  SetCbShellVersionOverride(4.0);
  // The override shows in components created after it is set; each check here builds a new one.
  EXPECT_EQ(TCbShellComponent().ShellVersion, 4.0);
  // The override holds for the whole process. Left in place, it would give 4.0 to components in
  // later tests.
  ClearCbShellVersionOverride();
  EXPECT_EQ(CbShellVersion(), 6.0);
}

TEST(CbShellComponent, CheckSystemErrorRecordsCodeAndText) {
  TCbShellComponent s;
  int raised = 0;
  // Counts only calls that pass this very component as the sender.
  s.OnError = [&](void* sender) { raised += sender == &s; };
  // Clears what earlier tests left on this thread, since an argument of 0 makes CheckSystemError
  // use the last error.
  SetLastError(0);
  s.CheckSystemError(0);
  EXPECT_EQ(s.LastError, 0);
  EXPECT_EQ(s.LastErrorText, "");
  SetLastError(ERROR_FILE_NOT_FOUND);
  s.CheckSystemError(0);
  EXPECT_EQ(s.LastError, 2);
  EXPECT_EQ(s.LastErrorText, SysErrorMessage(2));
  // A code other than 0 is used as it is: the thread's last error is still 2 here, but 1223 is
  // recorded.
  s.CheckSystemError(1223);
  EXPECT_EQ(s.LastError, 1223);
  EXPECT_EQ(s.LastErrorText, "The operation was cancelled by the user");
  s.CheckSystemError(0x7777);
  // An unknown code has no text, and the field is emptied rather than left with the text of 1223.
  EXPECT_EQ(s.LastErrorText, "");
  s.DoError();
  // The four calls of CheckSystemError above only record; the handler runs when DoError is called.
  EXPECT_EQ(raised, 1);
}

}  // namespace
