// Process-wide values shared between the subsystems.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern HINSTANCE ProgramInstance;  // the program's module (set by start-up)
extern char *ProgramFolder;        // folder of the program file, no trailing backslash
extern char *MessageTitle;         // caption of every message box; empty until the dialog sets it
extern HWND MainDialog;            // the main dialog; owner of every message box
// A silent run (the /S switch): no dialog, and no message box at all.
extern BOOL SilentRun;
// A passive run (the /P switch): the dialog's progress, and no box but those
// of failures (MB_ICONERROR); every question gets the silent run's answer.
extern BOOL PassiveRun;

// The process's exit code: what the package did.
#define EXIT_DONE 0       // did what it was asked
#define EXIT_CANCELLED 1  // the user cancelled, or the fatal exit ran
#define EXIT_FAILED 2     // extraction, the command's start or the clean-up failed
// After a command that was started and waited for, with everything else
// successful, the exit code is the command's own.
extern DWORD ExitCode;

}  // namespace sfx
