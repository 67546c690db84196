// The folder that holds the program file, cut out of its full path.
#pragma once

// Cuts `path` (a full path, in place) down to its folder, without a trailing
// backslash: the terminator goes at the last backslash that starts a
// character (walking with CharNextA, so the second byte of a double-byte
// character is never taken for one), or at the start when there is none.
// "C:\package.exe" becomes "C:".
void CutToFolder(char *path);
