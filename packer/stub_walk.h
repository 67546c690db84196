// The stub's own entry decoder, pre-scan and archive walk, built natively,
// run on package files: the packer checks every deflated entry with the very
// decoder that will unpack it, `list` prints the very pre-scan's listing, and
// `verify` runs the very walk, with hooks of its own and no window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

// Decodes the deflated entry whose `compressedSize` bytes lie at `offset` of
// `path` with the stub's entry decoder, as the walk does; empty when it gives
// exactly `size` bytes with CRC-32 `crc`, else the failure.
std::string CheckDeflatedEntry(const std::string &path, uint64_t offset, uint32_t compressedSize, uint32_t crc,
                               uint64_t size);

// One local entry (or a directory record without one) as the stub's
// pre-scan saw it, with every disagreement between the two views.
struct ScannedEntry {
  bool hasLocal = false, hasListed = false;
  uint32_t localOffset = 0, dataOffset = 0;
  uint16_t flags = 0, method = 0, time = 0, date = 0;  // the local header's (the listed one's without it)
  uint32_t crc = 0, compressedSize = 0;
  uint64_t size = 0;               // an entry may unpack to 4 GiB or more
  std::string name;                // raw bytes: UTF-8 under flag bit 11, else the package's code page
  std::string text;                // the name the stub writes, UTF-8 (a Unicode Path field's when
                                   // one matches); empty when the stub refuses the entry
  std::vector<std::string> marks;  // how the directory disagrees, empty when it agrees
};

struct PackageScan {
  bool found = false;          // the stub finds the archive (its end record and first local header)
  uint32_t archiveStart = 0;
  uint32_t directoryBase = 0;  // what the directory's offsets count from: 0 or archiveStart
  uint32_t listedEntries = 0;  // by the end record
  bool agrees = false;         // the stub's own pre-scan passes: the stub extracts the archive
  std::string verdict;         // the pre-scan's status and cause when it does not
  std::vector<ScannedEntry> entries;  // local entries in the walk's order, missing ones where listed
  std::vector<std::string> marks;    // disagreements of the archive as a whole
  std::string archiveCheck;          // the stub's whole-archive check, when it fails: it refuses the
                                     // package before it creates anything (empty when it holds or the
                                     // package records none)
};

// Runs the stub's pre-scan (ScanArchive, the archive found from its end) on a package
// file, as the stub does, with a listing: its verdict, and every
// disagreement for `sfxpack list`; as on a Windows whose ANSI code page is
// `codePage` (LegacyCodePage: the names without flag bit 11). Throws
// CannotRun when it cannot be opened.
PackageScan ScanPackage(const std::string &path, unsigned codePage = 1252);

struct WalkResult {
  int32_t status = 0;                // the walk's HRESULT
  std::string statusText;            // what the stub would show for it
  std::vector<std::string> messages;  // the message boxes the stub would show: a CRC mismatch, the summary
};

// Runs the stub's ExtractArchive on the package into `folder` (which must
// exist), replacing files without asking, as on a Windows whose ANSI code
// page is `codePage` (LegacyCodePage). Names are written in UTF-8.
WalkResult RunStubWalk(const std::string &package, const std::string &folder, unsigned codePage = 1252);

// Whether the walk wrote the entry it writes as `text` (ScannedEntry::text,
// UTF-8) below `folder`; `size` receives its size.
bool WrittenSize(const std::string &folder, const std::string &text, uint32_t *size);

// The ANSI code page in which names without flag bit 11 are read: 1252 for
// kUtf8Names (no --codepage given), else `codePage`.
unsigned LegacyCodePage(unsigned codePage);

}  // namespace sfxpack
