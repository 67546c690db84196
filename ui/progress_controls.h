// The two static controls of the main dialog that have behaviour of their own:
// the owner-painted progress bar (IDC_PROGRESS) and the web link (IDC_LINK).
// Both are subclassed; every message they do not handle goes to the control's
// previous window procedure.
#pragma once

#include "platform/win32.h"

namespace sfx {

// The link's colour: pure blue in the platform's blue-green-red layout.
#define LINK_COLOR ((COLORREF)0x00FF0000)

typedef HINSTANCE(WINAPI *ShellExecuteProc)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// ShellExecuteW from shell32.dll; null when it is unavailable, and then the
// link is an ordinary static text.
extern ShellExecuteProc ShellExecuteFn;
// Underlined copy of the link's font; made on the first colouring, never deleted.
extern HFONT LinkFont;

// Takes ProgressControl from the dialog and subclasses it with ProgressProc.
void InstallProgressControl(HWND dialog);
LRESULT CALLBACK ProgressProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
// One-pixel frame: `topLeft` on the left and top edges, `bottomRight` on the
// right and bottom edges.
void DrawBevel(HDC dc, const RECT *rect, HBRUSH topLeft, HBRUSH bottomRight);
// The highlighted width of a bar `width` pixels wide: width * done / total,
// formed in 64 bits; total 0 gives 0.
LONG ProgressFilledWidth(LONG width, DWORD done, DWORD total);

// Resolves ShellExecuteFn from the system's shell32.dll and, only when found,
// subclasses the dialog's IDC_LINK control with LinkProc. Failures are silent.
void InstallLinkControl(HWND dialog);
LRESULT CALLBACK LinkProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
// WM_CTLCOLORSTATIC for the link: underlined font, blue text, transparent
// background. Returns the brush the dialog procedure hands back.
HBRUSH LinkCtlColor(HDC dc, HWND link);
// STN_CLICKED from the link: opens the control's text (at most 999 characters).
void LinkClicked(HWND link);
// Asks the shell to "open" `target`; TRUE when it accepted (result above 32).
// On refusal: one MessageBeep(0) when `beep` is set, never a message box.
BOOL OpenLink(const char *target, BOOL beep);

}  // namespace sfx
