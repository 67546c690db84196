#include "base/system_library.h"

#include "base/path_text.h"

namespace sfx {

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif
#ifndef LOAD_WITH_ALTERED_SEARCH_PATH
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#endif

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD flags);

// SetDefaultDllDirectories exists exactly where LoadLibraryExA understands
// the LOAD_LIBRARY_SEARCH_* flags (Windows 8, and Windows 7/Vista with the
// update that added them).
static SetDefaultDllDirectoriesFn FindSetDefaultDllDirectories() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return 0;
  return (SetDefaultDllDirectoriesFn)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
}

void RestrictDllSearch() {
  SetDefaultDllDirectoriesFn restrict = FindSetDefaultDllDirectories();
  if (restrict) restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE LoadFromSystemFolder(const char *name) {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  // The helpers take buffers of PATH_BYTES: the room in this one is checked here.
  int end = EndWithBackslash(path);
  if (!name[0] || end < 0 || end + lstrlenA(name) >= MAX_PATH) return 0;
  AppendText(path, end, name);
  // The library's own imports are then searched from the system folder too.
  return LoadLibraryExA(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadSystemLibrary(const char *name) {
  if (FindSetDefaultDllDirectories()) return LoadLibraryExA(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return LoadFromSystemFolder(name);
}

}  // namespace sfx
