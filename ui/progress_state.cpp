/*
 * Shares one run's progress with ProgressProc, which reads these values while painting;
 * ShowProgressName keeps only the pointer, so the name must outlive later repaints.
 */
#include "ui/progress_state.h"

namespace sfx {

HWND ProgressControl;
const char *ProgressName;
DWORD BytesTotal;
DWORD BytesDone;

void ShowProgressName(const char *name) {
  ShowWindow(ProgressControl, SW_SHOW);
  ProgressName = name;
  RedrawWindow(ProgressControl, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void RepaintProgress() { RedrawWindow(ProgressControl, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }

void HideProgress() { ShowWindow(ProgressControl, SW_HIDE); }

}  // namespace sfx
