// The package being written: a temporary file next to the final name, with a
// write buffer, positions counted from the start of the package, and the
// rename into place at the very end. Until Commit() the final name is never
// touched, and the destructor removes the temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/host_system.h"

namespace sfxpack {

// Why `finalPath` cannot take a package, or an empty text: a folder, or a
// device, pipe or socket, which the rename at the end would replace (as root,
// "-o /dev/null" would replace the system's null device).
std::string OutputRefusal(const std::string &finalPath);

class OutputFile {
 public:
  explicit OutputFile(const std::string &finalPath);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void Write(const void *data, size_t n);
  uint64_t Position() const { return position_; }
  // Writes the buffer out; needed before anyone else reads the file.
  void Flush();
  // Overwrites bytes already written (the buffer is flushed first).
  void WriteAt(uint64_t offset, const void *data, size_t n);
  // Cuts the file back to `offset` and continues writing there.
  void TruncateTo(uint64_t offset);
  // Reads bytes already written (the buffer is flushed first).
  void ReadAt(uint64_t offset, void *data, size_t n);
  const std::string &TempPath() const { return tempPath_; }
  // Flushes, syncs and renames the file to its final name.
  void Commit();

 private:
  std::string finalPath_;
  std::string tempPath_;
  host::File file_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  bool committed_ = false;
};

}  // namespace sfxpack
