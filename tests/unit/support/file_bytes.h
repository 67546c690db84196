// Whole-file reads and writes for the tests and benchmarks: header-only, so
// the native tests, the Windows test programs and the benchmarks share it
// without sharing a library.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace file_bytes {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's contents with `bytes`.
inline void WriteFileBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace file_bytes
