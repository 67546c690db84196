// Keeps a file open without sharing for a while, then lets go:
//   holdfile PATH MS [DONE-MARKER]
//   holdfile --spawn PATH MS [DONE-MARKER]
// Creates PATH if missing. The DONE-MARKER file is written just before the
// file is let go, so a test that finds it knows the hold had ended by then.
// With --spawn the program starts a second copy of itself that does the
// holding, waits until that copy holds the file, and ends at once: a command
// that ends while the file stays held.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static bool IsHeld(const char *path) {
  HANDLE probe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(probe);
  return false;
}

int main(int argc, char **argv) {
  if (argc >= 4 && std::string(argv[1]) == "--spawn") {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = "\"" + std::string(self) + "\" \"" + argv[2] + "\" " + argv[3];
    if (argc > 4) line += std::string(" \"") + argv[4] + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return 1;
    for (int i = 0; i < 200 && !IsHeld(argv[2]); ++i) Sleep(25);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
  }
  if (argc < 3) {
    std::fputs("usage: holdfile [--spawn] PATH MS [DONE-MARKER]\n", stderr);
    return 64;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Sleep(std::strtoul(argv[2], nullptr, 10));
  if (argc > 3) {
    HANDLE done = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (done != INVALID_HANDLE_VALUE) CloseHandle(done);
  }
  CloseHandle(file);
  return 0;
}
