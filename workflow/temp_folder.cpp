#include "workflow/temp_folder.h"

#include "base/path_text.h"
#include "base/status.h"
#include "base/text.h"
#include "workflow/folder_security.h"

namespace sfx {

// "PH" and five digits.
#define TEMP_FOLDER_NAME_LENGTH 7

static HRESULT TempPath(char *path, int *length) {
  WCHAR wide[MAX_PATH + 1];
  DWORD needed = ReadTempPath(MAX_PATH + 1, wide);
  if (needed == 0) return ResultFromLastError();
  if (needed > MAX_PATH) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  *length = Utf8FromWide(wide, path, PATH_BYTES);
  if (*length >= 0) *length = EndWithBackslash(path);
  return *length < 0 ? ResultFromWin32(ERROR_FILENAME_EXCED_RANGE) : 0;
}

HRESULT TempFolderPath(char *path) {
  int length;
  return TempPath(path, &length);
}

// The one call that makes the unique folder: protected when the package
// runs elevated or as SYSTEM.
static BOOL MakeTempFolder(const WCHAR *wide) { return CreateDirectoryW(wide, TempFolderSecurity()); }

HRESULT CreateUniqueTempFolder(char *path) {
  int base;
  HRESULT status = TempPath(path, &base);
  if (status != 0) return status;
  // The search starts at a number drawn from the clock and the process, so
  // another package (or someone who wants to plant a folder) is unlikely to
  // have been there, and names taken by earlier runs are passed over.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  UINT n = (counter.LowPart ^ GetTickCount() ^ (GetCurrentProcessId() << 16)) * 2654435761u;
  for (UINT tries = TEMP_FOLDER_LIMIT; tries; tries--) {
    n = n % TEMP_FOLDER_LIMIT + 1;
    wsprintfA(path + base, TEMP_FOLDER_FORMAT, n);
    const WCHAR *wide = WidePath(path);
    if (!wide) return ResultFromLastError();
    if (MakeTempFolder(wide)) return 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return ResultFromLastError();
  }
  // Every name is taken. Reported as the error that the last attempt met:
  // no folder belongs to this run, so nothing may be extracted or removed.
  return ResultFromWin32(ERROR_ALREADY_EXISTS);
}

HRESULT SetTempFolderCurrent() {
  static char path[PATH_BYTES];
  int length;
  HRESULT status = TempPath(path, &length);
  if (status == 0) {
    const WCHAR *wide = WidePath(path);
    if (!wide || !SetCurrentDirectoryW(wide)) status = ResultFromLastError();
  }
  return status;
}

static BOOL IsDotEntry(const char *name) { return lstrcmpA(name, ".") == 0 || lstrcmpA(name, "..") == 0; }

// Removes one item itself: a folder (empty) or a link to one with
// RemoveDirectoryW, a file or a link to one with DeleteFileW. Neither
// follows a link.
static HRESULT RemoveWithoutFollowing(const char *path, DWORD attributes) {
  const WCHAR *wide = WidePath(path);
  BOOL removed = wide && ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide) : DeleteFileW(wide));
  return removed ? 0 : ResultFromLastError();
}

// The name found, as UTF-8.
static char FoundName[3 * MAX_PATH];

// One level of the removal; `path` holds the folder, with or without a
// trailing backslash. Depth first, one buffer shared by all levels.
static HRESULT RemoveLevel(char *path) {
  int length = EndWithBackslash(path);
  if (length < 0 || length + 4 > PATH_BYTES) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  path[length] = '*';
  path[length + 1] = 0;
  WIN32_FIND_DATAW found;
  const WCHAR *wide = WidePath(path);
  HANDLE search = wide ? FindFirstFileW(wide, &found) : INVALID_HANDLE_VALUE;
  path[length] = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      Utf8FromWide(found.cFileName, FoundName, sizeof FoundName);
      if (IsDotEntry(FoundName)) continue;
      if (AppendText(path, length, FoundName) < 0) {
        path[length] = 0;
        FindClose(search);
        return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
      }
      HRESULT status;
      DWORD attributes = found.dwFileAttributes;
      // A folder level by level; a file, or a link (never descended
      // through), by itself.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        status = RemoveLevel(path);
      } else {
        status = RemoveWithoutFollowing(path, attributes);
      }
      if (status != 0) {
        FindClose(search);
        return status;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // Drop the trailing backslash; a folder that cannot be removed (not empty,
  // in use, the current directory of a process) is a failure too.
  path[length - 1] = 0;
  HRESULT status = RemoveWithoutFollowing(path, FILE_ATTRIBUTE_DIRECTORY);
  DWORD error = GetLastError();
  return status == 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : status;
}

HRESULT RemoveTempFolder(char *path) {
  int length = lstrlenA(path);
  for (UINT tries = TEMP_REMOVAL_TRIES;;) {
    HRESULT status = RemoveFolderTree(path);
    path[length] = 0;  // the folder again, wherever the removal stopped
    if (status == 0 || --tries == 0) return status;
    // A process that has just ended (the command's console, a child it
    // started) may still hold the folder for a moment.
    Sleep(TEMP_REMOVAL_PAUSE_MS);
  }
}

HRESULT RemoveFolderTree(char *path) {
  // Look at the folder itself without a trailing backslash, which would make
  // the test see through a link to its target.
  int length = lstrlenA(path);
  if (length == 0) return 0;  // names no folder
  char *last = path + length - 1;
  char kept = *last;
  if (length > 1 && kept == '\\') *last = 0;
  DWORD attributes = PathAttributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The folder itself is a link: remove the link, never its target's files.
    return RemoveWithoutFollowing(path, attributes);
  }
  *last = kept;
  return RemoveLevel(path);
}

}  // namespace sfx
