// Ends at once. With a path, first writes a marker file holding the current
// directory, so a test can see that (and where) it ran.
//   quick [MARKER]
//   quick --system-text CODE   prints the system's text for a status code
//   quick --exit N             ends at once with exit code N
//   quick --argv FILE ARGS...  writes each of ARGS on a line of FILE and ends
//                              with their count as its exit code
//   quick --resources FILE     reads FILE's version information and icon
//                              through the system's own calls: the fixed
//                              versions, each US English string, and the
//                              size of group icon 1 as the system loads it
// Started under any other name than quick.exe (a program planted beside a
// package under a system program's name), it only leaves NAME.ran beside
// itself, whatever its arguments, and ends with exit code 3.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int ShowResources(const char *path) {
  DWORD ignored = 0, size = GetFileVersionInfoSizeA(path, &ignored);
  if (size) {
    char *block = static_cast<char *>(std::malloc(size));
    if (block && GetFileVersionInfoA(path, 0, size, block)) {
      VS_FIXEDFILEINFO *fixed = nullptr;
      UINT length = 0;
      if (VerQueryValueA(block, "\\", reinterpret_cast<void **>(&fixed), &length) && fixed)
        std::printf("fixed %08lx %08lx %08lx %08lx\n", fixed->dwFileVersionMS, fixed->dwFileVersionLS,
                    fixed->dwProductVersionMS, fixed->dwProductVersionLS);
      for (const char *key : {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "OriginalFilename",
                              "ProductName", "ProductVersion"}) {
        char query[80];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", key);
        char *value = nullptr;
        if (VerQueryValueA(block, query, reinterpret_cast<void **>(&value), &length) && value)
          std::printf("string %s = %s\n", key, value);
      }
    }
    std::free(block);
  } else {
    std::printf("no version information\n");
  }
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HICON icon = module ? static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, 32, 32, 0)) : nullptr;
  ICONINFO info;
  BITMAP bitmap;
  if (icon && GetIconInfo(icon, &info) && GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap))
    std::printf("icon %ldx%ld\n", bitmap.bmWidth, bitmap.bmHeight);
  else
    std::printf("no icon\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  char self[MAX_PATH + 4];
  DWORD selfLength = GetModuleFileNameA(nullptr, self, MAX_PATH);
  const char *base = std::strrchr(self, '\\');
  if (selfLength > 0 && selfLength < MAX_PATH && lstrcmpiA(base ? base + 1 : self, "quick.exe") != 0) {
    lstrcatA(self, ".ran");
    HANDLE file = CreateFileA(self, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 3;
  }
  if (argc > 2 && std::strcmp(argv[1], "--system-text") == 0) {
    char *text = nullptr;
    DWORD code = std::strtoul(argv[2], nullptr, 0);
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    _setmode(_fileno(stdout), _O_BINARY);  // the text exactly as the system gives it
    if (text) std::fputs(text, stdout);
    return text ? 0 : 1;
  }
  if (argc > 2 && std::strcmp(argv[1], "--resources") == 0) return ShowResources(argv[2]);
  if (argc > 2 && std::strcmp(argv[1], "--exit") == 0) return std::atoi(argv[2]);
  if (argc > 2 && std::strcmp(argv[1], "--argv") == 0) {
    // Each argument behind the file, one a line, as the runtime split them;
    // ends with the number of arguments (so "5" reads back the count).
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    for (int i = 3; i < argc; i++) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return argc - 3;
  }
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
