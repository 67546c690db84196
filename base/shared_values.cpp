#include "base/shared_values.h"

namespace sfx {

HINSTANCE ProgramInstance;
char *ProgramFolder;
// Start-up points it at an empty text before anything can show a box. Left
// zero here so that the stub has no initialised writable data: that section
// alone would cost a 512-byte block of the file.
char *MessageTitle;
HWND MainDialog;
BOOL SilentRun;
BOOL PassiveRun;
DWORD ExitCode;

}  // namespace sfx
