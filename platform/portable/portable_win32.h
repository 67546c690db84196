// The portable layer: a Linux implementation of the small Win32 subset that the GUI-free modules
// call: files, folders, times, heap, text helpers, FormatMessageA, errors.
// User-interface calls (MessageBoxA, RedrawWindow, ShowWindow, UpdateWindow,
// LoadStringA, resource lookup) are test doubles; see portable_doubles.h.
// Backslashes in paths are turned into slashes. This is not an emulator:
// add a call here only when a module starts to use it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t HRESULT;
typedef unsigned int UINT;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef unsigned short WCHAR;  // UTF-16, as on Windows
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef void *HANDLE;
typedef HANDLE HWND;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HRSRC;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HRGN;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef size_t SIZE_T;
typedef uint64_t ULONGLONG;

#define TRUE 1
#define FALSE 0
#define WINAPI
#define CALLBACK
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

// Error numbers the modules and tests use.
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_FAULT 29
#define ERROR_SHARING_VIOLATION 32
#define ERROR_HANDLE_EOF 38
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BAD_PATHNAME 161
#define ERROR_ALREADY_EXISTS 183
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_DIRECTORY 267

#define S_OK ((HRESULT)0)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define FACILITY_WIN32 7
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Files
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define SEM_FAILCRITICALERRORS 0x0001

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Heap and memory
#define HEAP_NO_SERIALIZE 0x1
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200
#define FORMAT_MESSAGE_FROM_STRING 0x400
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x2000

// Message boxes and windows (doubles)
#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_ICONERROR 0x10
#define MB_ICONWARNING 0x30
#define MB_ICONMASK 0xF0
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#define SW_HIDE 0
#define SW_SHOW 5
#define RDW_INVALIDATE 0x1
#define RDW_UPDATENOW 0x100

typedef struct tagRECT {
  LONG left, top, right, bottom;
} RECT;

#ifdef __cplusplus
extern "C" {
#endif

DWORD GetLastError(void);
void SetLastError(DWORD error);
UINT SetErrorMode(UINT mode);
void ExitProcess(UINT code);

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL CloseHandle(HANDLE h);
BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *access, const FILETIME *write);
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME ft);
BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc);

BOOL DeleteFileA(LPCSTR name);
BOOL FindClose(HANDLE find);

HANDLE HeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
HLOCAL LocalFree(HLOCAL block);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     va_list *args);

// Converts with the portable layer's ANSI code page (portable::State().codePage;
// 1252 unless a test sets another) for CP_ACP, or with `codePage` itself.
// As on Windows: returns the count of WCHARs written (or needed, for a
// capacity of 0); 0 with ERROR_NO_UNICODE_TRANSLATION or
// ERROR_INSUFFICIENT_BUFFER on failure.
#define CP_ACP 0
#define CP_UTF8 65001
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int capacity);
// UTF-16 to UTF-8 only (CP_UTF8, no flags, no default character), as on
// Windows: an unpaired surrogate becomes U+FFFD; returns the bytes written
// (or needed, for a capacity of 0), 0 with ERROR_INSUFFICIENT_BUFFER.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int capacity,
                        LPCSTR defaultChar, BOOL *usedDefault);

// Whether `byte` starts a two-byte character in `codePage` (CP_ACP: the
// portable layer's ANSI code page): the double-byte code pages 932, 936, 949,
// 950 and 1361 have lead bytes, every other code page has none. A character's
// second byte may be 0x5C, the backslash.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte);
// Step over the characters of the ANSI code page (portable::State().codePage),
// as on Windows: a lead byte and its second byte are one character.
LPSTR CharNextA(LPCSTR p);
LPSTR CharPrevA(LPCSTR start, LPCSTR p);
int lstrlenA(LPCSTR s);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);

// The portable layer's own setting, not a Win32 call: the ANSI code page
// that CP_ACP, CharNextA, CharPrevA and the paths use (1252 until set, as
// portable::State().codePage). Returns the one set before.
UINT SetAnsiCodePage(UINT codePage);

// The wide calls take UTF-16 paths (the `\\?\` form too) and name Linux
// files by their UTF-8 form. FormatMessageW takes the forms the modules use:
// FORMAT_MESSAGE_ALLOCATE_BUFFER with a string and an array of inserts, or
// from the system. GetFullPathNameW copies: the portable layer has no current
// folder.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ);
DWORD GetFileAttributesW(LPCWSTR name);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL DeleteFileW(LPCWSTR name);
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *filePart);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                     va_list *args);
// LCMAP_UPPERCASE only, for LOCALE_INVARIANT: each UTF-16 unit of the
// Basic Multilingual Plane mapped to its simple upper case form, as the C
// library's Unicode locale has it; other units as they are.
#define LOCALE_INVARIANT 0x007F
#define LCMAP_UPPERCASE 0x00000200
int LCMapStringW(DWORD locale, DWORD flags, LPCWSTR source, int length, LPWSTR target, int capacity);

// Doubles: recorded and answered by portable_doubles.h. MessageBoxW records
// its texts as UTF-8; LoadStringW gives the table's UTF-8 texts as UTF-16.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
BOOL RedrawWindow(HWND window, const RECT *rect, HRGN region, UINT flags);
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int capacity);

// The message queue: empty here, unless a test queues messages
// (Doubles::queue); PeekMessageW hands them out and DispatchMessageW and
// IsDialogMessageW record nothing.
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
} MSG, *LPMSG;
#define PM_REMOVE 1
#define WM_KEYFIRST 0x0100
#define WM_KEYLAST 0x0109
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSELAST 0x020E
BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
BOOL IsDialogMessageW(HWND dialog, LPMSG message);
BOOL TranslateMessage(const MSG *message);
LRESULT DispatchMessageW(const MSG *message);

// Time and process: GetTickCount, GetCurrentProcessId and the performance
// counter return the doubles' values; Sleep adds to Doubles::sleptMs and
// returns at once.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  long long QuadPart;
} LARGE_INTEGER;
DWORD GetTickCount(void);
DWORD GetCurrentProcessId(void);
BOOL QueryPerformanceCounter(LARGE_INTEGER *counter);
void Sleep(DWORD ms);

// %NAME% replaced by the variable's value from the process environment; a
// name that is not set stays as written. Returns the units with the NUL,
// also when `size` is too small (then nothing is written).
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR target, DWORD size);

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

#ifdef __cplusplus
}
#endif
