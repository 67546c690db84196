#include "archive/central_directory.h"

#include "base/status.h"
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
static DWORD ArchiveEnd(DWORD archiveStart, DWORD fileSize) {
  // The signature, the COFF file header, then the optional header, whose
  // magic says where the data directories begin (PE32 or PE32+), through the
  // certificate table's directory: at most 24 + 112 + 5 * 8 bytes.
  BYTE bytes[PE_OPTIONAL_HEADER_AT + PE32_PLUS_DIRECTORIES_AT + (PE_CERTIFICATE_DIRECTORY + 1) * PE_DIRECTORY_SIZE];
  if (ReadArchiveAt(PE_OFFSET_FIELD, bytes, sizeof(DWORD)) != 0) return fileSize;
  DWORD pe = Read32(bytes);
  if (pe > archiveStart || ReadArchiveAt(pe, bytes, sizeof bytes) != 0 || Read32(bytes) != PE_SIGNATURE) return fileSize;
  const BYTE *directories = bytes + PE_OPTIONAL_HEADER_AT +
                            (Read16(bytes + PE_OPTIONAL_HEADER_AT) == PE32_PLUS_MAGIC ? PE32_PLUS_DIRECTORIES_AT
                                                                                       : PE32_DIRECTORIES_AT);
  if (Read32(directories - PE_DIRECTORY_COUNT_SIZE) <= PE_CERTIFICATE_DIRECTORY) return fileSize;
  // The certificate table, by file offset and size.
  DWORD table = Read32(directories + PE_CERTIFICATE_DIRECTORY * PE_DIRECTORY_SIZE);
  DWORD size = Read32(directories + PE_CERTIFICATE_DIRECTORY * PE_DIRECTORY_SIZE + PE_DIRECTORY_SIZE_FIELD);
  if (table < archiveStart || table > fileSize || size != fileSize - table || size == 0) return fileSize;
  return table;
}

// Finds the end record: the first one found searching backwards from the
// file's end. It must lie within END_SEARCH_SPAN bytes below the archive's
// end and wholly before it (not inside a certificate table), with its
// comment; and it must describe one disk, no ZIP64 counts, and a directory
// that ends right before it and whose offset counts from the file's start or
// the archive's.
static HRESULT FindEndRecord(ArchiveScan *scan, DWORD fileSize) {
  DWORD end = scan->archiveEnd;
  if (end - scan->archiveStart < END_RECORD_SIZE) return SFX_BAD_DATA("no room for an end record");
  DWORD lowest = end - scan->archiveStart > END_SEARCH_SPAN ? end - END_SEARCH_SPAN : scan->archiveStart;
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
  BYTE record[END_RECORD_SIZE];
  HRESULT status = ReadArchiveAt(found, record, END_RECORD_SIZE);
  if (status != 0) return status;
  DWORD entries = Read16(record + 10);
  DWORD size = Read32(record + 12);
  DWORD offset = Read32(record + 16);
  // One disk, the same count on it as in all, and the comment inside the archive.
  if (Read32(record + 4) != 0 || Read16(record + 8) != entries || entries == 0xFFFF ||
      found + END_RECORD_SIZE + Read16(record + 20) > end)
    return SFX_BAD_DATA("an end record of several disks, ZIP64 or a comment past the end");
  // The directory ends right before the end record (so nothing, such as a
  // ZIP64 record, lies between them) and begins within the archive.
  if (size > found - scan->archiveStart) return SFX_BAD_DATA("a central directory larger than the archive");
  DWORD start = found - size;
  DWORD base = start - offset;
  if (offset > start || (base != 0 && base != scan->archiveStart))
    return SFX_BAD_DATA("a central directory offset from neither the file's nor the archive's start");
  scan->endRecord = found;
  scan->directoryStart = start;
  scan->base = base;
  scan->entries = entries;
  return 0;
}

