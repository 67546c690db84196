#include "archive/entry_name.h"

#include "archive/archive_file.h"
#include "base/status.h"
#include "base/text.h"

namespace sfx {

// CRC-32 of the raw name, bit by bit: the pre-scan runs before the decoder's
// table exists (and sfxpack's list without it), and names are short.
static DWORD NameCrc(const char *raw, DWORD length) {
  DWORD crc = 0xFFFFFFFF;
  for (DWORD i = 0; i < length; i++) {
    crc ^= (BYTE)raw[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Copies `length` bytes of UTF-8 into `text`; SFX_E_BAD_DATA unless they are
// UTF-8, hold no NUL and fit.
static HRESULT CopyUtf8(const char *from, DWORD length, char *text) {
  if (length >= ENTRY_TEXT_BYTES) return SFX_BAD_DATA("an entry name too long for a path");
  for (DWORD i = 0; i < length; i++) text[i] = from[i];
  text[length] = 0;
  if (Utf16Length(text) < 0 || lstrlenA(text) != (int)length) {
    text[0] = 0;
    return SFX_BAD_DATA("an entry name that is not UTF-8");
  }
  return 0;
}

HRESULT EntryText(WORD flags, const char *raw, DWORD rawLength, const BYTE *extra, DWORD extraLength, char *text) {
  // Read up to a NUL, as unzip and bsdtar read it, "x\0/../../evil" is "x";
  // 7-Zip refuses it: so does the walk.
  text[0] = 0;
  for (DWORD i = 0; i < rawLength; i++) {
    if (raw[i] == 0) return SFX_BAD_DATA("an entry name that holds a NUL");
  }
  for (DWORD at = 0; at + 4 <= extraLength;) {
    DWORD id = Read16(extra + at);
    DWORD size = Read16(extra + at + 2);
    at += 4;
    if (size > extraLength - at) break;  // a cut field: none behind it either
    if (id == EXTRA_UNICODE_PATH && size >= 5 && extra[at] == 1 && Read32(extra + at + 1) == NameCrc(raw, rawLength))
      return CopyUtf8((const char *)extra + at + 5, size - 5, text);
    at += size;
  }
  if (flags & ENTRY_FLAG_UTF8) return CopyUtf8(raw, rawLength, text);
  if (rawLength >= MAX_PATH || Utf8FromAnsi(raw, (int)rawLength, text, ENTRY_TEXT_BYTES) < 0)
    return SFX_BAD_DATA("an entry name too long for a path");
  return 0;
}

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
// wide characters: the superscript digits are U+00B9, U+00B2 and U+00B3.
static BOOL IsDeviceName(const char *component, int length) {
  // Device names are short: the first characters are kept, and `base`
  // counts up to the last one that is not a space.
  WCHAR name[8];
  int count = 0;
  int base = 0;
  for (const char *p = component; p < component + length && *p != '.';) {
    long c = NextCodePoint(&p);
    if (count < 8) name[count] = (WCHAR)(c > 0xFFFF || c < 0 ? 0xFFFF : c);
    if (++count, c != ' ') base = count;
  }
  if (base > 8) return FALSE;
  // Arrays, not pointers: a table of pointers needs a base relocation for
  // each of them.
  static const char plain[][8] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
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

OUT_OF_LINE BOOL IsSafeEntryName(const char *name) {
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
    p++;  // no byte of a UTF-8 character other than ASCII is a separator
  }
}

}  // namespace sfx
