// The Windows-only pieces that need no dialog: the progress bar's share and
// bevel (drawn with the real GDI), and the post-extraction command's path
// joining, wait-file test and command-line resolution against real files.
// Built only for Windows; run under Wine.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_identity.h"
#include "base/memory.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "ui/progress_controls.h"
#include "workflow/extract_sequence.h"
#include "workflow/post_command.h"

using namespace sfx;

namespace {

TEST(ProgressShare, HighlightedWidthUsesA64BitProduct) {
  struct Case {
    LONG width;
    DWORD done, total;
    LONG filled;
  } cases[] = {
      {366, 7000000, 7217345, 354},        // 366 * 7000000 passes 2^31
      {366, 0xFFFFFFFFu, 0xFFFFFFFFu, 366},  // done == total: the whole bar
      {366, 0, 7217345, 0},
      {366, 5, 0, 0},  // no total: nothing highlighted
      {1, 1, 2, 0},    // truncated
      {0, 1, 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ProgressFilledWidth(c.width, c.done, c.total), c.filled) << c.width << " " << c.done << "/" << c.total;
  // Against the compiler's own division, over widths and sizes up to 4 GiB;
  // also with more done than the total, where the quotient passes 32 bits
  // and the width is its low 32 bits.
  const DWORD sizes[] = {1, 2, 3, 255, 4096, 65535, 65536, 7217345, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (LONG width : {1L, 2L, 366L, 1000L, 32767L, 0x7FFFFFFFL})
    for (DWORD total : sizes)
      for (DWORD done : sizes)
        EXPECT_EQ(ProgressFilledWidth(width, done, total), (LONG)((unsigned long long)width * done / total))
            << width << " " << done << "/" << total;
}

// Draws DrawBevel into a white 32-bit bitmap and reads the pixels back.
TEST(ProgressBevel, FirstBrushLeftAndTopSecondRightAndBottom) {
  const int w = 8, h = 5;
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  DWORD *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits), nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int i = 0; i < w * h; ++i) bits[i] = 0x00FFFFFF;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT r = {0, 0, w, h};
  DrawBevel(dc, &r, red, blue);
  GdiFlush();
  // R = first brush (red), B = second brush (blue), . = untouched.
  const char *expected[h] = {"RRRRRRRR", "R......B", "R......B", "R......B", "RBBBBBBB"};
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      DWORD p = bits[y * w + x] & 0xFFFFFF;
      row += p == 0xFF0000 ? 'R' : p == 0x0000FF ? 'B' : p == 0xFFFFFF ? '.' : '?';
    }
    EXPECT_EQ(row, expected[y]) << "row " << y;
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteDC(dc);
}

// A fresh folder under the temporary path; removed afterwards.
class CommandFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateProgramHeap();
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[64];
    wsprintfA(name, "sfx-cmd-%lu-%lu", GetCurrentProcessId(), ++counter_);
    root_ = std::string(base) + name;
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const std::string &file : files_) DeleteFileA(file.c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryA(it->c_str());
    RemoveDirectoryA(root_.c_str());
  }
  // A file; `written`: recorded as the walk records the files it writes.
  std::string File(const std::string &relative, bool written = false) {
    std::string path = root_ + "\\" + relative;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    if (written) NoteWrittenFile(h);
    CloseHandle(h);
    files_.push_back(path);
    return path;
  }
  std::string Folder(const std::string &relative) {
    std::string path = root_ + "\\" + relative;
    EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
    folders_.push_back(path);
    return path;
  }
  std::string Resolve(const std::string &command) {
    char *line = nullptr;
    HRESULT status = ResolveCommandLine(command.c_str(), root_.c_str(), &line);
    held_ = HeldProgram != nullptr;
    if (held_) CloseHandle(HeldProgram);
    HeldProgram = nullptr;
    if (status) return status == ResultFromWin32(ERROR_FILE_NOT_FOUND) ? "(not found)" : "(failed)";
    std::string out = line;
    MemFree(line);
    return out;
  }
  std::string root_;
  bool held_ = false;  // whether the last Resolve held the program open
  std::vector<std::string> files_, folders_;
  static unsigned long counter_;
};
unsigned long CommandFiles::counter_;

TEST(JoinPathTest, OneBackslashBetweenFolderAndName) {
  static char out[PATH_BYTES];
  struct Case {
    const char *folder, *name, *joined;
  } cases[] = {{"C:\\dest", "w.dat", "C:\\dest\\w.dat"},
               {"C:\\dest\\", "w.dat", "C:\\dest\\w.dat"},
               {"C:\\", "sub\\w.dat", "C:\\sub\\w.dat"},
               {"rel", "w", "rel\\w"}};
  for (const Case &c : cases) {
    EXPECT_EQ(JoinPath(out, c.folder, c.name), 0);
    EXPECT_STREQ(out, c.joined);
  }
}

