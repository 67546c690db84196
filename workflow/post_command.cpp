#include "workflow/post_command.h"

#include "base/file_identity.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/path_text.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "resources/texts.h"

namespace sfx {

HRESULT JoinPath(char *out, const char *folder, const char *name) {
  int length = AppendText(out, 0, folder);
  if (length >= 0) length = EndWithBackslash(out);
  if (length >= 0) length = AppendText(out, length, name);
  if (length >= 0) return 0;
  out[0] = 0;
  return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
}

BOOL IsFileReleased(const char *path) {
  const WCHAR *wide = WidePath(path);
  if (!wide) return TRUE;
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return TRUE;
  // Read and write access with the sharing that lets others read and write:
  // it fails with a sharing or lock violation only while another process
  // holds the file more strictly. Any other failure (no access for us, say)
  // would never end: the file counts as released.
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
  }
  CloseHandle(file);
  return TRUE;
}

static BOOL IsExistingFile(const char *path) {
  DWORD attributes = PathAttributes(path);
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
  for (const char *p = name; *p; p++) {
    if (*p == '\\' || *p == '/') dot = FALSE;
    else if (*p == '.') dot = TRUE;
  }
  return !dot;
}

// Zero-filled, not INVALID_HANDLE_VALUE: an initialised variable would take
// the i686 stub a writable data section of its own (512 bytes).
HANDLE HeldProgram;

// Closes the held program, if any.
static void ReleaseHeldProgram() {
  if (HeldProgram) CloseHandle(HeldProgram);
  HeldProgram = nullptr;
}

// How a candidate is taken (FindIn).
enum Candidate {
  ANY_FILE,      // any file there (the system's folders, PATH)
  HELD_FILE,     // a file of the destination, held open until started
  WRITTEN_FILE,  // the same, and one this run wrote
};

// Whether the file at `path` may be the program. A file of the destination
// is opened without write sharing first and checked through that handle,
// which then holds it unchanged until the program has started.
static BOOL Accept(const char *path, Candidate kind) {
  if (!IsExistingFile(path)) return FALSE;
  if (kind == ANY_FILE) return TRUE;
  const WCHAR *wide = WidePath(path);
  HANDLE file = wide ? CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                     : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  if (kind == WRITTEN_FILE && !IsWrittenFile(file)) {
    CloseHandle(file);
    return FALSE;
  }
  HeldProgram = file;
  return TRUE;
}

// Whether `token` names a file in `folder` (an empty folder: the token as it
// stands) that Accept takes, also with ".exe" added to a name without an
// extension, as the system adds it; `path` receives the file's full path.
// `token` needs room for the four more characters.
static BOOL FindIn(char *path, const char *folder, char *token, Candidate kind) {
  if (JoinPath(path, folder, token) == 0 && Accept(path, kind)) return TRUE;
  if (!LacksExtension(token)) return FALSE;
  int length = lstrlenA(token);
  CopyChars(token + length, ".exe", 4);
  BOOL found = JoinPath(path, folder, token) == 0 && Accept(path, kind);
  token[length] = 0;
  return found;
}

// Whether `path` begins at a root: "X:\", "\\server" or "\".
static BOOL IsRooted(const char *path) { return path[0] == '\\' || (path[0] && path[1] == ':'); }

// The folders never searched, by identity: the package's own, the current
// directory when the run began and now, and the destination (where only the
// files this run wrote count).
static FileIdentity Excluded[4];
static DWORD ExcludedCount;
static FileIdentity StartFolder;
static BOOL StartFolderKnown;

static void Exclude(const WCHAR *path) {
  if (ReadPathIdentity(path, &Excluded[ExcludedCount])) ExcludedCount++;
}

static BOOL IsExcluded(const char *folder) {
  FileIdentity identity;
  if (!ReadPathIdentity(WidePath(folder), &identity)) return TRUE;  // no such folder: nothing to find
  for (DWORD i = 0; i < ExcludedCount; i++) {
    if (SameIdentity(&Excluded[i], &identity)) return TRUE;
  }
  return FALSE;
}

// The folders on PATH in order: each absolute one that is not excluded.
// `token` as in FindIn.
static BOOL FindOnPath(char *path, char *token) {
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  WCHAR *wide = size ? static_cast<WCHAR *>(MemAlloc(size * sizeof(WCHAR))) : nullptr;
  char *list = wide && GetEnvironmentVariableW(L"PATH", wide, size) < size ? NewUtf8Text(wide) : nullptr;
  MemFree(wide);
  BOOL found = FALSE;
  if (list) {
    char *entry = list;
    for (char *p = list;;) {
      if (*p != ';' && *p != 0) {
        p++;
        continue;
      }
      BOOL last = *p == 0;
      *p = 0;
      // Quotes around an entry are no part of it.
      char *end = p;
      if (*entry == '"') entry++;
      if (end > entry && end[-1] == '"') *--end = 0;
      if (IsRooted(entry) && !IsExcluded(entry) && FindIn(path, entry, token, ANY_FILE)) {
        found = TRUE;
        break;
      }
      if (last) break;
      entry = ++p;
    }
  }
  MemFree(list);
  return found;
}

