#include "base/messages.h"

#include "base/memory.h"
#include "base/shared_values.h"

namespace sfx {

// Copies a terminated text into a new block from MemAlloc.
static char *CopyText(const char *text) {
  int length = lstrlenA(text);
  char *copy = static_cast<char *>(MemAlloc((DWORD)length + 1));
  if (copy) {
    for (int i = 0; i <= length; ++i) copy[i] = text[i];
  }
  return copy;
}

char *LoadMessageText(UINT id) {
  char buffer[1000];
  buffer[0] = 0;
  LoadStringA(ProgramInstance, id, buffer, sizeof buffer);
  return CopyText(buffer);
}

// Whether every insert of `pattern` is %1, %2 or %3 without a format; other
// escapes (%%, %n, %0, %., %!, ...) are fine.
static BOOL HasOnlyPlainInserts(const char *pattern) {
  for (const char *p = pattern; *p; p++) {
    if (*p != '%') continue;
    char next = *++p;
    if (next == 0) return FALSE;  // a lone "%" at the end
    if (next >= '1' && next <= '9' && (next > '3' || (p[1] >= '0' && p[1] <= '9') || p[1] == '!')) return FALSE;
  }
  return TRUE;
}

char *FormatMessageText(UINT id, const char *first, const char *second, const char *third) {
  char *pattern = LoadMessageText(id);
  // FormatMessageA reports an empty pattern as a failure; an empty text is
  // still a text (a translated package may leave a message empty).
  if (!pattern || !pattern[0] || !HasOnlyPlainInserts(pattern)) return pattern;
  const char *inserts[3] = {first ? first : "", second ? second : "", third ? third : ""};
  char *system = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                pattern, id, 0, reinterpret_cast<LPSTR>(&system), 0,
                                reinterpret_cast<va_list *>(const_cast<char **>(inserts)));
  if (length == 0 || !system) return pattern;  // refused by the system: shown as it stands
  MemFree(pattern);
  char *copy = CopyText(system);
  LocalFree(system);
  return copy;
}

int ShowMessageBox(const char *text, UINT style) {
  if (SilentRun) return IDNO;
  return MessageBoxA(MainDialog, text, MessageTitle, style);
}

int ShowAndFree(char *text, const char *fallback, UINT style) {
  int answer = ShowMessageBox(text ? text : fallback, style);
  MemFree(text);
  return answer;
}

void ExitWithMessage(const char *text) {
  if (text) ShowMessageBox(text, MB_ICONWARNING);
  ExitProcess(EXIT_CANCELLED);
  for (;;) {
  }
}

void ExitWithMessageId(UINT id) { ExitWithMessage(LoadMessageText(id)); }

}  // namespace sfx
