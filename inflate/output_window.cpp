// The 32 KiB output window and its flush. Decoded bytes gather in Window,
// which is also the match history. A flush first holds the entry to
// OutputLeft, its declared size (one that would pass it fails before
// anything is counted or handed on), then runs the CRC over the bytes and
// hands them to OutputSink.
#include "inflate/output_window.h"

#include "base/status.h"
#include "inflate/crc32.h"

#if LINEAR_WINDOW
#include <emmintrin.h>
#endif

namespace sfx {

BYTE *Window;
DWORD WindowFill;
unsigned long long OutputLeft;
DWORD RunningCrc;
WindowSink OutputSink;

HRESULT FlushWindow() {
  if (WindowFill > OutputLeft) return SFX_BAD_DATA("an entry longer than its declared size");
  OutputLeft -= WindowFill;
  RunningCrc = UpdateCrc(RunningCrc, Window, WindowFill);
  return OutputSink.write(OutputSink.context, Window, WindowFill);
}

#if LINEAR_WINDOW
// `count` bytes from `from` to `to` (the two do not overlap), 16 at a time,
// the last piece overlapping the one before: never a byte past either end.
// Kept a loop: the stub's own memcpy goes byte by byte (GCC would otherwise
// call it; clang, which builds only the fuzz targets, does not).
#if defined(__clang__)
#define KEEP_COPY_LOOP
#else
#define KEEP_COPY_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
static KEEP_COPY_LOOP void CopyWindowBytes(BYTE *to, const BYTE *from, DWORD count) {
  if (count < 16) {
    while (count--) *to++ = *from++;
    return;
  }
  DWORD k = 0;
  for (; k + 64 < count; k += 64) {
    __m128i a = _mm_loadu_si128((const __m128i *)(from + k)), b = _mm_loadu_si128((const __m128i *)(from + k + 16));
    __m128i c = _mm_loadu_si128((const __m128i *)(from + k + 32)), d = _mm_loadu_si128((const __m128i *)(from + k + 48));
    _mm_storeu_si128((__m128i *)(to + k), a);
    _mm_storeu_si128((__m128i *)(to + k + 16), b);
    _mm_storeu_si128((__m128i *)(to + k + 32), c);
    _mm_storeu_si128((__m128i *)(to + k + 48), d);
  }
  for (; k + 16 < count; k += 16) _mm_storeu_si128((__m128i *)(to + k), _mm_loadu_si128((const __m128i *)(from + k)));
  _mm_storeu_si128((__m128i *)(to + count - 16), _mm_loadu_si128((const __m128i *)(from + count - 16)));
}

void KeepWindowHistory() { CopyWindowBytes(Window - WINDOW_HISTORY, Window, WindowFill); }

BYTE *WindowAllocation;

void MoveWindowLap(WORD over) {
  static_assert(WINDOW_LAPS >= 2, "the last lap and the history at the start do not overlap");
  if (Window + 2 * WINDOW_SIZE + WINDOW_SLACK <= WindowAllocation + WINDOW_ALLOCATION) {
    Window += WINDOW_SIZE;
  } else {
    BYTE *start = WindowAllocation + WINDOW_HISTORY;
    CopyWindowBytes(start - WINDOW_HISTORY, Window, WINDOW_SIZE);
    CopyWindowBytes(start, Window + WINDOW_SIZE, over);
    Window = start;
  }
  WindowFill = over;
}
#endif

}  // namespace sfx
