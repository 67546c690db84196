// The portable layer: the Win32 subset used by the GUI-free modules, on Linux.
// Semantics follow Windows where the modules depend on them: errno becomes the
// Win32 error number, a read-only file cannot be opened for writing or deleted
// (even by root), FindFirstFileW lists "." and "..", a symbolic link shows as a
// reparse point. Paths: every backslash becomes a slash.
#include "portable_win32.h"

#include <dirent.h>
#include <iconv.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <string>

#include "portable_doubles.h"
#include "resources/config_record.h"
#include "resources/texts.h"

namespace {

// One value per thread, as on Windows. Many calls here leave it alone when they succeed, so it
// means something only after a call has reported failure, except where a function sets it to 0
// itself (CreateFileNative, SetFilePointer).
thread_local DWORD lastError = 0;

// Maps the errno values listed here; whatever is not listed, EIO for example, becomes
// ERROR_WRITE_FAULT. Callers that need a finer answer, such as file or path for ENOENT, decide
// that before they come here.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_WRITE_FAULT;
  }
}

// Returns FALSE so that a failing call can end with "return FailErrno();". It reads errno, so no
// other library call may come between the failure and this one.
BOOL FailErrno() {
  lastError = ErrorFromErrno(errno);
  return FALSE;
}

// Backslashes become slashes; the second byte of a double-byte character
// belongs to its character, as on Windows, even when it is 0x5C.
std::string NativePath(LPCSTR path) {
  // A null path becomes an empty one, which the system calls then refuse with ENOENT.
  std::string p = path ? path : "";
  for (size_t i = 0; i < p.size(); i++) {
    // Under code page 932 the bytes 0x83 0x5C are one character: the lead byte makes the loop skip
    // the 0x5C, which would otherwise become a slash and split the name. A lead byte that ends the
    // string has no partner and stays as it is.
    if (IsDBCSLeadByteEx(CP_ACP, (BYTE)p[i]) && i + 1 < p.size())
      i++;
    else if (p[i] == '\\')
      p[i] = '/';
  }
  return p;
}