TEST(JoinPathTest, PathThatDoesNotFitIsRefusedNotCut) {
  static char out[PATH_BYTES + 16];
  for (char &c : out) c = 'x';
  // A path of MAX_PATH and more fits: the long form takes it.
  std::string folder(200, 'f'), name(100, 'n');
  EXPECT_EQ(JoinPath(out, folder.c_str(), name.c_str()), 0);
  EXPECT_EQ(std::string(out).size(), 301u);
  // One byte too many for the buffer: refused, nothing written past it.
  std::string longFolder(PATH_BYTES - 2, 'f');
  EXPECT_EQ(JoinPath(out, longFolder.c_str(), "n"), ResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[PATH_BYTES], 'x') << "nothing written past the buffer";
}

TEST_F(CommandFiles, ReleasedUnlessAnotherHandleHoldsIt) {
  // A path of more than 128 characters, which the 16-bit file open could not take.
  std::string deep = Folder(std::string(70, 'd'));
  deep = Folder(std::string(70, 'd') + "\\" + std::string(70, 'e'));
  std::string held = File(std::string(70, 'd') + "\\" + std::string(70, 'e') + "\\held.dat");
  ASSERT_GT(held.size(), 128u);
  EXPECT_TRUE(IsFileReleased((root_ + "\\missing.dat").c_str()));
  EXPECT_TRUE(IsFileReleased(deep.c_str())) << "a folder counts as released";
  EXPECT_TRUE(IsFileReleased(held.c_str()));
  HANDLE h = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IsFileReleased(held.c_str()));
  CloseHandle(h);
  // Others reading and writing with full sharing do not hold it.
  h = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(IsFileReleased(held.c_str()));
  CloseHandle(h);
}

TEST_F(CommandFiles, FirstTokenNamingAnUnpackedFileBecomesItsFullPath) {
  File("setup.exe", true);
  File("my setup.exe", true);
  File("tool", true);
  File("cmd.exe");      // in the destination, not written by this run
  File("planted.exe");  // the same
  Folder("dir.exe");
  Folder("sub");
  File("sub\\tool.exe");
  char system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  struct Case {
    std::string command, resolved;
    bool held;  // held open until started
  } cases[] = {
      {"setup.exe /q", "\"" + root_ + "\\setup.exe\" /q", true},
      {"setup /q", "\"" + root_ + "\\setup.exe\" /q", true},  // the system adds .exe
      {"SETUP.EXE", "\"" + root_ + "\\SETUP.EXE\"", true},
      {"\"my setup.exe\" a \"b c\"", "\"" + root_ + "\\my setup.exe\" a \"b c\"", true},
      {"tool", "\"" + root_ + "\\tool\"", true},
      {"setup.exe", "\"" + root_ + "\\setup.exe\"", true},
      {"cmd /c", "\"" + std::string(system) + "\\cmd.exe\" /c", false},  // the system's, not the planted one
      {"planted.exe", "(not found)", false},
      {"dir.exe", "(not found)", false},  // a folder is not a program
      {"\"unclosed", "(not found)", false},
      {"", "(not found)", false},
      {"sub\\tool.exe -x", "\"" + root_ + "\\sub\\tool.exe\" -x", true},  // a path into the destination
      {"sub\\cmd.exe /c", "(not found)", false},  // a relative path: the destination only
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Resolve(c.command), c.resolved) << c.command;
    EXPECT_EQ(held_, c.held) << c.command;
  }
}

