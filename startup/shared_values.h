// Process-wide values shared between the subsystems.
#pragma once

#include "platform/win32.h"

extern HINSTANCE ProgramInstance;  // the program's module (set by start-up)
extern char *ProgramFolder;        // folder of the program file, no trailing backslash
extern char *MessageTitle;         // caption of every message box; empty until the dialog sets it
extern HWND MainDialog;            // the main dialog; owner of every message box