// ENOENT for a path whose parent is missing is ERROR_PATH_NOT_FOUND on Windows.
DWORD MissingError(const std::string &p) {
  // For "a/b/c" the folder "a/b" is looked up: when it is missing or is no folder the answer is
  // ERROR_PATH_NOT_FOUND, otherwise only "c" is missing. A name without a slash, or directly under
  // the root, has a parent that exists. The stat call may change errno, so callers test errno for
  // ENOENT first.
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (stat(p.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Looks at the owner's write bit rather than asking the system for access, because root may write
// to a file whatever its mode says. Callers refuse the operation themselves on this answer.
bool IsReadOnly(const struct stat &st) { return (st.st_mode & S_IWUSR) == 0; }

// What a file HANDLE points to. Both handle structures begin with their magic number, so a check
// reads the tag at the same place whichever kind of handle it was given.
struct FileHandle {
  int magic;
  int fd;
};
// What a search HANDLE points to. The folder is kept because readdir gives bare names, and
// FillFindDataW needs the whole path to look up the attributes of each entry.
struct FindHandle {
  int magic;
  DIR *dir;
  std::string folder;
};
const int kFileMagic = 0x46494c45;
const int kFindMagic = 0x46494e44;

// The gate for the calls that take a file handle: null, INVALID_HANDLE_VALUE and a search handle
// all give null here, and the callers turn that into ERROR_INVALID_HANDLE.
FileHandle *AsFile(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  FileHandle *f = static_cast<FileHandle *>(h);
  return f->magic == kFileMagic ? f : nullptr;
}

// FILETIME counts 100 ns since 1601-01-01; Unix time counts seconds since 1970.
const int64_t kEpochDelta = 116444736000000000LL;

// Joins the halves as unsigned numbers, so a low half with its top bit set does not spread its
// sign into the high half.
int64_t FileTimeValue(const FILETIME *ft) {
  return (int64_t)(((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime);
}
void SetFileTimeValue(LPFILETIME ft, int64_t v) {
  ft->dwLowDateTime = (DWORD)(uint64_t)v;
  ft->dwHighDateTime = (DWORD)((uint64_t)v >> 32);
}
struct timespec ToTimespec(const FILETIME *ft) {
  int64_t v = FileTimeValue(ft) - kEpochDelta;
  struct timespec ts;
  ts.tv_sec = v / 10000000;
  ts.tv_nsec = (v % 10000000) * 100;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder, which
  // futimens does not accept. One tick before 1970 (v = -1) gives 0 s and -100 ns, and becomes -1
  // s and 999999900 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

// The texts end in a line break, as the system's own do, so callers see what they would have to
// strip on Windows. A code that is not listed gives null, which FormatMessageA reports as a
// missing message.
const char *SystemText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.\r\n";
    case ERROR_ACCESS_DENIED: return "Access is denied.\r\n";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.\r\n";
    case 14: return "Not enough memory resources are available to complete this operation.\r\n";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.\r\n";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.\r\n";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.\r\n";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.\r\n";
    case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.\r\n";
    default: return nullptr;
  }
}

// FormatMessageA's insert syntax: %1..%99 (optionally %n!s!), %% and the few
// escapes the texts can hold. Inserts are texts, from a variable argument
// list or (`array`) from an array of pointers, which is read as far as the
// highest insert asks, as Windows reads it.
// The highest insert number (%1 to %99) a pattern uses.
int HighestInsert(const char *src) {
  // Needed before any insert is fetched, since neither a va_list nor a bare array tells its
  // length. In "%2 of %10" the answer is 10, so ten texts are read even though only two are used.
  int highest = 0;
  for (const char *p = src; *p; ++p) {
    if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
      int n = p[1] - '0';
      if (p[2] >= '0' && p[2] <= '9') n = n * 10 + (p[2] - '0');
      if (n > highest) highest = n;
    } else if (*p == '%' && p[1]) {
      // Steps over the character after the percent sign, so that "%%1" is an escaped percent sign
      // followed by a plain 1 and not the insert %1.
      ++p;
    }
  }
  return highest;
}

// Appends the expanded pattern to `out`, and returns false when the pattern uses an insert but no
// arguments came with it. All inserts are collected first because a pattern may use them in any
// order or more than once, while a va_list can only be read forwards.
bool ExpandInserts(const char *src, va_list *args, bool array, std::string &out) {
  std::vector<const char *> inserts;
  if (args && array) {
    const char *const *texts = reinterpret_cast<const char *const *>(args);
    int highest = HighestInsert(src);
    for (int i = 0; i < highest; ++i) inserts.push_back(texts[i]);
  } else if (args) {
    va_list copy;
    // Reads from a copy, so the caller's own list is not moved on.
    va_copy(copy, *args);
    // Count the highest insert used, then fetch that many texts in order.
    int highest = HighestInsert(src);
    for (int i = 0; i < highest; ++i) inserts.push_back(va_arg(copy, const char *));
    va_end(copy);
  }
  for (const char *p = src; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char c = p[1];
    if (c >= '1' && c <= '9') {
      int n = c - '0';
      ++p;
      // A second digit belongs to the number: for "%12" n goes from 1 to 12 and p stops on the 2,
      // so the loop's own step goes on behind it.
      if (p[1] >= '0' && p[1] <= '9') n = n * 10 + (*++p - '0');
      if (p[1] == '!') {  // %n!s!
        // The format between the exclamation marks is skipped and not interpreted, as the inserts
        // are all texts. Without a closing mark p stays, and the "!" is copied as ordinary text.
        const char *end = strchr(p + 2, '!');
        if (end) p = end;
      }
      if (!args) return false;
      // Inserts count from 1 and the vector from 0. HighestInsert scanned the same pattern, so n -
      // 1 lies inside the vector. A null insert adds nothing.
      out += inserts[n - 1] ? inserts[n - 1] : "";
    } else if (c == '0') {
      return true;  // %0 ends the text without a newline
    } else if (c == 'n') {
      out += "\r\n";
      ++p;
    } else if (c == '\0') {
      // A percent sign at the very end stands for itself. p is not moved here, because the loop's
      // step already takes it to the terminator and one more would pass it.
      out += '%';
    } else {
      out += c;  // %% %. %! etc.
      ++p;
    }
  }
  return true;
}

}  // namespace

namespace portable {

int Doubles::redraws() const {
  int n = 0;
  for (const UiCall &c : calls)
    if (c.kind == UiCall::kRedraw) ++n;
  return n;
}

Doubles &State() {
  static Doubles state;
  static bool ready = false;
  if (!ready) {
    // Set before the call, because Reset() itself asks for State(). With the flag still false the
    // two would call each other without end.
    ready = true;
    Reset();
  }
  return state;
}

void Reset() {
  Doubles &d = State();
  d.boxes.clear();
  d.answers.clear();
  d.calls.clear();
  d.recordFileIo = false;
  d.sparseZeroWrites = false;
  d.fileIo.clear();
  d.folderRequests.clear();
  d.onRedraw = nullptr;
  d.queue.clear();
  d.tickCount = d.tickStep = d.processId = d.counter = d.sleptMs = 0;
  d.onSleep = nullptr;
  // The stub's own string table. A Windows string table drops empty
  // strings; so does ours.
#define PORTABLE_STRING(kind, name, key, id, text, ...) SFX_IF_MESSAGE(kind)({id, text}, )
  d.strings = {SFX_TEXTS(PORTABLE_STRING)};
#undef PORTABLE_STRING
  // Erasing gives the iterator of the next element, so the loop advances only where it keeps an
  // entry. LoadStringA and LoadStringW then treat an empty text as a missing one.
  for (auto it = d.strings.begin(); it != d.strings.end();) it = it->second.empty() ? d.strings.erase(it) : ++it;
  d.config = {DEFAULT_CONFIG_RECORD_BYTES};
  d.heapFailAfter = -1;
  d.codePage = 1252;
}

}  // namespace portable

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }
// Only remembers the mode. The previous one is returned so that a caller can put it back.
UINT SetErrorMode(UINT mode) {
  static UINT current = 0;
  UINT old = current;
  current = mode;
  return old;
}
void ExitProcess(UINT code) {
  fflush(nullptr);
  exit((int)code);
}

// The file calls work on a native (UTF-8, "/"-separated) path; their ...A
// and ...W forms differ only in how they make it.
static HANDLE CreateFileNative(const std::string &p, DWORD access, DWORD disposition) {
  // stat follows links, so a link to a folder is refused like the folder itself, and the read-only
  // test looks at the link's target.
  struct stat st;
  bool exists = stat(p.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  // Tested before open, which would let root write to the file and, with CREATE_ALWAYS, empty it.
  if (exists && (access & GENERIC_WRITE) && IsReadOnly(st)) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  int flags = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    // O_EXCL makes the test for an existing file and its creation one step, so a file that appears
    // after the stat above is not overwritten but reported.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    default: lastError = ERROR_INVALID_PARAMETER; return INVALID_HANDLE_VALUE;
  }
  int fd = open(p.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    lastError = errno == ENOENT ? MissingError(p) : ErrorFromErrno(errno);
    // For this call Windows uses ERROR_FILE_EXISTS, while the general table gives
    // ERROR_ALREADY_EXISTS, the answer that suits CreateDirectoryW.
    if (errno == EEXIST) lastError = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
  }
  FileHandle *f = new FileHandle{kFileMagic, fd};
  lastError = 0;
  return f;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  return CreateFileNative(NativePath(name), access, disposition);
}

// Passes `ok` through so that the callers can record and return in one statement. The count is
// entered as 0 when the call failed, and the number of user-interface calls so far tells a test
// between which repaints the transfer fell.
static BOOL RecordFileIo(char kind, DWORD requested, const DWORD *done, BOOL ok) {
  portable::Doubles &d = portable::State();
  if (d.recordFileIo) d.fileIo.push_back({kind, requested, ok && done ? *done : 0, d.calls.size(), ok});
  return ok;
}

// Reads until the buffer is full or the file ends, since one read may deliver less than asked. The
// end of the file is a success with a smaller count, 0 when nothing was left; after an error the
// count stays 0 even if some bytes had arrived.
static BOOL ReadFileUnrecorded(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read) {
  FileHandle *f = AsFile(file);
  if (read) *read = 0;
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  DWORD total = 0;
  while (total < toRead) {
    ssize_t n = ::read(f->fd, static_cast<char *>(buffer) + total, toRead - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (n == 0) break;
    total += (DWORD)n;
  }
  if (read) *read = total;
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  // A local count, because the caller may pass null for `read` and the record needs the number all
  // the same.
  DWORD got = 0;
  BOOL ok = ReadFileUnrecorded(file, buffer, toRead, &got);
  if (read) *read = got;
  return RecordFileIo('R', toRead, &got, ok);
}

static BOOL WriteFileUnrecorded(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written) {
  FileHandle *f = AsFile(file);
  if (written) *written = 0;
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  DWORD total = 0;
  const char *bytes = static_cast<const char *>(buffer);
  // Comparing the buffer with itself shifted by one byte proves that all bytes are equal, and the
  // first is tested to be 0, so no second buffer of zeros is needed.
  if (portable::State().sparseZeroWrites && toWrite > 0 && bytes[0] == 0 &&
      memcmp(bytes, bytes + 1, toWrite - 1) == 0) {
    struct stat st;
    off_t end = lseek(f->fd, (off_t)toWrite, SEEK_CUR);
    if (end < 0 || fstat(f->fd, &st) != 0) return FailErrno();
    // Seeking past the end does not lengthen a file, so it is extended here when it ends before
    // the new position. The file then has its full size even when no later write follows.
    if (st.st_size < end && ftruncate(f->fd, end) != 0) return FailErrno();
    // Marks the whole request as done, so the write loop below has nothing left to do.
    total = toWrite;
  }
  while (total < toWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char *>(buffer) + total, toWrite - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    total += (DWORD)n;
  }
  if (written) *written = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  DWORD put = 0;
  BOOL ok = WriteFileUnrecorded(file, buffer, toWrite, &put);
  if (written) *written = put;
  return RecordFileIo('W', toWrite, &put, ok);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  FileHandle *f = AsFile(file);
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  // The low half goes in unsigned. With a high half of 0, a distance of -1 means 4294967295;
  // without a high half the same value is a plain -1 and moves back one byte.
  int64_t offset = distanceHigh ? (((int64_t)*distanceHigh << 32) | (uint32_t)distance) : (int64_t)distance;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  if (whence == SEEK_SET && offset < 0) {
    lastError = 131;  // ERROR_NEGATIVE_SEEK
    return INVALID_SET_FILE_POINTER;
  }
  off_t r = lseek(f->fd, (off_t)offset, whence);
  if (r < 0) {
    FailErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = (LONG)((uint64_t)r >> 32);
  // A valid position can have 0xFFFFFFFF as its low half, which is also INVALID_SET_FILE_POINTER.
  // Callers tell the two apart by the last error, so it must be 0 after a success.
  lastError = 0;
  return (DWORD)r;
}

// Takes file handles only; a search handle fails the check in AsFile and belongs to FindClose.
BOOL CloseHandle(HANDLE h) {
  FileHandle *f = AsFile(h);
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  ::close(f->fd);
  f->magic = 0;
  delete f;
  return TRUE;
}

// Examines the link itself and not its target, so a link whose target is gone still has
// attributes. The target is asked only whether it is a folder, which makes a link to a folder both
// a reparse point and a directory.
static DWORD FileAttributesNative(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    lastError = errno == ENOENT ? MissingError(p) : ErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = 0;
  if (S_ISLNK(st.st_mode)) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(st.st_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
  }
  if (IsReadOnly(st) && !S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands only where no other attribute is set, so it replaces an empty set
  // and is not added to others.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}


BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *access, const FILETIME *write) {
  FileHandle *f = AsFile(file);
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  (void)creation;  // Linux keeps no creation time
  struct timespec ts[2];
  // A time the caller passes as null is left as it is on disk: UTIME_OMIT stays in that slot
  // unless the lines below replace it.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (access) ts[0] = ToTimespec(access);
  if (write) ts[1] = ToTimespec(write);
  if (futimens(f->fd, ts) != 0) return FailErrno();
  return TRUE;
}

// MS-DOS date: bits 9-15 year since 1980, 5-8 month, 0-4 day;
// time: bits 11-15 hour, 5-10 minute, 0-4 seconds / 2.
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME ft) {
  // The date 0x5821 gives 44, 1 and 1, that is 2024-01-01, and the time 0x6000 gives 12:00:00. The
  // year field has 7 bits, so years run from 1980 to 2107.
  int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The fields can hold more than a calendar allows: a month of 0 or 13 to 15, or a seconds field
  // of 30 or 31, which would mean 60 or 62. The month is tested before it indexes the table, whose
  // 29 for February is narrowed by the leap year test.
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1] || hour > 23 || minute > 59 || second > 59 ||
      (month == 2 && day == 29 && !((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))) {
    lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, so the result is the same wall-clock reading with no time zone
  // applied. Turning it into real UTC is the work of LocalFileTimeToFileTime.
  int64_t t = (int64_t)timegm(&tm);
  SetFileTimeValue(ft, t * 10000000 + kEpochDelta);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc) {
  int64_t v = FileTimeValue(local);
  time_t secs = (time_t)((v - kEpochDelta) / 10000000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  // Lets mktime decide whether summer time was in force at that date, rather than today.
  tm.tm_isdst = -1;
  time_t asLocal = mktime(&tm);  // the same wall-clock reading, taken as local time
  // Shifts the original value by the zone's offset, which keeps the fraction of a second that
  // `secs` lost. One hour east of UTC, a reading of 12:00 is 11:00 UTC, so the difference is -3600
  // s and the result lies 36000000000 ticks earlier.
  SetFileTimeValue(utc, v + ((int64_t)asLocal - (int64_t)secs) * 10000000);
  return TRUE;
}

static BOOL CreateDirectoryNative(const std::string &p) {
  if (mkdir(p.c_str(), 0777) != 0) {
    // For mkdir, ENOENT points to the parent and not to the folder to be made, so MissingError has
    // nothing to decide here.
    lastError = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}


// Takes the path by value because it strips slashes from the end: with one left, lstat would
// follow a link to its folder and the test for a link would miss it. A lone "/" is kept.
static BOOL RemoveDirectoryNative(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to a folder is removed as a folder on Windows: the link goes, the target stays.
    if (unlink(p.c_str()) != 0) return FailErrno();
    return TRUE;
  }
  if (rmdir(p.c_str()) != 0) {
    lastError = errno == ENOENT ? MissingError(p) : errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}


static BOOL DeleteFileNative(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    lastError = errno == ENOENT ? MissingError(p) : ErrorFromErrno(errno);
    return FALSE;
  }
  // unlink asks for write access to the folder and not to the file, so it would delete a read-only
  // file; the refusal has to come from here. The mode of a link says nothing about its target, so
  // links are exempt.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnly(st))) {
    lastError = ERROR_ACCESS_DENIED;
    return FALSE;
  }
  if (unlink(p.c_str()) != 0) return FailErrno();
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) { return DeleteFileNative(NativePath(name)); }

// Opens the listing of "folder/*.*" (the only pattern the modules use), or
// sets the last error and gives null.
static FindHandle *OpenFindNative(const std::string &p) {
  size_t slash = p.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : p.substr(0, slash);
  if (folder.empty()) folder = "/";
  std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
  if (mask != "*.*" && mask != "*") {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  DIR *dir = opendir(folder.c_str());
  if (!dir) {
    lastError = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    return nullptr;
  }
  return new FindHandle{kFindMagic, dir, folder};
}

// Releases what FindFirstFileW returned. The tag is checked first, so a file handle is refused and
// not passed to closedir.
BOOL FindClose(HANDLE find) {
  FindHandle *f = static_cast<FindHandle *>(find);
  if (!f || find == INVALID_HANDLE_VALUE || f->magic != kFindMagic) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  closedir(f->dir);
  f->magic = 0;
  delete f;
  return TRUE;
}

// The temporary folder: TMP, TEMP or TMPDIR, else /tmp, with a separator
// at its end.
static std::string TempPathNative() {
  const char *t = getenv("TMP");
  if (!t || !*t) t = getenv("TEMP");
  if (!t || !*t) t = getenv("TMPDIR");
  if (!t || !*t) t = "/tmp";
  std::string p = t;
  if (p.back() != '/' && p.back() != '\\') p += '/';
  return p;
}

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
  // The heap is one static object whose address only has to be non-null; HeapAlloc and HeapFree
  // ignore the handle and use malloc and free.
  static int heap;
  return &heap;
}

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T size) {
  portable::Doubles &d = portable::State();
  // With heapFailAfter at 2, two calls pass and count it down to 0, where it stays and every later
  // call fails until a test changes it. A negative value is never counted down, so it sets no
  // limit.
  if (d.heapFailAfter == 0) return nullptr;
  if (d.heapFailAfter > 0) --d.heapFailAfter;
  // malloc(0) may return null, which callers would take for a failure, so an empty request still
  // gets one byte.
  void *p = malloc(size ? size : 1);
  if (p) {
    ++d.heapAllocs;
    ++d.heapLive;
  }
  return p;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
  // A null block is accepted and not counted, so heapLive goes down only for blocks that were
  // really handed back.
  if (block) {
    --portable::State().heapLive;
    free(block);
  }
  return TRUE;
}

// Pairs with the blocks of FormatMessageA and FormatMessageW, which come from malloc for this
// reason.
HLOCAL LocalFree(HLOCAL block) {
  free(block);
  return nullptr;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD, LPSTR buffer, DWORD size, va_list *args) {
  std::string out;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!ExpandInserts(static_cast<const char *>(source), (flags & FORMAT_MESSAGE_IGNORE_INSERTS) ? nullptr : args,
                       (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0, out)) {
      lastError = ERROR_INVALID_PARAMETER;
      return 0;
    }
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    DWORD code = id;
    // An HRESULT that wraps a Win32 error carries the code in its low half: 0x80070005 becomes 5,
    // access denied.
    if ((id & 0xFFFF0000u) == 0x80070000u) code = id & 0xFFFF;
    const char *text = SystemText(code);
    if (!text) {
      lastError = 317;  // ERROR_MR_MID_NOT_FOUND
      return 0;
    }
    out = text;
  } else {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  // In this form `buffer` is the address of the caller's pointer, cast to a text pointer. It
  // receives the block, which the caller must release with LocalFree; the size is not used.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char *block = static_cast<char *>(malloc(out.size() + 1));
    if (!block) {
      lastError = ERROR_NOT_ENOUGH_MEMORY;
      return 0;
    }
    memcpy(block, out.c_str(), out.size() + 1);
    *reinterpret_cast<char **>(buffer) = block;
  } else {
    if (out.size() + 1 > size) {
      lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
      return 0;
    }
    memcpy(buffer, out.c_str(), out.size() + 1);
  }
  return (DWORD)out.size();
}

// The portable layer's ANSI code page is 1252 unless a test sets another
// (portable::State().codePage); the text helpers and paths then step over
// that code page's double-byte characters. Lead bytes: 932 (Shift-JIS)
// 0x81-0x9F and 0xE0-0xFC; 936 (GBK), 949 (Unified Hangul) and 950 (Big5)
// 0x81-0xFE; 1361 (Johab) 0x84-0xD3, 0xD8-0xDE and 0xE0-0xF9.
UINT SetAnsiCodePage(UINT codePage) {
  UINT previous = portable::State().codePage;
  portable::State().codePage = codePage;
  return previous;
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE b) {
  // CP_ACP stands for the code page the tests have set, so one change there reaches paths,
  // CharNextA and MultiByteToWideChar together.
  if (codePage == CP_ACP) codePage = portable::State().codePage;
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    case 1361:
      return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
    default:
      return FALSE;
  }
}
}  // extern "C"
namespace {
// One converter per code page and thread, kept: opening one loads the code
// page's gconv module (a dozen system calls), once per name converted
// before, which weighed more than the rest of extracting a small file and
// has no counterpart on Windows.
struct Converters {
  std::map<UINT, iconv_t> open;
  ~Converters() {
    for (auto &c : open) iconv_close(c.second);
  }
};
iconv_t ConverterFor(UINT codePage) {
  // A converter carries state from call to call, so threads must not share one. The destructor
  // closes them when the thread ends.
  thread_local Converters converters;
  auto found = converters.open.find(codePage);
  if (found != converters.open.end()) {
    iconv(found->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return found->second;
  }
  std::string name = codePage == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  // Only a converter that opened is kept. An unknown code page is tried again at each call, and
  // the destructor never meets an invalid one.
  if (cd != (iconv_t)-1) converters.open[codePage] = cd;
  return cd;
}
}  // namespace
extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR wide, int capacity) {
  if (codePage == CP_ACP) codePage = portable::State().codePage;
  // A negative length means a terminated text, and the terminator is converted with it: "ab" then
  // counts as 3, while an explicit length of 2 gives 2 and no terminator.
  if (length < 0) length = (int)strlen(text) + 1;
  iconv_t cd = ConverterFor(codePage);
  if (cd == (iconv_t)-1) {
    lastError = 87;  // ERROR_INVALID_PARAMETER: a code page the portable layer does not know
    return 0;
  }
  std::string out(4 * (size_t)length + 4, '\0');
  char *in = const_cast<char *>(text);
  size_t inLeft = (size_t)length;
  char *to = &out[0];
  size_t outLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
  // Covers a byte that the code page does not know as well as a character cut off at the end of
  // the input. Either makes the whole call fail, with nothing written to `wide`.
  if (r == (size_t)-1) {
    lastError = 1113;  // ERROR_NO_UNICODE_TRANSLATION
    return 0;
  }
  int count = (int)((out.size() - outLeft) / 2);
  if (capacity == 0) return count;
  if (count > capacity) {
    lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  // The converter delivers the low byte first, and each unit is put together from its two bytes,
  // so neither the alignment of `out` nor the machine's byte order matters.
  for (int k = 0; k < count; k++) wide[k] = (WCHAR)((unsigned char)out[2 * k] | (unsigned char)out[2 * k + 1] << 8);
  return count;
}

}  // extern "C"
namespace {
// Declared ahead of its definition because WideCharToMultiByte uses it. The default length of -1,
// which means up to the terminator, can stand only in this one place.
std::string Utf8FromUtf16(LPCWSTR wide, int length = -1);
}
extern "C" {

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int length, LPSTR text, int capacity, LPCSTR,
                        BOOL *) {
  if (codePage != CP_UTF8) {
    lastError = 87;  // ERROR_INVALID_PARAMETER: only UTF-8 is needed
    return 0;
  }
  std::string out = Utf8FromUtf16(wide, length);
  // Utf8FromUtf16 stops before the terminator, but a negative length asks for it as part of the
  // result and of the count.
  if (length < 0) out += '\0';
  int count = (int)out.size();
  if (capacity == 0) return count;
  if (count > capacity) {
    lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  memcpy(text, out.data(), out.size());
  return count;
}

// Stays put on the terminator, so a loop cannot run past the end. A lead byte directly before the
// terminator counts as a single byte, for the same reason.
LPSTR CharNextA(LPCSTR p) {
  if (!*p) return const_cast<LPSTR>(p);
  return const_cast<LPSTR>(IsDBCSLeadByteEx(CP_ACP, (BYTE)*p) && p[1] ? p + 2 : p + 1);
}
// Walks forward from the start, since a byte alone does not show whether it is the second half of
// a character: for 0x83 0x5C under code page 932 the step back from the end must land on 0x83. The
// cost grows with the distance from `start`.
LPSTR CharPrevA(LPCSTR start, LPCSTR p) {
  if (p <= start) return const_cast<LPSTR>(start);
  LPCSTR prev = start;
  for (LPCSTR q = start; q < p; q = CharNextA(q)) prev = q;
  return const_cast<LPSTR>(prev);
}
int lstrlenA(LPCSTR s) { return s ? (int)strlen(s) : 0; }
int lstrcmpA(LPCSTR a, LPCSTR b) { return strcmp(a, b); }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }
// As on Windows, at most 1024 characters and the terminator.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, 1025, format, args);
  va_end(args);
  return n;
}

