// The one text layer: UTF-8 inside the program, UTF-16 at the Windows
// boundary, the ANSI code page only for the names and strings of old
// packages. Every path the program holds is UTF-8 in a buffer of PATH_BYTES;
// it becomes UTF-16 (WidePath) only for the call that uses it, in the
// `\\?\` form once it is too long for the ordinary one.
#pragma once

#include "platform/win32.h"

namespace sfx {

// The longest path Windows takes (the `\\?\` form), in UTF-16 units without
// the terminator.
#define PATH_LIMIT 32767
// A UTF-8 buffer that holds any path of PATH_LIMIT units with its terminator:
// no character takes more than three bytes per UTF-16 unit.
#define PATH_BYTES (3 * PATH_LIMIT + 1)
// Room that the long form's prefix takes ("\\?\UNC" in place of "\").
#define LONG_FORM_ROOM 8

// Decodes one character of UTF-8 at `*text` and steps past it. Returns the
// code point, or -1 for bytes that are not UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF).
long NextCodePoint(const char **text);

// The UTF-16 length of a terminated UTF-8 text; -1 when it is not UTF-8.
int Utf16Length(const char *text);

// UTF-8 to UTF-16, terminated, in `wide` of `capacity` units (at least 1).
// Returns the length without the terminator, or -1 (with `wide` empty) when
// the text is not UTF-8 or does not fit.
int WideFromUtf8(const char *text, WCHAR *wide, int capacity);

// UTF-16 to UTF-8, terminated, in `text` of `capacity` bytes. An unpaired
// surrogate becomes U+FFFD. Returns the length without the terminator, or -1
// (`text` empty) when it does not fit.
int Utf8FromWide(const WCHAR *wide, char *text, int capacity);

// `length` bytes of text in the ANSI code page (CP_ACP, as the system's
// ...A calls read them) as terminated UTF-8 in `text` of `capacity` bytes.
// Returns the UTF-8 length, or -1 (`text` empty) when it does not fit or the
// system cannot read the bytes.
int Utf8FromAnsi(const char *ansi, int length, char *text, int capacity);

// Copies in new blocks from MemAlloc (the caller frees them with MemFree):
// UTF-8 as UTF-16 (a text that is not UTF-8 gives an empty one), and UTF-16
// as UTF-8. Null only when no block could be had.
WCHAR *NewWideText(const char *text);
char *NewUtf8Text(const WCHAR *wide);

// The path `path` (UTF-8) as the system's wide calls take it, in a buffer of
// the text layer that the next call of WidePath reuses. A path of MAX_PATH
// units or more is made full (GetFullPathNameW: "." and ".." resolved,
// slashes turned) and given the `\\?\` form (`\\?\UNC\server\share\...` for
// a share), so that it works up to PATH_LIMIT units. Null, with the last
// error set to ERROR_FILENAME_EXCED_RANGE (too long) or ERROR_INVALID_NAME
// (not UTF-8), when the path cannot be given.
const WCHAR *WidePath(const char *path);

// GetFileAttributesW of WidePath(path); INVALID_FILE_ATTRIBUTES when the
// path cannot be given.
DWORD PathAttributes(const char *path);

// A second buffer, for calls that take two texts at once (CreateProcessW's
// command line beside its folder): otherwise as WidePath, without the long
// form.
const WCHAR *WideText(const char *text);

}  // namespace sfx
