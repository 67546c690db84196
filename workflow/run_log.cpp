#include "workflow/run_log.h"

#include "base/status.h"
#include "base/text.h"

namespace sfx {

// Null without a log: zero, so that the stub keeps no initialised data.
static HANDLE RunLog;

HRESULT OpenRunLog(const char *path) {
  const WCHAR *wide = WidePath(path);
  HANDLE file = wide ? CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                     : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return ResultFromLastError();
  RunLog = file;
  return 0;
}

static void Put(const char *text, int length) {
  DWORD written;
  WriteFile(RunLog, text, (DWORD)length, &written, nullptr);
}

const LogLabelTexts LogLabels = {
#define SFX_LOG_LABEL_TEXT(name, text) text,
    SFX_LOG_LABELS(SFX_LOG_LABEL_TEXT)
#undef SFX_LOG_LABEL_TEXT
};

void LogLine(LogLabel label, const char *text) {
  if (!RunLog) return;
  const char *labelText = (const char *)&LogLabels + label;
  Put(labelText, lstrlenA(labelText));
  // Without the line end the system puts behind its texts.
  int length = text ? lstrlenA(text) : 0;
  while (length && (unsigned char)text[length - 1] <= ' ') --length;
  Put(text, length);
  Put("\r\n", 2);
}

void LogNumber(LogLabel label, DWORD number) {
  char digits[16];
  wsprintfA(digits, "%lu", (unsigned long)number);
  LogLine(label, digits);
}

}  // namespace sfx
