#include "archive/entry_name.h"

namespace sfx {

static BOOL IsSeparator(char c) { return c == '/' || c == '\\'; }

static BOOL IsRefusedCharacter(char c) {
  if (c > 0 && c < 0x20) return TRUE;
  for (const char *p = ":<>\"|?*"; *p; p++) {
    if (c == *p) return TRUE;
  }
  return FALSE;
}

static WCHAR Upper(WCHAR c) { return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 'a' + 'A') : c; }

// Whether the `length` characters at `text` spell `word` (upper case), ignoring case.
static BOOL SameWord(const WCHAR *text, int length, const char *word) {
  int i = 0;
  for (; i < length; i++) {
    if (!word[i] || Upper(text[i]) != (BYTE)word[i]) return FALSE;
  }
  return word[i] == 0;
}

// Whether a component names a device. Windows takes the part before the first
// dot, with trailing spaces dropped, as the device name, and reads it in
// wide characters: the component is converted with the ANSI code page, so
// that a superscript digit is found whatever bytes spell it there (B9 in
// 1252, A9 F6 in 949, C2 B9 in UTF-8).
static BOOL IsDeviceName(const char *component, int length) {
  int bytes = 0;
  while (bytes < length && component[bytes] != '.') bytes++;  // no trail byte is a dot
  WCHAR name[MAX_PATH];
  int base = bytes ? MultiByteToWideChar(CP_ACP, 0, component, bytes, name, MAX_PATH) : 0;
  while (base > 0 && name[base - 1] == ' ') base--;
  static const char *const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (unsigned k = 0; k < sizeof plain / sizeof plain[0]; k++) {
    if (SameWord(name, base, plain[k])) return TRUE;
  }
  if (base == 4 && (SameWord(name, 3, "COM") || SameWord(name, 3, "LPT"))) {
    WCHAR digit = name[3];
    // '0' to '9', and the superscripts 1, 2 and 3.
    if ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) return TRUE;
  }
  return FALSE;
}

// Whether a non-empty component holds only dots and spaces.
static BOOL IsDotsAndSpaces(const char *component, int length) {
  for (int i = 0; i < length; i++) {
    if (component[i] != '.' && component[i] != ' ') return FALSE;
  }
  return length > 0;
}

// `last`: no separator follows the component.
static BOOL IsSafeComponent(const char *component, int length, BOOL last) {
  if (length == 0) return TRUE;  // "a//b", or the end of a directory entry
  // "." before a separator ("./a.txt", "a/./b.txt") resolves in place.
  if (length == 1 && component[0] == '.' && !last) return TRUE;
  return !IsDotsAndSpaces(component, length) && !IsDeviceName(component, length);
}

BOOL IsSafeEntryName(const char *name) {
  if (IsSeparator(name[0])) return FALSE;
  const char *component = name;
  const char *p = name;
  for (;;) {
    // Characters Windows refuses in a file name (control characters, the
    // wildcards and the redirection marks) would fail half-way through the
    // walk, after earlier entries were written; ":" would name a drive or a
    // stream.
    if (IsRefusedCharacter(*p)) return FALSE;
    if (*p == 0 || IsSeparator(*p)) {
      if (!IsSafeComponent(component, (int)(p - component), *p == 0)) return FALSE;
      if (*p == 0) return TRUE;
      component = p + 1;
      p = component;
      continue;
    }
    p = CharNextA(p);
  }
}

}  // namespace sfx
