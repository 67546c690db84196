// The checks of `sfxpack verify`. The stub finds the archive from its end
// (its directory names the first local header), so the stub part may be any
// size and hold any bytes; the archive is read back by the stub's own
// pre-scan (stub_walk.h), which holds the local headers, all the stub's walk
// writes, to the central directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/bytes.h"
#include "packer/zip_writer.h"

namespace sfxpack {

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
