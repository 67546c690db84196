/*
 * Implements one set of host calls twice, with wide Win32 calls in the first half and POSIX calls
 * in the second, so callers see the same functions and results on either system. Paths come in as
 * UTF-8; on Windows they pass through a conversion before each file call and are turned back on
 * the way out. A File is opened or created, read or written, and ended by Finish or Close, with a
 * failing call's reason kept in the object, while the free functions hand reasons back through an
 * error string. The path to remove on interruption is process-wide state shared with the break and
 * signal handlers.
 */
#include "packer/host_system.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#ifdef _WIN32
#include "packer/code_pages.h"
#include "platform/win32.h"
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace sfxpack {
namespace host {

namespace {
// The temporary file being written, removed when the packer is interrupted.
char InterruptedPath[4096];
}  // namespace

#ifdef _WIN32

namespace {

// The same value that handle_ starts with in the header, where it is spelt out as -1. The two must
// agree, or Close would pass on a handle that was never opened.
const HANDLE kNoHandle = INVALID_HANDLE_VALUE;

// Turns an error code into one line that can be put inside a longer message, without the line
// break and full stop the system ends its texts with. A code the system has no text for still
// gives something to show: 12345 would become "Windows error 12345".
std::string SystemError(DWORD code) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the call stores the address of a buffer of its own in `text`, hence the
  // cast, and that buffer has to go back through LocalFree. IGNORE_INSERTS leaves placeholders
  // such as %1 alone, since no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string out;
  if (n && text) out = Utf8FromWide(std::wstring(text, n));
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

std::string LastError() { return SystemError(GetLastError()); }

// The wide form the file calls take. A path too long for MAX_PATH goes
// through \\?\ (which takes no "/", no "." or ".." and no relative form,
// so it is made absolute first); others stay as written, so that the
// system's own meaning of a name ("NUL", "CON") still holds and is refused.
std::wstring Wide(const std::string &path) {
  std::wstring w = WideFromUtf8(path);
  for (wchar_t &c : w)
    if (c == L'/') c = L'\\';
  // MAX_PATH is 260, so a path of 248 wide characters or more takes the long form. The margin of
  // 12 matters for folders, whose creation has a lower limit than that of files. A path that
  // already has the prefix must not get a second one.
  if (w.size() < MAX_PATH - 12 || w.compare(0, 4, L"\\\\?\\") == 0) return w;
  // Asked with no buffer, the call returns the length including the closing zero; the second call
  // returns it without, so the resize drops that zero from the string.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(n);
  // A network path has its own prefix and loses its two leading backslashes: \\server\share\x
  // becomes \\?\UNC\server\share\x, while C:\x becomes \\?\C:\x.
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// FILETIME counts steps of 100 nanoseconds since 1601; dividing by 10,000,000 gives seconds, and
// 11,644,473,600 of them lie between 1601 and 1970. So 116444736010000000 ticks become 11644473601
// seconds and then 1.
int64_t UnixSeconds(const FILETIME &t) {
  int64_t ticks = (int64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return ticks / 10000000 - 11644473600LL;
}

// A path with its \\?\ or \\?\UNC\ prefix taken off, "/" separated.
std::string PlainPath(std::wstring w) {
  // The UNC prefix has to be tested first, as it begins with the shorter one: \\?\UNC\server\share
  // must end as //server/share, not as UNC/server/share.
  if (w.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    w = L"\\\\" + w.substr(8);
  else if (w.compare(0, 4, L"\\\\?\\") == 0)
    w = w.substr(4);
  std::string out = Utf8FromWide(w);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Opens a file or a folder just to look at it. Without BACKUP_SEMANTICS a folder could not be
// opened at all, and OPEN_REPARSE_POINT gives the link itself instead of its target. Asking only
// for attributes and sharing everything lets this work on files that others hold open. The caller
// closes the handle.
HANDLE OpenAny(const std::string &path, bool follow) {
  return CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

BOOL WINAPI OnConsoleBreak(DWORD) {
  if (InterruptedPath[0]) {
    std::wstring w = Wide(InterruptedPath);
    DeleteFileW(w.c_str());
  }
  return FALSE;  // the default handler ends the program
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string &path) { return path.find_last_of("/\\"); }

// "C:x" and "C:" are not absolute, because they depend on the current folder of that drive; hence
// the third character. The cast keeps isalpha defined for UTF-8 bytes above 127.
bool IsAbsolute(const std::string &path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 3 && isalpha((unsigned char)path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

// A failed open or query leaves the kind at Missing, so Missing also covers a path that exists but
// may not be looked at; the error text tells them apart. Anything that is not on a disk, such as a
// device or pipe, is Other and keeps size, time and identity at 0.
PathInfo Inspect(const std::string &path, bool follow) {
  PathInfo info;
  HANDLE h = OpenAny(path, follow);
  if (h == kNoHandle) {
    info.error = LastError();
    return info;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    info.kind = Kind::Other;
  } else if (!GetFileInformationByHandle(h, &fi)) {
    info.error = LastError();
  } else {
    info.volume = fi.dwVolumeSerialNumber;
    info.index = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
    info.mtime = UnixSeconds(fi.ftLastWriteTime);
    info.size = (uint64_t(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    bool link = false;
    // When following, the handle is already that of the target, so there is no link left to
    // detect.
    if (!follow && (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Symbolic links and junctions are links; other reparse points (cloud
      // placeholders, deduplicated files) are what they hold.
      FILE_ATTRIBUTE_TAG_INFO tag;
      if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    }
    info.kind = link ? Kind::Link : (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
    if (info.kind != Kind::File) info.size = 0;
  }
  CloseHandle(h);
  return info;
}

std::string RealPath(const std::string &path) {
  HANDLE h = OpenAny(path, true);
  if (h == kNoHandle) return std::string();
  // Wide paths end at 32,767 characters, so this buffer holds the longest one and its closing
  // zero. A result not smaller than the buffer means that the path did not fit.
  std::wstring w(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, &w[0], DWORD(w.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= w.size()) return std::string();
  w.resize(n);
  return PlainPath(w);
}

// Names are added to what the list already holds. If the listing breaks off midway, the result is
// false and the names found so far stay in the list.
bool ListFolder(const std::string &path, std::vector<std::string> *names, std::string *error,
                std::vector<PathInfo> *infos) {
  std::wstring pattern = Wide(path);
  // Avoids a doubled backslash for a root: "C:\" becomes "C:\*", while "C:\a" becomes "C:\a\*".
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == kNoHandle) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return true;  // an empty root
    *error = SystemError(e);
    return false;
  }
  do {
    std::wstring n = found.cFileName;
    if (n == L"." || n == L"..") continue;
    names->push_back(Utf8FromWide(n));
    if (infos) {
      PathInfo info;
      DWORD a = found.dwFileAttributes;
      // dwReserved0 holds the reparse tag of a reparse point.
      bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) &&
                  (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
      info.kind = link ? Kind::Link : (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder
                  : (a & FILE_ATTRIBUTE_DEVICE)                       ? Kind::Other
                                                                      : Kind::File;
      info.mtime = UnixSeconds(found.ftLastWriteTime);
      if (info.kind == Kind::File) info.size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      infos->push_back(info);
    }
  } while (FindNextFileW(h, &found));
  // Taken before FindClose, which may change the last error. The loop ends both when the names run
  // out and when the system fails, and only this code tells the two apart.
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) {
    *error = SystemError(e);
    return false;
  }
  return true;
}

// Read returns less than it was asked for only at the end of the file, so a short chunk ends the
// loop. A file of 70,000 bytes takes chunks of 65,536 and 4,464; one of exactly 65,536 takes a
// second, empty round. After a failed read, `bytes` holds only the part before it.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  File f;
  if (!f.OpenRead(path)) {
    *error = f.Error();
    return false;
  }
  bytes->clear();
  uint8_t chunk[65536];
  for (;;) {
    size_t got = 0;
    if (!f.Read(chunk, sizeof chunk, &got)) {
      *error = f.Error();
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (got < sizeof chunk) return true;
  }
}

bool CanRead(const std::string &path, std::string *error) {
  File f;
  if (f.OpenRead(path)) return true;
  *error = f.Error();
  return false;
}

// Closing is all that happens here: a file made by CreateBeside stays on the disk under its
// temporary name until the caller renames or removes it.
File::~File() {
  Close();
}

// May be called repeatedly, since the handle is reset. A failure to close is not reported here;
// Finish does that.
void File::Close() {
  if (handle_ != kNoHandle) CloseHandle(handle_);
  handle_ = kNoHandle;
}

// Must directly follow the failed call, before another one replaces the last error. It returns
// false so that callers can write `ok || Fail()`.
bool File::Fail() {
  error_ = LastError();
  return false;
}

// Meant for a File that is not open, as the handle is replaced without closing an earlier one.
bool File::OpenRead(const std::string &path, bool) {
  handle_ = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return handle_ != kNoHandle || Fail();
}

// CREATE_NEW refuses a name that exists, so no other file is ever overwritten; that refusal leads
// to another random name, up to 100 times, and any other error ends the attempts at once. Being in
// the same folder as the final path keeps the later Rename on one volume.
bool File::CreateBeside(const std::string &finalPath) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = finalPath + ".";
    for (int i = 0; i < 6; i++) name += letters[pick() % 62];
    // Shared for reading: the stub's decoder reads entries back while the
    // package is being written.
    handle_ = CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ != kNoHandle) {
      tempPath_ = name;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return Fail();
}

bool File::Read(void *p, size_t n, size_t *got) {
  *got = 0;
  while (*got < n) {
    // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB are
    // read as 1, 1 and 0.5.
    DWORD want = DWORD(std::min<size_t>(n - *got, 1u << 30)), done = 0;
    if (!ReadFile(handle_, static_cast<uint8_t *>(p) + *got, want, &done, nullptr)) return Fail();
    if (done == 0) break;
    *got += done;
  }
  return true;
}

bool File::ReadAt(uint64_t offset, void *p, size_t n) {
  LARGE_INTEGER at, was, zero;
  at.QuadPart = LONGLONG(offset);
  zero.QuadPart = 0;
  size_t got = 0;
  // Back to where the writing goes on afterwards, as pread leaves it.
  if (!SetFilePointerEx(handle_, zero, &was, FILE_CURRENT)) return Fail();
  if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) return Fail();
  if (!Read(p, n, &got)) return false;
  // The position is put back before the length is checked, so a read that comes up short still
  // leaves later writes where they were.
  if (!SetFilePointerEx(handle_, was, nullptr, FILE_BEGIN)) return Fail();
  if (got != n) {
    error_ = "the file ends early";
    return false;
  }
  return true;
}

bool File::Write(const void *p, size_t n) {
  for (size_t done = 0; done < n;) {
    DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30)), wrote = 0;
    if (!WriteFile(handle_, static_cast<const uint8_t *>(p) + done, want, &wrote, nullptr)) return Fail();
    done += wrote;
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void *p, size_t n) {
  LARGE_INTEGER at, was, zero;
  at.QuadPart = LONGLONG(offset);
  zero.QuadPart = 0;
  // Back to where the writing goes on afterwards.
  if (!SetFilePointerEx(handle_, zero, &was, FILE_CURRENT)) return Fail();
  if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !Write(p, n)) return Fail();
  return SetFilePointerEx(handle_, was, nullptr, FILE_BEGIN) || Fail();
}

// SetEndOfFile cuts at the current position, so the seek comes first, and it also leaves the
// position where the next Write belongs.
bool File::Truncate(uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  return (SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_)) || Fail();
}

// The flush comes before the close, so a true result means that the contents have been handed to
// the disk before the caller goes on to rename the file. The handle is forgotten even if closing
// fails, so the destructor does not close it again; after a failed flush it is still open and the
// destructor closes it.
bool File::Finish() {
  if (!FlushFileBuffers(handle_)) return Fail();
  BOOL closed = CloseHandle(handle_);
  handle_ = kNoHandle;
  return closed || Fail();
}

bool Rename(const std::string &from, const std::string &to, std::string *error) {
  // Without a flag that allows copying, a move to another volume fails instead of becoming a copy.
  // WRITE_THROUGH holds the return back until the move is on the disk.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = LastError();
  return false;
}

bool RemoveFile(const std::string &path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::string MakeTemporaryFolder(const std::string &prefix, std::string *error) {
  // The wide form, so a temporary folder whose name is outside the ANSI code
  // page works; the stub's walk writes below it through the wide calls too.
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) {
    *error = "the temporary folder's path is too long";
    return std::string();
  }
  // GetTempPathW ends its result with a backslash, so the prefix follows directly.
  std::string folder = Utf8FromWide(std::wstring(base, n));
  std::random_device seed;
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%06X", unsigned(seed() & 0xFFFFFF));
    std::string name = folder + prefix + suffix;
    // Creating fails on an existing name, which ensures that the folder is new and empty; only
    // that failure is worth another suffix.
    if (CreateDirectoryW(Wide(name).c_str(), nullptr)) return name;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *error = LastError();
  return std::string();
}

void RemoveTree(const std::string &path) {
  std::vector<std::string> names;
  std::string ignored;
  if (ListFolder(path, &names, &ignored)) {
    for (const std::string &n : names) {
      std::string child = path + "\\" + n;
      // Looked at without following, so a link inside the tree is removed itself and what it
      // points to is left alone.
      PathInfo info = Inspect(child, false);
      if (info.kind == Kind::Folder)
        RemoveTree(child);
      else if (info.kind == Kind::Link)
        RemoveDirectoryW(Wide(child).c_str()) || DeleteFileW(Wide(child).c_str());
      else {
        // A read-only file cannot be deleted until that attribute is cleared.
        SetFileAttributesW(Wide(child).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Wide(child).c_str());
      }
    }
  }
  RemoveDirectoryW(Wide(path).c_str());
}

// The buffer holds up to 4,095 bytes and a zero; a longer path is treated like an empty one, which
// clears the stored path.
void RemoveOnInterrupt(const std::string &path) {
  if (path.empty() || path.size() >= sizeof InterruptedPath) {
    InterruptedPath[0] = 0;
    return;
  }
  memcpy(InterruptedPath, path.c_str(), path.size() + 1);
  static bool installed = false;
  // Each successful registration would add the handler once more, so it is done once. If it fails,
  // the flag stays false and the next call tries again.
  if (!installed) installed = SetConsoleCtrlHandler(OnConsoleBreak, TRUE) != 0;
}

namespace {
UINT SavedOutputCodePage;
void RestoreOutputCodePage() { SetConsoleOutputCP(SavedOutputCodePage); }
}  // namespace

// To be called once, at the start: a second call would save UTF-8 as the code page to return to.
// It needs an argc of at least 1, because the program's own name is skipped.
std::vector<std::string> Arguments(int argc, char **argv) {
  // The console shows the UTF-8 the packer writes; it gets its own code
  // page back when the packer ends.
  SavedOutputCodePage = GetConsoleOutputCP();
  // The code page is 0 when there is no console; then, or when it is UTF-8 already, there is
  // nothing to change or restore.
  if (SavedOutputCodePage && SavedOutputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    atexit(RestoreOutputCodePage);
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (!wide) {
    out.assign(argv + 1, argv + argc);
    return out;
  }
  for (int i = 1; i < count; i++) out.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return out;
}

std::string ProgramPath(const char *argv0) {
  std::wstring w(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &w[0], DWORD(w.size()));
  if (n == 0 || n >= w.size()) return argv0;
  w.resize(n);
  return PlainPath(w);
}

// GetConsoleMode succeeds only for a console handle, so a stream redirected to a file or pipe
// gives false.
bool ErrorsToConsole() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool LocalTime(int64_t seconds, struct tm *out) {
  __time64_t t = seconds;
  return _localtime64_s(out, &t) == 0;
}

#else  // POSIX

namespace {

std::string ErrnoText() { return strerror(errno); }

Kind KindOf(mode_t mode) {
  return S_ISLNK(mode) ? Kind::Link : S_ISDIR(mode) ? Kind::Folder : S_ISREG(mode) ? Kind::File : Kind::Other;
}

// Restoring the default action and raising the signal again makes the program end by that signal,
// so its parent sees an interruption and not a normal exit. The path lies in a plain array because
// a handler must not allocate memory.
void RemoveOnSignal(int signal) {
  if (InterruptedPath[0]) unlink(InterruptedPath);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

bool IsSeparator(char c) { return c == '/'; }

size_t LastSeparator(const std::string &path) { return path.rfind('/'); }

bool IsAbsolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

// For a link that leads nowhere, stat fails and the kind is Missing, while lstat still reports a
// Link.
PathInfo Inspect(const std::string &path, bool follow) {
  PathInfo info;
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    info.error = ErrnoText();
    return info;
  }
  info.kind = KindOf(st.st_mode);
  info.size = info.kind == Kind::File ? uint64_t(st.st_size) : 0;
  info.mtime = int64_t(st.st_mtime);
  info.volume = uint64_t(st.st_dev);
  info.index = uint64_t(st.st_ino);
  return info;
}

std::string RealPath(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The details are gathered for the whole of `names`, so the list must be empty on entry for the
// two to match. An entry that vanishes after the listing still gets its place, as Missing.
bool ListFolder(const std::string &path, std::vector<std::string> *names, std::string *error,
                std::vector<PathInfo> *infos) {
  DIR *d = opendir(path.c_str());
  if (!d) {
    *error = ErrnoText();
    return false;
  }
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names->push_back(n);
  }
  closedir(d);
  if (infos)
    for (const std::string &n : *names) infos->push_back(Inspect(path + "/" + n, false));
  return true;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  File f;
  if (!f.OpenRead(path)) {
    *error = f.Error();
    return false;
  }
  bytes->clear();
  uint8_t chunk[65536];
  for (;;) {
    size_t got = 0;
    if (!f.Read(chunk, sizeof chunk, &got)) {
      *error = f.Error();
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (got < sizeof chunk) return true;
  }
}

// Only opening is tried. A folder can be opened this way too; it is reading from it that fails.
bool CanRead(const std::string &path, std::string *error) {
  File f;
  if (f.OpenRead(path)) return true;
  *error = f.Error();
  return false;
}

File::~File() { Close(); }

void File::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool File::Fail() {
  error_ = ErrnoText();
  return false;
}

bool File::OpenRead(const std::string &path, bool followLinks) {
  // O_NOFOLLOW concerns the last component alone: with a link `l`, "a/l" is refused but "l/a"
  // still passes through it. O_CLOEXEC keeps the descriptor out of programs started later.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  return fd_ >= 0 || Fail();
}

// mkstemp replaces the six X in the buffer itself, which must therefore be writable and end in a
// zero. The file starts out accessible to its owner only; Finish widens that to 0755.
bool File::CreateBeside(const std::string &finalPath) {
  std::string pattern = finalPath + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  fd_ = mkstemp(name.data());
  if (fd_ < 0) return Fail();
  tempPath_ = name.data();
  return true;
}

bool File::Read(void *p, size_t n, size_t *got) {
  *got = 0;
  while (*got < n) {
    ssize_t r = ::read(fd_, static_cast<uint8_t *>(p) + *got, n - *got);
    // A signal that arrives before any data is no failure; the call is simply repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail();
    if (r == 0) break;
    *got += size_t(r);
  }
  return true;
}

// pread does not move the file position, so nothing has to be put back as on Windows. Reading at
// or beyond the end returns 0 and no errno, hence the fixed text.
bool File::ReadAt(uint64_t offset, void *p, size_t n) {
  ssize_t r = pread(fd_, p, n, off_t(offset));
  if (r == ssize_t(n)) return true;
  if (r < 0) return Fail();
  error_ = "the file ends early";
  return false;
}

bool File::Write(const void *p, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(fd_, static_cast<const uint8_t *>(p) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail();
    done += size_t(w);
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void *p, size_t n) {
  return pwrite(fd_, p, n, off_t(offset)) == ssize_t(n) || Fail();
}

bool File::Truncate(uint64_t offset) {
  // ftruncate leaves the position alone. After cutting a file from 100 bytes to 60, a write
  // without the seek would start at 100 and leave 40 zero bytes between.
  return (ftruncate(fd_, off_t(offset)) == 0 && lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset)) || Fail();
}

bool File::Finish() {
  // The mode is set before fsync so that it reaches the disk together with the contents.
  if (fchmod(fd_, 0755) != 0 || fsync(fd_) != 0) return Fail();
  int r = close(fd_);
  fd_ = -1;
  return r == 0 || Fail();
}

bool Rename(const std::string &from, const std::string &to, std::string *error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = ErrnoText();
  return false;
}

bool RemoveFile(const std::string &path) { return unlink(path.c_str()) == 0; }

std::string MakeTemporaryFolder(const std::string &prefix, std::string *error) {
  const char *tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp then fills in the X in place, so `pattern` becomes
  // the path of the new folder, which only its owner can enter.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    *error = ErrnoText();
    return std::string();
  }
  return pattern;
}

void RemoveTree(const std::string &path) {
  std::error_code ec;
  // remove_all removes links without following them, and with an error code it reports failures
  // there instead of throwing.
  std::filesystem::remove_all(path, ec);
}

// An empty path leaves the handlers installed; they then find nothing to unlink and just end the
// program.
void RemoveOnInterrupt(const std::string &path) {
  if (path.empty() || path.size() >= sizeof InterruptedPath) {
    InterruptedPath[0] = 0;
    return;
  }
  memcpy(InterruptedPath, path.c_str(), path.size() + 1);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, RemoveOnSignal);
}

std::vector<std::string> Arguments(int argc, char **argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::string ProgramPath(const char *argv0) {
  char buffer[4096];
  // readlink adds no closing zero, so the string is built from the returned length. Where /proc is
  // not available, argv0 serves instead, and that may be a relative path.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, size_t(n));
  return argv0;
}

bool ErrorsToConsole() { return isatty(2); }

bool LocalTime(int64_t seconds, struct tm *out) {
  time_t t = time_t(seconds);
  return localtime_r(&t, out) != nullptr;
}

#endif

// The starting point is arbitrary, so only the difference of two results means something; setting
// the system's clock does not disturb it.
double MonotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// hardware_concurrency may return 0 when the number is unknown; callers get at least 1.
unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace host
}  // namespace sfxpack
