// Ends at once. With a path, first writes a marker file holding the current
// directory, so a test can see that (and where) it ran.
//   quick [MARKER]
//   quick --system-text CODE   prints the system's text for a status code
//   quick --exit N             ends at once with exit code N
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--system-text") == 0) {
    char *text = nullptr;
    DWORD code = std::strtoul(argv[2], nullptr, 0);
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    _setmode(_fileno(stdout), _O_BINARY);  // the text exactly as the system gives it
    if (text) std::fputs(text, stdout);
    return text ? 0 : 1;
  }
  if (argc > 2 && std::strcmp(argv[1], "--exit") == 0) return std::atoi(argv[2]);
  if (argc > 1) {
    char folder[MAX_PATH] = "";
    DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
    HANDLE file = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, folder, length, &written, nullptr);
    CloseHandle(file);
  }
  return 0;
}