// Both forms record the box's texts as they were given, the wide one in UTF-8.
static int RecordBox(HWND owner, const std::string &text, const std::string &caption, UINT style) {
  portable::Doubles &d = portable::State();
  int answer = IDOK;
  if (!d.answers.empty()) {
    answer = d.answers.front();
    d.answers.pop_front();
  } else if ((style & 0xF) == MB_YESNOCANCEL || (style & 0xF) == MB_YESNO) {
    answer = IDYES;
  }
  d.boxes.push_back({owner, text, caption, style, answer});
  return answer;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  return RecordBox(owner, text ? text : "", caption ? caption : "", style);
}

BOOL RedrawWindow(HWND window, const RECT *, HRGN, UINT flags) {
  portable::State().calls.push_back({portable::UiCall::kRedraw, window, flags});
  if (portable::State().onRedraw) portable::State().onRedraw(window, flags);
  return TRUE;
}
BOOL ShowWindow(HWND window, int command) {
  portable::State().calls.push_back({portable::UiCall::kShow, window, (UINT)command});
  return TRUE;
}
BOOL UpdateWindow(HWND window) {
  portable::State().calls.push_back({portable::UiCall::kUpdate, window, 0});
  return TRUE;
}

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int capacity) {
  portable::Doubles &d = portable::State();
  auto it = d.strings.find(id);
  if (it == d.strings.end() || capacity <= 0) {
    if (capacity > 0) buffer[0] = 0;
    return 0;
  }
  int n = (int)it->second.size();
  if (n > capacity - 1) n = capacity - 1;
  memcpy(buffer, it->second.data(), (size_t)n);
  buffer[n] = 0;
  return n;
}

