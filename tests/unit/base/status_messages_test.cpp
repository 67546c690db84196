// Status codes, message texts, the fatal exit, the private heap.
#include <string>

#include "base/memory.h"
#include "base/messages.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "resources/switches_text.h"
#include "support/fixture.h"

using namespace sfx;

namespace {

using test::NativeTest;

TEST(Status, FromWin32Table) {
  struct {
    DWORD error;
    HRESULT expected;
  } cases[] = {
      {0, 0},
      {5, (HRESULT)0x80070005},
      {183, (HRESULT)0x800700B7},
      {0x80070005, (HRESULT)0x80070005},
      {0x12345, (HRESULT)0x80072345},  // only the low 16 bits are kept
      {0xC0040204, SFX_E_BAD_DATA},
  };
  for (const auto &c : cases) EXPECT_EQ(ResultFromWin32(c.error), c.expected) << c.error;
}

TEST(Status, LastErrorIsConverted) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(ResultFromLastError(), (HRESULT)0x80070005);
  SetLastError(0);
  EXPECT_EQ(ResultFromLastError(), 0);
}

TEST(Status, OwnCodesNameTheirMessage) {
  EXPECT_EQ(FacilityOf(SFX_E_BAD_DATA), 4u);
  EXPECT_EQ(FacilityOf(SFX_E_CRC_MISMATCH), 4u);
  EXPECT_EQ((SFX_E_BAD_DATA & 0xFFFF) - 0x200, IDS_BAD_DATA);
  EXPECT_EQ(FacilityOf(E_OUTOFMEMORY), 7u);
}

class Memory : public NativeTest {};

TEST_F(Memory, ZeroIsRaisedToOneUsableByte) {
  long before = portable::State().heapAllocs;
  char *p = static_cast<char *>(MemAlloc(0));
  ASSERT_NE(p, nullptr);
  p[0] = 'x';
  EXPECT_EQ(portable::State().heapAllocs, before + 1);
  MemFree(p);
}

