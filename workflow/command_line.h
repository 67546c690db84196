// The package's command line: its switches, in the style of Windows
// installers (case does not matter):
//   /S          silent: no dialog and no message box at all (sets SilentRun,
//               base/shared_values.h, which the message boxes read)
//   /P          passive: the dialog's progress, no question and no box but
//               failures (sets PassiveRun)
//   /X          extract only: no command, no wait, no removal
//   /O          overwrite existing files without asking
//   /D=FOLDER   the destination
//   /LOG=FILE   a UTF-8 log of the run (workflow/run_log.h)
//   /?          a box that lists the switches and the exit codes
//   --          everything behind it goes to the package's command
// /D= and /LOG= take the rest of the line (a folder may hold spaces, so it
// comes last), unless the value is quoted: `"/D=C:\My Dir"` as a whole, as
// PowerShell and Python's subprocess quote it, or `/D="C:\My Dir"`; a quoted
// value ends at its closing quote and the switches may go on behind it.
// Any other word is an unknown switch (UnknownSwitch). Without switches
// nothing changes.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern BOOL OverwriteSwitch;
extern BOOL HelpSwitch;
extern BOOL FolderSwitch;       // /D= was given; the folder is in the caller's buffer
extern BOOL ExtractOnlySwitch;  // /X
// The text behind a lone "--" (blanks before it skipped), exactly as given;
// null without "--".
extern const char *CommandArguments;
// The first word that is no switch (it ends at a blank or a quote); null
// when every word was known.
extern const char *UnknownSwitch;

// Reads `tail` (the command line behind the program's name, UTF-8). A /D=
// folder is copied into `folder`, a /LOG= file into `log` (PATH_BYTES each;
// `log` stays empty without /LOG=). Returns 0, or for the first value that
// cannot be used HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME) (empty) or
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) (it does not fit the
// buffer); that buffer is then empty. The words behind it are read all the
// same, so /S and an unknown switch count wherever they stand.
HRESULT ReadSwitches(const char *tail, char *folder, char *log);

}  // namespace sfx
