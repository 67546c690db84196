#include "packer/stub_walk.h"

#include <cstdio>

#include "packer/entry_names.h"
#include "packer/host_system.h"
#include "packer/pack_error.h"
#include "packer/pe_resources.h"
#include "resources/config_record.h"
#ifdef _WIN32
#include "packer/code_pages.h"
#endif

#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/entry_decoder.h"
#include "archive/extract.h"
#include "base/memory.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "inflate/block_decoder.h"
#include "ui/extract_view.h"

namespace sfxpack {
namespace {

void Prepare() {
  static bool prepared = false;
  if (prepared) return;
  if (!sfx::ProgramHeap) sfx::CreateProgramHeap();
#ifdef _WIN32
  // The messages' texts: sfxpack.exe's own string table.
  sfx::ProgramInstance = GetModuleHandleW(nullptr);
#endif
  sfx::PrepareDecoder();
  prepared = true;
}

#ifdef _WIN32
// Windows' own ANSI code page is the one its ANSI calls use: the walk runs as
// on this machine.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(unsigned) {}
};
#else
// The portable layer's ANSI code page for as long as it lives.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(unsigned codePage) : saved_(SetAnsiCodePage(codePage)) {}
  ~AnsiCodePage() { SetAnsiCodePage(saved_); }

 private:
  UINT saved_;
};
#endif

// The package by its UTF-8 path, through the wide call as the stub opens files.
HANDLE OpenPackage(const std::string &path) {
  const WCHAR *wide = sfx::WidePath(path.c_str());
  if (!wide) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// What the stub would show for `status`; `cause` says why data was refused.
std::string StatusText(HRESULT status, const char *cause) {
  uint32_t s = uint32_t(status);
  if (s == uint32_t(SFX_E_BAD_DATA)) {
    std::string text = "SFX_E_BAD_DATA (" + Hex(s) + "): \"Internal error. Bad download?\"";
    return cause ? text + ": " + cause : text;
  }
  if (s == uint32_t(SFX_E_CRC_MISMATCH)) return "SFX_E_CRC_MISMATCH (" + Hex(s) + ")";
  if (s == uint32_t(E_OUTOFMEMORY)) return "E_OUTOFMEMORY (" + Hex(s) + ")";
  if ((s & 0xFFFF0000u) == 0x80070000u) return "Windows error " + std::to_string(s & 0xFFFF) + " (" + Hex(s) + ")";
  return Hex(s);
}

// The same, with the cause of the latest refusal.
std::string StatusText(HRESULT status) { return StatusText(status, sfx::BadDataCause); }

// The sink of CheckDeflatedEntry: the bytes are checked, not kept.
HRESULT DropBytes(void *, const BYTE *, DWORD) { return 0; }

}  // namespace

