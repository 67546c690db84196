// The program file and the archive appended to it: opening it, finding the
// first local header, reading local headers, and the checks every entry must
// pass before anything is written. The pre-scan that holds the local headers
// to the central directory is in central_directory.h.
#pragma once

#include "archive/entry_name.h"

namespace sfx {

// Where the end record names no first local header, the forward scan looks
// for one within the first 120000 bytes of the program file (its four
// signature bytes lie inside them).
#define ARCHIVE_SCAN_LIMIT 120000u
#define ARCHIVE_SCAN_BLOCK 512u
#define LOCAL_HEADER_SIZE 30u
// Positions are unsigned 32-bit: a program file is below 4 GiB (Windows
// starts no larger one), so every byte of it lies below this.
#define ARCHIVE_OFFSET_LIMIT 0xFFFFFFFFu
// How much of a local header's extra field the stub reads (for its ZIP64
// field); a ZIP64 field behind that is missed and the entry refused.
#define LOCAL_EXTRA_READ 256u

// ReadLocalHeader's result where the local headers end: not a failure.
#define ARCHIVE_END ((HRESULT)1)

// General purpose flag bits: encrypted data, which the walk cannot decode,
// and a data descriptor behind the data (a streamed entry: its header may
// hold zeros, the directory record and the descriptor the real values).
#define ENTRY_FLAG_ENCRYPTED 0x0001
#define ENTRY_FLAG_DATA_DESCRIPTOR 0x0008

// Compression methods the walk writes; every other method is skipped.
#define METHOD_STORED 0
#define METHOD_DEFLATED 8

// A local file header as the walk reads it: the fields from the flags to
// the extra field's length, in the order and sizes of both ZIP headers (local
// header at byte 6, central directory record at byte 8), so that they are
// copied in one piece (HeaderFields), then the upper half of the
// uncompressed size from a ZIP64 extra field (an entry may unpack to 4 GiB
// or more; everything else lies in a package below 4 GiB).
struct LocalHeader {
  WORD flags;
  WORD method;
  WORD time;  // MS-DOS time
  WORD date;  // MS-DOS date
  DWORD crc;
  DWORD compressedSize;
  DWORD uncompressedSize;
  WORD nameLength;
  WORD extraLength;
  DWORD uncompressedHigh;
};

#define HEADER_FIELDS_SIZE 24u
static_assert(sizeof(LocalHeader) == HEADER_FIELDS_SIZE + 4, "LocalHeader holds the header's fields as they lie in the file");

// Copies the 24 bytes of fields that begin at `fields` into `header` and
// clears uncompressedHigh. The numbers are little-endian in the file and in
// memory (x86).
void HeaderFields(LocalHeader *header, const BYTE *fields);

// The program's own file, read-only, opened by start-up (OpenArchiveFile)
// for the whole run. Its data is decoded by handing it to the decoder's
// input (entry_decoder.h).
extern HANDLE ArchiveFile;

// ArchiveFile = CreateFileW(WidePath(path), GENERIC_READ, share read and write,
// OPEN_EXISTING). Not tested: a file that failed to open makes the first seek
// of FindArchiveStart fail with the platform's error for that handle.
void OpenArchiveFile(const char *path);

// The upper halves of the ZIP signatures (the lower half is always 0x4B50,
// "PK"): local header, central directory record, end record.
#define SIGNATURE_LOCAL 0x0403
#define SIGNATURE_CENTRAL 0x0201
#define SIGNATURE_END 0x0605
#define SIGNATURE_DESCRIPTOR 0x0807
#define SIGNATURE_ZIP64_END 0x0606
#define SIGNATURE_ZIP64_LOCATOR 0x0706

// Whether a little-endian 32-bit value is the ZIP signature whose upper half
// is `kind`. Tested in two 16-bit halves, so that the program never holds
// the four local header signature bytes together (its own file must not
// contain them before the archive).
BOOL IsZipSignature(DWORD value, DWORD kind);
inline BOOL IsLocalHeaderSignature(DWORD value) { return IsZipSignature(value, SIGNATURE_LOCAL); }

inline WORD Read16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
// Always inlined: the compiler makes it one unaligned load, smaller than
// the call it would otherwise keep (it weighs the four byte loads).
inline __attribute__((always_inline)) DWORD Read32(const BYTE *p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

// Moves ArchiveFile to `offset` from the file's start (unsigned: up to
// 4 GiB - 1); an OS error on failure.
HRESULT SeekArchive(DWORD offset);

// Reads exactly `count` bytes from the current position: an OS error when the
// read fails, SFX_E_BAD_DATA when the file ends first.
HRESULT ReadArchive(void *buffer, DWORD count);
// SeekArchive, then ReadArchive.
HRESULT ReadArchiveAt(DWORD offset, void *buffer, DWORD count);

// The length of ArchiveFile in bytes; an OS error on failure, SFX_E_BAD_DATA
// for a file of 4 GiB - 1 bytes or more.
HRESULT ArchiveFileSize(DWORD *size);

// Scans ArchiveFile from its start, in 512-byte blocks, for the first local
// header signature; `offset` receives the header's offset. SFX_E_BAD_DATA
// when none begins within ARCHIVE_SCAN_LIMIT bytes or the file ends first.
HRESULT FindArchiveStart(DWORD *offset);

// Reads the local header at `offset` and its name (n bytes, terminated, into
// a buffer of ENTRY_NAME_BYTES) with one seek and one read; ArchiveFile is
// left somewhere behind the name. Sizes written as 0xFFFFFFFF are taken from
// the ZIP64 extra field within the first LOCAL_EXTRA_READ bytes of the extra
// field.
// ARCHIVE_END when the 4 bytes there are not the signature: the walk ends.
// SFX_E_BAD_DATA when the file ends before the signature, header or name, or
// the name has ENTRY_NAME_BYTES bytes or more, or a ZIP64 size is missing or
// out of range; an OS error when a seek or read fails.
HRESULT ReadLocalHeader(DWORD offset, LocalHeader *header, char *name);

// The checks an entry must pass before anything is written for the archive:
// not encrypted, a name text (EntryText, from the raw `name` and the extra
// field, which it reads) that is safe (IsSafeEntryName), and data that ends
// beyond this header and below ARCHIVE_OFFSET_LIMIT; SFX_E_BAD_DATA
// otherwise. A path behind a folder of `folderLength` UTF-16 units that does
// not fit the long form (PATH_LIMIT - LONG_FORM_ROOM) gives
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE): the folder is too long for
// the entry, the archive is not at fault. `text` (ENTRY_TEXT_BYTES) receives
// the name to write, UTF-8 with "/" as in the archive; empty when the entry
// is refused before it was read. `next` receives where the entry's data ends
// (the next header, or for an entry with a data descriptor the descriptor)
// whenever this header says so soundly (nothing past ARCHIVE_OFFSET_LIMIT),
// also for an entry refused for another reason, so that the pre-scan can
// step over it; 0 otherwise. For an entry with a data descriptor `header`
// must hold the directory's values (the local ones may be zeros).
HRESULT CheckEntry(DWORD offset, const LocalHeader *header, const char *name, DWORD folderLength, DWORD *next,
                   char *text);

// Checks the data descriptor at `offset` (behind a streamed entry's data)
// against `header`'s CRC-32 and sizes: with or without its signature, with
// 32- or 64-bit sizes (64-bit tried first: a 32-bit descriptor that also
// reads as a 64-bit one would be followed by zeros, never by a header).
// `length` receives its size in bytes. SFX_E_BAD_DATA when it holds other
// values or the file ends inside it; an OS error when a read fails.
HRESULT CheckDescriptor(DWORD offset, const LocalHeader *header, DWORD *length);

}  // namespace sfx
