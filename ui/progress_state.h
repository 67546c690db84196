// The values that describe one run's progress, and the three operations
// through which the extraction's view (extract_view.h) announces it.
// Extraction runs without a message loop, so each announcement forces a
// repaint itself.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern HWND ProgressControl;     // the IDC_PROGRESS control; null until the dialog takes it
extern const char *ProgressName;  // name shown behind "Unzipping"; null: paint nothing
extern DWORD BytesTotal;          // sum of all entries' uncompressed sizes
extern DWORD BytesDone;           // bytes written so far in this run

// Shows the control, points ProgressName at `name` and repaints at once.
void ShowProgressName(const char *name);
// Repaints the control at once (for every block of output written).
void RepaintProgress();
// Hides the control (end of a successful walk).
void HideProgress();

}  // namespace sfx
