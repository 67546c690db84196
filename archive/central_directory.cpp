#include "archive/central_directory.h"

#include "archive/extra_field.h"
#include "base/memory.h"
#include "base/status.h"
#include "base/text.h"
#include "inflate/crc32.h"
#include "platform/pe_layout.h"

namespace sfx {

// Bytes read per step while the end record is searched for, backwards.
#define END_SEARCH_BLOCK 512u
// The directory is read in blocks of this many bytes, a seek and a read per
// block rather than per record (a record's fixed part, name and extra field
// must fit one).
#define DIRECTORY_BLOCK 16384u

static BYTE DirectoryBlock[DIRECTORY_BLOCK];
static DWORD BlockStart;   // the block's offset in the file
static DWORD BlockLength;  // bytes it holds; 0 before the first read of a scan

// Where the archive ends: the start of the certificate table when the PE
// header's security directory names one that ends the file (a package signed
// after packing carries it behind the archive), else the file's end. A file
// without a readable PE header simply ends at its end.
static DWORD ArchiveEnd(DWORD fileSize) {
  // The signature, the COFF file header, then the optional header, whose
  // magic says where the data directories begin (PE32 or PE32+), through the
  // certificate table's directory: at most 24 + 112 + 5 * 8 bytes.
  BYTE bytes[PE_OPTIONAL_HEADER_AT + PE32_PLUS_DIRECTORIES_AT + (PE_CERTIFICATE_DIRECTORY + 1) * PE_DIRECTORY_SIZE];
  if (ReadArchiveAt(PE_OFFSET_FIELD, bytes, sizeof(DWORD)) != 0) return fileSize;
  DWORD pe = Read32(bytes);
  if (ReadArchiveAt(pe, bytes, sizeof bytes) != 0 || Read32(bytes) != PE_SIGNATURE) return fileSize;
  const BYTE *directories = bytes + PE_OPTIONAL_HEADER_AT +
                            (Read16(bytes + PE_OPTIONAL_HEADER_AT) == PE32_PLUS_MAGIC ? PE32_PLUS_DIRECTORIES_AT
                                                                                       : PE32_DIRECTORIES_AT);
  if (Read32(directories - PE_DIRECTORY_COUNT_SIZE) <= PE_CERTIFICATE_DIRECTORY) return fileSize;
  // The certificate table, by file offset and size.
  DWORD table = Read32(directories + PE_CERTIFICATE_DIRECTORY * PE_DIRECTORY_SIZE);
  DWORD size = Read32(directories + PE_CERTIFICATE_DIRECTORY * PE_DIRECTORY_SIZE + PE_DIRECTORY_SIZE_FIELD);
  if (table <= pe || table > fileSize || size != fileSize - table || size == 0) return fileSize;
  return table;
}

// Finds the end record: the first one found searching backwards from the
// file's end. It must lie within END_SEARCH_SPAN bytes below the archive's
// end and wholly before it (not inside a certificate table), with its
// comment; it must describe one disk, and a directory that ends right before
// it or right before the ZIP64 end record and locator in front of it. Sets
// everything of `scan` up to `entries` but archiveStart.
static HRESULT FindEndRecord(ArchiveScan *scan, DWORD fileSize) {
  DWORD end = scan->archiveEnd;
  if (end < END_RECORD_SIZE) return SFX_BAD_DATA("no room for an end record");
  DWORD lowest = end > END_SEARCH_SPAN ? end - END_SEARCH_SPAN : 0;
  BYTE block[END_SEARCH_BLOCK + 3];
  // Candidates below `next` are still to be looked at; each needs 4 bytes.
  DWORD next = fileSize - 3;
  DWORD found = 0;
  BOOL seen = FALSE;
  while (!seen && next > lowest) {
    DWORD from = next - lowest > END_SEARCH_BLOCK ? next - END_SEARCH_BLOCK : lowest;
    HRESULT status = ReadArchiveAt(from, block, next - from + 3);
    if (status != 0) return status;
    for (DWORD at = next; at-- > from;) {
      if (IsZipSignature(Read32(block + (at - from)), SIGNATURE_END)) {
        found = at;
        seen = TRUE;
        break;
      }
    }
    next = from;
  }
  if (!seen || found + END_RECORD_SIZE > end) return SFX_BAD_DATA("no end record before the archive's end");
  // The ZIP64 end record and its locator in front of the end record, then
  // the end record itself.
  BYTE record[ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE + END_RECORD_SIZE];
  const BYTE *zip64 = record;
  const BYTE *locator = record + ZIP64_END_SIZE;
  BYTE *last = record + ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE;
  DWORD before = found < ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE ? found : ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE;
  HRESULT status = ReadArchiveAt(found - before, last - before, before + END_RECORD_SIZE);
  if (status != 0) return status;
  DWORD entries = Read16(last + 10);
  DWORD size = Read32(last + 12);
  DWORD offset = Read32(last + 16);
  // One disk, the same count on it as in all, and the comment inside the archive.
  if (Read32(last + 4) != 0 || Read16(last + 8) != entries || found + END_RECORD_SIZE + Read16(last + 20) > end)
    return SFX_BAD_DATA("an end record of several disks or a comment past the end");
  DWORD directoryEnd = found;
  if (before >= ZIP64_LOCATOR_SIZE && IsZipSignature(Read32(locator), SIGNATURE_ZIP64_LOCATOR)) {
    // Only the ZIP64 record right before its locator counts, on one disk,
    // with no extensible data and counts below 4 GiB; every reader then
    // finds the same one.
    directoryEnd = found - ZIP64_END_SIZE - ZIP64_LOCATOR_SIZE;
    if (before < ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE || !IsZipSignature(Read32(zip64), SIGNATURE_ZIP64_END) ||
        Read32(zip64 + 4) != ZIP64_END_SIZE - 12 || Read32(zip64 + 24) != Read32(zip64 + 32) ||
        Read32(locator + 16) != 1)
      return SFX_BAD_DATA("a ZIP64 locator without a sound ZIP64 end record right before it");
    // Zero: the record size's upper half, both disk numbers, the upper
    // halves of the counts, the directory's size and offset, and in the
    // locator the disk number and the record offset's upper half.
    static const BYTE zeros[] = {8, 16, 20, 28, 36, 44, 52, ZIP64_END_SIZE + 4, ZIP64_END_SIZE + 12};
    for (DWORD i = 0; i < sizeof zeros; i++) {
      if (Read32(zip64 + zeros[i]) != 0) return SFX_BAD_DATA("a ZIP64 end record of several disks or past 4 GiB");
    }
    // The end record's values are the ZIP64 record's, or marked as held there.
    DWORD zipEntries = Read32(zip64 + 32);
    DWORD zipSize = Read32(zip64 + 40);
    DWORD zipOffset = Read32(zip64 + 48);
    if ((entries != 0xFFFF && entries != zipEntries) || (size != 0xFFFFFFFFu && size != zipSize) ||
        (offset != 0xFFFFFFFFu && offset != zipOffset))
      return SFX_BAD_DATA("an end record that differs from its ZIP64 end record");
    entries = zipEntries;
    size = zipSize;
    offset = zipOffset;
  } else if (entries == 0xFFFF) {
    return SFX_BAD_DATA("ZIP64 counts without a ZIP64 end record");
  }
  // The directory ends right before the end records (so nothing lies
  // between them) and begins within the file.
  if (size > directoryEnd) return SFX_BAD_DATA("a central directory larger than the archive");
  DWORD start = directoryEnd - size;
  if (offset > start) return SFX_BAD_DATA("a central directory offset past the directory");
  DWORD base = start - offset;
  // The locator names the ZIP64 record from the same base.
  if (directoryEnd != found && Read32(locator + 8) != directoryEnd - base)
    return SFX_BAD_DATA("a ZIP64 locator that names another ZIP64 end record");
  scan->endRecord = found;
  scan->directoryStart = start;
  scan->directoryEnd = directoryEnd;
  scan->base = base;
  scan->entries = entries;
  return 0;
}

// `count` bytes of the directory at `offset` (which lie before the end
// record): from the block held when it holds them all, else from a new block
// read from `offset` up to the end record at most.
static HRESULT DirectoryBytes(const ArchiveScan *scan, DWORD offset, DWORD count, const BYTE **bytes) {
  if (offset < BlockStart || offset - BlockStart + count > BlockLength) {
    DWORD length = scan->directoryEnd - offset;
    if (length > DIRECTORY_BLOCK) length = DIRECTORY_BLOCK;
    BlockLength = 0;
    HRESULT status = ReadArchiveAt(offset, DirectoryBlock, length);
    if (status != 0) return status;
    BlockStart = offset;
    BlockLength = length;
  }
  *bytes = DirectoryBlock + (offset - BlockStart);
  return 0;
}

// Reads the directory record at `*offset` into `scan->listed`,
// `scan->listedName`, `scan->listedText` and `scan->listedOffset` (ZIP64
// values resolved), and steps `*offset` behind it. SFX_E_BAD_DATA when it
// lacks its signature, does not end before the directory's end, holds a name
// of ENTRY_NAME_BYTES bytes or more, a ZIP64 value that is missing or too
// large, or does not fit one directory block.
static HRESULT ReadDirectoryRecord(ArchiveScan *scan, DWORD *offset) {
  const BYTE *bytes;
  if (scan->directoryEnd - *offset < CENTRAL_RECORD_SIZE)
    return SFX_BAD_DATA("more entries listed than directory records");
  HRESULT status = DirectoryBytes(scan, *offset, CENTRAL_RECORD_SIZE, &bytes);
  if (status != 0) return status;
  if (!IsZipSignature(Read32(bytes), SIGNATURE_CENTRAL)) return SFX_BAD_DATA("a directory record without its signature");
  LocalHeader *listed = &scan->listed;
  HeaderFields(listed, bytes + 8);
  DWORD length = CENTRAL_RECORD_SIZE + listed->nameLength + listed->extraLength + Read16(bytes + 32);
  // Within the directory: no record reaches into the end records.
  if (listed->nameLength >= ENTRY_NAME_BYTES || length > scan->directoryEnd - *offset)
    return SFX_BAD_DATA("a directory record too long for a path or for the directory");
  DWORD localOffset = Read32(bytes + 42);
  // The record with its name and extra field (the block may end inside
  // them). Other tools read a Unicode Path field here: one too long to be
  // looked at is refused.
  DWORD named = CENTRAL_RECORD_SIZE + listed->nameLength;
  if (named + listed->extraLength > DIRECTORY_BLOCK) return SFX_BAD_DATA("a directory record's extra field too long");
  status = DirectoryBytes(scan, *offset, named + listed->extraLength, &bytes);
  if (status != 0) return status;
  for (DWORD i = 0; i < listed->nameLength; i++) scan->listedName[i] = (char)bytes[CENTRAL_RECORD_SIZE + i];
  scan->listedName[listed->nameLength] = 0;
  DWORD *values[] = {&listed->uncompressedSize, &listed->compressedSize, &localOffset};
  status = ReadZip64Values(bytes + named, listed->extraLength, values, 3, &listed->uncompressedHigh);
  if (status != 0) return status;
  scan->listedOffset = localOffset + scan->base;
  // A name that reads as nothing differs from every local one.
  EntryText(listed->flags, scan->listedName, listed->nameLength, bytes + named, listed->extraLength,
            scan->listedText);
  *offset += length;
  return 0;
}

// Whether the local header's name text and the directory's are the same,
// byte for byte. Not lstrcmpA: that compares by the user's locale, which may
// count texts that differ as equal (characters without a weight in its sort),
// and then the walk would write a name no other tool lists.
OUT_OF_LINE static BOOL SameNameText(const ArchiveScan *scan) {
  const char *a = scan->localText, *b = scan->listedText;
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// A streamed entry's local header may hold zeros for its CRC-32 and sizes:
// those are taken from the directory record (any other value must match it).
static void TakeListedValues(ArchiveScan *scan) {
  LocalHeader *local = &scan->local;
  const LocalHeader *listed = &scan->listed;
  if (!(local->flags & ENTRY_FLAG_DATA_DESCRIPTOR)) return;
  if (local->crc == 0) local->crc = listed->crc;
  if (local->compressedSize == 0) local->compressedSize = listed->compressedSize;
  if (local->uncompressedSize == 0 && local->uncompressedHigh == 0) {
    local->uncompressedSize = listed->uncompressedSize;
    local->uncompressedHigh = listed->uncompressedHigh;
  }
}

// Whether both views of the entry give the same method, CRC-32, sizes and
// name bytes (ScanDifference names the first field that differs).
static BOOL SameEntry(const ArchiveScan *scan) {
  if (scan->local.method != scan->listed.method) return FALSE;
  // The CRC-32, both sizes and the name's length lie together in both.
  const BYTE *local = (const BYTE *)&scan->local.crc;
  const BYTE *listed = (const BYTE *)&scan->listed.crc;
  for (DWORD i = 0; i < 14; i++) {
    if (local[i] != listed[i]) return FALSE;
  }
  if (scan->local.uncompressedHigh != scan->listed.uncompressedHigh) return FALSE;
  for (DWORD i = 0; i < scan->local.nameLength; i++) {
    if (scan->localName[i] != scan->listedName[i]) return FALSE;
  }
  return TRUE;
}

// A finding of the pre-scan: the first one is the verdict (scan->problem,
// and what ScanArchive returns); a listing, when given, gets every one.
// `status` is what the finding alone makes of the archive.
static void Note(ArchiveScan *scan, DWORD problem, HRESULT status, BOOL stops) {
#ifdef _WIN32
  const char *cause = nullptr;
#else
  const char *cause = status == SFX_E_BAD_DATA ? BadDataCause : "a path too long below the folder";
#endif
  if (scan->verdict == 0) {
    scan->verdict = status;
    scan->problem = problem;
#ifndef _WIN32
    scan->cause = cause;
#endif
  }
  if (scan->listing) {
    ScanFinding finding = {problem, status, cause, stops};
    scan->listing->finding(scan->listing->context, scan, &finding);
  }
}

// The first finding's status, which ScanArchive returns (natively with its
// cause in BadDataCause again: later findings set it too).
static HRESULT Verdict(const ArchiveScan *scan) {
#ifndef _WIN32
  if (scan->verdict == SFX_E_BAD_DATA) BadDataCause = scan->cause;
#endif
  return scan->verdict;
}

// CheckEntry on the local entry at `*local`, noted when it refuses the
// entry, and a data descriptor checked; `*local` moves to the next header,
// or to 0 when the header or descriptor does not say soundly where that
// lies (the pre-scan then stops). Whether it passed.
static BOOL CheckLocalEntry(ArchiveScan *scan, DWORD folderLength, DWORD *local) {
  HRESULT status = CheckEntry(*local, &scan->local, scan->localName, folderLength, local, scan->localText);
  if (status != 0) Note(scan, SCAN_UNSAFE_ENTRY, status, *local == 0);
  if (*local != 0 && (scan->local.flags & ENTRY_FLAG_DATA_DESCRIPTOR)) {
    DWORD length;
    HRESULT found = CheckDescriptor(*local, &scan->local, &length);
    if (found != 0) {
      Note(scan, SCAN_DESCRIPTOR, found, TRUE);
      *local = 0;
      return FALSE;
    }
    *local += length;
  }
  return status == 0;
}

ULONGLONG SameFileKey(const char *name) {
  static WCHAR wide[ENTRY_TEXT_BYTES];
  static WCHAR upper[ENTRY_TEXT_BYTES];
  int length = WideFromUtf8(name, wide, ENTRY_TEXT_BYTES);
  if (length < 0) length = 0;
  // The system's own upper case: Windows compares names through it.
  if (length && LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide, length, upper, length) != length) {
    for (int i = 0; i < length; i++) upper[i] = wide[i];
  }
  // FNV-1a over the components as Windows reads them, each behind one
  // separator.
  ULONGLONG hash = 0xCBF29CE484222325ull;
  BOOL folder = FALSE;
  for (int at = 0; at < length;) {
    int end = at;
    while (end < length && upper[end] != '/' && upper[end] != '\\') end++;
    folder = end < length;
    int kept = end;
    while (kept > at && (upper[kept - 1] == '.' || upper[kept - 1] == ' ')) kept--;
    // "." and empty components resolve in place; the name check refuses
    // every other component that would end up empty.
    if (kept > at) {
      hash = (hash ^ '\\') * 0x100000001B3ull;
      for (int i = at; i < kept; i++) hash = (hash ^ upper[i]) * 0x100000001B3ull;
    }
    at = end + 1;
  }
  return (hash & ~1ull) | (folder ? 1 : 0);
}

// The keys of the entries seen so far: an open-addressed table, 0 is free.
static ULONGLONG *Keys;
static DWORD KeyMask;

// Whether `key` names the same file as a key in the table (two folders do
// not count); adds it otherwise. A table that could not be had checks nothing.
OUT_OF_LINE static BOOL SeenBefore(ULONGLONG key) {
  if (!Keys) return FALSE;
  if (key == 0) key = 2;  // 0 marks a free slot
  for (DWORD slot = (DWORD)(key >> 32) & KeyMask;; slot = (slot + 1) & KeyMask) {
    ULONGLONG held = Keys[slot];
    if (held == 0) {
      Keys[slot] = key;
      return FALSE;
    }
    if ((held | 1) == (key | 1)) return !(held & key & 1);
  }
}

// A table with room for every record the directory can hold, at most half
// full.
static void PrepareKeys(const ArchiveScan *scan) {
  DWORD records = (scan->directoryEnd - scan->directoryStart) / CENTRAL_RECORD_SIZE;
  if (scan->entries < records) records = scan->entries;
  DWORD room = 16;
  while (room < 2 * records + 2) room *= 2;
  Keys = static_cast<ULONGLONG *>(MemAlloc(room * sizeof(ULONGLONG)));
  if (!Keys) return;
  for (DWORD i = 0; i < room; i++) Keys[i] = 0;
  KeyMask = room - 1;
}

OUT_OF_LINE static HRESULT ScanEntries(DWORD archiveStart, DWORD folderLength, ArchiveScan *scan,
                                       const ScanListing *listing) {
  BYTE *bytes = (BYTE *)scan;
  for (DWORD i = 0; i < sizeof *scan; i++) bytes[i] = 0;
  scan->listing = listing;
  BlockLength = 0;  // a block of another file, or of this one before it changed
  DWORD fileSize;
  HRESULT status = ArchiveFileSize(&fileSize);
  if (status == 0) {
    scan->archiveEnd = ArchiveEnd(fileSize);
    status = FindEndRecord(scan, fileSize);
  }
  // Whether the start came from the directory: any base is then the same
  // for every record. A start found otherwise must be the base, or the base
  // the file's start.
  BOOL named = FALSE;
  if (status == 0 && archiveStart == ARCHIVE_FROM_END) {
    // The first record names the archive's start; the program before it may
    // be any size and hold any bytes.
    archiveStart = scan->directoryStart;
    DWORD record = archiveStart;
    BYTE signature[4];
    named = scan->entries == 0 ||
            (ReadDirectoryRecord(scan, &record) == 0 && (archiveStart = scan->listedOffset) <= scan->directoryStart &&
             ReadArchiveAt(archiveStart, signature, 4) == 0 && IsLocalHeaderSignature(Read32(signature)));
    if (!named) status = FindArchiveStart(&archiveStart);
  }
  if (status == 0 && !named && scan->base != 0 && scan->base != archiveStart)
    status = SFX_BAD_DATA("a central directory offset from neither the file's nor the archive's start");
  scan->archiveStart = archiveStart;
  if (status == 0) {
    PrepareKeys(scan);
    if (!Keys) status = E_OUTOFMEMORY;
  }
  DWORD stop = SCAN_END_RECORD;  // what a failed read stops the pre-scan at
  DWORD local = archiveStart;
  DWORD record = scan->directoryStart;
  for (; status == 0 && scan->index < scan->entries; scan->index++) {
    scan->localOffset = local;
    stop = SCAN_DIRECTORY_RECORD;
    status = ReadDirectoryRecord(scan, &record);
    if (status != 0) break;
    if (scan->listedOffset != local)
      Note(scan, SCAN_OFFSET, SFX_BAD_DATA("the directory lists an entry elsewhere than the local headers"),
           FALSE);
    stop = SCAN_LOCAL_HEADER;
    scan->localText[0] = 0;  // until CheckEntry reads it
    status = ReadLocalHeader(local, &scan->local, scan->localName);
    if (status == ARCHIVE_END) {
      // The next record is held to the same local header.
      Note(scan, SCAN_MISSING_ENTRY, SFX_BAD_DATA("no local header where the directory lists an entry"),
           FALSE);
      status = 0;
      continue;
    }
    if (status != 0) break;
    TakeListedValues(scan);
    BOOL same = SameEntry(scan);
    if (!same)
      Note(scan, SCAN_HEADERS_DIFFER, SFX_BAD_DATA("a local header differs from its directory record"),
           FALSE);
    if (!CheckLocalEntry(scan, folderLength, &local)) {
      if (local == 0) return Verdict(scan);
      continue;
    }
    // Other tools list the directory's name: the walk must write that one.
    if (same && !SameNameText(scan))
      Note(scan, SCAN_HEADERS_DIFFER, SFX_BAD_DATA("the directory's name reads otherwise than the local header's"),
           FALSE);
    if (SeenBefore(SameFileKey(scan->localText)))
      Note(scan, SCAN_SAME_FILE, SFX_BAD_DATA("an entry that is the same file on Windows as an earlier one"),
           FALSE);
    // It passed its own checks, whatever the directory says of it.
    scan->total += scan->local.uncompressedSize;
    if (listing) listing->entry(listing->context, scan);
  }
  if (status == 0) {
    if (record != scan->directoryEnd)
      Note(scan, SCAN_DIRECTORY_RECORD, SFX_BAD_DATA("the directory records do not fill the directory"),
           FALSE);
    stop = SCAN_UNLISTED_ENTRY;
    while (local != scan->directoryStart) {
      // Something lies between the last listed entry and the directory:
      // every local entry there is noted and stepped over as the walk would
      // step, up to bytes that hold no local header.
      scan->localOffset = local;
      scan->localText[0] = 0;
      status = ReadLocalHeader(local, &scan->local, scan->localName);
      if (status == ARCHIVE_END) {
        Note(scan, SCAN_GAP, SFX_BAD_DATA("the local entries do not end where the directory begins"), TRUE);
        return Verdict(scan);
      }
      if (status != 0) break;
      Note(scan, SCAN_UNLISTED_ENTRY, SFX_BAD_DATA("a local entry the directory does not list"), FALSE);
      if (!CheckLocalEntry(scan, folderLength, &local) && local == 0) return Verdict(scan);
    }
  }
  if (status == SFX_E_BAD_DATA) Note(scan, stop, status, TRUE);
  // The first failure wins: a finding, or a read that failed before any.
  return scan->verdict != 0 ? Verdict(scan) : status;
}

HRESULT ScanArchive(DWORD archiveStart, DWORD folderLength, ArchiveScan *scan, const ScanListing *listing) {
  HRESULT status = ScanEntries(archiveStart, folderLength, scan, listing);
  MemFree(Keys);
  Keys = nullptr;
  return status;
}

HRESULT CheckArchiveBytes(DWORD crc, DWORD size) {
  DWORD fileSize;
  HRESULT status = ArchiveFileSize(&fileSize);
  if (status != 0) return status;
  DWORD end = ArchiveEnd(fileSize);
  if (size > end) return SFX_BAD_DATA("an archive shorter than its recorded size");
  // A signing tool pads the file to 8 bytes before its certificate table:
  // in a signed file the archive may end up to 7 bytes before the table. It starts with a
  // local header (or, empty, with its end record) `size` bytes earlier, a
  // signature that no shift of itself matches.
  for (DWORD padding = 0; end != fileSize && padding < 8 && end - padding >= size; padding++) {
    BYTE head[4];
    if (ReadArchiveAt(end - padding - size, head, sizeof head) != 0) break;
    if (IsLocalHeaderSignature(Read32(head)) || IsZipSignature(Read32(head), SIGNATURE_END)) {
      end -= padding;
      break;
    }
  }
  // Read through the directory's block, which the next pre-scan reads anew.
  BlockLength = 0;
  DWORD found = 0xFFFFFFFF;
  for (DWORD at = end - size; at < end;) {
    DWORD count = end - at < DIRECTORY_BLOCK ? end - at : DIRECTORY_BLOCK;
    status = ReadArchiveAt(at, DirectoryBlock, count);
    if (status != 0) return status;
    found = UpdateCrc(found, DirectoryBlock, (WORD)count);
    at += count;
  }
  return ~found == crc ? 0 : SFX_BAD_DATA("the archive's bytes differ from the CRC-32 recorded when it was packed");
}

DWORD ScanDifference(const ArchiveScan *scan) {
  const LocalHeader *local = &scan->local;
  const LocalHeader *listed = &scan->listed;
  if (local->method != listed->method) return SCAN_METHOD;
  if (local->crc != listed->crc) return SCAN_CRC;
  if (local->compressedSize != listed->compressedSize) return SCAN_COMPRESSED_SIZE;
  if (local->uncompressedSize != listed->uncompressedSize || local->uncompressedHigh != listed->uncompressedHigh)
    return SCAN_UNCOMPRESSED_SIZE;
  if (local->nameLength != listed->nameLength) return SCAN_NAME;
  for (DWORD i = 0; i < local->nameLength; i++) {
    if (scan->localName[i] != scan->listedName[i]) return SCAN_NAME;
  }
  if (!SameNameText(scan)) return SCAN_NAME;
  return SCAN_AGREES;
}

HRESULT ReadListedEntry(ArchiveScan *scan, DWORD *record, DWORD *local, DWORD folderLength) {
  scan->localOffset = *local;
  HRESULT status = ReadDirectoryRecord(scan, record);
  if (status != 0) return status;
  status = ReadLocalHeader(*local, &scan->local, scan->localName);
  if (status == ARCHIVE_END) return SFX_BAD_DATA("the archive changed after the pre-scan");
  if (status != 0) return status;
  TakeListedValues(scan);
  if (scan->listedOffset != *local || !SameEntry(scan)) return SFX_BAD_DATA("the archive changed after the pre-scan");
  status = CheckEntry(*local, &scan->local, scan->localName, folderLength, local, scan->localText);
  if (status == 0 && !SameNameText(scan))
    status = SFX_BAD_DATA("the archive changed after the pre-scan");
  if (status != 0 || !(scan->local.flags & ENTRY_FLAG_DATA_DESCRIPTOR)) return status;
  DWORD length;
  status = CheckDescriptor(*local, &scan->local, &length);
  *local += length;
  return status;
}

}  // namespace sfx
