// The Win32 UI driver: starts a package, finds its main dialog and each
// message box, reads their captions, texts and styles, types into the folder
// box, presses buttons, and prints one transcript line per event. Run by the
// same Wine as the package. Every wait has a time-out, so a test never hangs.
//
//   uidriver [--cwd DIR] [--env NAME=VALUE]... [--timeout MS] PACKAGE [COMMAND ...]
//   uidriver [--cwd DIR] [--env NAME=VALUE]... [--timeout MS] PACKAGE --script FILE
// --args TEXT puts TEXT on the package's command line behind its name.
//
// Commands (one per argument, or one per line of the script file):
//   expect-dialog            wait for the visible main dialog; prints
//                            dialog caption=".." folder=".." overwrite=0|1 rect=L,T,R,B
//   expect-box               wait for a new message box (or the licence box,
//                            whose text is its edit box's); prints box caption=".."
//                            text=".." buttons=A+B icon=KIND rect=L,T,R,B
//                            (KIND: none, warning, error, information, unknown)
//   expect-no-box MS         no message box for MS ms; prints no-box
//   answer NAME              press OK, Yes, No, Cancel, ... in the current box
//   set-folder TEXT          put TEXT into the folder box
//   set-overwrite 0|1        tick or clear the overwrite checkbox
//   set-link TEXT            replace the link's text (its address)
//   click NAME               press Extract, Cancel or About (or: link)
//   key escape|enter         a key stroke to the control with the focus
//   close                    the caption's close button (SC_CLOSE)
//   focus                    prints focus=folder|other sel=START,END
//   progress                 prints progress rect=L,T,R,B visible=0|1
//                            highlight=RRGGBB highlight-text=RRGGBB
//   control ID               prints control ID rect=L,T,R,B visible=0|1 enabled=0|1
//                            readonly=0|1 (a dialog control; readonly: an edit's)
//   type TEXT                types TEXT into the folder box (WM_CHAR), all of it
//                            selected first
//   sleep MS                 pause
//   wait-exit                wait for the package to end; prints exit N
//   watch-exit               wait for the package to end, printing
//                            window caption=".." text=".." for every visible
//                            window it shows meanwhile; then exit N
//   expect-progress          wait until the main dialog and its progress bar
//                            are both visible (extraction under way); prints
//                            progress-visible dialog rect=L,T,R,B
//   say TEXT                 prints TEXT (markers for the harness)
// A command that times out prints "timeout COMMAND", ends the package and
// the driver with exit code 2.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

PROCESS_INFORMATION Package;
DWORD TimeoutMs = 20000;
HWND CurrentBox;
std::set<HWND> SeenBoxes;

const int kFolderId = 1005, kOverwriteId = 1006, kAboutId = 9, kProgressId = 1008, kLinkId = 1011;

void Say(const std::string &line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string &what) {
  Say("timeout " + what);
  TerminateProcess(Package.hProcess, 99);
  std::exit(2);
}

std::string Quote(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') continue;
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

std::string RectOf(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

std::string Hex(COLORREF color) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(color), GetGValue(color), GetBValue(color));
  return text;
}

std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Texts cross the driver as UTF-8 and reach Windows as UTF-16, so that any
// language is read back as written, whatever the code page.
std::string Utf8(const wchar_t *wide) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], bytes, nullptr, nullptr);
  return out;
}
std::wstring Wide(const std::string &text) {
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(units > 0 ? units - 1 : 0, L'\0');
  if (units > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], units);
  return out;
}
std::string WindowText(HWND window) {
  wchar_t text[512] = L"";
  GetWindowTextW(window, text, 512);
  return Utf8(text);
}

// WM_GETTEXT is marshalled across processes; a busy window gives "".
std::string TextOf(HWND window) {
  static wchar_t buffer[70000];  // the longest text a package carries, whole
  buffer[0] = 0;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 70000, (LPARAM)buffer, SMTO_ABORTIFHUNG, 2000, &result))
    return "";
  return Utf8(buffer);
}

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
  WindowSearch *search = reinterpret_cast<WindowSearch *>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && ClassOf(window) == "#32770") search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> PackageWindows() {
  WindowSearch search{Package.dwProcessId, {}};
  EnumWindows(CollectWindow, (LPARAM)&search);
  return search.found;
}

bool IsMainDialog(HWND window) { return GetDlgItem(window, kFolderId) != nullptr; }

HWND FindDialog(bool visible) {
  for (HWND w : PackageWindows())
    if (IsMainDialog(w) && (!visible || IsWindowVisible(w))) return w;
  return nullptr;
}

bool Exited() { return WaitForSingleObject(Package.hProcess, 0) == WAIT_OBJECT_0; }

