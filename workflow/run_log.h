// The run's log (the /LOG= switch): a UTF-8 text file, one line per event,
// each written through to the file at once, so that a run that dies leaves
// every line before it. Without an open log every call does nothing.
#pragma once

#include "platform/win32.h"

namespace sfx {

// Creates (or empties) the log file `path` (UTF-8). 0, or the system's error.
HRESULT OpenRunLog(const char *path);

// The lines' labels, kept together in LogLabels: a call names its label by
// its offset there, a small number, not by its address (in the i686 stub an
// address costs 4 bytes of code and a base relocation at every call).
#define SFX_LOG_LABELS(X)                                  \
  X(LOG_PACKAGE, "package: ")                              \
  X(LOG_SWITCHES, "switches: ")                            \
  X(LOG_UNKNOWN_SWITCH, "unknown switch: ")                \
  X(LOG_DESTINATION, "destination: ")                      \
  X(LOG_WRITTEN, "written: ")                              \
  X(LOG_SKIPPED, "skipped, it exists: ")                   \
  X(LOG_REFUSED_CRC, "refused, its CRC-32 differs: ")      \
  X(LOG_REFUSED, "refused: ")                              \
  X(LOG_COMMAND, "command: ")                              \
  X(LOG_COMMAND_ARGUMENTS, "command arguments: ")          \
  X(LOG_COMMAND_EXIT_CODE, "command exit code: ")          \
  X(LOG_REMOVED, "removed: ")                              \
  X(LOG_ERROR, "error: ")                                  \
  X(LOG_EXIT_CODE, "exit code: ")

struct LogLabelTexts {
#define SFX_LOG_LABEL_FIELD(name, text) char name[sizeof text];
  SFX_LOG_LABELS(SFX_LOG_LABEL_FIELD)
#undef SFX_LOG_LABEL_FIELD
};
extern const LogLabelTexts LogLabels;

enum LogLabel {
#define SFX_LOG_LABEL_OFFSET(name, text) name = __builtin_offsetof(LogLabelTexts, name),
  SFX_LOG_LABELS(SFX_LOG_LABEL_OFFSET)
#undef SFX_LOG_LABEL_OFFSET
};

// One line: the label, then `text` (may be null) without the blanks and line
// ends at its end, then CRLF.
void LogLine(LogLabel label, const char *text = nullptr);

// One line: the label and `number` in decimal.
void LogNumber(LogLabel label, DWORD number);

}  // namespace sfx
