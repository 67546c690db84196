// The text layer (UTF-8 and UTF-16, the long form of paths) and cutting the
// program's path down to its folder. Portable: it also runs under Wine,
// against the system's own GetFullPathNameW.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#ifndef _WIN32
#include "platform/portable/portable_doubles.h"
#endif

using namespace sfx;

namespace {

std::string Cut(std::string path) {
  char buffer[260];
  EXPECT_LT(path.size(), sizeof buffer);
  path.copy(buffer, path.size());
  buffer[path.size()] = 0;
  CutToFolder(buffer);
  return buffer;
}

TEST(ProgramFolder, CutsAtTheLastBackslash) {
  struct {
    const char *path;
    const char *folder;
  } cases[] = {
      {"C:\\Users\\ann\\Downloads\\package.exe", "C:\\Users\\ann\\Downloads"},
      {"C:\\package.exe", "C:"},  // root of a drive: no backslash is kept
      {"\\\\server\\share\\setup\\package.exe", "\\\\server\\share\\setup"},
      {"C:\\odd\\", "C:\\odd"},
      {"C:\\a.b\\c d\\package", "C:\\a.b\\c d"},
      {"package.exe", ""},  // no backslash at all: nothing is left
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Cut(c.path), c.folder) << c.path;
}

TEST(ProgramFolder, OnlyTheTerminatorIsWritten) {
  char buffer[] = "C:\\dir\\package.exe";
  CutToFolder(buffer);
  EXPECT_STREQ(buffer, "C:\\dir");
  EXPECT_STREQ(buffer + 7, "package.exe");  // the name is still behind the cut
}

// Paths are UTF-8: no byte of a character beyond ASCII is a backslash, so
// the last backslash byte is the cut, whatever the script.
TEST(ProgramFolder, FoldersInAnyScriptAreCutAtTheirLastBackslash) {
  EXPECT_EQ(Cut("C:\\users\\root\\\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438\\setup.exe"),
            "C:\\users\\root\\\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438");
  EXPECT_EQ(Cut("C:\\\u65e5\u672c\\\U0001F389.exe"), "C:\\\u65e5\u672c");
  // U+FF3C (fullwidth reverse solidus) is no separator.
  EXPECT_EQ(Cut("C:\\a\uFF3Cb.exe"), "C:");
}

// UTF-16 as a std::u16string, for comparing.
std::u16string Wide(const WCHAR *wide) {
  std::u16string out;
  for (; *wide; wide++) out += (char16_t)*wide;
  return out;
}

TEST(Text, Utf8AndUtf16RoundTrip) {
  struct {
    const char *utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain.txt", u"plain.txt"},
      {"R\xC3\xA9sum\xC3\xA9", u"R\u00e9sum\u00e9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c"},
      {"\xF0\x9F\x8E\x89!", u"\U0001F389!"},  // a surrogate pair
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.utf8);
    WCHAR wide[16];
    ASSERT_EQ(WideFromUtf8(c.utf8, wide, 16), (int)c.utf16.size());
    EXPECT_EQ(Wide(wide), c.utf16);
    EXPECT_EQ(Utf16Length(c.utf8), (int)c.utf16.size());
    char back[32];
    ASSERT_EQ(Utf8FromWide(wide, back, sizeof back), (int)strlen(c.utf8));
    EXPECT_STREQ(back, c.utf8);
  }
  // Too little room: -1 and an empty text, never a cut one.
  WCHAR small[3];
  EXPECT_EQ(WideFromUtf8("ab\xF0\x9F\x8E\x89", small, 3), -1);
  EXPECT_EQ(small[0], 0);
  char narrow[4];
  const WCHAR pair[] = {0xD83C, 0xDF89, 0};
  EXPECT_EQ(Utf8FromWide(pair, narrow, 4), -1);  // four bytes and the NUL
  EXPECT_STREQ(narrow, "");
  // An unpaired surrogate from the system becomes U+FFFD.
  const WCHAR lone[] = {'a', 0xDC00, 0};
  char out[8];
  EXPECT_EQ(Utf8FromWide(lone, out, sizeof out), 4);
  EXPECT_STREQ(out, "a\xEF\xBF\xBD");
}

TEST(Text, BytesThatAreNotUtf8AreRefused) {
  const char *invalid[] = {
      "\x80",              // a continuation byte first
      "\xC3",              // cut short
      "\xC3(",             // a missing continuation
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong "/"
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
  };
  for (const char *text : invalid) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(Utf16Length(text), -1);
    WCHAR wide[8];
    EXPECT_EQ(WideFromUtf8(text, wide, 8), -1);
    EXPECT_EQ(WidePath(text), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
  }
}

// Paths of MAX_PATH units and more take the long form; shorter ones stay as
// they are, so every old behaviour holds.
TEST(Text, LongPathsTakeTheLongForm) {
  std::string tail = "\\" + std::string(300, 'd') + "\\f.txt";
  struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"C:\\short\\f.txt", "C:\\short\\f.txt"},
      {"C:\\x" + tail, "\\\\?\\C:\\x" + tail},
      {"\\\\server\\share" + tail, "\\\\?\\UNC\\server\\share" + tail},
      {"\\\\?\\C:\\x" + tail, "\\\\?\\C:\\x" + tail},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 20));
    const WCHAR *wide = WidePath(c.path.c_str());
    ASSERT_NE(wide, nullptr);
    char back[400];
    ASSERT_GT(Utf8FromWide(wide, back, sizeof back), 0);
    EXPECT_EQ(std::string(back), c.expected);
  }
  std::string tooLong = "C:\\" + std::string(PATH_LIMIT, 'x');
  EXPECT_EQ(WidePath(tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
