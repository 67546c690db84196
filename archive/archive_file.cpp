#include "archive/archive_file.h"

#include "archive/entry_name.h"
#include "archive/extra_field.h"
#include "base/text.h"
#include "base/status.h"

namespace sfx {

HANDLE ArchiveFile;

// The program's own bytes must never hold the whole signature. Its two halves
// pass through an empty asm statement, so the compiler cannot know their
// values and fold them into one 32-bit constant; they stay two immediates in
// the code (and need no data section).
static inline DWORD Opaque(DWORD value) {
  __asm__("" : "+r"(value));
  return value;
}
#define SignatureLow Opaque(0x4B50)
#define SignatureHigh Opaque(0x0403)

void OpenArchiveFile(const char *path) {
  ArchiveFile = CreateFileW(WidePath(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
}

BOOL IsZipSignature(DWORD value, DWORD kind) {
  // No upper half (the local header's among them) is ever a constant next
  // to the lower one: the compiler cannot fold the two into one.
  kind = Opaque(kind);
  return (value >> 16) == kind && (value & 0xFFFF) == SignatureLow;
}

// The status for a call that failed: its last error, converted. A failing
// call that left no last error still fails.
static HRESULT Failure() {
  HRESULT status = ResultFromLastError();
  return status != 0 ? status : SFX_BAD_DATA("a read of the package failed without an error code");
}

HRESULT SeekArchive(DWORD offset) {
  // The upper half (zero) makes the seek unsigned. A package is below
  // 4 GiB - 1 bytes (ArchiveFileSize), so INVALID_SET_FILE_POINTER is never
  // a position a read could start from.
  LONG high = 0;
  if (SetFilePointer(ArchiveFile, (LONG)offset, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return Failure();
  return 0;
}

// Up to count bytes from the file position; got says how many came (fewer
// at the file's end). One call for every read of the package's headers.
static HRESULT ReadUpTo(void *buffer, DWORD count, DWORD *got) {
  *got = 0;
  if (!ReadFile(ArchiveFile, buffer, count, got, nullptr)) return Failure();
  return 0;
}

HRESULT ReadArchive(void *buffer, DWORD count) {
  DWORD got;
  HRESULT status = ReadUpTo(buffer, count, &got);
  if (status != 0) return status;
  return got == count ? 0 : SFX_BAD_DATA("the file ends inside a header or name");
}

HRESULT ReadArchiveAt(DWORD offset, void *buffer, DWORD count) {
  HRESULT status = SeekArchive(offset);
  return status != 0 ? status : ReadArchive(buffer, count);
}

HRESULT ArchiveFileSize(DWORD *size) {
  LONG high = 0;
  DWORD end = SetFilePointer(ArchiveFile, 0, &high, FILE_END);
  if (end == INVALID_SET_FILE_POINTER) return Failure();  // an error, or 4 GiB - 1: too long either way
  if (high != 0) return SFX_BAD_DATA("a program file of 4 GiB or more");
  *size = end;
  return 0;
}

HRESULT FindArchiveStart(DWORD *offset) {
  HRESULT status = SeekArchive(0);
  if (status != 0) return status;
  BYTE block[ARCHIVE_SCAN_BLOCK];
  DWORD available = 0;
  DWORD position = 0;
  DWORD window = 0;
  // The newest byte is the low one, so the window holds the bytes in file
  // order: the signature's halves appear byte-swapped.
  DWORD high = (SignatureLow & 0xFF) << 8 | SignatureLow >> 8;
  DWORD low = (SignatureHigh & 0xFF) << 8 | SignatureHigh >> 8;
  for (DWORD count = 0;; count++) {
    if (count >= ARCHIVE_SCAN_LIMIT) return SFX_BAD_DATA("no local header within the scan limit");
    if (position == available) {
      DWORD got;
      status = ReadUpTo(block, ARCHIVE_SCAN_BLOCK, &got);
      if (status != 0) return status;
      if (got == 0) return SFX_BAD_DATA("no local header before the file's end");
      available = got;
      position = 0;
    }
    window = (window << 8) | block[position++];
    if ((window >> 16) == high && (window & 0xFFFF) == low) {
      *offset = count - 3;
      return 0;
    }
  }
}

OUT_OF_LINE void HeaderFields(LocalHeader *header, const BYTE *fields) {
  BYTE *to = (BYTE *)header;
  for (DWORD i = 0; i < HEADER_FIELDS_SIZE; i++) to[i] = fields[i];
  header->uncompressedHigh = 0;
}

HRESULT ReadLocalHeader(DWORD offset, LocalHeader *header, char *name) {
  // The header and the longest name it may have, in one read: a seek and a
  // read per entry. Near the file's end fewer bytes come back, and each part
  // must then have been among them.
  BYTE bytes[LOCAL_HEADER_SIZE + ENTRY_NAME_BYTES + LOCAL_EXTRA_READ];
  HRESULT status = SeekArchive(offset);
  if (status != 0) return status;
  DWORD got;
  status = ReadUpTo(bytes, sizeof bytes, &got);
  if (status != 0) return status;
  if (got < 4) return SFX_BAD_DATA("the file ends inside a header or name");
  if (!IsLocalHeaderSignature(Read32(bytes))) return ARCHIVE_END;
  if (got < LOCAL_HEADER_SIZE) return SFX_BAD_DATA("the file ends inside a header or name");
  HeaderFields(header, bytes + 6);
  if (header->nameLength >= ENTRY_NAME_BYTES) return SFX_BAD_DATA("an entry name too long for a path");
  if (got < LOCAL_HEADER_SIZE + header->nameLength) return SFX_BAD_DATA("the file ends inside a header or name");
  for (DWORD i = 0; i < header->nameLength; i++) name[i] = (char)bytes[LOCAL_HEADER_SIZE + i];
  name[header->nameLength] = 0;
  DWORD extra = got - LOCAL_HEADER_SIZE - header->nameLength;
  if (extra > header->extraLength) extra = header->extraLength;
  DWORD *values[] = {&header->uncompressedSize, &header->compressedSize};
  return ReadZip64Values(bytes + LOCAL_HEADER_SIZE + header->nameLength, extra, values, 2, &header->uncompressedHigh);
}

// The extra field of the entry being checked (at most 65,535 bytes).
static BYTE ExtraField[0xFFFF];

HRESULT CheckEntry(DWORD offset, const LocalHeader *header, const char *name, DWORD folderLength, DWORD *next,
                   char *text) {
  HRESULT status = 0;
  text[0] = 0;
  // Encrypted data cannot be decoded.
  if (header->flags & ENTRY_FLAG_ENCRYPTED)
    status = SFX_BAD_DATA("an encrypted entry");
  else if (header->extraLength &&
           (status = ReadArchiveAt(offset + LOCAL_HEADER_SIZE + header->nameLength, ExtraField,
                                   header->extraLength)) != 0)
    ;  // the read's own status
  else if ((status = EntryText(header->flags, name, header->nameLength, ExtraField, header->extraLength, text)) != 0)
    ;
  else if (!IsSafeEntryName(text))
    status = SFX_BAD_DATA("an entry name that is not a safe relative path");
  // The folder the user chose may leave the name too little room, which is
  // no fault of the download; the path must fit the long form.
  else if (folderLength + (DWORD)Utf16Length(text) >= PATH_LIMIT - LONG_FORM_ROOM)
    status = ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  // Where the entry's data ends, as far as this header says so soundly (also
  // for an entry refused above): always forward, and never past 4 GiB (the
  // step is checked before it is added, so it cannot wrap).
  *next = 0;
  DWORD step = LOCAL_HEADER_SIZE + header->nameLength + header->extraLength;
  if (offset > ARCHIVE_OFFSET_LIMIT - step)
    return status ? status : SFX_BAD_DATA("an entry's header reaches past 4 GiB");
  DWORD data = offset + step;
  if (header->compressedSize > ARCHIVE_OFFSET_LIMIT - data)
    return status ? status : SFX_BAD_DATA("an entry's data reaches past 4 GiB");
  *next = data + header->compressedSize;
  return status;
}

HRESULT CheckDescriptor(DWORD offset, const LocalHeader *header, DWORD *length) {
  DWORD bytes[6];
  HRESULT status = SeekArchive(offset);
  if (status != 0) return status;
  DWORD got;
  status = ReadUpTo(bytes, sizeof bytes, &got);
  if (status != 0) return status;
  // The values as each form holds them: CRC-32, compressed size (its upper
  // half zero in the 64-bit form), uncompressed size.
  DWORD wide[5] = {header->crc, header->compressedSize, 0, header->uncompressedSize, header->uncompressedHigh};
  DWORD narrow[3] = {header->crc, header->compressedSize, header->uncompressedSize};
  // The signature is optional, and a descriptor without one whose CRC-32
  // equals it reads the same way: where the first word is the signature,
  // both readings are tried (with it first).
  DWORD signed_ = got >= 4 && IsZipSignature(bytes[0], SIGNATURE_DESCRIPTOR) ? 1 : 0;
  for (DWORD pass = 0; pass < 2 + 2 * signed_; pass++) {
    DWORD form = pass & 1;
    DWORD first = pass < 2 ? signed_ : 0;
    const DWORD *values = form == 0 ? wide : narrow;
    DWORD count = form == 0 ? 5 : 3;
    if (form == 1 && header->uncompressedHigh != 0) continue;
    if (got < (first + count) * 4) continue;
    DWORD i = 0;
    while (i < count && bytes[first + i] == values[i]) i++;
    if (i == count) {
      *length = (first + count) * 4;
      return 0;
    }
  }
  return SFX_BAD_DATA("a data descriptor that differs from the directory");
}

}  // namespace sfx