static int resourceToken;
// Name and type are small integers passed in the place of pointers, so they are compared as
// numbers and never read as texts. An empty configuration acts as a missing resource.
HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
  portable::Doubles &d = portable::State();
  if ((uintptr_t)name != CONFIG_RESOURCE_NAME || (uintptr_t)type != CONFIG_RESOURCE_TYPE || d.config.empty()) {
    lastError = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
    return nullptr;
  }
  return &resourceToken;
}
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  // Points straight into the configuration bytes of the test state, without a copy, so the pointer
  // holds only until a test or Reset() changes them.
  return resource ? portable::State().config.data() : nullptr;
}
LPVOID LockResource(HGLOBAL data) { return data; }
DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? (DWORD)portable::State().config.size() : 0;
}

}  // extern "C"

// The wide calls: UTF-16 paths become UTF-8 Linux paths. The `\\?\` form's
// prefix goes (`\\?\UNC\` becomes `\\`); no byte of UTF-8 is a lead byte, so
// every backslash becomes a slash.
namespace {

std::string Utf8FromUtf16(LPCWSTR wide, int length) {
  std::string out;
  for (int i = 0; length < 0 ? wide[i] != 0 : i < length; i++) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // 0xD83D 0xDE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      // The index moves on here, so the second half is not taken for a character of its own.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character,
      // so two names that differ only there give the same path.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | c >> 6);
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | c >> 12);
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | c >> 18);
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16FromUtf8(const std::string &text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = (unsigned char)text[i];
    // The first byte alone tells how many bytes follow; the loop also stops at the end of the
    // text, so a cut sequence is made from the bytes that are there.
    int more = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    uint32_t c = more == 0 ? b : more == 1 ? (b & 0x1F) : more == 2 ? (b & 0x0F) : (b & 0x07);
    i++;
    for (int k = 0; k < more && i < text.size(); k++) c = (c << 6) | ((unsigned char)text[i++] & 0x3F);
    if (c >= 0x10000) {
      // Beyond 0xFFFF a character takes two units: 0x1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
      out += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
      out += (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      out += (char16_t)c;
    }
  }
  return out;
}

