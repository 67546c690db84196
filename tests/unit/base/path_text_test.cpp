// Cutting the program's path down to its folder (the base path helpers).
// Portable: it also runs under Wine, against the system's own CharNextA.
#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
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

}  // namespace
