#include "archive/entry_name.h"

static BOOL IsSeparator(char c) { return c == '/' || c == '\\'; }

static char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Whether the `length` bytes at `text` spell `word` (upper case), ignoring case.
static BOOL SameWord(const char *text, int length, const char *word) {
  int i = 0;
  for (; i < length; i++) {
    if (!word[i] || Upper(text[i]) != word[i]) return FALSE;
  }
  return word[i] == 0;
}

// Whether a component names a device. Windows takes the part before the first
// dot, with trailing spaces dropped, as the device name.
static BOOL IsDeviceName(const char *component, int length) {
  int base = 0;
  while (base < length && component[base] != '.') base++;
  while (base > 0 && component[base - 1] == ' ') base--;
  static const char *const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (unsigned k = 0; k < sizeof plain / sizeof plain[0]; k++) {
    if (SameWord(component, base, plain[k])) return TRUE;
  }
  if (base == 4 && (SameWord(component, 3, "COM") || SameWord(component, 3, "LPT"))) {
    BYTE digit = (BYTE)component[3];
    // '0' to '9', and the superscripts 1, 2, 3 of the ANSI code page.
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

static BOOL IsSafeComponent(const char *component, int length) {
  if (length == 0) return TRUE;  // "a//b", or the end of a directory entry
  return !IsDotsAndSpaces(component, length) && !IsDeviceName(component, length);
}

BOOL IsSafeEntryName(const char *name) {
  if (IsSeparator(name[0])) return FALSE;
  const char *component = name;
  const char *p = name;
  for (;;) {
    if (*p == ':') return FALSE;
    if (*p == 0 || IsSeparator(*p)) {
      if (!IsSafeComponent(component, (int)(p - component))) return FALSE;
      if (*p == 0) return TRUE;
      component = p + 1;
      p = component;
      continue;
    }
    p = CharNextA(p);
  }
}
