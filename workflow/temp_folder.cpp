#include "workflow/temp_folder.h"

#include "base/path_text.h"
#include "base/status.h"

namespace sfx {

// "PH" and five digits.
#define TEMP_FOLDER_NAME_LENGTH 7

HRESULT CreateUniqueTempFolder(char *path) {
  DWORD needed = GetTempPathA(MAX_PATH, path);
  if (needed == 0) return ResultFromLastError();
  if (needed >= MAX_PATH) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  int base = EndWithBackslash(path);
  if (base < 0 || base + TEMP_FOLDER_NAME_LENGTH + 1 > MAX_PATH) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  for (UINT n = 1; n <= TEMP_FOLDER_LIMIT; n++) {
    wsprintfA(path + base, TEMP_FOLDER_FORMAT, n);
    if (CreateDirectoryA(path, nullptr)) return 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return ResultFromLastError();
  }
  // Every name is taken. Reported as the error that the last attempt met:
  // no folder belongs to this run, so nothing may be extracted or removed.
  return ResultFromWin32(ERROR_ALREADY_EXISTS);
}

static BOOL IsDotEntry(const char *name) { return lstrcmpA(name, ".") == 0 || lstrcmpA(name, "..") == 0; }

// Removes a link itself: a link to a folder with RemoveDirectoryA, a link to
// a file with DeleteFileA. Neither follows the link.
static HRESULT RemoveLink(const char *path, DWORD attributes) {
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path) : DeleteFileA(path);
  return removed ? 0 : ResultFromLastError();
}

// One level of the removal; `path` holds the folder, with or without a
// trailing backslash. Depth first, one buffer shared by all levels.
static HRESULT RemoveLevel(char *path) {
  int length = EndWithBackslash(path);
  if (length < 0 || length + 4 > MAX_PATH) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  path[length] = '*';
  path[length + 1] = '.';
  path[length + 2] = '*';
  path[length + 3] = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (IsDotEntry(found.cFileName)) continue;
      if (AppendText(path, length, found.cFileName) < 0) {
        path[length] = 0;
        FindClose(search);
        return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
      }
      HRESULT status;
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        status = RemoveLink(path, attributes);  // never descend through a link
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        status = RemoveLevel(path);
      } else {
        status = DeleteFileA(path) ? 0 : ResultFromLastError();
      }
      if (status != 0) {
        FindClose(search);
        return status;
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // Drop the trailing backslash; a folder that cannot be removed (not empty,
  // in use, the current directory) stays without a report.
  path[length - 1] = 0;
  RemoveDirectoryA(path);
  return 0;
}

HRESULT RemoveFolderTree(char *path) {
  // Look at the folder itself without a trailing backslash, which would make
  // the test see through a link to its target.
  int length = lstrlenA(path);
  if (length == 0) return 0;  // names no folder
  BOOL trailing = length > 1 && *CharPrevA(path, path + length) == '\\';
  if (trailing) path[length - 1] = 0;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The folder itself is a link: remove the link, never its target's files.
    return RemoveLink(path, attributes);
  }
  if (trailing) path[length - 1] = '\\';
  return RemoveLevel(path);
}

}  // namespace sfx
