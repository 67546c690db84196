#include "ui/progress_controls.h"

#include "base/memory.h"
#include "base/messages.h"
#include "base/shared_values.h"
#include "base/system_library.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "ui/progress_state.h"

namespace sfx {

ShellExecuteProc ShellExecuteFn;
HFONT LinkFont;

static WNDPROC PreviousProgressProc;
static WNDPROC PreviousLinkProc;

OUT_OF_LINE static WNDPROC Subclass(HWND control, WNDPROC procedure) {
  // SetWindowLongPtrW gives the procedure it replaces: no GetWindowLongPtrW.
  return (WNDPROC)SetWindowLongPtrW(control, GWLP_WNDPROC, (LONG_PTR)procedure);
}

void InstallProgressControl(HWND dialog) {
  ProgressControl = GetDlgItem(dialog, IDC_PROGRESS);
  PreviousProgressProc = Subclass(ProgressControl, ProgressProc);
}

// Fills the box from (left, top) to (right, bottom) with `brush`.
OUT_OF_LINE static void FillBox(HDC dc, LONG left, LONG top, LONG right, LONG bottom, HBRUSH brush) {
  RECT box = {left, top, right, bottom};
  FillRect(dc, &box, brush);
}

void DrawBevel(HDC dc, const RECT *rect, HBRUSH topLeft, HBRUSH bottomRight) {
  FillBox(dc, rect->left, rect->top, rect->left + 1, rect->bottom, topLeft);
  FillBox(dc, rect->left, rect->top, rect->right, rect->top + 1, topLeft);
  FillBox(dc, rect->right - 1, rect->top + 1, rect->right, rect->bottom, bottomRight);
  FillBox(dc, rect->left + 1, rect->bottom - 1, rect->right, rect->bottom, bottomRight);
}

// The low 32 bits of the quotient high:low / d, in 32-bit steps: the
// processor's division gives high % d, and long division of the low word,
// one quotient bit per step, gives the rest. The compiler's own 64-bit
// division would pull libgcc's helper and its unwind tables (about a
// kilobyte) into the 32-bit stub for this one call, and 64-bit shifts and
// compares take several instructions each there.
static DWORD DivideWide(DWORD high, DWORD low, DWORD d) {
  DWORD rest = high % d;
  DWORD quotient = 0;
  for (int bit = 31; bit >= 0; bit--) {
    DWORD carry = rest >> 31;  // twice the rest passes 32 bits, hence d
    rest = (rest << 1) | ((low >> bit) & 1);
    quotient <<= 1;
    if (carry || rest >= d) {
      rest -= d;
      quotient |= 1;
    }
  }
  return quotient;
}

LONG ProgressFilledWidth(LONG width, DWORD done, DWORD total) {
  if (total == 0 || width <= 0) return 0;
  // width * done can pass 2^31 for a large archive; the product must not wrap.
  unsigned long long product = (unsigned long long)(DWORD)width * done;
  return (LONG)DivideWide((DWORD)(product >> 32), (DWORD)product, total);
}

// InflateRect(box, -1, -1), without its import.
OUT_OF_LINE static void Shrink(RECT *box) {
  box->left++;
  box->top++;
  box->right--;
  box->bottom--;
}

OUT_OF_LINE static void PaintProgress(HWND control, HDC dc) {
  RECT r;
  GetClientRect(control, &r);
  DrawBevel(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH), (HBRUSH)GetStockObject(WHITE_BRUSH));
  Shrink(&r);
  DrawBevel(dc, &r, (HBRUSH)GetStockObject(DKGRAY_BRUSH), (HBRUSH)GetStockObject(LTGRAY_BRUSH));
  Shrink(&r);

  char *text = FormatMessageText(IDS_UNZIPPING, ProgressName);
  WCHAR *shown = NewWideText(text ? text : "");
  MemFree(text);
  if (!shown) return;
  int length = 0;  // not lstrlenW: one import less
  while (shown[length]) length++;

