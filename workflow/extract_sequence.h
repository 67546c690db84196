// The work of the Extract command once the destination is settled: choose the
// folder (unless the dialog chose it), unpack the archive, run the package's
// command, remove the unique temporary folder when due, report any failure,
// and end the dialog. Windows-only (the view's type is shared).
#pragma once

#include "archive/extract.h"
#include "platform/win32.h"

namespace sfx {

// How a run shows the extraction, chosen by its caller (the stub's:
// ui/extract_view.h): the walk's hooks, and `walkEnded`, called with the
// hooks' context once the walk has returned `status` after writing
// `filesWritten` files (on success the stub's view hides the bar and shows
// how many files were unpacked).
struct ExtractView {
  WalkHooks walk;
  void (*walkEnded)(void *context, HRESULT status, DWORD filesWritten);
};

// `folder` is a writable UTF-8 buffer of PATH_BYTES. With `folderChosen`
// set it holds the folder the user typed, and `overwrite` is the checkbox;
// otherwise the sequence fills it from the configuration record and takes the
// overwrite choice from CFG_OVERWRITE; the /O switch makes it overwrite in
// both cases. `dialog` is null for a silent run. The extraction is shown
// through `view`. Shows the dialog first, then always ends it with result 2
// (unless the program ends first). Returns the first failure (0 on
// success), after it has been shown to the user, and sets ExitCode to
// EXIT_FAILED after a failure (the command's own exit code stays there after
// a run without failures). Under /X no command starts and nothing is
// removed; under /S and /P the package's silent command, when it has one,
// replaces its command; the words behind "--" are added to either. Every
// step goes to the run's log. When the user cancels the walk (SFX_E_CANCELLED)
// nothing more is shown and the command does not run; the unique folder is
// removed when due, and ExitCode is EXIT_CANCELLED (EXIT_FAILED when that
// removal fails). The unique folder's removal is retried for a moment
// (RemoveTempFolder); a folder that stays is reported with its path
// (message 15) and ends the run with EXIT_FAILED.
HRESULT RunExtractSequence(HWND dialog, char *folder, BOOL folderChosen, BOOL overwrite, const ExtractView *view);

// Shows one failure status in an MB_ICONERROR box owned by MainDialog (and
// writes it to the run's log): our own codes by their message, every other
// code by the system's text for it ("Error 0x%08X" when the system has
// none), after `subject` (the file, folder or command it concerned) and ": "
// when one is given. Never called with SFX_E_CRC_MISMATCH, which was shown
// where it was found.
void ReportStatus(HRESULT status, const char *subject = nullptr);

}  // namespace sfx
