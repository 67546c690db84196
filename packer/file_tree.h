// Gathering what goes into a package: folders walked recursively in byte
// order of their names (so the same tree always gives the same order), each
// folder as a directory entry before its contents, files with their size and
// time. Symbolic links are refused unless they are to be followed; special
// files are always refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pack_error.h"

namespace sfxpack {

struct InputEntry {
  std::string source;    // path on this machine (a followed link's target)
  std::string utf8Name;  // name in the package, "/" separators, folders end in "/"
  bool directory = false;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
};

struct GatherOptions {
  // Globs on the path inside the package (a folder's without its "/"); "*"
  // and "?" match "/" too. A folder that matches is left out with its contents.
  std::vector<std::string> excludes;
  // Pack what a link points to; a link that leads outside its input folder,
  // into a folder that holds it (a loop), or nowhere is refused.
  bool followLinks = false;
  // The walk stops once it has gathered more entries than this (0: no limit);
  // the caller refuses what is over its limit.
  size_t maxEntries = 0;
};

// Whether the path inside the package matches one of the patterns.
bool Excluded(const std::string &utf8Name, const std::vector<std::string> &patterns);

// A folder input contributes its contents; a file contributes itself under
// its base name. Links (unless followed), special files and missing inputs
// are added to `refusals`, and the walk goes on.
std::vector<InputEntry> GatherInputs(const std::vector<std::string> &inputs, const GatherOptions &options,
                                     Refusals &refusals);

}  // namespace sfxpack
