#include "base/file_identity.h"

#include "base/memory.h"

namespace sfx {

static BOOL ReadHandleIdentity(HANDLE file, FileIdentity *identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return FALSE;
  identity->volume = information.dwVolumeSerialNumber;
  identity->high = information.nFileIndexHigh;
  identity->low = information.nFileIndexLow;
  return TRUE;
}

BOOL ReadPathIdentity(const WCHAR *path, FileIdentity *identity) {
  // No access asked for: the identity needs none, and a folder opens only
  // with backup semantics.
  HANDLE file = path ? CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                     : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL read = ReadHandleIdentity(file, identity);
  CloseHandle(file);
  return read;
}

BOOL SameIdentity(const FileIdentity *a, const FileIdentity *b) {
  return a->volume == b->volume && a->high == b->high && a->low == b->low;
}

// The first WrittenCount of WrittenRoom slots are filled; Written is null until the first growth.
static FileIdentity *Written;
static DWORD WrittenCount;
static DWORD WrittenRoom;

OUT_OF_LINE void NoteWrittenFile(HANDLE file) {
  if (WrittenCount == WrittenRoom) {
    DWORD room = WrittenRoom ? WrittenRoom * 2 : 64;
    FileIdentity *grown = static_cast<FileIdentity *>(MemAlloc(room * sizeof(FileIdentity)));
    if (!grown) return;
    for (DWORD i = 0; i < WrittenCount; i++) grown[i] = Written[i];
    MemFree(Written);
    Written = grown;
    WrittenRoom = room;
  }
  if (ReadHandleIdentity(file, &Written[WrittenCount])) WrittenCount++;
}

BOOL IsWrittenFile(HANDLE file) {
  FileIdentity identity;
  if (!ReadHandleIdentity(file, &identity)) return FALSE;
  for (DWORD i = 0; i < WrittenCount; i++) {
    if (SameIdentity(&Written[i], &identity)) return TRUE;
  }
  return FALSE;
}

}  // namespace sfx
