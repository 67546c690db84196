// Which file a path names, told by the file system's own identity of it
// (the volume's serial number and the file's index) rather than by the
// path's text, which many spellings share ("C:\a\.", "C:/a", "C:\b\..\a").
// Also the record of the files this run wrote. Windows only.
#pragma once

#include "platform/win32.h"

namespace sfx {

struct FileIdentity {
  DWORD volume;
  DWORD high;
  DWORD low;
};

// The identity of the file or folder at `path` (UTF-16, as the wide calls
// take it); FALSE when it cannot be opened or read.
BOOL ReadPathIdentity(const WCHAR *path, FileIdentity *identity);

// Whether two identities are one file.
BOOL SameIdentity(const FileIdentity *a, const FileIdentity *b);

// Records the open `file` as one this run wrote (the walk calls it for every
// file it writes). A record that cannot grow forgets nothing already held;
// the file then only counts as not written.
void NoteWrittenFile(HANDLE file);

// Whether the open `file` is one this run wrote, by identity.
BOOL IsWrittenFile(HANDLE file);

}  // namespace sfx
