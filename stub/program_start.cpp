// Program start-up: the stub's own entry point (it has no C runtime), WinMain,
// and the few memory routines the compiler may call on its own.
//
// ProgramStart creates ProgramHeap, calls WinMain and ends the process with
// WinMain's result, ExitCode (see base/shared_values.h). The fatal exit
// (ExitWithMessage) ends it with 1 from inside the dialog.
#include "platform/win32.h"

#include "archive/archive_file.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/path_text.h"
#include "base/shared_values.h"
#include "base/system_library.h"
#include "base/text.h"
#include "inflate/block_decoder.h"
#include "resources/resource_ids.h"
#include "ui/ctl3d.h"
#include "ui/extract_view.h"
#include "ui/main_dialog.h"
#include "workflow/command_line.h"
#include "workflow/config_block.h"
#include "workflow/extract_sequence.h"
#include "workflow/run_log.h"

// The program's own functions live in namespace sfx with every module; the
// entry point and WinMain are the system's names and stay global.
namespace sfx {

static char NoTitle[1];

// The command line behind the program's name (quoted or not), without the
// blanks that separate the two; UTF-8 (empty when no block could be had).
static LPSTR CommandTail() {
  LPSTR p = NewUtf8Text(GetCommandLineW());
  if (!p) return NoTitle;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while ((unsigned char)*p > ' ') ++p;
  }
  while (*p && *p <= ' ') ++p;
  return p;
}

}  // namespace sfx

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  using namespace sfx;
  // No library is ever taken from the folder the package sits in.
  RestrictDllSearch();

  ProgramInstance = instance;

  // The program path buffer: the full path, then ProgramFolder. It lives as
  // long as the dialog does. Always terminated, even when the system cut the
  // path short or failed.
  static WCHAR wide[PATH_LIMIT + 1];
  static char path[PATH_BYTES];
  wide[PATH_LIMIT] = 0;
  if (!GetModuleFileNameW(ProgramInstance, wide, PATH_LIMIT)) wide[0] = 0;
  Utf8FromWide(wide, path, PATH_BYTES);

  MessageTitle = NoTitle;
  static char logPath[PATH_BYTES];
  HRESULT switches = ReadSwitches(commandLine, DestinationFolder, logPath);
  // A value that cannot be used is empty: only a log file that cannot be
  // made has a name to show.
  const char *subject = nullptr;
  if (!switches && logPath[0]) {
    switches = OpenRunLog(logPath);
    subject = logPath;
  }
  LogLine(LOG_PACKAGE, path);
  // What follows "--" goes to the setup program and may hold a password:
  // the log says it was there, not what it was.
  char *passed = const_cast<char *>(CommandArguments);
  char kept = passed ? *passed : 0;
  if (passed) *passed = 0;
  LogLine(LOG_SWITCHES, commandLine);
  if (passed) *passed = kept;
  if (UnknownSwitch) {
    // The word alone: the line has been read.
    char *end = const_cast<char *>(UnknownSwitch);
    while ((unsigned char)*end > ' ' && *end != '"') ++end;
    *end = 0;
    LogLine(LOG_UNKNOWN_SWITCH, UnknownSwitch);
  }

  // Not tested: a file that failed to open fails the archive walk's first
  // seek, and the Extract command reports that.
  OpenArchiveFile(path);

  CutToFolder(path);
  ProgramFolder = path;

  // Boxes before the dialog: a /D= folder or /LOG= file that cannot be used,
  // and the list of switches (an error after an unknown switch). Their
  // caption is the program file's name, which follows the folder in the
  // path buffer.
  if (switches || HelpSwitch || UnknownSwitch) {
    MessageTitle = path + lstrlenA(path) + 1;
    if (switches) {
      ReportStatus(switches, subject);
    } else {
      PassiveRun = FALSE;  // asked for: shown under /P too
      ShowMessageId(IDS_SWITCHES, UnknownSwitch ? MB_ICONERROR : MB_ICONINFORMATION, TRUE);
      if (!UnknownSwitch) return EXIT_DONE;
    }
    LogNumber(LOG_EXIT_CODE, EXIT_FAILED);
    return EXIT_FAILED;
  }

  PrepareDecoder();

  // Not tested: without a usable record every reader sees no flags, and the
  // Extract command reports the damage.
  LoadConfigBlock();

  // Silent: no dialog; the folder from /D= or the folder mode.
  if (SilentRun) {
    RunExtractSequence(nullptr, DestinationFolder, FolderSwitch, ConfigFlag(CFG_OVERWRITE) != 0, &StubExtractView);
  } else {
    if (ConfigFlag(CFG_USE_CTL3D)) LoadCtl3d();

    if (DialogBoxParamW(ProgramInstance, MAKEINTRESOURCEW(IDD_MAIN), 0, MainDialogProc, 0) == -1) {
      // No dialog, so nothing was extracted: a failure, with the system's text.
      DWORD error = GetLastError();
      ReportStatus(ResultFromWin32(error ? error : ERROR_INVALID_DATA));
      ExitCode = EXIT_FAILED;
    }

    UnloadCtl3d();  // nothing when it was not loaded
  }
  LogNumber(LOG_EXIT_CODE, ExitCode);
  return (int)ExitCode;
}

// The entry point (named to the linker in stub/CMakeLists.txt). Windows gives
// a 32-bit program a stack aligned to 4 bytes only, hence the realignment.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void ProgramStart() {
  using namespace sfx;
  CreateProgramHeap();

  // WinMain leaves its show argument unread: no GetStartupInfoA for it.
  // No exit handlers are registered, so the runtime's exit is ExitProcess.
  ExitProcess((UINT)WinMain(GetModuleHandleA(0), 0, CommandTail(), SW_SHOWDEFAULT));
  for (;;) {
  }
}

// The compiler may turn a structure copy or a clearing loop into calls of
// these four; without a C runtime the stub brings its own. The optimiser must
// not turn their loops back into calls of themselves. Each has a section of
// its own, which the link drops when nothing calls it (the i686 stub's code
// shares one section, stub/CMakeLists.txt).
#define NO_LOOP_CALLS(name) \
  __attribute__((optimize("no-tree-loop-distribute-patterns"), used, section(".text$" name)))

extern "C" {

NO_LOOP_CALLS("memset") void *memset(void *target, int value, size_t count) {
  unsigned char *t = (unsigned char *)target;
  while (count--) *t++ = (unsigned char)value;
  return target;
}

NO_LOOP_CALLS("memcpy") void *memcpy(void *target, const void *source, size_t count) {
  unsigned char *t = (unsigned char *)target;
  const unsigned char *s = (const unsigned char *)source;
  while (count--) *t++ = *s++;
  return target;
}

NO_LOOP_CALLS("memmove") void *memmove(void *target, const void *source, size_t count) {
  unsigned char *t = (unsigned char *)target;
  const unsigned char *s = (const unsigned char *)source;
  if (t < s) {
    while (count--) *t++ = *s++;
  } else {
    t += count;
    s += count;
    while (count--) *--t = *--s;
  }
  return target;
}

NO_LOOP_CALLS("memcmp") int memcmp(const void *a, const void *b, size_t count) {
  const unsigned char *x = (const unsigned char *)a;
  const unsigned char *y = (const unsigned char *)b;
  for (; count; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
