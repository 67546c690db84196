// The package's command line: its switches, in the style of Windows
// installers (case does not matter):
//   /S          silent: no dialog and no message box at all (sets SilentRun,
//               base/shared_values.h, which the message boxes read)
//   /O          overwrite existing files without asking
//   /D=FOLDER   the destination: the rest of the line (it may hold spaces,
//               so it comes last); one pair of quotes around it is dropped
//   /?          a box that lists the switches and the exit codes
// Other words on the line are ignored. Without switches nothing changes.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern BOOL OverwriteSwitch;
extern BOOL HelpSwitch;
extern BOOL FolderSwitch;  // /D= was given; the folder is in the caller's buffer

// Reads `tail` (the command line behind the program's name, UTF-8). A /D=
// folder is copied into `folder` (PATH_BYTES). Returns 0, or
// HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME) for an empty /D= and
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for one that does not fit
// the buffer; `folder` is then empty.
HRESULT ReadSwitches(const char *tail, char *folder);

}  // namespace sfx