// The program's search: buffers for the token, the path found and a system
// folder.
static char Token[PATH_BYTES];
static char FoundPath[PATH_BYTES];
static char SystemFolder[PATH_BYTES];

// Whether `token` names a file in a folder of the system (GetSystemDirectoryW,
// GetWindowsDirectoryW), read as UTF-8 into SystemFolder; FALSE also when the
// folder cannot be had. `path` and `token` as in FindIn.
static BOOL FindInSystemFolder(UINT(WINAPI *call)(LPWSTR, UINT), char *path, char *token) {
  WCHAR wide[MAX_PATH];
  UINT n = call(wide, MAX_PATH);
  return n > 0 && n < MAX_PATH && Utf8FromWide(wide, SystemFolder, PATH_BYTES) >= 0 &&
         FindIn(path, SystemFolder, token, ANY_FILE);
}

HRESULT ResolveCommandLine(const char *command, const char *folder, char **resolved) {
  *resolved = nullptr;

  // The first token: up to the closing quote, or up to the first blank.
  const char *start = command;
  while (*start == ' ' || *start == '\t') ++start;
  const char *tokenStart = start;
  const char *end;
  const char *rest;
  if (*start == '"') {
    ++tokenStart;
    end = tokenStart;
    while (*end && *end != '"') end++;
    rest = *end ? end + 1 : end;
  } else {
    end = tokenStart;
    while (*end && *end != ' ' && *end != '\t') end++;
    rest = end;
  }

  // A bare name is looked for among the files this run wrote into the
  // destination, then in the system folder, the Windows folder and the
  // folders on PATH; never in the package's own folder, the current
  // directory or the rest of the destination, where a planted program would
  // wait (Downloads, %TEMP%).
  ReleaseHeldProgram();
  ExcludedCount = 0;
  if (ProgramFolder) Exclude(WidePath(ProgramFolder));
  Exclude(L".");
  Exclude(WidePath(folder));
  if (StartFolderKnown) Excluded[ExcludedCount++] = StartFolder;
  char *token = Token;
  char *path = FoundPath;
  BOOL found = FALSE;
  int length = (int)(end - tokenStart);
  if (length > 0 && length < PATH_BYTES - 4) {
    CopyChars(token, tokenStart, length);
    BOOL bare = TRUE;
    for (const char *p = token; *p; p++) {
      if (*p == '\\' || *p == '/' || *p == ':') bare = FALSE;
    }
    if (IsRooted(token)) {
      found = FindIn(path, "", token, ANY_FILE);
    } else if (!bare) {
      found = FindIn(path, folder, token, HELD_FILE);  // a path into the destination
    } else {
      found = FindIn(path, folder, token, WRITTEN_FILE);
      if (!found) found = FindInSystemFolder(GetSystemDirectoryW, path, token);
      if (!found) found = FindInSystemFolder(GetWindowsDirectoryW, path, token);
      if (!found) found = FindOnPath(path, token);
    }
  }
  if (!found) return ResultFromWin32(ERROR_FILE_NOT_FOUND);
  // The command with its first token replaced by the quoted path.
  int pathLength = lstrlenA(path);
  int restLength = lstrlenA(rest);
  char *line = static_cast<char *>(MemAlloc((DWORD)(pathLength + restLength + 3)));
  if (!line) return E_OUTOFMEMORY;
  char *out = line;
  *out++ = '"';
  out = CopyChars(out, path, pathLength);
  *out++ = '"';
  CopyChars(out, rest, restLength);
  *resolved = line;
  return 0;
}

OUT_OF_LINE HRESULT RunPostExtractCommand(const char *command, const char *waitFile, const char *folder) {
  // The current directory the run began in: never searched either.
  StartFolderKnown = ReadPathIdentity(L".", &StartFolder);
  const WCHAR *wideFolder = WidePath(folder);
  if (!wideFolder || !SetCurrentDirectoryW(wideFolder)) return 0;

  static char waitPath[PATH_BYTES];
  waitPath[0] = 0;
  if (waitFile[0]) {
    HRESULT status = JoinPath(waitPath, folder, waitFile);
    if (status) return status;
  }

  char *resolved;
  HRESULT resolution = ResolveCommandLine(command, folder, &resolved);
  if (resolution) return resolution;  // nothing started
  // CreateProcessW may write into the line.
  WCHAR *line = NewWideText(resolved);
  MemFree(resolved);
  if (!line) return E_OUTOFMEMORY;

  EnableWindow(MainDialog, FALSE);

  STARTUPINFOW startup;
  char *bytes = reinterpret_cast<char *>(&startup);
  for (unsigned i = 0; i < sizeof startup; ++i) bytes[i] = 0;
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWDEFAULT;
  PROCESS_INFORMATION process;

  BOOL started = CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                                &startup, &process);
  DWORD error = GetLastError();
  // Started (or not): the program's file need not be held any longer.
  ReleaseHeldProgram();
  MemFree(line);
  if (!started) {
    EnableWindow(MainDialog, TRUE);
    return ResultFromWin32(error);
  }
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

}  // namespace sfx
