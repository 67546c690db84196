// The package's command-line switches: /S, /O, /D=FOLDER and /?, in any case.
#include <gtest/gtest.h>

#include <string>

#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "workflow/command_line.h"
#ifndef _WIN32
#include "platform/portable/portable_doubles.h"
#endif

using namespace sfx;

namespace {

struct Read {
  HRESULT status;
  std::string switches;  // the switches set, as "SOH" plus "D" for /D=
  std::string folder;
};

Read ReadLine(const char *tail) {
  SilentRun = OverwriteSwitch = HelpSwitch = FolderSwitch = FALSE;
  static char folder[PATH_BYTES + 8];
  for (char &c : folder) c = 'x';
  HRESULT status = ReadSwitches(tail, folder);
  std::string set = std::string(SilentRun ? "S" : "") + (OverwriteSwitch ? "O" : "") + (HelpSwitch ? "H" : "") +
                    (FolderSwitch ? "D" : "");
  return {status, set, FolderSwitch && status == 0 ? std::string(folder) : ""};
}

TEST(Switches, ReadFromTheLine) {
  const std::string longFolder = "C:\\" + std::string(256, 'f');  // 259 characters: the most a path holds
  struct {
    std::string tail;
    std::string switches;
    std::string folder;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"/S", "S", ""},
      {"/s /o", "SO", ""},
      {"\t/O\t/S  ", "SO", ""},
      {"/?", "H", ""},
      {"/S /D=C:\\Program Files\\My App", "SD", "C:\\Program Files\\My App"},
      {"/d=C:\\with trailing blanks  \t", "D", "C:\\with trailing blanks"},
      {"/D=\"C:\\quoted folder\" ignored", "D", "C:\\quoted folder"},
      {"/D=C:\\x /S", "D", "C:\\x /S"},  // the rest of the line is the folder
      {"/D=" + longFolder, "D", longFolder},
      // Not switches: longer words, other letters, a word that only contains one.
      {"/Silent /Os /x /D data/S S /", "", ""},
      {"/S/O", "", ""},
  };
  for (const auto &c : cases) {
    Read r = ReadLine(c.tail.c_str());
    EXPECT_EQ(r.status, 0) << c.tail;
    EXPECT_EQ(r.switches, c.switches) << c.tail;
    EXPECT_EQ(r.folder, c.folder) << c.tail;
  }
}

TEST(Switches, FoldersThatCannotBeUsedAreRefused) {
  struct {
    std::string tail;
    DWORD error;
  } cases[] = {
      {"/S /D=", ERROR_BAD_PATHNAME},
      {"/D=   ", ERROR_BAD_PATHNAME},
      {"/D=\"\"", ERROR_BAD_PATHNAME},
      {"/D=C:\\" + std::string(PATH_BYTES - 3, 'f'), ERROR_FILENAME_EXCED_RANGE},  // no room for the NUL
  };
  for (const auto &c : cases) {
    Read r = ReadLine(c.tail.c_str());
    EXPECT_EQ(r.status, ResultFromWin32(c.error)) << c.tail;
    EXPECT_NE(r.switches.find('D'), std::string::npos) << c.tail;
  }
}

}  // namespace
