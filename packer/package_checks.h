// Checks on the two halves of a package. The stub part must let the stub
// find the archive: no local header signature (50 4B 03 04) anywhere in it,
// and the archive starting at or before byte 119996. The archive part is read
// back by the stub's own pre-scan (stub_walk.h), which holds the local
// headers, all the stub reads, to the central directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/bytes.h"
#include "packer/zip_writer.h"

namespace sfxpack {

// The last offset at which the stub's scan still finds the first local header.
const uint64_t kLastArchiveStart = 119996;

// Throws PackError when the stub part (everything before the archive) would
// hide or misplace the archive. `what` names the part for the message.
void CheckStubPart(const Bytes &stubPart);

struct PackageScan;

// The checks of `sfxpack verify` that come before the stub's walk: the
// stub's own pre-scan (every disagreement of the local headers with the
// central directory is a problem), then, only when it passes, every entry's
// data decoded by the stub's decoder with the walk's cap (no more bytes than
// the entry declares) and its CRC-32 checked. Returns the problems found
// (empty when none); `scan` (may be null) receives the pre-scan's findings.
// The pre-scan runs as in ANSI code page `codePage`.
std::vector<std::string> CheckPackage(const std::string &path, PackageScan *scan = nullptr, unsigned codePage = 1252);

}  // namespace sfxpack