TEST_F(CommandFiles, TheHeldProgramCannotBeWrittenUntilReleased) {
  std::string setup = File("setup.exe", true);
  char *line = nullptr;
  ASSERT_EQ(ResolveCommandLine("setup.exe", root_.c_str(), &line), 0);
  MemFree(line);
  ASSERT_NE(HeldProgram, nullptr);
  HANDLE writer = CreateFileA(setup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer got in while the program was held";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  HANDLE reader = CreateFileA(setup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "readers (the loader) still get in";
  CloseHandle(reader);
  CloseHandle(HeldProgram);
  HeldProgram = nullptr;
}

// Programs not unpacked are the system's: its folder, the Windows folder, then
// the absolute folders on PATH, never the package's folder or the current
// directory, where a planted program of the same name would wait.
TEST_F(CommandFiles, OtherProgramsAreTheSystemsNeverOnesBesideThePackage) {
  char system[MAX_PATH], windows[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  Folder("package");
  Folder("dest");
  Folder("onpath");
  File("package\\msiexec.exe");  // planted beside the package
  File("package\\planted.exe");
  File("onpath\\pathtool.exe");
  File("planted.exe");            // in the current directory, below
  File("dest\\destonly.exe");     // in the destination, not written by this run
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  SetCurrentDirectoryA(root_.c_str());
  char *savedFolder = ProgramFolder;
  std::string package = root_ + "\\package";
  ProgramFolder = &package[0];
  char savedPath[32767];
  DWORD pathLength = GetEnvironmentVariableA("PATH", savedPath, sizeof savedPath);
  // The package's folder, the current directory and the destination, each
  // spelt otherwise than the system spells them: none of them is searched.
  std::string forward = package;
  for (char &c : forward) c = c == '\\' ? '/' : c;
  std::string path = package + "\\.;" + forward + ";" + package + "\\\\;" + root_ + "\\onpath\\..\\package;" +
                     root_ + ";" + root_ + "\\.\\dest\\;relative;\"" + root_ + "\\onpath\\\";" +
                     std::string(savedPath, pathLength);
  SetEnvironmentVariableA("PATH", path.c_str());
  std::string dest = root_ + "\\dest";
  auto resolve = [&](const char *command) {
    char *line = nullptr;
    HRESULT status = ResolveCommandLine(command, dest.c_str(), &line);
    std::string out = status ? "(status " + std::to_string((unsigned)status) + ")" : line;
    MemFree(line);
    return out;
  };
  EXPECT_EQ(resolve("msiexec /i product.msi"), "\"" + std::string(system) + "\\msiexec.exe\" /i product.msi");
  EXPECT_EQ(resolve("cmd /c echo"), "\"" + std::string(system) + "\\cmd.exe\" /c echo");
  EXPECT_EQ(resolve("notepad.exe x"), "\"" + std::string(system) + "\\notepad.exe\" x");
  EXPECT_EQ(resolve("pathtool -v"), "\"" + root_ + "\\onpath\\pathtool.exe\" -v");
  std::string notFound = "(status " + std::to_string((unsigned)ResultFromWin32(ERROR_FILE_NOT_FOUND)) + ")";
  EXPECT_EQ(resolve("planted"), notFound);
  EXPECT_EQ(resolve("destonly"), notFound);
  std::string notepad = std::string(windows) + "\\notepad.exe";
  EXPECT_EQ(resolve(notepad.c_str()), "\"" + notepad + "\"");  // a rooted path as it stands
  SetEnvironmentVariableA("PATH", std::string(savedPath, pathLength).c_str());
  ProgramFolder = savedFolder;
  SetCurrentDirectoryA(before);
}

// The message boxes a call shows, answered OK as they open: their texts.
std::vector<std::string> *shownTexts;
HHOOK boxHook;

LRESULT CALLBACK AnswerBox(int code, WPARAM wParam, LPARAM lParam) {
  char kind[16] = "";
  if (code == HCBT_ACTIVATE && GetClassNameA(reinterpret_cast<HWND>(wParam), kind, sizeof kind) &&
      lstrcmpA(kind, "#32770") == 0) {
    HWND box = reinterpret_cast<HWND>(wParam);
    char text[512] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's text control
    shownTexts->push_back(text);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  return CallNextHookEx(boxHook, code, wParam, lParam);
}

std::vector<std::string> BoxesShownBy(void (*call)(HRESULT), HRESULT status) {
  std::vector<std::string> texts;
  shownTexts = &texts;
  boxHook = SetWindowsHookExA(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
  call(status);
  UnhookWindowsHookEx(boxHook);
  return texts;
}

void ReportPlain(HRESULT status) { ReportStatus(status); }
void ReportNamed(HRESULT status) { ReportStatus(status, "C:\\Dest\\bin\\helper.dll"); }

// A failure the system has a text for shows that text; one it has no text
// for shows its code, never an empty box.
TEST(ReportStatusTest, SystemTextOrTheCodeItself) {
  CreateProgramHeap();
  char *system = nullptr;
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 0x80070005u, 0,
                           reinterpret_cast<LPSTR>(&system), 0, nullptr),
            0u);
  std::string denied = system;
  LocalFree(system);
  EXPECT_EQ(BoxesShownBy(ReportPlain, (HRESULT)0x80070005u), std::vector<std::string>{denied});
  // The file or folder it concerned comes first.
  EXPECT_EQ(BoxesShownBy(ReportNamed, (HRESULT)0x80070005u),
            std::vector<std::string>{"C:\\Dest\\bin\\helper.dll: " + denied});
  ASSERT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 0x8007FFFFu, 0,
                           reinterpret_cast<LPSTR>(&system), 0, nullptr),
            0u)
      << "the system has a text for 0x8007FFFF here";
  EXPECT_EQ(BoxesShownBy(ReportPlain, (HRESULT)0x8007FFFFu), std::vector<std::string>{"Error 0x8007FFFF"});
}

}  // namespace

#endif  // _WIN32
