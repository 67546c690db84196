// The stub's own decoder and archive walk, built natively, run on package
// files: the packer checks every deflated entry with the very decoder that
// will unpack it, and `verify` runs the very walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

// Decodes `compressedSize` bytes at `offset` of `path` with the stub's
// InflateEntry; empty when it succeeds with CRC-32 `crc`, else the failure.
std::string CheckDeflatedEntry(const std::string &path, uint64_t offset, uint32_t compressedSize, uint32_t crc);

struct WalkResult {
  int32_t status = 0;                // the walk's HRESULT
  std::string statusText;            // what the stub would show for it
  std::vector<std::string> messages;  // message boxes the walk showed
};

// Runs the stub's ExtractArchive on the package into `folder` (which must
// exist), replacing files without asking.
WalkResult RunStubWalk(const std::string &package, const std::string &folder);

}  // namespace sfxpack
