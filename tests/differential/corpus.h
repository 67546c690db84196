// The differential tests' corpus and the reference encoders, shared by the
// tests in this folder.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace differential {

struct Sample {
  std::string name;
  std::string bytes;
};

// Built once from files on the machine and seeded pseudo-random data, with
// sizes around the 32 KiB window.
const std::vector<Sample> &Corpus();

// Raw deflate streams of `data`.
std::string ZlibDeflate(const std::string &data, int level, int strategy);
std::string LibdeflateDeflate(const std::string &data, int level);
std::string ZlibInflate(const std::string &stream, int *rc);
DWORD ZlibCrc(const std::string &data);

}  // namespace differential
