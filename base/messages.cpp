#include "base/messages.h"

#include "base/memory.h"
#include "base/shared_values.h"
#include "base/text.h"

namespace sfx {

char *LoadMessageText(UINT id) {
  // With no buffer LoadStringW points at the text in the resource, whatever
  // its length (it is not NUL-terminated there).
  const WCHAR *text = nullptr;
  int length = LoadStringW(ProgramInstance, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) length = 0;
  WCHAR *copy = static_cast<WCHAR *>(MemAlloc(((DWORD)length + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  for (int i = 0; i < length; i++) copy[i] = text[i];
  copy[length] = 0;
  char *utf8 = NewUtf8Text(copy);
  MemFree(copy);
  return utf8;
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
  // FormatMessageW reports an empty pattern as a failure; an empty text is
  // still a text (a translated package may leave a message empty).
  if (!pattern || !pattern[0] || !HasOnlyPlainInserts(pattern)) return pattern;
  const char *texts[3] = {first, second, third};
  WCHAR *inserts[3];
  WCHAR *wide = NewWideText(pattern);
  BOOL complete = wide != nullptr;
  for (int i = 0; i < 3; i++) {
    inserts[i] = NewWideText(texts[i] ? texts[i] : "");
    if (!inserts[i]) complete = FALSE;
  }
  WCHAR *system = nullptr;
  DWORD length = complete ? FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                               FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                           wide, id, 0, reinterpret_cast<LPWSTR>(&system), 0,
                                           reinterpret_cast<va_list *>(inserts))
                          : 0;
  MemFree(wide);
  for (int i = 0; i < 3; i++) MemFree(inserts[i]);
  if (length == 0 || !system) return pattern;  // refused by the system: shown as it stands
  MemFree(pattern);
  char *copy = NewUtf8Text(system);
  LocalFree(system);
  return copy;
}

void PumpPendingMessages(BOOL toDialog) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (toDialog && IsDialogMessageW(MainDialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

int ShowMessageBox(const char *text, UINT style) {
  if (SilentRun || (PassiveRun && (style & MB_ICONMASK) != MB_ICONERROR)) return IDNO;
  // Keys and clicks queued while the program was busy were meant for no box.
  MSG queued;
  while (PeekMessageW(&queued, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) ||
         PeekMessageW(&queued, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  WCHAR *wide = NewWideText(text);
  // No title yet: the system's own caption, as before the dialog sets one.
  WCHAR *title = MessageTitle ? NewWideText(MessageTitle) : nullptr;
  static const WCHAR none[1] = {0};
  int answer = MessageBoxW(MainDialog, wide ? wide : none, title, style);
  MemFree(wide);
  MemFree(title);
  return answer;
}

void ShowMessageId(UINT id, UINT style, BOOL evenEmpty) {
  char *text = LoadMessageText(id);
  if ((text && text[0]) || evenEmpty) ShowMessageBox(text ? text : "", style);
  MemFree(text);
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
