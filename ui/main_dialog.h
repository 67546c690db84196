// The main dialog: the program's only window. Its procedure shows the notice
// and greeting, presses Extract by itself when the configuration asks for it,
// checks the folder that the user typed, and hands the work to the Extract
// sequence, which runs inside the procedure.
#pragma once

#include "base/text.h"

namespace sfx {

// Posted by the dialog to itself at initialisation: greeting, then auto-start.
#define WM_APP_GREET (WM_USER + 3)

// The folder the Extract command reads from the folder box (UTF-8, PATH_BYTES)
// and hands to the Extract sequence.
extern char DestinationFolder[PATH_BYTES];

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace sfx
