// The archive walk: every entry of the appended archive written below a
// destination folder, folders created, replacements confirmed, CRC-32
// verified, file times set, files counted.
#pragma once

#include "platform/win32.h"

namespace sfx {

// Extracts the archive into `folder`, a writable buffer of MAX_PATH bytes.
// A trailing backslash is appended to a non-empty folder that lacks one, and
// on every return the buffer holds the folder with it, ProgressName is null
// and no entry file is left open.
//
// Before anything is created, even the folder, the pre-scan (ScanArchive)
// holds every local header to the central directory and checks every entry:
// local entries that the directory does not list one for one (count, order,
// name, method, CRC-32, sizes, offset), an archive cut short, an encrypted
// entry, one with a data descriptor, a name that would leave the folder or
// not fit MAX_PATH, or a header that does not lie beyond the one before it,
// ends the run with SFX_E_BAD_DATA. The walk then writes exactly the entries
// the directory lists; an entry whose data decodes to more or fewer bytes
// than its declared size fails with SFX_E_BAD_DATA, and no byte beyond that
// size reaches its file.
//
// Returns 0 after showing the count of files written (message 11);
// SFX_E_CRC_MISMATCH after showing message 3; SFX_E_BAD_DATA; the decoder's
// status; or an OS error. A folder too long for its backslash gives
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE). Cancel in the replace
// prompt ends the process with exit code 1.
HRESULT ExtractArchive(char *folder, BOOL overwrite);

// Creates every folder along `path` that a backslash ends; a last component
// with no backslash behind it is not created. A network path (\\server\share\)
// begins behind the share, a drive path (C:\) behind the backslash, a path
// with a leading backslash behind it. Folders that exist are fine. `path` is
// the same on return as on entry.
HRESULT CreateFolderPath(char *path);

// Asks "<name> exists. Replace?" (Yes/No/Cancel). TRUE to replace, FALSE to
// skip the entry; Cancel ends the process with exit code 1.
BOOL ConfirmReplace(const char *name);

}  // namespace sfx