std::string NativeWidePath(LPCWSTR path) {
  std::string p = path ? Utf8FromUtf16(path) : "";
  // The longer prefix must be tried first, since the shorter one matches it too and would leave
  // "UNC/server/x" instead of "//server/x".
  if (p.compare(0, 8, "\\\\?\\UNC\\") == 0)
    p = "\\\\" + p.substr(8);
  else if (p.compare(0, 4, "\\\\?\\") == 0)
    p = p.substr(4);
  for (char &c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ) {
  (void)share, (void)sa, (void)flags, (void)templ;
  return CreateFileNative(NativeWidePath(name), access, disposition);
}
DWORD GetFileAttributesW(LPCWSTR name) {
  return FileAttributesNative(NativeWidePath(name));
}
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES sa) {
  (void)sa;
  std::string path = NativeWidePath(name);
  // Recorded before the attempt, so requests that fail, for instance because the folder exists,
  // are listed too. The path is entered in its native form, with slashes.
  portable::State().folderRequests.push_back(path);
  return CreateDirectoryNative(path);
}
BOOL RemoveDirectoryW(LPCWSTR name) {
  return RemoveDirectoryNative(NativeWidePath(name));
}
BOOL DeleteFileW(LPCWSTR name) {
  return DeleteFileNative(NativeWidePath(name));
}

