#include "ui/extract_view.h"

#include "base/messages.h"
#include "base/shared_values.h"
#include "ui/progress_state.h"

namespace sfx {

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

static void WalkBegins(void *, DWORD bytesTotal) {
  BytesTotal = bytesTotal;
  BytesDone = 0;
}

static void EntryBegins(void *, const char *name) { ShowProgressName(name); }

static HRESULT Progress(void *, DWORD count) {
  BytesDone += count;
  RepaintProgress();
  return 0;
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
  ShowAndFree(SummaryText(filesWritten, count), count, MB_ICONWARNING);
}

const ExtractView StubExtractView = {
    {nullptr, WalkBegins, EntryBegins, Progress, ConfirmReplace, CrcMismatch},
    WalkEnded,
};

}  // namespace sfx