std::string CheckDeflatedEntry(const std::string &path, uint64_t offset, uint32_t compressedSize, uint32_t crc,
                               uint64_t size) {
  Prepare();
  if (offset > ARCHIVE_OFFSET_LIMIT) return "the entry lies beyond 4 GiB";
  HANDLE in = OpenPackage(path);
  if (in == INVALID_HANDLE_VALUE) return "cannot open " + path;
  std::string failure;
  LONG high = 0;
  if (SetFilePointer(in, LONG(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    failure = "cannot seek in " + path;
  } else {
    sfx::LocalHeader header = {};
    header.method = METHOD_DEFLATED;
    header.crc = crc;
    header.compressedSize = compressedSize;
    header.uncompressedSize = uint32_t(size);
    header.uncompressedHigh = uint32_t(size >> 32);
    sfx::WindowSink sink = {DropBytes, nullptr};
    DWORD found = 0;
    sfx::BadDataCause = nullptr;
    HRESULT status = sfx::DecodeEntry(in, &header, &sink, &found);
    if (status == SFX_E_CRC_MISMATCH)
      failure = "the stub's decoder gives CRC " + Hex(found) + " instead of " + Hex(crc);
    else if (status != 0)
      failure = "the stub's decoder fails with " + StatusText(status);
  }
  CloseHandle(in);
  return failure;
}

namespace {

struct ScanCollector {
  PackageScan *result;
  std::vector<std::string> pending;  // marks for the entry being checked
};

ScannedEntry FromScan(const sfx::ArchiveScan *scan, bool local) {
  ScannedEntry e;
  const sfx::LocalHeader &h = local ? scan->local : scan->listed;
  e.hasLocal = local;
  e.hasListed = !local;
  e.localOffset = local ? scan->localOffset : scan->listedOffset;
  e.dataOffset = scan->localOffset + LOCAL_HEADER_SIZE + h.nameLength + h.extraLength;
  e.flags = h.flags;
  e.method = h.method;
  e.time = h.time;
  e.date = h.date;
  e.crc = h.crc;
  e.compressedSize = h.compressedSize;
  e.size = uint64_t(h.uncompressedHigh) << 32 | h.uncompressedSize;
  e.name = local ? scan->localName : scan->listedName;
  e.text = local ? scan->localText : scan->listedText;
  return e;
}

std::string Quoted(const char *name) { return "\"" + std::string(name) + "\""; }

// Every field in which the directory's record differs from the local header.
std::vector<std::string> Differences(const sfx::ArchiveScan *scan) {
  std::vector<std::string> d;
  const sfx::LocalHeader &l = scan->local, &c = scan->listed;
  if (l.method != c.method) d.push_back("the directory says method " + std::to_string(c.method));
  if (l.crc != c.crc) d.push_back("the directory says CRC-32 " + Hex(c.crc));
  if (l.compressedSize != c.compressedSize)
    d.push_back("the directory says " + std::to_string(c.compressedSize) + " bytes packed");
  if (l.uncompressedSize != c.uncompressedSize || l.uncompressedHigh != c.uncompressedHigh)
    d.push_back("the directory says " + std::to_string(uint64_t(c.uncompressedHigh) << 32 | c.uncompressedSize) +
                " bytes");
  if (l.nameLength != c.nameLength || std::string(scan->localName) != scan->listedName)
    d.push_back("the directory names it " + Quoted(scan->listedName));
  else if (std::string(scan->localText) != scan->listedText)
    d.push_back("the directory's name reads " + Quoted(scan->listedText) + ", the local header's " +
                Quoted(scan->localText) + " (flag bit 11 or a Unicode Path field)");
  return d;
}

// The entry the scan is at, when it was listed already (an unlisted entry
// is reported before CheckEntry looks at it).
ScannedEntry *Current(PackageScan *result, const sfx::ArchiveScan *scan) {
  if (result->entries.empty()) return nullptr;
  ScannedEntry &last = result->entries.back();
  return last.hasLocal && last.localOffset == scan->localOffset ? &last : nullptr;
}

// A refused entry: the disagreements found so far and the refusal, on the
// entry as the walk reaches it.
void MarkRefused(ScanCollector *c, const sfx::ArchiveScan *scan, const std::string &why) {
  ScannedEntry *e = Current(c->result, scan);
  if (!e) {
    ScannedEntry refused = FromScan(scan, true);
    refused.hasListed = true;
    c->result->entries.push_back(refused);
    e = &c->result->entries.back();
  }
  for (const std::string &m : c->pending) e->marks.push_back(m);
  c->pending.clear();
  e->marks.push_back("the stub refuses it: " + why);
}

// A finding of the pre-scan, as marks on the entries and on the archive.
void Finding(void *context, const sfx::ArchiveScan *scan, const sfx::ScanFinding *finding) {
  ScanCollector *c = static_cast<ScanCollector *>(context);
  switch (finding->problem) {
    case sfx::SCAN_OFFSET:
      c->pending.push_back("the directory puts it at offset " + std::to_string(scan->listedOffset) +
                           ", the stub's walk finds it at " + std::to_string(scan->localOffset));
      break;
    case sfx::SCAN_HEADERS_DIFFER:
      for (const std::string &d : Differences(scan)) c->pending.push_back(d);
      break;
    case sfx::SCAN_MISSING_ENTRY: {
      ScannedEntry e = FromScan(scan, false);
      e.marks = c->pending;
      e.marks.push_back("listed in the directory, but the stub's walk finds no local header for it");
      c->pending.clear();
      c->result->entries.push_back(e);
      break;
    }
    case sfx::SCAN_UNLISTED_ENTRY:
      if (finding->stops) break;  // a header cut short: the verdict says it
      {
        ScannedEntry e = FromScan(scan, true);
        e.marks.push_back("not in the central directory: a hidden entry the stub's walk would write");
        c->result->entries.push_back(e);
      }
      break;
    case sfx::SCAN_GAP:
      c->result->marks.push_back("bytes between the last entry (at offset " + std::to_string(scan->localOffset) +
                                 ") and the central directory (at " + std::to_string(scan->directoryStart) + ")");
      break;
    case sfx::SCAN_SAME_FILE:
      c->pending.push_back(std::string("the stub refuses it: ") + finding->cause);
      break;
    case sfx::SCAN_UNSAFE_ENTRY:
      MarkRefused(c, scan, finding->cause);
      if (finding->stops)
        c->result->marks.push_back(
            "the listing stops at the refused entry at offset " + std::to_string(scan->localOffset) + ": " +
            "its data would reach past 4 GiB");
      break;
    case sfx::SCAN_DESCRIPTOR:
      MarkRefused(c, scan, finding->cause);
      c->result->marks.push_back("the listing stops at the streamed entry at offset " +
                                 std::to_string(scan->localOffset) +
                                 ": its data descriptor does not hold the directory's CRC-32 and sizes, so where "
                                 "the next local header lies is not known");
      break;
    case sfx::SCAN_DIRECTORY_RECORD:
      if (!finding->stops) {
        c->result->marks.push_back("the directory's records do not fill the central directory");
        break;
      }
      [[fallthrough]];
    default:  // the pre-scan stops: the end record, a record or a local header it cannot read
      c->result->marks.push_back("the stub's pre-scan stops at entry " + std::to_string(scan->index + 1) + ": " +
                                 StatusText(finding->status, finding->cause));
  }
}

// An entry that passed its own checks, with the disagreements found for it.
void Entry(void *context, const sfx::ArchiveScan *scan) {
  ScanCollector *c = static_cast<ScanCollector *>(context);
  ScannedEntry e = FromScan(scan, true);
  e.hasListed = true;
  e.marks = c->pending;
  c->pending.clear();
  c->result->entries.push_back(e);
}

}  // namespace

namespace {

// What the stub's whole-archive check finds: empty when the package records
// no archive check (made by cat, or before there was one) or when it holds.
// Reads through the stub's own code; ArchiveFile is open.
std::string ArchiveCheckProblem(const std::string &path, uint32_t archiveStart) {
  Bytes head(archiveStart);
  host::File f;
  if (!f.OpenRead(path) || !f.ReadAt(0, head.data(), head.size())) return "";
  ResourceTable resources;
  try {
    resources = PeImage::Parse(head).ReadResources();
  } catch (const PackError &) {
    return "";  // no program the stub's resources could be read from
  }
  const ResourceEntry *record = resources.Find(CONFIG_RESOURCE_TYPE, ARCHIVE_CHECK_RESOURCE_NAME);
  if (!record) return "";
  if (record->data.size() < ARCHIVE_CHECK_SIZE) return "the archive check is cut short: the stub refuses the package";
  HRESULT status = sfx::CheckArchiveBytes(sfx::Read32(record->data.data()), sfx::Read32(record->data.data() + 4));
  if (status == 0) return "";
  return "the stub refuses the package before it creates anything: " + StatusText(status);
}

}  // namespace

PackageScan ScanPackage(const std::string &path, unsigned codePage) {
  Prepare();
  AnsiCodePage ansi(LegacyCodePage(codePage));
  PackageScan result;
  // Only a file: a pipe or a device would be read from forever.
  host::Kind kind = host::Inspect(path, true).kind;
  if (kind == host::Kind::Folder || kind == host::Kind::Other)
    throw CannotRun("cannot open " + path + ": " + (kind == host::Kind::Folder ? "it is a folder" : "it is not a file"));
  sfx::ArchiveFile = OpenPackage(path);
  if (sfx::ArchiveFile == INVALID_HANDLE_VALUE) throw CannotRun("cannot open " + path);
  // The pre-scan exactly as the stub runs it, before any folder exists (a
  // folder of one byte, its backslash), the archive found from its end: its
  // verdict, and the listing of what it met on its way.
  sfx::ArchiveScan scan;
  ScanCollector collector{&result, {}};
  sfx::ScanListing listing = {&collector, Entry, Finding};
  sfx::BadDataCause = nullptr;
  HRESULT status = sfx::ScanArchive(ARCHIVE_FROM_END, 1, &scan, &listing);
  // Without a usable end record (or a first header the forward scan finds)
  // the stub finds no archive at all.
  result.found = status == 0 || scan.problem != sfx::SCAN_END_RECORD;
  if (result.found) {
    result.archiveStart = scan.archiveStart;
    result.agrees = status == 0;
    result.listedEntries = scan.entries;
    result.directoryBase = scan.base;
    if (!result.agrees) result.verdict = StatusText(status);
    if (status != 0 && status != SFX_E_BAD_DATA && status != HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
      result.marks.push_back("the stub's pre-scan stops at entry " + std::to_string(scan.index + 1) + ": " +
                             result.verdict);
    bool marked = !result.marks.empty();
    for (const ScannedEntry &e : result.entries) marked = marked || !e.marks.empty();
    if (!result.agrees && !marked) result.marks.push_back("the stub's pre-scan refuses the archive: " + result.verdict);
    // The archive check the stub runs first, when the package records one.
    result.archiveCheck = ArchiveCheckProblem(path, scan.archiveStart);
  } else {
    result.entries.clear();
    result.marks.clear();
    result.verdict = StatusText(status);
  }
  if (sfx::ArchiveFile != INVALID_HANDLE_VALUE) CloseHandle(sfx::ArchiveFile);
  sfx::ArchiveFile = nullptr;
  return result;
}

namespace {

// The walk's hooks in `verify`: nothing is shown; the messages the stub
// would show (the CRC mismatch here, the summary after the walk) are kept.
struct WalkRecord {
  std::vector<std::string> messages;
};

void KeepText(WalkRecord *record, char *text) {
  if (text) record->messages.push_back(text);
  sfx::MemFree(text);
}

void NoteBegins(void *, DWORD) {}
void NoteEntry(void *, const char *) {}
HRESULT NoteProgress(void *, DWORD) { return 0; }
// Never asked: verify writes into a new folder, with overwrite set.
sfx::ReplaceChoice Replace(void *, const char *) { return sfx::REPLACE_FILE; }
void NoteCrcMismatch(void *context, const char *name, DWORD found, DWORD expected) {
  KeepText(static_cast<WalkRecord *>(context), sfx::CrcMismatchText(name, found, expected));
}

}  // namespace

WalkResult RunStubWalk(const std::string &package, const std::string &folder, unsigned codePage) {
  Prepare();
  AnsiCodePage ansi(LegacyCodePage(codePage));
  sfx::ArchiveFile = OpenPackage(package);
  WalkResult result;
  WalkRecord record;
  sfx::BadDataCause = nullptr;
  sfx::WalkHooks hooks = {&record, NoteBegins, NoteEntry, NoteProgress, Replace, NoteCrcMismatch};
  DWORD written = 0;
  result.status = sfx::ExtractArchive(folder.c_str(), TRUE, &hooks, &written);
  char count[16];
  if (result.status == 0) KeepText(&record, sfx::SummaryText(written, count));
  if (sfx::ArchiveFile != INVALID_HANDLE_VALUE) CloseHandle(sfx::ArchiveFile);
  sfx::ArchiveFile = nullptr;
  result.statusText = result.status ? StatusText(result.status) : "success";
  result.messages = record.messages;
  return result;
}

bool WrittenSize(const std::string &folder, const std::string &text, uint32_t *size) {
  // A UTF-8 path, opened through the wide calls as the stub opens it.
  std::string path = folder + "\\" + text;
  const WCHAR *wide = sfx::WidePath(path.c_str());
  if (!wide) return false;
  HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD end = SetFilePointer(file, 0, nullptr, FILE_END);
  CloseHandle(file);
  if (end == INVALID_SET_FILE_POINTER) return false;
  *size = end;
  return true;
}

unsigned LegacyCodePage(unsigned codePage) { return codePage == kUtf8Names ? 1252 : codePage; }

}  // namespace sfxpack
