// The decoder's output: the 32 KiB window, which is also the history that
// matches copy from, and its flush, which holds the entry to its declared
// size, runs the CRC-32 and hands the bytes to the sink the caller chose.
// The decoder itself neither writes files nor shows anything.
#pragma once

#include "platform/win32.h"

namespace sfx {

#define WINDOW_SIZE 0x8000u

// The window's shape. The i686 stub keeps one 32 KiB ring: a match reaching
// back past index 0 reads the older lap at the window's end, so a copy may
// not write past a match's end. x86-64 builds (LINEAR_WINDOW) keep the older
// lap as its own 32 KiB in front of the window (WINDOW_HISTORY bytes) and
// WINDOW_SLACK bytes behind it: every match's source is then the
// `distance` bytes before its destination, in one line, and the fast loop
// copies in whole pieces past a match's end and past the window's end.
// The window moves on through WINDOW_LAPS laps of one allocation: the lap
// just flushed stays where it is as the next lap's history, and only when
// the allocation's end is near do the last lap and what lies past it move
// back to its start (one copy of 32 KiB every WINDOW_LAPS laps).
// What the window holds as history is the same in both shapes: the ring's
// byte k is Window[k] below WindowFill and Window[k - WINDOW_HISTORY] from
// WindowFill on (the native build of the i686 copy, SFX_I686_MATCH_COPY,
// keeps the ring).
#if defined(__x86_64__) && !defined(SFX_I686_MATCH_COPY)
#define LINEAR_WINDOW 1
#define WINDOW_HISTORY WINDOW_SIZE
#define WINDOW_SLACK 512u
#define WINDOW_LAPS 4u
#else
#define LINEAR_WINDOW 0
#define WINDOW_HISTORY 0u
#define WINDOW_SLACK 0u
#define WINDOW_LAPS 1u
#endif
#define WINDOW_ALLOCATION (WINDOW_HISTORY + WINDOW_LAPS * WINDOW_SIZE + WINDOW_SLACK)

// Where the flushes of an entry go, chosen by the caller before the entry:
// `write` gets the bytes of every flush in order, a full window or the
// entry's last bytes (the final flush may have none). A failure it returns
// ends the entry with that status, before anything more is decoded.
struct WindowSink {
  HRESULT (*write)(void *context, const BYTE *bytes, DWORD count);
  void *context;
};

extern BYTE *Window;            // 32768-byte output window and match history (PrepareDecoder; WINDOW_HISTORY bytes into its allocation)
extern DWORD WindowFill;        // bytes in Window not yet flushed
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

#if LINEAR_WINDOW
extern BYTE *WindowAllocation;  // where Window's allocation starts (PrepareDecoder)

// The ring's bytes below WindowFill copied into the history (the older lap),
// where the next lap reads them.
void KeepWindowHistory();

// After a flush of the full window: the window becomes the history, and the
// `over` bytes written past its end (the fast loop's) are the next lap's
// first (Window moves on a lap, or back to the allocation's start).
void MoveWindowLap(WORD over);
#endif

// After a flush of the full window, the next lap starts at index 0 (the
// bytes stay as history).
inline void StartNextLap() {
#if LINEAR_WINDOW
  MoveWindowLap(0);
#else
  WindowFill = 0;
#endif
}

// The output's part of the per-entry reset: an empty window (its bytes stay
// as history) and a fresh CRC register.
inline void ResetWindow() {
#if LINEAR_WINDOW
  KeepWindowHistory();
#endif
  WindowFill = 0;
  RunningCrc = 0xFFFFFFFFu;
}

}  // namespace sfx
