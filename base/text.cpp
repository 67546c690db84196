#include "base/text.h"

#include "base/memory.h"

namespace sfx {

static WCHAR PathBuffer[PATH_LIMIT + 1];
static WCHAR FullPathBuffer[PATH_LIMIT + LONG_FORM_ROOM + 1];
static WCHAR TextBuffer[PATH_LIMIT + 1];

long NextCodePoint(const char **text) {
  const BYTE *p = (const BYTE *)*text;
  long c = *p++;
  int more = 0;
  long lowest = 0;
  if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    c &= 0x07;
    lowest = 0x10000;
  } else if (c >= 0xE0) {
    more = 2;
    c &= 0x0F;
    lowest = 0x800;
  } else if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    c &= 0x1F;
    lowest = 0x80;
  } else if (c >= 0x80) {
    c = -1;  // a continuation byte, C0, C1 or above F4: never a first byte
  }
  for (; more > 0 && c >= 0; more--) {
    if ((*p & 0xC0) != 0x80) {
      c = -1;  // cut short (the terminator included)
      break;
    }
    c = (c << 6) | (*p++ & 0x3F);
  }
  if (c >= 0 && (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) c = -1;
  *text = (const char *)p;
  return c;
}

int Utf16Length(const char *text) {
  int length = 0;
  while (*text) {
    long c = NextCodePoint(&text);
    if (c < 0) return -1;
    length += c > 0xFFFF ? 2 : 1;
  }
  return length;
}

// The system converts, but only text that the strict reading above takes:
// what is refused never depends on how lenient the system's reading is.
int WideFromUtf8(const char *text, WCHAR *wide, int capacity) {
  int length = Utf16Length(text);
  if (length < 0 || length >= capacity) {
    wide[0] = 0;
    return -1;
  }
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, capacity);
  return length;
}

int Utf8FromWide(const WCHAR *wide, char *text, int capacity) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, capacity, nullptr, nullptr);
  if (bytes == 0) text[0] = 0;
  return bytes - 1;
}

int Utf8FromAnsi(const char *ansi, int length, char *text, int capacity) {
  // Read as the system's ...A calls read it: no flags, so the system's own
  // choices for bytes without a character stand.
  int units = length ? MultiByteToWideChar(CP_ACP, 0, ansi, length, TextBuffer, PATH_LIMIT) : 0;
  if (length && !units) {
    text[0] = 0;
    return -1;  // never an empty name for one the system could not read
  }
  TextBuffer[units] = 0;
  return Utf8FromWide(TextBuffer, text, capacity);
}

WCHAR *NewWideText(const char *text) {
  int length = Utf16Length(text);
  WCHAR *wide = static_cast<WCHAR *>(MemAlloc((DWORD)(length < 0 ? 1 : length + 1) * sizeof(WCHAR)));
  if (wide) {
    wide[0] = 0;
    if (length >= 0) WideFromUtf8(text, wide, length + 1);
  }
  return wide;
}

char *NewUtf8Text(const WCHAR *wide) {
  int length = 0;
  while (wide[length]) length++;
  // At most three bytes per unit.
  char *text = static_cast<char *>(MemAlloc((DWORD)length * 3 + 1));
  if (text) Utf8FromWide(wide, text, length * 3 + 1);
  return text;
}

const WCHAR *WidePath(const char *path) {
  int length = WideFromUtf8(path, PathBuffer, PATH_LIMIT + 1);
  if (length < 0) {
    SetLastError(Utf16Length(path) < 0 ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // Below MAX_PATH the ordinary form works (CreateDirectoryW's limit is 12
  // units lower: room for an 8.3 name), and keeps every old behaviour.
  if (length < MAX_PATH - 12) return PathBuffer;
  WCHAR *full = FullPathBuffer + LONG_FORM_ROOM;
  DWORD got = GetFullPathNameW(PathBuffer, PATH_LIMIT + 1, full, nullptr);
  if (got == 0) return nullptr;
  if (got > PATH_LIMIT - LONG_FORM_ROOM) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // Already in the long form (or a device path): as it is.
  if (full[0] == '\\' && full[1] == '\\' && (full[2] == '?' || full[2] == '.')) return full;
  static const char prefix[] = "\\\\?\\UNC";
  int at;
  if (full[0] == '\\' && full[1] == '\\') {
    at = 7;  // "\\server\share" becomes "\\?\UNC\server\share"
    full += 1;
  } else {
    at = 4;
  }
  for (int i = 0; i < at; i++) *--full = (WCHAR)prefix[at - 1 - i];
  return full;
}

DWORD PathAttributes(const char *path) {
  const WCHAR *wide = WidePath(path);
  return wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

const WCHAR *WideText(const char *text) {
  if (WideFromUtf8(text, TextBuffer, PATH_LIMIT + 1) < 0) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return TextBuffer;
}

}  // namespace sfx
