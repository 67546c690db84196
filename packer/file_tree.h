// Gathering what goes into a package: folders walked recursively in byte
// order of their names (so the same tree always gives the same order), each
// folder as a directory entry before its contents, files with their size and
// time. Symbolic links and special files are refused, not followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

struct InputEntry {
  std::string source;    // path on this machine
  std::string utf8Name;  // name in the package, "/" separators, folders end in "/"
  bool directory = false;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
};

// A folder input contributes its contents; a file contributes itself under
// its base name. Throws PackError for links, special files, missing inputs.
std::vector<InputEntry> GatherInputs(const std::vector<std::string> &inputs);

}  // namespace sfxpack
