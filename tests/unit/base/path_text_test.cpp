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

#ifndef _WIN32
// In a double-byte code page the byte 0x5C may be the second half of a
// character; only backslashes at a character's start separate folders.
TEST(ProgramFolder, SecondBytesOfDoubleByteCharactersAreNotSeparators) {
  portable::Reset();
  portable::State().codePage = 932;
  // "\x95\x5C" (Shift-JIS) ends in 0x5C; so does "\x83\x5C".
  EXPECT_EQ(Cut("C:\\\x95\x5C\\setup.exe"), "C:\\\x95\x5C");
  EXPECT_EQ(Cut("C:\\dir\\\x83\x5C.exe"), "C:\\dir");
  EXPECT_EQ(Cut("\x95\x5Cname.exe"), "");
  // The same bytes read as a single-byte code page are cut at the 0x5C.
  portable::State().codePage = 1252;
  EXPECT_EQ(Cut("C:\\dir\\\x83\x5C.exe"), "C:\\dir\\\x83");
  portable::Reset();
}
#endif

}  // namespace
