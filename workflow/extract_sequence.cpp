#include "workflow/extract_sequence.h"

#include "archive/extract.h"
#include "base/messages.h"
#include "base/path_text.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/memory.h"
#include "base/text.h"
#include "workflow/command_line.h"
#include "workflow/config_block.h"
#include "workflow/post_command.h"
#include "workflow/run_log.h"
#include "workflow/temp_folder.h"

namespace sfx {

// `first`, `separator` and `second` joined in a new block from MemAlloc
// (null when none could be had). Not wsprintfA: it stops at 1024 bytes, and
// paths and command lines run longer.
static char *Join(const char *first, const char *separator, const char *second) {
  const char *parts[3] = {first, separator, second};
  DWORD size = 1;
  for (const char *part : parts) size += (DWORD)lstrlenA(part);
  char *text = static_cast<char *>(MemAlloc(size));
  if (!text) return nullptr;
  char *out = text;
  for (const char *part : parts) {
    while (*part) *out++ = *part++;
  }
  *out = 0;
  return text;
}

// The text for a failure status in a new block from MemAlloc: our own codes
// by their message, every other code by the system's text for it ("Error
// 0x%08X" when the system has none); `subject` and ": " before a system
// text. Null when no block could be had.
static char *StatusText(HRESULT status, const char *subject) {
  if (FacilityOf(status) == FACILITY_SFX) return FormatMessageText(((DWORD)status & 0xFFFF) - 0x200);
  WCHAR *system = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, (DWORD)status,
                                0, reinterpret_cast<LPWSTR>(&system), 0, nullptr);
  char *text = length && system ? NewUtf8Text(system) : nullptr;
  if (system) LocalFree(system);
  if (!text) {
    // The system has no text for this code: the code itself.
    text = static_cast<char *>(MemAlloc(32));
    if (text) wsprintfA(text, "Error 0x%08X", (unsigned)status);
  }
  if (!text || !subject || !subject[0]) return text;
  char *named = Join(subject, ": ", text);
  MemFree(text);
  return named;
}

void ReportStatus(HRESULT status, const char *subject) {
  char *text = StatusText(status, subject);
  LogLine(LOG_ERROR, text);
  ShowAndFree(text, "", MB_ICONERROR);
}

// The log's view of the walk, around the caller's: each entry is logged as
// written once the walk has gone past it, unless it was skipped or refused.
static const ExtractView *CallerView;
static char PendingEntry[PATH_BYTES];

static void LogPending(LogLabel label) {
  if (PendingEntry[0]) LogLine(label, PendingEntry);
  PendingEntry[0] = 0;
}

static void LoggedEntryBegins(void *context, const char *name) {
  LogPending(LOG_WRITTEN);
  AppendText(PendingEntry, 0, EntryPath);
  CallerView->walk.entryBegins(context, name);
}

static ReplaceChoice LoggedConfirmReplace(void *context, const char *name) {
  ReplaceChoice choice = CallerView->walk.confirmReplace(context, name);
  if (choice == KEEP_FILE) LogPending(LOG_SKIPPED);
  return choice;
}

// The command to start: the package's silent one under /S and /P when it
// has one, with the words given behind "--". A new block from MemAlloc
// (null when none could be had), or null for a package without a command.
static char *CommandToStart() {
  const char *command = SilentCommand();
  if (!(SilentRun || PassiveRun) || !command[0]) command = ConfigString(CONFIG_RUN_COMMAND);
  if (!command[0]) return nullptr;
  BOOL arguments = CommandArguments && CommandArguments[0];
  // The log keeps the package's own line: what follows "--" may hold a
  // password.
  LogLine(LOG_COMMAND, command);
  if (arguments) LogLine(LOG_COMMAND_ARGUMENTS, "given after --, not logged");
  return Join(command, arguments ? " " : "", arguments ? CommandArguments : "");
}