  DWORD total = BytesTotal, done = BytesDone;
  if (total == 0) {
    total = 1;
    done = 0;
  }

  HFONT font = (HFONT)SendMessageW(MainDialog, WM_GETFONT, 0, 0);
  HGDIOBJ keptFont = font ? SelectObject(dc, font) : nullptr;

  COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  SetTextAlign(dc, TA_CENTER | TA_TOP);

  LONG width = r.right - r.left;
  LONG filled = ProgressFilledWidth(width, done, total);
  SIZE extent = {0, 0};
  GetTextExtentPoint32W(dc, shown, length, &extent);
  int x = r.left + width / 2;
  int y = r.top + (r.bottom - r.top - extent.cy) / 2;

  // The same text twice, each clipped to its part of the bar, so it changes
  // colour exactly where the highlighted part ends.
  RECT part = {r.left, r.top, r.left + filled, r.bottom};
  SetBkColor(dc, highlight);
  SetTextColor(dc, highlightText);
  ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, shown, (UINT)length, nullptr);
  part.left = r.left + filled;
  part.right = r.right;
  SetBkColor(dc, highlightText);
  SetTextColor(dc, highlight);
  ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, shown, (UINT)length, nullptr);

  if (font) SelectObject(dc, keptFont);
  MemFree(shown);
}

LRESULT CALLBACK ProgressProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(control, &paint);
      if (ProgressName) PaintProgress(control, dc);
      EndPaint(control, &paint);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return CallWindowProcW(PreviousProgressProc, control, message, wParam, lParam);
  }
}

void InstallLinkControl(HWND dialog) {
  HMODULE shell = LoadSystemLibrary("shell32.dll");
  if (!shell) return;
  ShellExecuteFn = (ShellExecuteProc)(void *)GetProcAddress(shell, "ShellExecuteW");
  if (!ShellExecuteFn) return;
  PreviousLinkProc = Subclass(GetDlgItem(dialog, IDC_LINK), LinkProc);
}

LRESULT CALLBACK LinkProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR) {
    SetCursor(LoadCursorA(ProgramInstance, MAKEINTRESOURCEA(IDR_LINK_CURSOR)));
    return TRUE;
  }
  return CallWindowProcW(PreviousLinkProc, control, message, wParam, lParam);
}

HBRUSH LinkCtlColor(HDC dc, HWND link) {
  if (!LinkFont) {
    LOGFONTA font;
    HFONT base = (HFONT)SendMessageW(link, WM_GETFONT, 0, 0);
    if (!base) base = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    if (GetObjectA(base, sizeof font, &font)) {
      font.lfUnderline = TRUE;
      LinkFont = CreateFontIndirectA(&font);
    }
  }
  if (LinkFont) SelectObject(dc, LinkFont);
  SetTextColor(dc, LINK_COLOR);
  SetBkMode(dc, TRANSPARENT);
  return (HBRUSH)GetStockObject(NULL_BRUSH);
}

// Opens `target` (UTF-16) through the shell.
static BOOL OpenWideLink(const WCHAR *target, BOOL beep) {
  static const WCHAR open[] = {'o', 'p', 'e', 'n', 0};
  if (ShellExecuteFn && target) {
    UINT_PTR result = (UINT_PTR)ShellExecuteFn(nullptr, open, target, nullptr, nullptr, SW_SHOWNORMAL);
    if (result > 32) return TRUE;
  }
  if (beep) MessageBeep(0);
  return FALSE;
}

void LinkClicked(HWND link) {
  WCHAR target[1000];
  target[0] = 0;
  SendMessageW(link, WM_GETTEXT, 1000, reinterpret_cast<LPARAM>(target));  // as GetWindowTextW sends it
  OpenWideLink(target, TRUE);
}

BOOL OpenLink(const char *target, BOOL beep) {
  WCHAR *wide = NewWideText(target);
  BOOL opened = OpenWideLink(wide, beep);
  MemFree(wide);
  return opened;
}

}  // namespace sfx
