#include "workflow/run_log.h"

#include "base/status.h"
#include "base/text.h"

namespace sfx {

static HANDLE RunLog = INVALID_HANDLE_VALUE;

HRESULT OpenRunLog(const char *path) {
  const WCHAR *wide = WidePath(path);
  if (!wide) return ResultFromLastError();
  RunLog = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return RunLog == INVALID_HANDLE_VALUE ? ResultFromLastError() : 0;
}

static void Put(const char *text) {
  DWORD written;
  WriteFile(RunLog, text, (DWORD)lstrlenA(text), &written, nullptr);
}

void LogLine(const char *label, const char *text) {
  if (RunLog == INVALID_HANDLE_VALUE) return;
  Put(label);
  if (text) Put(text);
  Put("\r\n");
}

void LogNumber(const char *label, DWORD number) {
  char digits[16];
  wsprintfA(digits, "%lu", (unsigned long)number);
  LogLine(label, digits);
}

}  // namespace sfx
