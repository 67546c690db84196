#include "ui/extract_view.h"

#include "base/memory.h"
#include "base/messages.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "ui/progress_state.h"

namespace sfx {

// How often, at most, the bar is painted and the dialog's messages read
// while the entries unpack.
static const DWORD PAINT_INTERVAL_MS = 40;

char *CrcMismatchText(const char *name, DWORD found, DWORD expected) {
  char foundText[16];
  char expectedText[16];
  wsprintfA(foundText, "%08X", ~found);
  wsprintfA(expectedText, "%08X", ~expected);
  return FormatMessageText(IDS_CRC_MISMATCH, name, foundText, expectedText);
}

char *SummaryText(DWORD filesWritten, char *count) {
  wsprintfA(count, "%i", (int)filesWritten);
  return FormatMessageText(IDS_DONE, count);
}

// When the bar was last painted (GetTickCount).
static DWORD LastPaint;

static void WalkBegins(void *, DWORD bytesTotal) {
  BytesTotal = bytesTotal;
  BytesDone = 0;
  LastPaint = GetTickCount() - PAINT_INTERVAL_MS;  // the first block paints
}

static void EntryBegins(void *, const char *name) { ShowProgressName(name); }

BOOL CancelRequested;

static HRESULT Progress(void *, DWORD count) {
  BytesDone += count;
  // A block of output takes microseconds: painting the bar and asking for
  // messages after each would cost more than the unpacking itself (a
  // gigabyte is 32,768 blocks). Both happen at most every 40 ms, which the
  // eye and the Cancel button cannot tell from every block.
  DWORD now = GetTickCount();
  if (now - LastPaint < PAINT_INTERVAL_MS) return CancelRequested ? SFX_E_CANCELLED : 0;
  LastPaint = now;
  RepaintProgress();
  // The dialog keeps answering while the entries unpack: Cancel, Escape and
  // the close button reach it here, between two blocks of output.
  PumpPendingMessages(TRUE);
  return CancelRequested ? SFX_E_CANCELLED : 0;
}

static ReplaceChoice ConfirmReplace(void *, const char *name) {
  int answer = ShowAndFree(FormatMessageText(IDS_REPLACE, name), name, MB_YESNOCANCEL | MB_ICONWARNING);
  UpdateWindow(MainDialog);
  if (answer == IDNO) return KEEP_FILE;
  if (answer == IDCANCEL) return CANCEL_WALK;
  return REPLACE_FILE;
}

static void CrcMismatch(void *, const char *name, DWORD found, DWORD expected) {
  // A failure: shown under /P too, which shows no warning.
  ShowAndFree(CrcMismatchText(name, found, expected), name, PassiveRun ? MB_ICONERROR : MB_ICONWARNING);
}

static void WalkEnded(void *, HRESULT status, DWORD filesWritten) {
  ProgressName = nullptr;
  if (status != 0) return;
  HideProgress();
  char count[16];
  char *text = SummaryText(filesWritten, count);
  // An empty summary is the package's choice: no box, the run goes on.
  if (text && !text[0]) {
    MemFree(text);
    return;
  }
  ShowAndFree(text, count, MB_ICONWARNING);
}

const ExtractView StubExtractView = {
    {nullptr, WalkBegins, EntryBegins, Progress, ConfirmReplace, CrcMismatch},
    WalkEnded,
};

}  // namespace sfx
