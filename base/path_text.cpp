/*
 * Edits UTF-8 paths inside the caller's buffer. The appending helpers check the room before they
 * write, so a -1 leaves the path intact. MakeFullPath alone asks the system, by way of UTF-16 and
 * a temporary heap block.
 */
#include "base/path_text.h"

#include "base/memory.h"
#include "base/status.h"

namespace sfx {

int AppendText(char *buffer, int at, const char *text) {
  int length = lstrlenA(text);
  // The terminator needs a byte too, so the longest result is PATH_BYTES - 1.
  if (at + length >= PATH_BYTES) return -1;
  for (int i = 0; i <= length; i++) buffer[at + i] = text[i];
  return at + length;
}

int EndWithBackslash(char *path) {
  int length = lstrlenA(path);
  if (length == 0 || path[length - 1] == '\\') return length;
  if (length + 2 > PATH_BYTES) return -1;
  path[length] = '\\';
  path[length + 1] = 0;
  return length + 1;
}

void CutToFolder(char *path) {
  char *cut = path;
  for (char *p = path; *p; p++) {
    if (*p == '\\') cut = p;
  }
  *cut = 0;
}

HRESULT MakeFullPath(char *path) {
  if ((path[0] && path[1] == ':' && path[2] == '\\') || (path[0] == '\\' && path[1] == '\\')) return 0;
  const WCHAR *wide = WideText(path);
  if (!wide) return ResultFromLastError();
  WCHAR *full = static_cast<WCHAR *>(MemAlloc((PATH_LIMIT + 1) * sizeof(WCHAR)));
  if (!full) return E_OUTOFMEMORY;
  DWORD got = GetFullPathNameW(wide, PATH_LIMIT + 1, full, nullptr);
  HRESULT status = got == 0 ? ResultFromLastError() : 0;
  // For a buffer too small, GetFullPathNameW returns the size needed; the first test catches that
  // before `full` is converted.
  if (got > PATH_LIMIT - LONG_FORM_ROOM || (got && Utf8FromWide(full, path, PATH_BYTES) < 0))
    status = ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  MemFree(full);
  return status;
}

}  // namespace sfx