TEST_F(Memory, HugeSizesGiveNullWithoutTouchingTheHeap) {
  long before = portable::State().heapAllocs;
  portable::State().heapFailAfter = -1;
  EXPECT_EQ(MemAlloc(0xFFFFFFE1u), nullptr);
  EXPECT_EQ(MemAlloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(portable::State().heapAllocs, before);
  MemFree(nullptr);  // accepted, does nothing
}

TEST_F(Memory, FailedHeapGivesNull) {
  portable::State().heapFailAfter = 0;
  EXPECT_EQ(MemAlloc(16), nullptr);
}

class Messages : public NativeTest {};

TEST_F(Messages, StringTableTexts) {
  struct {
    UINT id;
    const char *text;
  } table[] = {
      {0, "This is text to help the user."},
      {1, "This is text that greets the user when the self extractor starts up."},
      {2, ""},
      {3, "Couldn't verify %1. CRC is %2 (should be %3)."},
      {4, "Internal error. Bad download?"},
      {5, ""},
      {6, "Install Failed. Bad download?"},
      {7, "Unzipping %1"},
      {8, "%1 exists. Replace?"},
      {9, "The drive is invalid"},
      {10, "No folder specified"},
      {11, "%1 file(s) unzipped successfully."},
      {12, ""},  // the /? list: sfxpack writes it into each package
      {13, ""},
  };
  for (const auto &row : table) {
    char *text = LoadMessageText(row.id);
    ASSERT_NE(text, nullptr) << row.id;  // a missing ID is empty, never null
    EXPECT_STREQ(text, row.text) << row.id;
    MemFree(text);
  }
}

TEST_F(Messages, SwitchListNamesEverySwitchAndExitCode) {
  const std::string text = SWITCHES_TEXT;
  for (const char *want : {"/S\t", "/P\t", "/X\t", "/D=FOLDER\t", "/LOG=FILE\t", "/O\t", "/?\t", "\n--\t", "\n0\t", "\n1\t", "\n2\t", "own exit code"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

TEST_F(Messages, SilentRunShowsNoBox) {
  SilentRun = TRUE;
  EXPECT_EQ(ShowMessageBox("a.txt exists. Replace?", MB_YESNOCANCEL), IDNO);  // the file is kept
  EXPECT_TRUE(portable::State().boxes.empty());
  EXPECT_EXIT(ExitWithMessageId(IDS_INSTALL_FAILED), ::testing::ExitedWithCode(1), "");
}

TEST_F(Messages, PassiveRunShowsOnlyFailures) {
  PassiveRun = TRUE;
  EXPECT_EQ(ShowMessageBox("a.txt exists. Replace?", MB_YESNOCANCEL | MB_ICONWARNING), IDNO);
  EXPECT_EQ(ShowMessageBox("2 file(s) unzipped successfully.", MB_ICONWARNING), IDNO);
  EXPECT_EQ(ShowMessageBox("greeting", MB_OK), IDNO);
  EXPECT_TRUE(portable::State().boxes.empty());
  ShowMessageBox("C:\\Dest\\a.dll: Access denied.", MB_ICONERROR);
  ASSERT_EQ(portable::State().boxes.size(), 1u);
  PassiveRun = FALSE;
}

// Every text is read whole, up to the longest a string table holds, and
// ends where the table says (the resource's texts are not NUL-terminated).
TEST_F(Messages, TextsOfAnyLengthAreReadWhole) {
  for (size_t length : {size_t(999), size_t(1000), size_t(6000), size_t(65535)}) {
    SCOPED_TRACE(length);
    std::string wanted;
    for (size_t i = 0; i < length; i++) wanted += char('a' + i % 26);
    portable::State().strings[2] = wanted;
    char *text = LoadMessageText(2);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), wanted);
    MemFree(text);
  }
  portable::State().strings.erase(2);
  char *none = LoadMessageText(2);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  MemFree(none);
}

TEST_F(Messages, LoadFailsOnlyWhenTheCopyCannotBeMade) {
  portable::State().heapFailAfter = 0;
  EXPECT_EQ(LoadMessageText(4), nullptr);
  EXPECT_EQ(FormatMessageText(4), nullptr);
}

TEST_F(Messages, FormatExpandsInserts) {
  char *text = FormatMessageText(IDS_CRC_MISMATCH, "a/b.txt", "0000ABCD", "DEADBEEF");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Couldn't verify a/b.txt. CRC is 0000ABCD (should be DEADBEEF).");
  MemFree(text);
  text = FormatMessageText(IDS_DONE, "0");
  EXPECT_STREQ(text, "0 file(s) unzipped successfully.");
  MemFree(text);
  text = FormatMessageText(IDS_BAD_DATA);
  EXPECT_STREQ(text, "Internal error. Bad download?");
  MemFree(text);
}

TEST_F(Messages, FormatFollowsTheInsertSyntax) {
  portable::State().strings[3] = "100%% of %2 and %1";
  char *text = FormatMessageText(3, "x", "y");
  EXPECT_STREQ(text, "100% of y and x");
  MemFree(text);
}

// A translated text can never make FormatMessageA read past the three texts
// it is given: missing texts are empty, and a text with an insert above %3,
// an insert with a format, or a lone "%" is shown as it stands. (The native
// FormatMessageA reads an argument array as far as the text asks, as
// Windows does, so an unchecked %4 would read past it under ASan.)
TEST_F(Messages, FormatNeverReadsPastThreeInserts) {
  struct {
    const char *pattern;
    const char *expected;
  } cases[] = {
      {"%1 file(s); %2 %3", "5 file(s);  "},
      {"%3%2%1", "5"},
      {"%1 file(s); %2 %3 %4", "%1 file(s); %2 %3 %4"},
      {"%2!p! and %1", "%2!p! and %1"},
      {"%1!s!", "%1!s!"},
      {"%12", "%12"},
      {"%10 files", "%10 files"},
      {"100%", "100%"},
      {"", ""},  // an empty text stays a text
      {"50%% of %1", "50% of 5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    portable::State().strings[IDS_DONE] = c.pattern;
    char *text = FormatMessageText(IDS_DONE, "5");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected);
    MemFree(text);
  }
}

TEST_F(Messages, FormatAllocationsAreReturned) {
  long live = portable::State().heapLive;
  MemFree(FormatMessageText(IDS_REPLACE, "a.txt"));
  EXPECT_EQ(portable::State().heapLive, live);
}

TEST_F(Messages, ExitWithMessageShowsWarningThenExitsOne) {
  MessageTitle = const_cast<char *>("Caption");
  // The box is recorded in the dying child: an exit handler checks it there
  // and turns a wrong box into another exit code.
  EXPECT_EXIT(
      {
        atexit([] {
          const auto &b = portable::State().boxes;
          bool ok = b.size() == 1 && b[0].text == "Install Failed. Bad download?" && b[0].style == MB_ICONWARNING &&
                    b[0].caption == "Caption" && b[0].owner == MainDialog;
          if (!ok) _exit(7);
        });
        ExitWithMessageId(IDS_INSTALL_FAILED);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(Messages, ExitWithNullShowsNothing) {
  EXPECT_EXIT(
      {
        atexit([] {
          if (!portable::State().boxes.empty()) _exit(7);
        });
        ExitWithMessage(nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
