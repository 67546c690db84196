// Loading the system's own libraries without ever taking one from the folder
// the package sits in (a downloads folder where others can plant files).
// Windows only.
#pragma once

#include "platform/win32.h"

namespace sfx {

// Restricts the process's DLL search to the system folder where the system
// offers SetDefaultDllDirectories (looked up at run time, so older systems
// still start). Called first thing by WinMain.
void RestrictDllSearch();

// Loads the library `name` (a bare file name such as "shell32.dll") from the
// system folder only; null when it is not there or cannot be loaded, which
// switches the caller's feature off.
HMODULE LoadSystemLibrary(const char *name);

// The fallback of LoadSystemLibrary for systems that lack the system-folder
// search flag: the full path from GetSystemDirectoryA. Null when the path
// would not fit in MAX_PATH.
HMODULE LoadFromSystemFolder(const char *name);

}  // namespace sfx
