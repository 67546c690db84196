// The package's command-line switches: /S, /P, /X, /O, /D=, /LOG=, /? and
// "--", in any case.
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
  std::string switches;  // the switches set, as "SPXOH" plus "D" for /D=
  std::string folder;
  std::string log;
  std::string unknown;    // the unknown word, to its end
  std::string arguments;  // behind "--"; "<none>" without it
};

Read ReadLine(const std::string &tail) {
  SilentRun = PassiveRun = ExtractOnlySwitch = OverwriteSwitch = HelpSwitch = FolderSwitch = FALSE;
  CommandArguments = UnknownSwitch = nullptr;
  static char folder[PATH_BYTES + 8];
  static char log[PATH_BYTES + 8];
  for (char &c : folder) c = 'x';
  log[0] = 0;
  HRESULT status = ReadSwitches(tail.c_str(), folder, log);
  std::string set = std::string(SilentRun ? "S" : "") + (PassiveRun ? "P" : "") + (ExtractOnlySwitch ? "X" : "") +
                    (OverwriteSwitch ? "O" : "") + (HelpSwitch ? "H" : "") + (FolderSwitch ? "D" : "");
  std::string unknown;
  if (UnknownSwitch) {
    for (const char *p = UnknownSwitch; (unsigned char)*p > ' ' && *p != '"'; ++p) unknown += *p;
  }
  return {status, set, FolderSwitch && status == 0 ? std::string(folder) : "", log, unknown,
          CommandArguments ? CommandArguments : "<none>"};
}

TEST(Switches, ReadFromTheLine) {
  const std::string longFolder = "C:\\" + std::string(256, 'f');  // 259 characters: the most a path holds
  struct {
    std::string tail;
    std::string switches;
    std::string folder;
    std::string log = "";
    std::string arguments = "<none>";
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"/S", "S", ""},
      {"/s /o", "SO", ""},
      {"\t/O\t/S  ", "SO", ""},
      {"/?", "H", ""},
      {"/p /X", "PX", ""},
      {"/S /D=C:\\Program Files\\My App", "SD", "C:\\Program Files\\My App"},
      {"/d=C:\\with trailing blanks  \t", "D", "C:\\with trailing blanks"},
      {"/D=C:\\x /S", "D", "C:\\x /S"},  // the rest of the line is the folder
      {"/D=" + longFolder, "D", longFolder},
      // Quoted as a whole (PowerShell, subprocess) or behind "=": anywhere.
      {"\"/D=C:\\Quoted Dir\" /S", "SD", "C:\\Quoted Dir"},
      {"/S \"/d=C:\\Quoted Dir\"", "SD", "C:\\Quoted Dir"},
      {"/D=\"C:\\quoted folder\" /o", "OD", "C:\\quoted folder"},
      {"/D=\"C:\\no closing quote", "D", "C:\\no closing quote"},
      {"\"/LOG=C:\\l\u00f6g dir\\run.log\" /S /D=C:\\x y", "SD", "C:\\x y", "C:\\l\u00f6g dir\\run.log"},
      {"/S /log=C:\\logs\\a b.log", "S", "", "C:\\logs\\a b.log"},
      // "--": the rest, quotes and all, goes to the command.
      {"/S -- /quiet INSTALLDIR=\"C:\\A B\" x", "S", "", "", "/quiet INSTALLDIR=\"C:\\A B\" x"},
      {"--", "", "", "", ""},
      {"/D=C:\\x -- y", "D", "C:\\x -- y"},  // inside an unquoted folder it is the folder's
      {"\"--\" /S", "S", ""},                 // quoted it is an unknown word, see below
  };
  for (const auto &c : cases) {
    Read r = ReadLine(c.tail);
    EXPECT_EQ(r.status, 0) << c.tail;
    EXPECT_EQ(r.switches, c.switches) << c.tail;
    EXPECT_EQ(r.folder, c.folder) << c.tail;
    EXPECT_EQ(r.log, c.log) << c.tail;
    EXPECT_EQ(r.arguments, c.arguments) << c.tail;
  }
}

TEST(Switches, UnknownWordsAreNamedWhereverTheyStand) {
  struct {
    std::string tail;
    std::string unknown;
    std::string switches;
  } cases[] = {
      {"-y", "-y", ""},
      {"/S /quiet INSTALLDIR=C:\\X", "/quiet", "S"},
      {"/Silent /Os", "/Silent", ""},
      {"/S/O", "/S/O", ""},
      {"/ /S", "/", "S"},
      {"data /S", "data", "S"},  // /S behind it still counts: no window for a script
      {"\"--\" /S", "--", "S"},
      {"\"/D=C:\\x\"y /S", "y", "SD"},
      {"/D=\"C:\\x\" junk", "junk", "D"},
      {"/S -- -y", "", "S"},  // behind "--" nothing is a switch
  };
  for (const auto &c : cases) {
    Read r = ReadLine(c.tail);
    EXPECT_EQ(r.unknown, c.unknown) << c.tail;
    EXPECT_EQ(r.switches, c.switches) << c.tail;
  }
}

TEST(Switches, FoldersThatCannotBeUsedAreRefused) {
  struct {
    std::string tail;
    DWORD error;
    std::string switches;
  } cases[] = {
      {"/S /D=", ERROR_BAD_PATHNAME, "SD"},
      {"/D=   ", ERROR_BAD_PATHNAME, "D"},
      {"/D=\"\"", ERROR_BAD_PATHNAME, "D"},
      {"\"/D=\" /S", ERROR_BAD_PATHNAME, "SD"},
      {"/LOG= /S", ERROR_BAD_PATHNAME, "S"},  // "=" and a blank: empty, and the words go on
      {"/D=C:\\" + std::string(PATH_BYTES - 3, 'f'), ERROR_FILENAME_EXCED_RANGE, "D"},  // no room for the NUL
      {"\"/LOG=C:\\" + std::string(PATH_BYTES, 'f') + "\" /S", ERROR_FILENAME_EXCED_RANGE, "S"},
  };
  for (const auto &c : cases) {
    Read r = ReadLine(c.tail);
    EXPECT_EQ(r.status, ResultFromWin32(c.error)) << c.tail.substr(0, 40);
    EXPECT_EQ(r.switches, c.switches) << c.tail.substr(0, 40);
  }
}

}  // namespace
