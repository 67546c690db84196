// The run's log (the /LOG= switch): a UTF-8 text file, one line per event,
// each written through to the file at once, so that a run that dies leaves
// every line before it. Without an open log every call does nothing.
#pragma once

#include "platform/win32.h"

namespace sfx {

// Creates (or empties) the log file `path` (UTF-8). 0, or the system's error.
HRESULT OpenRunLog(const char *path);

// One line: `label`, then `text` (may be null) without the blanks and line
// ends at its end, then CRLF.
void LogLine(const char *label, const char *text = nullptr);

// One line: `label` and `number` in decimal.
void LogNumber(const char *label, DWORD number);

}  // namespace sfx
