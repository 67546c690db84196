// The one place that decides which Win32 header a module sees.
// On Windows: the real <windows.h>. Elsewhere: the project's portable layer,
// which supplies only the subset that the GUI-free modules call.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "portable/portable_win32.h"
#endif

// Kept out of its one caller: inlined, a large function's locals join the
// caller's frame of several kilobytes, where each access takes a 32-bit
// displacement and registers run short. Measured on the i686 stub's code:
// the pre-scan (ScanArchive) 172 bytes less, the walk (WalkEntries) 152, the
// progress bar's painting 36; other large functions it did not pay for.
#define OUT_OF_LINE __attribute__((noinline))

#if defined(_WIN32) && !defined(_WIN64)
// The i686 stub's most called imports go through the import library's jump:
// a call of an import is an indirect call through its address slot, which
// takes a base relocation at every call; through the jump it is a relative
// call, and the jump holds the one relocation.
extern "C" {
int WINAPI ThunkedLstrlenA(LPCSTR text) __asm__("_lstrlenA@4");
LPSTR WINAPI ThunkedCharNextA(LPCSTR text) __asm__("_CharNextA@4");
DWORD WINAPI ThunkedGetLastError(void) __asm__("_GetLastError@0");
DWORD WINAPI ThunkedGetFileAttributesW(LPCWSTR path) __asm__("_GetFileAttributesW@4");
BOOL WINAPI ThunkedCloseHandle(HANDLE object) __asm__("_CloseHandle@4");
HANDLE WINAPI ThunkedCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE pattern) __asm__("_CreateFileW@28");
BOOL WINAPI ThunkedShowWindow(HWND window, int show) __asm__("_ShowWindow@8");
FARPROC WINAPI ThunkedGetProcAddress(HMODULE module, LPCSTR name) __asm__("_GetProcAddress@8");
BOOL WINAPI ThunkedReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped)
    __asm__("_ReadFile@20");
LRESULT WINAPI ThunkedSendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) __asm__("_SendMessageW@16");
int WINAPIV ThunkedWsprintfA(LPSTR out, LPCSTR format, ...) __asm__("_wsprintfA");
}
#define lstrlenA ThunkedLstrlenA
#define CharNextA ThunkedCharNextA
#define GetLastError ThunkedGetLastError
#define GetFileAttributesW ThunkedGetFileAttributesW
#define CloseHandle ThunkedCloseHandle
#define CreateFileW ThunkedCreateFileW
#define ShowWindow ThunkedShowWindow
#define GetProcAddress ThunkedGetProcAddress
#define ReadFile ThunkedReadFile
#define SendMessageW ThunkedSendMessageW
#define wsprintfA ThunkedWsprintfA
#endif