HWND FindNewBox() {
  for (HWND w : PackageWindows())
    if (!IsMainDialog(w) && IsWindowVisible(w) && !SeenBoxes.count(w)) return w;
  return nullptr;
}

// Reads the colours of a window's rectangle from the screen and tells the
// message box icons apart: the warning sign is yellow, the error sign red,
// the information sign blue.
std::string IconKind(HWND icon) {
  if (!icon || !IsWindowVisible(icon)) return "none";
  DWORD_PTR handle = 0;
  SendMessageTimeoutA(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &handle);
  if (!handle) return "none";
  RECT r;
  GetWindowRect(icon, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return "none";
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  int yellow = 0, red = 0, blue = 0;
  const BYTE *p = static_cast<const BYTE *>(bits);
  for (int i = 0; i < w * h; ++i, p += 4) {
    int b = p[0], g = p[1], rr = p[2];
    if (rr > 180 && g > 150 && b < 110) ++yellow;
    else if (rr > 150 && g < 90 && b < 90) ++red;
    else if (b > 150 && rr < 110 && g < 170) ++blue;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  int most = yellow > red ? (yellow > blue ? 0 : 2) : (red > blue ? 1 : 2);
  int count = most == 0 ? yellow : most == 1 ? red : blue;
  if (count < 8) return "unknown";
  return most == 0 ? "warning" : most == 1 ? "error" : "information";
}

struct BoxParts {
  std::string text, buttons;
  HWND icon = nullptr;
};

BoxParts ReadBox(HWND box) {
  BoxParts parts;
  static const struct {
    int id;
    const char *name;
  } kButtons[] = {{IDYES, "Yes"}, {IDNO, "No"},         {IDOK, "OK"},     {IDCANCEL, "Cancel"},
                  {IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
  for (auto &b : kButtons) {
    HWND button = GetDlgItem(box, b.id);
    if (button && IsWindowVisible(button) && ClassOf(button) == "Button") {
      if (!parts.buttons.empty()) parts.buttons += "+";
      parts.buttons += b.name;
    }
  }
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == "Edit") {  // the licence box: its scrolling text
      parts.text = TextOf(child);
      break;
    }
    if (ClassOf(child) != "Static") continue;
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) parts.icon = child;
    else if (GetDlgCtrlID(child) == 0xFFFF || parts.text.empty()) parts.text = TextOf(child);
  }
  return parts;
}

void ExpectBox() {
  DWORD start = GetTickCount();
  HWND box = nullptr;
  while (!(box = FindNewBox())) {
    if (Exited()) Fail("expect-box (package ended)");
    if (GetTickCount() - start > TimeoutMs) Fail("expect-box");
    Sleep(30);
  }
  SeenBoxes.insert(box);
  CurrentBox = box;
  // Let the box paint itself before its icon is read from the screen.
  std::string icon = "unknown";
  BoxParts parts;
  for (int attempt = 0; attempt < 20 && icon == "unknown"; ++attempt) {
    Sleep(100);
    parts = ReadBox(box);
    icon = IconKind(parts.icon);
  }
  std::string caption = WindowText(box);
  Say("box caption=" + Quote(caption) + " text=" + Quote(parts.text) + " buttons=" + parts.buttons + " icon=" + icon +
      " rect=" + RectOf(box));
}

void ExpectNoBox(DWORD ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    if (HWND box = FindNewBox()) {
      SeenBoxes.insert(box);
      CurrentBox = box;
      Sleep(200);
      BoxParts parts = ReadBox(box);
      Say("unexpected-box text=" + Quote(parts.text));
      return;
    }
    Sleep(30);
  }
  Say("no-box");
}

HWND WaitDialog() {
  DWORD start = GetTickCount();
  HWND dialog;
  while (!(dialog = FindDialog(true))) {
    if (Exited()) Fail("expect-dialog (package ended)");
    if (GetTickCount() - start > TimeoutMs) Fail("expect-dialog");
    Sleep(30);
  }
  return dialog;
}

void ExpectDialog() {
  HWND dialog = WaitDialog();
  Sleep(150);
  std::string caption = WindowText(dialog);
  std::string folder = TextOf(GetDlgItem(dialog, kFolderId));
  DWORD_PTR checked = 0;
  SendMessageTimeoutA(GetDlgItem(dialog, kOverwriteId), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &checked);
  Say("dialog caption=" + Quote(caption) + " folder=" + Quote(folder) + " overwrite=" + std::to_string(checked) +
      " rect=" + RectOf(dialog));
}

