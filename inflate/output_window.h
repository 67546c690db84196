// The decoder's output: the 32 KiB window, which is also the history that
// matches copy from, and its flush, which holds the entry to its declared
// size, runs the CRC-32 and hands the bytes to the sink the caller chose.
// The decoder itself neither writes files nor shows anything.
#pragma once

#include "platform/win32.h"

namespace sfx {

#define WINDOW_SIZE 0x8000u

// Where the flushes of an entry go, chosen by the caller before the entry:
// `write` gets the bytes of every flush in order, a full window or the
// entry's last bytes (the final flush may have none). A failure it returns
// ends the entry with that status, before anything more is decoded.
struct WindowSink {
  HRESULT (*write)(void *context, const BYTE *bytes, DWORD count);
  void *context;
};

extern BYTE *Window;            // 32768-byte output window and match history (PrepareDecoder)
extern WORD WindowFill;         // bytes in Window not yet flushed
extern unsigned long long OutputLeft;  // bytes the current entry may still flush (its declared size, 64-bit)
extern DWORD RunningCrc;        // CRC register over the bytes flushed (not complemented)
extern WindowSink OutputSink;   // where the current entry's flushes go

// Hands the window's WindowFill bytes on. A flush that would take the entry
// past OutputLeft fails with SFX_E_BAD_DATA before it counts or hands on
// anything: no byte beyond the declared size leaves the decoder, whichever
// loop decoded it (every output goes through here). Otherwise OutputLeft
// and RunningCrc take the bytes in, and the sink's status is returned.
// WindowFill is left as it is.
HRESULT FlushWindow();

// The output's part of the per-entry reset: an empty window (its bytes stay
// as history) and a fresh CRC register.
inline void ResetWindow() {
  WindowFill = 0;
  RunningCrc = 0xFFFFFFFFu;
}

}  // namespace sfx
