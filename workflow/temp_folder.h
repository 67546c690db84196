// Unique numbered folders under the system's temporary path ("PH%05u",
// PH00001 to PH99999), and the removal of a folder with everything below it.
// Both work in place in a caller's UTF-8 path buffer of PATH_BYTES, through
// the system's wide calls; a path of MAX_PATH units or more takes the long
// form (WidePath), so deep trees are removed too.
#pragma once

#include "platform/win32.h"

namespace sfx {

#define TEMP_FOLDER_FORMAT "PH%05u"
#define TEMP_FOLDER_LIMIT 99999
// The removal of the unique folder is tried this often, this long apart.
#define TEMP_REMOVAL_TRIES 10
#define TEMP_REMOVAL_PAUSE_MS 200

// The system's temporary path (GetTempPathW) as UTF-8 in `path`, with a
// trailing backslash; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when it
// is longer than the system's MAX_PATH, else the call's status.
HRESULT TempFolderPath(char *path);

// Creates a PHnnnnn folder that does not exist yet under the temporary path,
// trying every number once, from a starting point drawn from the
// performance counter, the tick count and the process id. On success `path`
// holds the temporary path, one backslash and the name (no backslash after
// it). Any name that exists, as a folder or as a file, is skipped; another
// error of CreateDirectoryW ends the search with its status. When every name
// exists the result is HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS): no folder
// was created, and the caller must not extract into or remove anything at
// `path`. A temporary path too long for the buffer with a name behind it
// gives HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
HRESULT CreateUniqueTempFolder(char *path);

// Deletes every file below the folder `path` (with or without a trailing
// backslash), removes each emptied folder, the folder itself last. A reparse
// point (a symbolic link or junction) is removed as a link and never entered,
// so its target is left untouched; this holds for `path` itself too.
// Returns 0 when everything, the folder itself included, was removed;
// otherwise the status of the first entry or folder that could not be,
// which ends the removal at every level. A path that names no folder gives
// 0. An entry whose path would not fit PATH_BYTES stops the removal with
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
// On a return of 0 `path` holds the folder without a trailing backslash;
// after a failure, the path of the entry where the removal stopped.
HRESULT RemoveFolderTree(char *path);

// RemoveFolderTree for the unique folder `path` (no trailing backslash),
// tried TEMP_REMOVAL_TRIES times, TEMP_REMOVAL_PAUSE_MS apart, while it
// fails. `path` is the folder again on return; the status of the last try.
HRESULT RemoveTempFolder(char *path);

// Makes the system's temporary folder the current one (a folder that is the
// current one cannot be removed); its status.
HRESULT SetTempFolderCurrent();

}  // namespace sfx
