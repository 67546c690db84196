// The unique temporary folder of a package that runs elevated or as SYSTEM:
// made so that only SYSTEM and the Administrators group may write in it,
// under the system's own temporary folder for SYSTEM. Otherwise any program
// of the same user, running without elevation, could replace an extracted
// program or plant a DLL beside it before the elevated command starts.
#pragma once

#include "platform/win32.h"

namespace sfx {

// The protected folder's security descriptor, self-relative: protected from
// inheritance (nothing of %TEMP%'s), a DACL that gives SYSTEM and the
// Administrators group full control, inherited by every file and folder
// below, and a SACL whose mandatory label is High with no write up,
// inherited too (a process of medium integrity writes nothing there).
#define PROTECTED_DESCRIPTOR_SIZE 100
extern const BYTE ProtectedDescriptor[PROTECTED_DESCRIPTOR_SIZE];

// The attributes the unique temporary folder is created with: the
// protected descriptor when the process runs at high integrity or above
// (elevated, or as SYSTEM), else null (the temporary folder's own security,
// as ever). Natively always null.
LPSECURITY_ATTRIBUTES TempFolderSecurity();

// The system's temporary path: GetTempPath2W where the system has it (for
// SYSTEM it gives the system's own temporary folder, not a user's), looked
// up at run time; else GetTempPathW. As GetTempPathW returns.
DWORD ReadTempPath(DWORD size, WCHAR *buffer);

}  // namespace sfx
