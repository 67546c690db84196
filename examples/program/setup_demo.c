/* The tiny program that the example package runs after extraction. It writes
   a short report: the folder it was started in (the package's destination)
   and the first line of readme.txt found there. The report goes to the file
   named by SFX_DEMO_REPORT when that is set, else to demo-report.txt in the
   current folder. No window, no questions: it runs headless under Wine. */
#include <windows.h>

static void Append(HANDLE file, const char *text) {
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, NULL);
}

int main(void) {
  char folder[MAX_PATH] = "";
  char report[MAX_PATH] = "demo-report.txt";
  char line[256] = "";
  GetCurrentDirectoryA(MAX_PATH, folder);
  GetEnvironmentVariableA("SFX_DEMO_REPORT", report, MAX_PATH);

  HANDLE readme = CreateFileA("readme.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (readme != INVALID_HANDLE_VALUE) {
    DWORD got = 0;
    ReadFile(readme, line, sizeof line - 1, &got, NULL);
    line[got] = 0;
    for (DWORD i = 0; i < got; i++)
      if (line[i] == '\r' || line[i] == '\n') line[i] = 0;
    CloseHandle(readme);
  }
  DWORD docs = GetFileAttributesA("docs\\notes.txt");

  HANDLE out = CreateFileA(report, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (out == INVALID_HANDLE_VALUE) return 1;
  Append(out, "setup_demo ran in: ");
  Append(out, folder);
  Append(out, "\r\nreadme.txt says: ");
  Append(out, line[0] ? line : "(readme.txt not found)");
  Append(out, docs != INVALID_FILE_ATTRIBUTES ? "\r\ndocs\\notes.txt: present\r\n" : "\r\ndocs\\notes.txt: missing\r\n");
  CloseHandle(out);
  return line[0] ? 0 : 1;
}
