#include "archive/extract.h"

#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/entry_decoder.h"
#include "base/path_text.h"
#ifdef _WIN32
#include "base/file_identity.h"
#endif
#include "base/status.h"
#include "base/text.h"

namespace sfx {

HRESULT CreateFolderPath(char *path, DWORD known) {
  char *p = path + known;  // the folders before it exist
  if (known == 0) {
    if (p[0] == '\\' && p[1] == '\\') {
      // \\server\share\: neither the server nor the share can be created.
      p += 2;
      for (int part = 0; part < 2; part++) {
        while (*p && *p != '\\') p++;
        if (*p) p++;
      }
    } else if (p[0] && p[1] == ':' && p[2] == '\\') {
      p += 3;  // a drive's root folder
    } else if (p[0] == '\\') {
      p += 1;  // the current drive's root folder
    }
  }
  // UTF-8: no byte of a character other than ASCII is a backslash.
  for (; *p; p++) {
    if (*p != '\\') continue;
    *p = 0;
    const WCHAR *wide = WidePath(path);
    BOOL created = wide && CreateDirectoryW(wide, nullptr);
    DWORD error = created ? 0 : GetLastError();
    *p = '\\';
    if (!created && error != ERROR_ALREADY_EXISTS) return ResultFromWin32(error ? error : ERROR_PATH_NOT_FOUND);
  }
  return 0;
}

// Gives the open file the archive's date and time as its creation and
// last-write times. A date or time that the system rejects leaves the times
// the file got when written.
static void SetEntryTimes(HANDLE file, const LocalHeader *header) {
  FILETIME local;
  FILETIME universal;
  if (!DosDateTimeToFileTime(header->date, header->time, &local)) return;
  if (!LocalFileTimeToFileTime(&local, &universal)) return;
  SetFileTime(file, &universal, nullptr, &universal);
}

// Where an entry's flushes go: the entry's file, and the walk's hooks.
struct EntryOutput {
  HANDLE file;
  const WalkHooks *hooks;
};

// The sink of an entry's flushes: the progress hook first (the bytes are
// counted and shown as they go out, and the hook may end the walk), then the
// write to the entry's file.
static HRESULT WriteToEntryFile(void *context, const BYTE *bytes, DWORD count) {
  const EntryOutput *output = (const EntryOutput *)context;
  HRESULT status = output->hooks->progress(output->hooks->context, count);
  if (status != 0) return status;
  DWORD written;
  if (!WriteFile(output->file, bytes, count, &written, nullptr)) return ResultFromLastError();
  return 0;
}

// Creates the entry's file at `path`, decodes the entry into it from the
// current position of ArchiveFile, and dates it once its CRC-32 is verified.
// The file is closed on every path.
static HRESULT WriteEntry(const char *path, const LocalHeader *header, const char *name, const WalkHooks *hooks) {
  EntryOutput output;
  const WCHAR *wide = WidePath(path);
  if (!wide) return ResultFromLastError();
  output.file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (output.file == INVALID_HANDLE_VALUE) return ResultFromLastError();
  output.hooks = hooks;
  WindowSink sink = {WriteToEntryFile, &output};
  DWORD found;
  HRESULT status = DecodeEntry(ArchiveFile, header, &sink, &found);
  if (status == SFX_E_CRC_MISMATCH) hooks->crcMismatch(hooks->context, name, found, header->crc);
  if (status == 0) {
    SetEntryTimes(output.file, header);
#ifdef _WIN32
    // The command's program is looked for among the files this run wrote.
    NoteWrittenFile(output.file);
#endif
  }
  CloseHandle(output.file);
  // A cancelled entry leaves no partial file behind.
  if (status == SFX_E_CANCELLED && (wide = WidePath(path)) != nullptr) DeleteFileW(wide);
  return status;
}

static BOOL PathExists(const char *path) {
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD attributes = PathAttributes(path);
  SetErrorMode(previous);
  return attributes != INVALID_FILE_ATTRIBUTES;
}

// The path of the current entry: the folder, then the entry's name.
char EntryPath[PATH_BYTES];

// The pre-scan's findings, kept out of the stack: its name buffers take some
// kilobytes.
static ArchiveScan Scan;

// The folder part of the last entry name whose folders the walk made or
// found ("a/b/"), and its length. The entries of a folder mostly come
// together, and every CreateDirectoryW of a folder that exists is a trip to
// the system: the next entry skips the folders it shares with this one, as
// every entry skips the destination's.
static char MadeFolders[PATH_BYTES];
static DWORD MadeFolderBytes;

// The walk proper; EntryPath holds the folder with its trailing backslash,
// `base` bytes long, `units` UTF-16 units. Entry paths are built behind it
// and cut back after each entry. `scan` (Scan) comes as an argument, so that
// the walk reaches its fields through a register instead of an absolute
// address (a base relocation in the i686 stub) at every use.
OUT_OF_LINE static HRESULT WalkEntries(ArchiveScan *scan, DWORD base, DWORD units, BOOL overwrite,
                                       const WalkHooks *hooks, DWORD *filesWritten) {
  char *folder = EntryPath;
  // The pre-scan comes first: an archive it refuses creates nothing at all.
  HRESULT status = ScanArchive(ARCHIVE_FROM_END, units, scan, nullptr);
  if (status != 0) return status;
  hooks->walkBegins(hooks->context, scan->total);
  status = CreateFolderPath(folder, 0);
  if (status != 0) return status;
  MadeFolderBytes = 0;
  // The scan's buffers serve the walk: it reads each record and header
  // again, exactly the entries the pre-scan matched with the directory.
  LocalHeader &header = scan->local;
  char *name = scan->localText;
  DWORD record = scan->directoryStart;
  DWORD next = scan->archiveStart;
  for (DWORD index = 0; index < scan->entries; index++) {
    // Checked again here: nothing is created for an entry that fails.
    status = ReadListedEntry(scan, &record, &next, units);
    if (status != 0) return status;
    status = SeekArchive(scan->localOffset + LOCAL_HEADER_SIZE + header.nameLength + header.extraLength);
    if (status != 0) return status;

    // The entry path: the name behind the folder, "/" turned into "\".
    char *path = folder + base;
    const char *filePart = path;
    BOOL hasFolders = FALSE;
    DWORD i = 0;
    for (; name[i]; i++) {
      if (name[i] == '/') {
        path[i] = '\\';
        filePart = path + i + 1;
        hasFolders = TRUE;
      } else {
        path[i] = name[i];
      }
    }
    path[i] = 0;

    // A folder entry has no file part: it is shown by its path ("sub\").
    hooks->entryBegins(hooks->context, *filePart ? filePart : path);
    if (hasFolders) {
      DWORD known = 0;  // bytes of the name whose folders exist
      for (DWORD k = 0; k < MadeFolderBytes && name[k] == MadeFolders[k];)
        if (name[k++] == '/') known = k;
      status = CreateFolderPath(folder, base + known);
      if (status != 0) return status;
      MadeFolderBytes = (DWORD)(filePart - path);
      for (DWORD k = 0; k < MadeFolderBytes; k++) MadeFolders[k] = name[k];
    }
    BOOL writable = *filePart != 0 && (header.method == METHOD_STORED || header.method == METHOD_DEFLATED);
    if (writable && !overwrite && PathExists(folder)) {
      DWORD choice = hooks->confirmReplace(hooks->context, name);
      if (choice == CANCEL_WALK) return SFX_E_CANCELLED;
      writable = choice == REPLACE_FILE;
    }
    if (writable) {
      status = WriteEntry(folder, &header, name, hooks);
      if (status != 0) return status;
      ++*filesWritten;
    }
    folder[base] = 0;
  }
  return 0;
}

HRESULT ExtractArchive(const char *folder, BOOL overwrite, const WalkHooks *hooks, DWORD *filesWritten) {
  *filesWritten = 0;
  int base = AppendText(EntryPath, 0, folder);
  if (base >= 0) base = EndWithBackslash(EntryPath);
  int units = base < 0 ? -1 : Utf16Length(EntryPath);
  if (units < 0 || units >= PATH_LIMIT - LONG_FORM_ROOM) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  return WalkEntries(&Scan, (DWORD)base, (DWORD)units, overwrite, hooks, filesWritten);
}

}  // namespace sfx