// Linux paths are full already; the portable layer takes no current folder
// into account, as its ...A calls do not.
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *filePart) {
  DWORD length = 0;
  while (path[length]) length++;
  if (filePart) *filePart = nullptr;
  // When the buffer is too small the result is the size needed, terminator included; otherwise it
  // is the length without it. A result not below `size` therefore tells the caller to try again
  // with more room.
  if (length + 1 > size) return length + 1;
  for (DWORD i = 0; i <= length; i++) buffer[i] = path[i];
  return length;
}

static BOOL FillFindDataW(HANDLE find, LPWIN32_FIND_DATAW data, BOOL first) {
  FindHandle *f = static_cast<FindHandle *>(find);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be 0 beforehand.
    errno = 0;
    struct dirent *e = readdir(f->dir);
    if (!e) {
      lastError = first ? ERROR_FILE_NOT_FOUND : errno ? ErrorFromErrno(errno) : ERROR_NO_MORE_FILES;
      return FALSE;
    }
    std::u16string name = Utf16FromUtf8(e->d_name);
    // The name field has room for MAX_PATH units with the terminator, so a name that would not fit
    // is passed over and the search goes on with the next entry.
    if (name.size() >= MAX_PATH) continue;
    memset(data, 0, sizeof *data);
    for (size_t i = 0; i < name.size(); i++) data->cFileName[i] = name[i];
    DWORD a = FileAttributesNative(f->folder + "/" + e->d_name);
    // An entry that vanished between readdir and the lookup is still listed, as an ordinary file.
    // The caller finds out when it tries to open it.
    data->dwFileAttributes = a == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : a;
    return TRUE;
  }
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  FindHandle *f = OpenFindNative(NativeWidePath(pattern));
  if (!f) return INVALID_HANDLE_VALUE;
  if (!FillFindDataW(f, data, TRUE)) {
    // The caller gets no handle to close in this case, so the listing is released here.
    closedir(f->dir);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  FindHandle *f = static_cast<FindHandle *>(find);
  if (!f || find == INVALID_HANDLE_VALUE || f->magic != kFindMagic) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return FillFindDataW(f, data, FALSE);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::u16string wide = Utf16FromUtf8(TempPathNative());
  if (wide.size() + 1 > size) return (DWORD)(wide.size() + 1);
  for (size_t i = 0; i <= wide.size(); i++) buffer[i] = i < wide.size() ? wide[i] : 0;
  return (DWORD)wide.size();
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                     va_list *args) {
  // Only the forms the modules use: from a string with an array of inserts,
  // or from the system; both into an allocated block.
  if (!(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::string pattern;
  std::string inserts[99];
  // Holds pointers into the strings of `inserts`, which must therefore stay alive and unchanged
  // until FormatMessageA has returned.
  const char *pointers[99] = {};
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    pattern = Utf8FromUtf16(static_cast<LPCWSTR>(source));
    if (args && (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
      const LPCWSTR *wide = reinterpret_cast<const LPCWSTR *>(args);
      int highest = HighestInsert(pattern.c_str());
      for (int i = 0; i < highest && i < 99; i++) {
        inserts[i] = Utf8FromUtf16(wide[i]);
        pointers[i] = inserts[i].c_str();
      }
      // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is not a real va_list but the array
      // itself, and FormatMessageA casts it back.
      args = reinterpret_cast<va_list *>(pointers);
    }
  }
  char *narrow = nullptr;
  DWORD length = FormatMessageA(flags, pattern.c_str(), id, language, reinterpret_cast<LPSTR>(&narrow), size, args);
  if (length == 0 || !narrow) return 0;
  std::u16string wide = Utf16FromUtf8(narrow);
  free(narrow);
  WCHAR *block = static_cast<WCHAR *>(malloc((wide.size() + 1) * sizeof(WCHAR)));
  for (size_t i = 0; i < wide.size(); i++) block[i] = wide[i];
  block[wide.size()] = 0;
  *reinterpret_cast<WCHAR **>(buffer) = block;
  return (DWORD)wide.size();
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  return RecordBox(owner, text ? Utf8FromUtf16(text) : "", caption ? Utf8FromUtf16(caption) : "", style);
}

// The string table holds UTF-8 texts. With no capacity, as on Windows, the
// buffer receives a pointer to the text itself (not NUL-terminated there:
// the length tells where it ends); the texts so given stay for the run.
int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int capacity) {
  portable::Doubles &d = portable::State();
  auto it = d.strings.find(id);
  if (it == d.strings.end() || capacity < 0) {
    if (capacity > 0) buffer[0] = 0;
    return 0;
  }
  std::u16string wide = Utf16FromUtf8(it->second);
  if (capacity == 0) {
    // A deque does not move its elements when one is added at the end. In a vector they would
    // move, and short texts, which may lie inside the string object itself, would leave earlier
    // callers with dangling pointers.
    static std::deque<std::u16string> given;
    given.push_back(wide + u"#");  // a unit behind the text that is not a NUL
    *reinterpret_cast<const WCHAR **>(buffer) = reinterpret_cast<const WCHAR *>(given.back().data());
    return (int)wide.size();
  }
  int n = (int)wide.size();
  if (n > capacity - 1) n = capacity - 1;
  for (int i = 0; i < n; i++) buffer[i] = wide[i];
  buffer[n] = 0;
  return n;
}

// Changes the real working folder of the process, so relative paths in the file calls follow it,
// although GetFullPathNameW does not put it in front of a path.
BOOL SetCurrentDirectoryW(LPCWSTR path) {
  std::string p = NativeWidePath(path);
  if (chdir(p.c_str()) != 0) return FailErrno();
  return TRUE;
}

int LCMapStringW(DWORD locale, DWORD flags, LPCWSTR source, int length, LPWSTR target, int capacity) {
  // Supports just the invariant uppercase form with an explicit length. A target smaller than the
  // source is refused, and so is the call that only asks for the size.
  if (locale != LOCALE_INVARIANT || flags != LCMAP_UPPERCASE || length < 0 || capacity < length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  for (int i = 0; i < length; i++) {
    WCHAR c = source[i];
    // Surrogates are halves of a character beyond the plane: as they are.
    wint_t upper = unicode && (c < 0xD800 || c > 0xDFFF) ? towupper_l(c, unicode) : c;
    target[i] = upper <= 0xFFFF ? (WCHAR)upper : c;
  }
  return length;
}

BOOL PeekMessageW(LPMSG message, HWND, UINT first, UINT last, UINT remove) {
  std::deque<MSG> &queue = portable::State().queue;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    // A range of 0 to 0 means no filter. Messages outside the range are passed over and keep their
    // place in the queue.
    if ((first || last) && (it->message < first || it->message > last)) continue;
    *message = *it;
    if (remove & PM_REMOVE) queue.erase(it);
    return TRUE;
  }
  return FALSE;
}
// Reports every message as not handled, so a message loop goes on to TranslateMessage and
// DispatchMessageW, which do nothing here.
BOOL IsDialogMessageW(HWND, LPMSG) { return FALSE; }
BOOL TranslateMessage(const MSG *) { return FALSE; }
LRESULT DispatchMessageW(const MSG *) { return 0; }

DWORD GetTickCount(void) {
  portable::Doubles &d = portable::State();
  // The value before the step is returned: with tickCount 100 and tickStep 10, two calls give 100
  // and 110.
  DWORD now = d.tickCount;
  d.tickCount += d.tickStep;
  return now;
}
DWORD GetCurrentProcessId(void) { return portable::State().processId; }
BOOL QueryPerformanceCounter(LARGE_INTEGER *counter) {
  counter->QuadPart = portable::State().counter;
  return TRUE;
}
void Sleep(DWORD ms) {
  portable::State().sleptMs += ms;
  if (portable::State().onSleep) portable::State().onSleep(ms);
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR target, DWORD size) {
  std::u16string in;
  for (const WCHAR *p = source; *p; p++) in += (char16_t)*p;
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    // Looks for the closing percent sign. The test below leaves "%%" alone, as there is no name
    // between the two signs.
    size_t close = in[i] == u'%' ? in.find(u'%', i + 1) : std::u16string::npos;
    if (close != std::u16string::npos && close > i + 1) {
      std::u16string name = in.substr(i + 1, close - i - 1);
      const char *value = getenv(Utf8FromUtf16(reinterpret_cast<LPCWSTR>(name.c_str())).c_str());
      if (value) {
        out += Utf16FromUtf8(value);
        i = close + 1;
        continue;
      }
    }
    // For an unset variable only its first percent sign is copied, so its closing one can still
    // open another name: with TMP set to "/t" and NOPE unset, "%NOPE%TMP%" becomes "%NOPE/t".
    out += in[i++];
  }
  // Counts the terminator on success as well as when the buffer is too small, unlike GetTempPathW,
  // whose success value leaves it out. When it is larger than `size`, nothing has been written.
  DWORD needed = (DWORD)out.size() + 1;
  if (needed > size) return needed;
  for (size_t i = 0; i < out.size(); i++) target[i] = out[i];
  target[out.size()] = 0;
  return needed;
}