HRESULT RunExtractSequence(HWND dialog, char *folder, BOOL folderChosen, BOOL overwrite, const ExtractView *view) {
  BOOL uniqueFolderCreated = FALSE;
  HRESULT status = 0;
  HRESULT first = 0;

  // The dialog manager shows the dialog only once its message loop goes
  // idle, which an automatic Extract never lets happen: show it now, so the
  // progress bar is on screen while the entries unpack. (No dialog under /S.)
  if (dialog) {
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
  }

  // The whole archive first: a damaged download changes nothing, not even
  // a folder.
  status = CheckWholeArchive();
  const char *subject = nullptr;  // the archive's failures name no folder
  if (!status) {
    subject = folder;
    if (!folderChosen) {
      status = ResolveConfiguredFolder(folder, &uniqueFolderCreated);
      overwrite = ConfigFlag(CFG_OVERWRITE) ? TRUE : FALSE;
    }
  }
  // Absolute before anything uses it: the command runs in it, and its
  // program is looked for in it.
  if (!status) status = MakeFullPath(folder);
  if (status) {
    // No folder, nothing extracted, nothing to remove.
    ReportStatus(status, subject);
    ExitCode = EXIT_FAILED;
    EndDialog(dialog, IDCANCEL);
    return status;
  }
  if (OverwriteSwitch) overwrite = TRUE;

  BOOL removalDue = uniqueFolderCreated && ConfigFlag(CFG_DELETE_TEMP);

  LogLine(LOG_DESTINATION, folder);
  DWORD filesWritten;
  CallerView = view;
  // Filled here, not from a table: the stub keeps no initialised data.
  WalkHooks hooks = view->walk;
  hooks.entryBegins = LoggedEntryBegins;
  hooks.confirmReplace = LoggedConfirmReplace;
  PendingEntry[0] = 0;
  status = ExtractArchive(folder, overwrite, &hooks, &filesWritten);
  // What a failure of the walk concerned: the entry it was writing, or the
  // folder when it had reached none (EntryPath is only the folder's then).
  subject = PendingEntry[0] ? EntryPath : folder;
  // A CRC-32 mismatch ends the walk at its entry.
  LogPending(status == SFX_E_CRC_MISMATCH ? LOG_REFUSED_CRC : status ? LOG_REFUSED : LOG_WRITTEN);
  view->walkEnded(view->walk.context, status, filesWritten);
  BOOL cancelled = status == SFX_E_CANCELLED;
  // A failed command is named by its line.
  char *command = nullptr;
  if (ExtractOnlySwitch) {
    // Extract only: no command, no wait, no removal.
    removalDue = FALSE;
  } else if (status == 0 && (command = CommandToStart()) != nullptr) {
    subject = command;
    status = RunPostExtractCommand(command, ConfigString(CONFIG_WAIT_FILE), folder);
    if (!status) LogNumber(LOG_COMMAND_EXIT_CODE, ExitCode);
  }
  // The user said stop: nothing more is shown or run; the files written so
  // far stay, unless they are in the unique folder due for removal.
  if (status && !cancelled) {
    first = status;
    if (status != SFX_E_CRC_MISMATCH) ReportStatus(status, FacilityOf(status) == FACILITY_WIN32 ? subject : nullptr);
  }
  MemFree(command);

  // The unique folder goes after success, failure and cancel alike.
  if (removalDue) {
    // Leave the folder first: the command ran in it, and a folder that is the
    // current directory cannot be removed; its number would stay taken for
    // ever. The system's temporary folder is where it was made.
    SetTempFolderCurrent();
    status = RemoveTempFolder(folder);
    if (status) {
      if (!first) first = status;
      // Its path, so that the user can remove it.
      char *text = FormatMessageText(IDS_TEMP_NOT_REMOVED, folder);
      LogLine(LOG_ERROR, text);
      ShowAndFree(text, folder, MB_ICONERROR);
    } else {
      LogLine(LOG_REMOVED, folder);
    }
  }

  if (cancelled && !first) {
    ExitCode = EXIT_CANCELLED;
    first = SFX_E_CANCELLED;
  } else if (first) {
    ExitCode = EXIT_FAILED;
  }
  EndDialog(dialog, IDCANCEL);
  return first;
}

}  // namespace sfx