void Answer(const std::string &name) {
  static const struct {
    const char *name;
    int id;
  } kNames[] = {{"OK", IDOK}, {"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
  if (!CurrentBox) Fail("answer (no box)");
  for (auto &n : kNames) {
    if (name == n.name) {
      PostMessageA(CurrentBox, WM_COMMAND, MAKEWPARAM(n.id, BN_CLICKED), (LPARAM)GetDlgItem(CurrentBox, n.id));
      // Wait for the box to go, so the next expect sees only new boxes.
      DWORD start = GetTickCount();
      while (IsWindow(CurrentBox) && IsWindowVisible(CurrentBox)) {
        if (GetTickCount() - start > TimeoutMs) Fail("answer " + name);
        Sleep(20);
      }
      Say("answered " + name);
      return;
    }
  }
  Fail("answer (unknown button " + name + ")");
}

void Click(const std::string &name) {
  HWND dialog = WaitDialog();
  int id = name == "Extract" ? IDOK : name == "Cancel" ? IDCANCEL : name == "About" ? kAboutId : name == "link" ? kLinkId : 0;
  if (!id) Fail("click (unknown control " + name + ")");
  int code = id == kLinkId ? STN_CLICKED : BN_CLICKED;
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)GetDlgItem(dialog, id));
  Say("clicked " + name);
}

// The focus as the package's thread leaves it once it is back in its message
// loop: first the answered box must be gone (not only hidden: its thread is
// still inside MessageBox until it is destroyed), then a message sent to the
// dialog is handled only after whatever the thread did after the box. A
// slow package (an emulated i686 one) showed the focus of the moment between.
HWND FocusOf(HWND dialog) {
  DWORD start = GetTickCount();
  while (CurrentBox && IsWindow(CurrentBox)) {
    if (GetTickCount() - start > TimeoutMs) Fail("focus (the box stays)");
    Sleep(20);
  }
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, TimeoutMs, &ignored)) Fail("focus (no reply)");
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
  return info.hwndFocus;
}

void Key(const std::string &name) {
  HWND dialog = WaitDialog();
  HWND target = FocusOf(dialog);
  if (!target) target = dialog;
  WPARAM key = name == "escape" ? VK_ESCAPE : VK_RETURN;
  PostMessageA(target, WM_KEYDOWN, key, 1);
  PostMessageA(target, WM_KEYUP, key, 0xC0000001);
  Say("key " + name);
}

void Focus() {
  HWND dialog = WaitDialog();
  HWND focus = FocusOf(dialog);
  HWND folder = GetDlgItem(dialog, kFolderId);
  DWORD_PTR selection = 0;
  SendMessageTimeoutA(folder, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &selection);
  Say(std::string("focus=") + (focus == folder ? "folder" : "other") + " sel=" + std::to_string(LOWORD(selection)) +
      "," + std::to_string(HIWORD(selection)));
}

void Progress() {
  HWND dialog = WaitDialog();
  HWND bar = GetDlgItem(dialog, kProgressId);
  Say("progress rect=" + RectOf(bar) + " visible=" + std::to_string(IsWindowVisible(bar) ? 1 : 0) +
      " highlight=" + Hex(GetSysColor(COLOR_HIGHLIGHT)) + " highlight-text=" + Hex(GetSysColor(COLOR_HIGHLIGHTTEXT)));
}

void SetText(int id, const std::string &text, const char *what) {
  HWND dialog = WaitDialog();
  DWORD_PTR result = 0;
  std::wstring wide = Wide(text);
  SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)wide.c_str(), SMTO_ABORTIFHUNG, 2000, &result);
  Say(std::string(what) + " " + Quote(text));
}

void WaitExit() {
  if (WaitForSingleObject(Package.hProcess, TimeoutMs) != WAIT_OBJECT_0) Fail("wait-exit");
  DWORD code = 0;
  GetExitCodeProcess(Package.hProcess, &code);
  Say("exit " + std::to_string(code));
}

