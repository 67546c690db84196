#include "workflow/extract_sequence.h"

#include "archive/extract.h"
#include "base/messages.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "workflow/command_line.h"
#include "workflow/config_block.h"
#include "workflow/post_command.h"
#include "workflow/temp_folder.h"

namespace sfx {

void ReportStatus(HRESULT status) {
  if (FacilityOf(status) == FACILITY_SFX) {
    ShowAndFree(FormatMessageText(((DWORD)status & 0xFFFF) - 0x200), "", MB_ICONERROR);
    return;
  }
  WCHAR *system = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, (DWORD)status,
                                0, reinterpret_cast<LPWSTR>(&system), 0, nullptr);
  char *text = length && system ? NewUtf8Text(system) : nullptr;
  if (text) {
    ShowAndFree(text, "", MB_ICONERROR);
  } else {
    // The system has no text for this code: show the code itself.
    char fallback[32];
    wsprintfA(fallback, "Error 0x%08X", (unsigned)status);
    ShowMessageBox(fallback, MB_ICONERROR);
  }
  if (system) LocalFree(system);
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

  if (!folderChosen) {
    status = ResolveConfiguredFolder(folder, &uniqueFolderCreated);
    overwrite = ConfigFlag(CFG_OVERWRITE) ? TRUE : FALSE;
    if (status) {
      // No folder, nothing extracted, nothing to remove.
      ReportStatus(status);
      ExitCode = EXIT_FAILED;
      EndDialog(dialog, IDCANCEL);
      return status;
    }
  }
  if (OverwriteSwitch) overwrite = TRUE;

  BOOL removalDue = uniqueFolderCreated && ConfigFlag(CFG_DELETE_TEMP);

  DWORD filesWritten;
  status = ExtractArchive(folder, overwrite, &view->walk, &filesWritten);
  view->walkEnded(view->walk.context, status, filesWritten);
  BOOL cancelled = status == SFX_E_CANCELLED;
  if (status == 0) {
    const char *command = ConfigString(CONFIG_RUN_COMMAND);
    if (command[0]) status = RunPostExtractCommand(command, ConfigString(CONFIG_WAIT_FILE), folder);
  }
  // The user said stop: nothing more is shown or run; the files written so
  // far stay, unless they are in the unique folder due for removal.
  if (status && !cancelled) {
    first = status;
    if (status != SFX_E_CRC_MISMATCH) ReportStatus(status);
  }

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
      ShowAndFree(FormatMessageText(IDS_TEMP_NOT_REMOVED, folder), folder, MB_ICONERROR);
    }
  }

  if (cancelled && !first) {
    ExitCode = EXIT_CANCELLED;
    EndDialog(dialog, IDCANCEL);
    return SFX_E_CANCELLED;
  }
  if (first) ExitCode = EXIT_FAILED;
  EndDialog(dialog, IDCANCEL);
  return first;
}

}  // namespace sfx
