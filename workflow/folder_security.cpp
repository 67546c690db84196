#include "workflow/folder_security.h"

#ifdef _WIN32
#include "base/system_library.h"
#endif

namespace sfx {

// Security identifiers: revision 1, the count of sub-authorities, the
// authority (6 bytes, big-endian), the sub-authorities (little-endian).
#define SID_SYSTEM 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0                          /* S-1-5-18 */
#define SID_ADMINISTRATORS 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0  /* S-1-5-32-544 */
#define SID_HIGH_LABEL 1, 1, 0, 0, 0, 0, 0, 16, 0, 0x30, 0, 0                   /* S-1-16-12288 */
// Object and container inherit: every file and folder below takes the ACE.
#define INHERITED 0x03
#define FULL_CONTROL 0xFF, 0x01, 0x1F, 0x00  /* FILE_ALL_ACCESS */

const BYTE ProtectedDescriptor[PROTECTED_DESCRIPTOR_SIZE] = {
    // Revision 1; control: self-relative, DACL and SACL present and both
    // protected from inheritance; no owner, no group; SACL at 20, DACL at 48.
    1, 0, 0x14, 0xB0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 48, 0, 0, 0,
    // SACL: revision 2, 28 bytes, one ACE: the mandatory label High, no
    // write up (SYSTEM_MANDATORY_LABEL_ACE, 20 bytes).
    2, 0, 28, 0, 1, 0, 0, 0,
    0x11, INHERITED, 20, 0, 1, 0, 0, 0, SID_HIGH_LABEL,
    // DACL: revision 2, 52 bytes, two ACEs: full control for SYSTEM and for
    // the Administrators group (ACCESS_ALLOWED_ACE, 20 and 24 bytes).
    2, 0, 52, 0, 2, 0, 0, 0,
    0x00, INHERITED, 20, 0, FULL_CONTROL, SID_SYSTEM,
    0x00, INHERITED, 24, 0, FULL_CONTROL, SID_ADMINISTRATORS,
};

#ifdef _WIN32

// The integrity level's RID at which the folder is protected: High.
#define HIGH_INTEGRITY 0x3000
// TOKEN_INFORMATION_CLASS's TokenIntegrityLevel.
#define TOKEN_INTEGRITY_LEVEL 25

typedef BOOL(WINAPI *OpenProcessTokenCall)(HANDLE, DWORD, HANDLE *);
typedef BOOL(WINAPI *GetTokenInformationCall)(HANDLE, int, void *, DWORD, DWORD *);

// Whether the process runs at high integrity or above: elevated, or as
// SYSTEM. A system without integrity levels (or whose answer cannot be
// had) runs unprotected, as before.
OUT_OF_LINE static BOOL RunsAtHighIntegrity() {
  HMODULE advapi = LoadSystemLibrary("advapi32.dll");
  if (!advapi) return FALSE;
  OpenProcessTokenCall openToken = (OpenProcessTokenCall)(void *)GetProcAddress(advapi, "OpenProcessToken");
  GetTokenInformationCall information =
      (GetTokenInformationCall)(void *)GetProcAddress(advapi, "GetTokenInformation");
  HANDLE token;
  // The process's own pseudo-handle, (HANDLE)-1, which GetCurrentProcess
  // returns: one import less.
  HANDLE process = reinterpret_cast<HANDLE>(-1);
  if (!openToken || !information || !openToken(process, TOKEN_QUERY, &token)) return FALSE;
  // The label's SID pointer and attributes, then the SID.
  static union {
    TOKEN_MANDATORY_LABEL label;
    BYTE bytes[64];
  } level;
  DWORD size;
  BOOL read = information(token, TOKEN_INTEGRITY_LEVEL, &level, sizeof level, &size);
  CloseHandle(token);
  if (!read) return FALSE;
  const BYTE *sid = static_cast<const BYTE *>(level.label.Label.Sid);
  DWORD count = sid[1];
  if (count == 0) return FALSE;
  const BYTE *rid = sid + 8 + 4 * (count - 1);
  return (DWORD)(rid[0] | rid[1] << 8 | rid[2] << 16 | (DWORD)rid[3] << 24) >= HIGH_INTEGRITY;
}

LPSECURITY_ATTRIBUTES TempFolderSecurity() {
  // Constant (CreateDirectoryW only reads it): among the read-only data, not
  // in a writable data section of its own (512 bytes of the i686 stub).
  static const SECURITY_ATTRIBUTES attributes = {sizeof attributes, (LPVOID)ProtectedDescriptor, FALSE};
  return RunsAtHighIntegrity() ? const_cast<LPSECURITY_ATTRIBUTES>(&attributes) : nullptr;
}

typedef DWORD(WINAPI *GetTempPathCall)(DWORD, LPWSTR);

DWORD ReadTempPath(DWORD size, WCHAR *buffer) {
  HMODULE kernel = LoadSystemLibrary("kernel32.dll");
  GetTempPathCall call = kernel ? (GetTempPathCall)(void *)GetProcAddress(kernel, "GetTempPath2W") : nullptr;
  return (call ? call : GetTempPathW)(size, buffer);
}

#else

LPSECURITY_ATTRIBUTES TempFolderSecurity() { return nullptr; }

DWORD ReadTempPath(DWORD size, WCHAR *buffer) { return GetTempPathW(size, buffer); }

#endif

}  // namespace sfx
