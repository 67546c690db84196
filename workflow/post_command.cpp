#include "workflow/post_command.h"

#include "resources/message_texts.h"
#include "startup/memory.h"
#include "startup/messages.h"
#include "startup/path_text.h"
#include "startup/shared_values.h"
#include "startup/status.h"

HRESULT JoinPath(char *out, const char *folder, const char *name) {
  int length = AppendText(out, 0, folder);
  if (length >= 0) length = EndWithBackslash(out);
  if (length >= 0) length = AppendText(out, length, name);
  if (length >= 0) return 0;
  out[0] = 0;
  return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
}

BOOL IsFileReleased(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return TRUE;
  // Read and write access with the sharing that lets others read and write:
  // it fails only while another process holds the file more strictly.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  return TRUE;
}

void PumpPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

static BOOL IsExistingFile(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Copies `length` characters of `from` to `to` and terminates; returns the end.
static char *CopyChars(char *to, const char *from, int length) {
  for (int i = 0; i < length; ++i) *to++ = from[i];
  *to = 0;
  return to;
}

// TRUE when the last component of `name` has no dot.
static BOOL LacksExtension(const char *name) {
  BOOL dot = FALSE;
  for (const char *p = name; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/') dot = FALSE;
    else if (*p == '.') dot = TRUE;
  }
  return !dot;
}

char *ResolveCommandLine(const char *command, const char *folder) {
  int commandLength = lstrlenA(command);
  // Room for the command with its first token replaced by a quoted path.
  char *line = static_cast<char *>(MemAlloc((DWORD)commandLength + MAX_PATH + 8));
  if (!line) return nullptr;

  // The first token: up to the closing quote, or up to the first blank.
  const char *start = command;
  while (*start == ' ' || *start == '\t') ++start;
  const char *tokenStart = start;
  const char *rest;
  if (*start == '"') {
    ++tokenStart;
    const char *end = tokenStart;
    while (*end && *end != '"') end = CharNextA(end);
    rest = *end ? end + 1 : end;
    CopyChars(line, tokenStart, (int)(end - tokenStart));
  } else {
    const char *end = tokenStart;
    while (*end && *end != ' ' && *end != '\t') end = CharNextA(end);
    rest = end;
    CopyChars(line, tokenStart, (int)(end - tokenStart));
  }

  char token[MAX_PATH];
  char path[MAX_PATH];
  BOOL found = FALSE;
  if (line[0] && lstrlenA(line) < MAX_PATH - 4) {
    CopyChars(token, line, lstrlenA(line));
    if (JoinPath(path, folder, token) == 0 && IsExistingFile(path)) {
      found = TRUE;
    } else if (LacksExtension(token)) {
      // The system adds ".exe" to a program name without an extension.
      int length = lstrlenA(token);
      CopyChars(token + length, ".exe", 4);
      found = JoinPath(path, folder, token) == 0 && IsExistingFile(path);
    }
  }

  if (!found) {
    CopyChars(line, command, commandLength);
    return line;
  }
  char *out = line;
  *out++ = '"';
  out = CopyChars(out, path, lstrlenA(path));
  *out++ = '"';
  CopyChars(out, rest, lstrlenA(rest));
  return line;
}

HRESULT RunPostExtractCommand(const char *command, const char *waitFile, const char *folder) {
  if (!SetCurrentDirectoryA(folder)) return 0;

  char waitPath[MAX_PATH];
  waitPath[0] = 0;
  if (waitFile[0]) {
    HRESULT status = JoinPath(waitPath, folder, waitFile);
    if (status) return status;
  }

  char *line = ResolveCommandLine(command, folder);
  if (!line) return E_OUTOFMEMORY;

  EnableWindow(MainDialog, FALSE);

  STARTUPINFOA startup;
  char *bytes = reinterpret_cast<char *>(&startup);
  for (unsigned i = 0; i < sizeof startup; ++i) bytes[i] = 0;
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWDEFAULT;
  PROCESS_INFORMATION process;

  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &process)) {
    DWORD error = GetLastError();
    MemFree(line);
    EnableWindow(MainDialog, TRUE);
    return ResultFromWin32(error);
  }
  MemFree(line);
  CloseHandle(process.hThread);

  DWORD waited;
  while ((waited = WaitForSingleObject(process.hProcess, 50)) == WAIT_TIMEOUT) PumpPendingMessages();
  if (waited != WAIT_OBJECT_0) ExitWithMessageId(IDS_INSTALL_FAILED);
  GetExitCodeProcess(process.hProcess, &ExitCode);
  Sleep(100);
  CloseHandle(process.hProcess);

  if (waitPath[0]) {
    while (!IsFileReleased(waitPath)) {
      Sleep(50);
      PumpPendingMessages();
    }
  }

  EnableWindow(MainDialog, TRUE);
  return 0;
}