// Every top-level window of the package, whatever its class.
BOOL CALLBACK CollectAnyWindow(HWND window, LPARAM data) {
  WindowSearch *search = reinterpret_cast<WindowSearch *>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

void WatchExit() {
  std::set<HWND> seen;
  DWORD start = GetTickCount();
  while (!Exited()) {
    if (GetTickCount() - start > TimeoutMs) Fail("watch-exit");
    WindowSearch search{Package.dwProcessId, {}};
    EnumWindows(CollectAnyWindow, (LPARAM)&search);
    for (HWND w : search.found) {
      if (!seen.insert(w).second) continue;
      std::string caption = WindowText(w);
      Say("window caption=" + Quote(caption) + " text=" + Quote(IsMainDialog(w) ? "" : ReadBox(w).text));
    }
    Sleep(20);
  }
  WaitExit();
}

void ExpectProgress() {
  DWORD start = GetTickCount();
  for (;;) {
    HWND dialog = FindDialog(true);
    if (dialog && IsWindowVisible(GetDlgItem(dialog, kProgressId))) {
      Say("progress-visible dialog rect=" + RectOf(dialog));
      return;
    }
    if (Exited()) Fail("expect-progress (package ended)");
    if (GetTickCount() - start > TimeoutMs) Fail("expect-progress");
    Sleep(5);
  }
}

void Run(const std::string &line) {
  size_t space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb.empty() || verb[0] == '#') return;
  if (verb == "expect-dialog") ExpectDialog();
  else if (verb == "expect-box") ExpectBox();
  else if (verb == "expect-no-box") ExpectNoBox(arg.empty() ? 1500 : std::strtoul(arg.c_str(), nullptr, 10));
  else if (verb == "answer") Answer(arg);
  else if (verb == "set-folder") SetText(kFolderId, arg, "folder-set");
  else if (verb == "set-link") SetText(kLinkId, arg, "link-set");
  else if (verb == "set-overwrite") {
    HWND dialog = WaitDialog();
    DWORD_PTR result = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, kOverwriteId), BM_SETCHECK, arg == "1" ? BST_CHECKED : BST_UNCHECKED, 0,
                        SMTO_ABORTIFHUNG, 2000, &result);
    Say("overwrite-set " + arg);
  } else if (verb == "click") Click(arg);
  else if (verb == "key") Key(arg);
  else if (verb == "close") {
    PostMessageA(WaitDialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
    Say("closed");
  } else if (verb == "focus") Focus();
  else if (verb == "progress") Progress();
  else if (verb == "control") {
    HWND control = GetDlgItem(WaitDialog(), (int)std::strtol(arg.c_str(), nullptr, 10));
    Say("control " + arg + " rect=" + RectOf(control) + " visible=" + std::to_string(IsWindowVisible(control) ? 1 : 0) +
        " enabled=" + std::to_string(IsWindowEnabled(control) ? 1 : 0) +
        " readonly=" + std::to_string((GetWindowLongA(control, GWL_STYLE) & ES_READONLY) && ClassOf(control) == "Edit"));
  } else if (verb == "type") {
    // Keys as the user types them, one WM_CHAR each, into the folder box.
    HWND box = GetDlgItem(WaitDialog(), kFolderId);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(box, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 2000, &result);
    for (wchar_t c : Wide(arg)) SendMessageTimeoutW(box, WM_CHAR, c, 1, SMTO_ABORTIFHUNG, 2000, &result);
    Say("typed " + arg);
  }
  else if (verb == "sleep") Sleep(std::strtoul(arg.c_str(), nullptr, 10));
  else if (verb == "wait-exit") WaitExit();
  else if (verb == "watch-exit") WatchExit();
  else if (verb == "expect-progress") ExpectProgress();
  else if (verb == "say") Say(arg);
  else Fail("unknown command " + verb);
}

}  // namespace

int main() {
  // The arguments as UTF-8, from the wide command line.
  int argc = 0;
  wchar_t **wideArgs = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(Utf8(wideArgs[i]));
  std::string cwd, package, packageArgs;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cwd" && i + 1 < argc) cwd = argv[++i];
    else if (a == "--env" && i + 1 < argc) {
      // NAME=VALUE for the package's environment (inherited from ours).
      std::string pair = argv[++i];
      size_t equals = pair.find('=');
      if (equals != std::string::npos)
        SetEnvironmentVariableW(Wide(pair.substr(0, equals)).c_str(), Wide(pair.substr(equals + 1)).c_str());
    }
    else if (a == "--args" && i + 1 < argc) packageArgs = argv[++i];
    else if (a == "--timeout" && i + 1 < argc) TimeoutMs = std::strtoul(argv[++i].c_str(), nullptr, 10);
    else if (a == "--script" && i + 1 < argc) {
      // Opened by its UTF-16 name: the folder may be in any script.
      FILE *in = _wfopen(Wide(argv[++i]).c_str(), L"rb");
      char buffer[4096];
      while (in && std::fgets(buffer, sizeof buffer, in)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        commands.push_back(line);
      }
      if (in) std::fclose(in);
    } else if (package.empty()) package = a;
    else commands.push_back(a);
  }
  if (package.empty()) {
    std::fputs("usage: uidriver [--cwd DIR] [--timeout MS] PACKAGE [--script FILE | COMMAND ...]\n", stderr);
    return 64;
  }
  std::string line = "\"" + package + "\"";
  if (!packageArgs.empty()) line += " " + packageArgs;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring widePackage = Wide(package), wideLine = Wide(line), wideCwd = Wide(cwd);
  if (!CreateProcessW(widePackage.c_str(), &wideLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : wideCwd.c_str(), &startup, &Package)) {
    Say("start-failed " + std::to_string(GetLastError()));
    return 3;
  }
  Say("started");
  for (const std::string &command : commands) Run(command);
  // A script that does not wait leaves nothing running behind it.
  if (!Exited()) {
    TerminateProcess(Package.hProcess, 99);
    Say("terminated");
  }
  return 0;
}
