// Building and cutting paths in place in a caller's buffer of PATH_BYTES
// (base/text.h): the steps every path in the program is made of. Paths are
// UTF-8, where no byte of a character other than ASCII is a backslash, so
// they are stepped byte by byte.
#pragma once

#include "base/text.h"

namespace sfx {

// Copies `text` with its terminator to `buffer + at`, where `at` is the
// length of what the buffer holds. Returns the new length, or -1 (nothing
// written) when the result would not fit PATH_BYTES.
int AppendText(char *buffer, int at, const char *text);

// Appends a backslash unless the text is empty or already ends with one.
// Returns the new length, or -1 (nothing written) when the backslash would
// not fit PATH_BYTES.
int EndWithBackslash(char *path);

// Cuts `path` (a full path, in place) down to its folder, without a trailing
// backslash: the terminator goes at the last backslash, or at the start when
// there is none. "C:\package.exe" becomes "C:".
void CutToFolder(char *path);

// Makes `path` (a folder or file, UTF-8, in place) absolute as the system
// reads it from the current directory: "rel", ".\\rel", "\\rel" and "C:rel"
// become full paths, "." and ".." are resolved; a path that begins with a
// drive and a backslash, or with two backslashes, stays as it is. 0, or
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) with `path` unchanged when
// the result would not fit PATH_LIMIT; an OS error.
HRESULT MakeFullPath(char *path);

}  // namespace sfx
