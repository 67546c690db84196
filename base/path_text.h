// Building and cutting paths in place in a caller's buffer of MAX_PATH
// bytes: the steps every path in the program is made of.
#pragma once

#include "platform/win32.h"

namespace sfx {

// Copies `text` with its terminator to `buffer + at`, where `at` is the
// length of what the buffer holds. Returns the new length, or -1 (nothing
// written) when the result would not fit MAX_PATH bytes.
int AppendText(char *buffer, int at, const char *text);

// Appends a backslash unless the text is empty or already ends with one; the
// last character is found with CharPrevA, so that the trail byte of a
// double-byte character is never taken for a backslash. Returns the new
// length, or -1 (nothing written) when the backslash would not fit MAX_PATH.
int EndWithBackslash(char *path);

// Cuts `path` (a full path, in place) down to its folder, without a trailing
// backslash: the terminator goes at the last backslash that starts a
// character (walking with CharNextA, so the second byte of a double-byte
// character is never taken for one), or at the start when there is none.
// "C:\package.exe" becomes "C:".
void CutToFolder(char *path);

}  // namespace sfx
