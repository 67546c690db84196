#include "startup/messages.h"

#include <stdarg.h>

#include "startup/memory.h"
#include "startup/shared_values.h"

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

char *FormatMessageText(UINT id, ...) {
  char *pattern = LoadMessageText(id);
  if (!pattern) return nullptr;
  // FormatMessageA reports an empty pattern as a failure; an empty text is
  // still a text (a translated package may leave a message empty).
  if (!pattern[0]) return pattern;
  char *system = nullptr;
  va_list inserts;
  va_start(inserts, id);
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, pattern, id, 0,
                                reinterpret_cast<LPSTR>(&system), 0, &inserts);
  va_end(inserts);
  MemFree(pattern);
  if (length == 0 || !system) return nullptr;
  char *copy = CopyText(system);
  LocalFree(system);
  return copy;
}

int ShowAndFree(char *text, const char *fallback, UINT style) {
  int answer = MessageBoxA(MainDialog, text ? text : fallback, MessageTitle, style);
  MemFree(text);
  return answer;
}

void ExitWithMessage(const char *text) {
  if (text) MessageBoxA(MainDialog, text, MessageTitle, MB_ICONWARNING);
  ExitProcess(1);
  for (;;) {
  }
}

void ExitWithMessageId(UINT id) { ExitWithMessage(LoadMessageText(id)); }
