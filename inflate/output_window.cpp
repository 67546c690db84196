// The 32 KiB output window and its flush. Decoded bytes gather in Window,
// which is also the match history. A flush first holds the entry to
// OutputLeft, its declared size (one that would pass it fails before
// anything is counted or handed on), then runs the CRC over the bytes and
// hands them to OutputSink.
#include "inflate/output_window.h"

#include "base/status.h"
#include "inflate/crc32.h"

namespace sfx {

BYTE *Window;
WORD WindowFill;
unsigned long long OutputLeft;
DWORD RunningCrc;
WindowSink OutputSink;

HRESULT FlushWindow() {
  if (WindowFill > OutputLeft) return SFX_BAD_DATA("an entry longer than its declared size");
  OutputLeft -= WindowFill;
  RunningCrc = UpdateCrc(RunningCrc, Window, WindowFill);
  return OutputSink.write(OutputSink.context, Window, WindowFill);
}

}  // namespace sfx
