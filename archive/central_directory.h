// The archive's own listing (its end record and central directory) and the
// pre-scan that holds the local headers to it. Every ZIP tool lists what the
// central directory says; the walk writes what the local headers say. The
// pre-scan makes the two the same thing before anything is written: the
// local headers must match the directory's records one for one, or the
// archive is refused. GUI-free: the stub's walk and sfxpack's `list` and
// `verify` call the same code.
#pragma once

#include "archive/archive_file.h"

namespace sfx {

#define END_RECORD_SIZE 22u
// The end record and the longest archive comment behind it: the end record
// is searched for in the last 65,557 bytes before the end of the archive.
#define END_SEARCH_SPAN (END_RECORD_SIZE + 0xFFFFu)
#define CENTRAL_RECORD_SIZE 46u

// What the pre-scan found first that keeps the archive from being extracted
// (ArchiveScan::problem). The walk reports every one as SFX_E_BAD_DATA.
enum ScanProblem {
  SCAN_AGREES = 0,         // local headers and directory agree; the archive may be extracted
  SCAN_END_RECORD,         // no usable end record: none within its search span, one inside
                           // a certificate table, several disks or ZIP64, or a directory that
                           // does not end right before it, from either base
  SCAN_DIRECTORY_RECORD,   // a directory record without its signature, or records that do
                           // not fill the directory exactly
  SCAN_OFFSET,             // the directory puts the entry elsewhere than the local headers
  SCAN_MISSING_ENTRY,      // no local header where the directory lists the entry
  SCAN_LOCAL_HEADER,       // the local header or its name is cut short, or the name has
                           // MAX_PATH bytes or more
  SCAN_HEADERS_DIFFER,     // the two headers differ in name bytes, method, CRC-32 or a
                           // size; ScanDifference says which first
  SCAN_UNSAFE_ENTRY,       // CheckEntry refuses it: encrypted, data descriptor, unsafe name,
                           // a path too long, or a step past 2 GiB
  SCAN_UNLISTED_ENTRY,     // a local entry behind the last one the directory lists
  SCAN_GAP,                // the local entries do not end where the directory begins
  // What ScanDifference reports for SCAN_HEADERS_DIFFER:
  SCAN_METHOD,             // compression methods differ
  SCAN_CRC,                // CRC-32 values differ
  SCAN_COMPRESSED_SIZE,    // compressed sizes differ
  SCAN_UNCOMPRESSED_SIZE,  // uncompressed sizes differ
  SCAN_NAME,               // name bytes differ
};

// What ScanArchive learnt. On failure, `index` names the entry at which it
// stopped and both views of that entry are kept, as far as they were read.
struct ArchiveScan {
  DWORD archiveStart;    // first local header (FindArchiveStart)
  DWORD archiveEnd;      // where the end record's search ends: the certificate table, or the file's end
  DWORD endRecord;       // offset of the end record in the file
  DWORD directoryStart;  // offset of the central directory in the file
  DWORD base;            // what the directory's offsets count from: 0 or archiveStart
  DWORD entries;         // entries listed by the end record
  DWORD total;           // sum of the uncompressed sizes, wrapping at 32 bits (on success)
  DWORD problem;         // a ScanProblem
  DWORD index;           // the entry being checked (entries, once all agreed)
  DWORD localOffset;     // where its local header lies
  DWORD listedOffset;    // where the directory puts it, base added
  LocalHeader local;     // the entry's local header and name
  char localName[MAX_PATH];
  LocalHeader listed;    // the same fields from its directory record (flags, time, date too)
  char listedName[MAX_PATH];
};

// Called for each entry once it has passed every check, with `scan` holding
// its index and both views of it.
typedef void (*ScanVisitor)(void *context, const ArchiveScan *scan);

// Native builds only (sfxpack list): when ScanReport is set, the pre-scan
// calls it at each disagreement between the local headers and the directory
// (SCAN_OFFSET, SCAN_HEADERS_DIFFER, SCAN_MISSING_ENTRY, SCAN_DIRECTORY_RECORD
// once the records are read, SCAN_UNLISTED_ENTRY for each local entry behind
// the last listed one, SCAN_GAP) with `scan->problem` and both views set,
// and goes on where it can: an entry that differs still passes through its
// other checks and the visitor, a missing one is skipped. Its result then
// says nothing of the reported disagreements; the verdict is a run without
// ScanReport. An entry that CheckEntry refuses (`status`) is reported as
// SCAN_UNSAFE_ENTRY and stepped over to the header behind its data when its
// local header says soundly where that is (no data descriptor, nothing past
// 2 GiB): SCAN_GOES_PAST gives that offset in `next`; otherwise it reports
// nothing and the pre-scan stops there. In the stub the hook is not compiled
// in: SCAN_GOES_ON and SCAN_GOES_PAST are FALSE.
#ifdef _WIN32
#define SCAN_GOES_ON(scan, cause) FALSE
#define SCAN_GOES_PAST(scan, status, next) FALSE
#else
typedef void (*ScanReporter)(void *context, const ArchiveScan *scan, const char *cause);
extern ScanReporter ScanReport;
extern void *ScanReportContext;
BOOL ScanGoesOn(const ArchiveScan *scan, const char *cause);
BOOL ScanGoesPast(const ArchiveScan *scan, HRESULT status, DWORD *next);
#define SCAN_GOES_ON(scan, cause) ScanGoesOn(scan, cause)
#define SCAN_GOES_PAST(scan, status, next) ScanGoesPast(scan, status, next)
#endif

// The pre-scan. From the first local header at `archiveStart`:
//  1. finds the end of the archive: the start of the certificate table when
//     the PE header's security directory names one that ends the file (a
//     package signed after packing), else the file's end;
//  2. finds the end record, searching backwards from the file's end; the
//     first one found must lie within END_SEARCH_SPAN bytes below the end of
//     the archive, describe one disk with no ZIP64 counts, and describe a
//     directory that ends right before it, whose offset counts either from
//     the file's start (sfxpack, zip -A) or from the archive's (a plain
//     concatenation): that choice is `base`, the same for every record;
//  3. reads the directory's records in order beside the local headers: each
//     record must put its entry exactly where the local walk finds the next
//     header, with the same name bytes, method, CRC-32 and both sizes (extra
//     fields, flags and times may differ); each entry must pass CheckEntry
//     with a folder of `folderLength` bytes;
//  4. requires that the records fill the directory exactly and that the
//     local entries end exactly where the directory begins.
// Reads no entry data. Returns 0 with `scan->total` summed and `visit` (may
// be null) called for every entry; SFX_E_BAD_DATA with `scan->problem` set;
// or an OS error when a seek or read fails.
HRESULT ScanArchive(DWORD archiveStart, DWORD folderLength, ArchiveScan *scan, ScanVisitor visit, void *context);

// ScanArchive from the first local header at `offset`, for a folder of
// `folderLength` bytes (its trailing backslash included): `total` receives
// the sum of the uncompressed sizes, skipped methods included, and is
// written only on success.
HRESULT SumEntrySizes(DWORD offset, DWORD folderLength, DWORD *total);

// For SCAN_HEADERS_DIFFER: the first field in which `scan->local` and
// `scan->listed` differ (SCAN_METHOD, SCAN_CRC, SCAN_COMPRESSED_SIZE,
// SCAN_UNCOMPRESSED_SIZE, SCAN_NAME), or SCAN_AGREES.
DWORD ScanDifference(const ArchiveScan *scan);

}  // namespace sfx