// `count` bytes of the directory at `offset` (which lie before the end
// record): from the block held when it holds them all, else from a new block
// read from `offset` up to the end record at most.
static HRESULT DirectoryBytes(const ArchiveScan *scan, DWORD offset, DWORD count, const BYTE **bytes) {
  if (offset < BlockStart || offset - BlockStart + count > BlockLength) {
    DWORD length = scan->endRecord - offset;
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
// `scan->listedName` and `scan->listedOffset`, and steps `*offset` behind it.
// SFX_E_BAD_DATA when it lacks its signature, does not end before the end
// record, or holds a name of ENTRY_NAME_BYTES bytes or more.
static HRESULT ReadDirectoryRecord(ArchiveScan *scan, DWORD *offset) {
  const BYTE *bytes;
  if (scan->endRecord - *offset < CENTRAL_RECORD_SIZE) return SFX_BAD_DATA("more entries listed than directory records");
  HRESULT status = DirectoryBytes(scan, *offset, CENTRAL_RECORD_SIZE, &bytes);
  if (status != 0) return status;
  if (!IsZipSignature(Read32(bytes), SIGNATURE_CENTRAL)) return SFX_BAD_DATA("a directory record without its signature");
  LocalHeader *listed = &scan->listed;
  HeaderFields(listed, bytes + 8);
  DWORD length = CENTRAL_RECORD_SIZE + listed->nameLength + listed->extraLength + Read16(bytes + 32);
  // Within the directory: no record reaches into the end record.
  if (listed->nameLength >= ENTRY_NAME_BYTES || length > scan->endRecord - *offset)
    return SFX_BAD_DATA("a directory record too long for a path or for the directory");
  scan->listedOffset = Read32(bytes + 42) + scan->base;
  // The record with its name and extra field (the block may end inside
  // them). Other tools read a Unicode Path field here: one too long to be
  // looked at is refused.
  DWORD named = CENTRAL_RECORD_SIZE + listed->nameLength;
  if (named + listed->extraLength > DIRECTORY_BLOCK) return SFX_BAD_DATA("a directory record's extra field too long");
  status = DirectoryBytes(scan, *offset, named + listed->extraLength, &bytes);
  if (status != 0) return status;
  for (DWORD i = 0; i < listed->nameLength; i++) scan->listedName[i] = (char)bytes[CENTRAL_RECORD_SIZE + i];
  scan->listedName[listed->nameLength] = 0;
  // A name that reads as nothing differs from every local one.
  EntryText(listed->flags, scan->listedName, listed->nameLength, bytes + named, listed->extraLength,
            scan->listedText);
  *offset += length;
  return 0;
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
// entry; `*local` moves to the next header, or to 0 when the header does not
// say soundly where that lies (the pre-scan then stops). Whether it passed.
static BOOL CheckLocalEntry(ArchiveScan *scan, DWORD folderLength, DWORD *local) {
  HRESULT status = CheckEntry(*local, &scan->local, scan->localName, folderLength, local, scan->localText);
  if (status != 0) Note(scan, SCAN_UNSAFE_ENTRY, status, *local == 0);
  return status == 0;
}

OUT_OF_LINE HRESULT ScanArchive(DWORD archiveStart, DWORD folderLength, ArchiveScan *scan,
                                const ScanListing *listing) {
  BYTE *bytes = (BYTE *)scan;
  for (DWORD i = 0; i < sizeof *scan; i++) bytes[i] = 0;
  scan->archiveStart = archiveStart;
  scan->listing = listing;
  BlockLength = 0;  // a block of another file, or of this one before it changed
  DWORD fileSize;
  HRESULT status = ArchiveFileSize(&fileSize);
  if (status == 0) {
    scan->archiveEnd = ArchiveEnd(archiveStart, fileSize);
    status = FindEndRecord(scan, fileSize);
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
    BOOL same = SameEntry(scan);
    if (!same)
      Note(scan, SCAN_HEADERS_DIFFER, SFX_BAD_DATA("a local header differs from its directory record"),
           FALSE);
    if (!CheckLocalEntry(scan, folderLength, &local)) {
      if (local == 0) return Verdict(scan);
      continue;
    }
    // Other tools list the directory's name: the walk must write that one.
    if (same && lstrcmpA(scan->localText, scan->listedText) != 0)
      Note(scan, SCAN_HEADERS_DIFFER, SFX_BAD_DATA("the directory's name reads otherwise than the local header's"),
           FALSE);
    // It passed its own checks, whatever the directory says of it.
    scan->total += scan->local.uncompressedSize;
    if (listing) listing->entry(listing->context, scan);
  }
  if (status == 0) {
    if (record != scan->endRecord)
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

DWORD ScanDifference(const ArchiveScan *scan) {
  const LocalHeader *local = &scan->local;
  const LocalHeader *listed = &scan->listed;
  if (local->method != listed->method) return SCAN_METHOD;
  if (local->crc != listed->crc) return SCAN_CRC;
  if (local->compressedSize != listed->compressedSize) return SCAN_COMPRESSED_SIZE;
  if (local->uncompressedSize != listed->uncompressedSize) return SCAN_UNCOMPRESSED_SIZE;
  if (local->nameLength != listed->nameLength) return SCAN_NAME;
  for (DWORD i = 0; i < local->nameLength; i++) {
    if (scan->localName[i] != scan->listedName[i]) return SCAN_NAME;
  }
  if (lstrcmpA(scan->localText, scan->listedText) != 0) return SCAN_NAME;
  return SCAN_AGREES;
}

}  // namespace sfx
