// The archive's own listing (its end record and central directory) and the
// pre-scan that holds the local headers to it. Every ZIP tool lists what the
// central directory says; the walk writes what the local headers say. The
// pre-scan makes the two the same thing before anything is written: the
// local headers must match the directory's records one for one, or the
// archive is refused. GUI-free: the stub's walk and sfxpack's `list` and
// `verify` call the same code.
#pragma once

#include "archive/archive_file.h"
#include "archive/entry_name.h"

namespace sfx {

#define END_RECORD_SIZE 22u
// The end record and the longest archive comment behind it: the end record
// is searched for in the last 65,557 bytes before the end of the archive.
#define END_SEARCH_SPAN (END_RECORD_SIZE + 0xFFFFu)
#define CENTRAL_RECORD_SIZE 46u
// The ZIP64 end record (with no extensible data) and its locator, which lie
// in this order right before the end record of an archive that has them.
#define ZIP64_END_SIZE 56u
#define ZIP64_LOCATOR_SIZE 20u
// ScanArchive's `archiveStart` that asks it to find the archive from its end.
#define ARCHIVE_FROM_END 0xFFFFFFFFu

// What the pre-scan finds that keeps the archive from being extracted (each
// finding's problem; ArchiveScan::problem is the first). The walk refuses
// the archive for any of them with SFX_E_BAD_DATA (a path too long for the
// folder: HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)).
enum ScanProblem {
  SCAN_AGREES = 0,         // local headers and directory agree; the archive may be extracted
  SCAN_END_RECORD,         // no usable end record: none within its search span, one inside
                           // a certificate table, several disks, ZIP64 counts without a sound
                           // ZIP64 end record and locator right before it, or a directory
                           // that does not end right before them, from either base
  SCAN_DIRECTORY_RECORD,   // a directory record without its signature, or records that do
                           // not fill the directory exactly
  SCAN_OFFSET,             // the directory puts the entry elsewhere than the local headers
  SCAN_MISSING_ENTRY,      // no local header where the directory lists the entry
  SCAN_LOCAL_HEADER,       // the local header or its name is cut short, or the name has
                           // ENTRY_NAME_BYTES bytes or more
  SCAN_HEADERS_DIFFER,     // the two headers differ in name bytes, method, CRC-32 or a
                           // size, or their names read otherwise (flag bit 11, a Unicode
                           // Path field); ScanDifference says which first
  SCAN_UNSAFE_ENTRY,       // CheckEntry refuses it: encrypted, unsafe name, a path too
                           // long, or a step past 4 GiB
  SCAN_UNLISTED_ENTRY,     // a local entry behind the last one the directory lists
  SCAN_GAP,                // the local entries do not end where the directory begins
  // What ScanDifference reports for SCAN_HEADERS_DIFFER:
  SCAN_METHOD,             // compression methods differ
  SCAN_CRC,                // CRC-32 values differ
  SCAN_COMPRESSED_SIZE,    // compressed sizes differ
  SCAN_UNCOMPRESSED_SIZE,  // uncompressed sizes differ
  SCAN_NAME,               // name bytes differ, or the names they give (EntryText)
  SCAN_DESCRIPTOR,         // a streamed entry's data descriptor is missing or holds other values
  SCAN_SAME_FILE,          // the entry names the same file on Windows as an earlier one
                           // (SameFileKey): two files, or a file and a folder
};

// What an entry's name (UTF-8, as EntryText gives it) makes of it on Windows:
// a 64-bit hash of its path with "." and empty components dropped, the
// trailing dots and spaces of each component dropped and every character in
// the system's upper case (LCMapStringW, LOCALE_INVARIANT), separators as
// one; bit 0 is set for a folder entry (a name that ends in a separator).
// Two names that Windows makes one file have the same key but for bit 0.
ULONGLONG SameFileKey(const char *name);

struct ScanListing;

// What ScanArchive learnt. `problem` is its verdict: the first finding's
// problem. The entry fields describe the entry the pre-scan was at when it
// ended (`index` is `entries` once it went through every record), both views
// as far as they were read; a caller that wants them for each finding gives
// a listing.
struct ArchiveScan {
  const ScanListing *listing;  // the caller's listing, or null
  DWORD archiveStart;    // first local header: named by the directory, or FindArchiveStart's
  DWORD archiveEnd;      // where the end record's search ends: the certificate table, or the file's end
  DWORD endRecord;       // offset of the end record in the file
  DWORD directoryStart;  // offset of the central directory in the file
  DWORD directoryEnd;    // where it ends: the end record, or the ZIP64 end record
  DWORD base;            // what the directory's offsets count from: 0 or archiveStart
  DWORD entries;         // entries listed by the end record
  DWORD total;           // sum of the uncompressed sizes, wrapping at 32 bits (on success)
  DWORD problem;         // the first finding's ScanProblem; SCAN_AGREES when none
  HRESULT verdict;       // the first finding's status; 0 when none
#ifndef _WIN32
  const char *cause;     // the first finding's cause (native builds: the stub carries no texts)
#endif
  DWORD index;           // the entry being checked (entries, once all were)
  DWORD localOffset;     // where its local header lies
  DWORD listedOffset;    // where the directory puts it, base added
  LocalHeader local;     // the entry's local header and name (a streamed entry's zeros
                         // replaced by the directory's values)
  char localName[ENTRY_NAME_BYTES];
  LocalHeader listed;    // the same fields from its directory record (flags, time, date too)
  char listedName[ENTRY_NAME_BYTES];
  // The names the entry is written under (EntryText, UTF-8): from the local
  // header once CheckEntry read it, and from the directory record; empty
  // when not read or refused.
  char localText[ENTRY_TEXT_BYTES];
  char listedText[ENTRY_TEXT_BYTES];
};

// One finding of the pre-scan.
struct ScanFinding {
  DWORD problem;       // a ScanProblem
  HRESULT status;      // SFX_E_BAD_DATA, or for a path too long below the folder
                       // HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
  const char *cause;   // what is wrong, in words; null in the stub, which carries no texts
  BOOL stops;          // the pre-scan cannot go on past it
};

// The listing a caller may keep of the pre-scan (sfxpack's `list` and
// `verify` do; the stub gives none and looks only at the verdict). Both are
// called in the order of the local headers, with `scan` holding the entry's
// index and both views of it as far as they were read:
//  - entry: a local entry passed its own checks (CheckEntry), whatever the
//    directory says of it;
//  - finding: a disagreement or refusal. An entry can have several findings
//    (say, another offset and other headers) and still pass its own checks;
//    a missing local header is listed with the record's view only; a local
//    entry behind the last listed one (SCAN_UNLISTED_ENTRY) with its own.
struct ScanListing {
  void *context;
  void (*entry)(void *context, const ArchiveScan *scan);
  void (*finding)(void *context, const ArchiveScan *scan, const ScanFinding *finding);
};

// The pre-scan. From the first local header at `archiveStart`, or with
// ARCHIVE_FROM_END from the one the directory names:
//  1. finds the end of the archive: the start of the certificate table when
//     the PE header's security directory names one that ends the file (a
//     package signed after packing), else the file's end;
//  2. finds the end record, searching backwards from the file's end; the
//     first one found must lie within END_SEARCH_SPAN bytes below the end of
//     the archive and describe one disk. A ZIP64 locator right before it
//     counts only with its ZIP64 end record (56 bytes, one disk) right
//     before the locator, where the locator says; the ZIP64 record's counts
//     then hold, and each of the end record's must be the same or its
//     0xFFFF... mark. The directory must end right before the ZIP64 record,
//     or without one right before the end record, so neither can lie in an
//     entry's data or a record's comment; its offset then gives `base`, what
//     every offset counts from: the file's start (sfxpack, zip -A) or the
//     archive's (a plain concatenation).
//     With ARCHIVE_FROM_END the first record's offset is the archive's
//     start when a local header begins there (an archive without entries
//     starts at its directory); otherwise FindArchiveStart's forward scan
//     gives it, and `base` must then be 0 or that start;
//  3. reads the directory's records in order beside the local headers: each
//     record must put its entry exactly where the local walk finds the next
//     header, with the same name bytes, method, CRC-32 and both sizes (extra
//     fields, flags and times may differ; ZIP64 fields resolved), and the
//     same name text (EntryText: flag bit 11 and a Unicode Path field of
//     either header count); a local header with a data descriptor (flag
//     bit 3) may hold zero for each of the values and then takes the
//     record's, and its descriptor must hold the same values
//     (CheckDescriptor); each entry must pass CheckEntry with a folder of
//     `folderLength` UTF-16 units;
//  4. requires that the records fill the directory exactly and that the
//     local entries end exactly where the directory begins;
//  5. refuses an entry whose name is the same file on Windows as an earlier
//     entry's (SameFileKey): "setup.cmd" and "SETUP.CMD.", a file and a
//     folder; a folder entry repeated is harmless. Keys are compared, not
//     names: two names of different files with one 64-bit key would be
//     refused as well, which no real package meets.
// It has one course for every caller: it goes on past each finding wherever
// it can (past an entry CheckEntry refuses when its header says soundly
// where the next one lies; past a listed entry whose local header is
// missing; through every local entry behind the last listed one) and stops
// only where it cannot know where to go on: a damaged end record or
// directory record, a local header cut short, a refused entry whose next
// header is unknown, bytes that hold no header, or a read that fails.
// Reads no entry data. Returns 0 with `scan->total` summed when nothing was
// found; otherwise the first finding's status, or the OS error of a read
// that failed before any finding (native builds leave the first finding's
// cause in BadDataCause). `listing` may be null.
HRESULT ScanArchive(DWORD archiveStart, DWORD folderLength, ArchiveScan *scan, const ScanListing *listing);

// Whether the `size` bytes that end where the archive ends (the start of a
// certificate table behind it, else the file's end) have the CRC-32 `crc`:
// 0, SFX_E_BAD_DATA when they do not (or there are fewer), or the OS error
// of a read. Reads them once, before anything is written.
HRESULT CheckArchiveBytes(DWORD crc, DWORD size);

// For SCAN_HEADERS_DIFFER: the first field in which `scan->local` and
// `scan->listed` differ (SCAN_METHOD, SCAN_CRC, SCAN_COMPRESSED_SIZE,
// SCAN_UNCOMPRESSED_SIZE, SCAN_NAME), or SCAN_AGREES.
DWORD ScanDifference(const ArchiveScan *scan);

// The walk's step, over an archive the pre-scan passed: reads the directory
// record at `*record` and the local header at `*local` into `scan` (record
// and local view, the local one with a streamed entry's values from the
// record), runs CheckEntry with a folder of `folderLength` UTF-16 units
// (the name to write into `scan->localText`) and checks a data descriptor;
// steps both offsets to the next entry. SFX_E_BAD_DATA when the two views
// no longer agree, names included (the file changed), or CheckEntry's or
// CheckDescriptor's status.
HRESULT ReadListedEntry(ArchiveScan *scan, DWORD *record, DWORD *local, DWORD folderLength);

}  // namespace sfx
