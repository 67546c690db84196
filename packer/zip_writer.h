// The ZIP that follows the stub. Local headers carry the real sizes and
// CRC-32 (no data descriptors, no encryption, no ZIP64), names use "/", and
// the central directory and end record count their offsets from the start of
// the package file, so ordinary ZIP tools open the package as it is.
//
// Each file is deflated (libdeflate at the chosen level, in memory; files
// above kStreamThreshold through zlib in bounded memory) and stored instead
// when deflate does not make it smaller or when the stub's own decoder does
// not reproduce it (see EntryCheck).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packer/output_file.h"

struct libdeflate_compressor;

namespace sfxpack {

struct ZipEntryRecord {
  std::string name;       // as stored (code page), "/" separators, directories end in "/"
  std::string utf8Name;   // the same name in UTF-8, for tools
  uint16_t method = 0;    // 0 stored, 8 deflated
  uint16_t dosTime = 0, dosDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0, size = 0;
  uint64_t headerOffset = 0;  // from the start of the package
  bool directory = false;
};

// Runs the stub's decoder over `compressedSize` bytes at `dataOffset` of the
// package written so far; returns an empty text when it reproduced `size`
// bytes with CRC `crc`, otherwise what went wrong.
using EntryCheck = std::function<std::string(uint64_t dataOffset, uint32_t compressedSize, uint32_t crc)>;

// Progress: bytes of input consumed so far.
using ProgressCallback = std::function<void(uint64_t bytesDone)>;

struct ZipWriterStats {
  unsigned deflated = 0, stored = 0, storedAfterCheck = 0, zlibAfterCheck = 0, storedAtFirstLook = 0;
};

class ZipWriter {
 public:
  static constexpr uint64_t kStreamThreshold = 64ull << 20;
  // Largest package: the stub reads it with 32-bit signed file positions.
  static constexpr uint64_t kMaxPackageSize = 0x7FFFFFFFull;

  ZipWriter(OutputFile &out, int level, EntryCheck check);
  ~ZipWriter();
  ZipWriter(const ZipWriter &) = delete;
  ZipWriter &operator=(const ZipWriter &) = delete;
  void SetProgress(ProgressCallback progress) { progress_ = progress; }
  // Files above this size are deflated in bounded memory (tests lower it).
  void SetStreamThreshold(uint64_t bytes) { streamThreshold_ = bytes; }
  void AddDirectory(const std::string &name, const std::string &utf8Name, uint16_t dosDate, uint16_t dosTime);
  // `size` is the size the file had when the inputs were gathered; a file
  // that changes while it is packed is refused.
  void AddFile(const std::string &sourcePath, const std::string &name, const std::string &utf8Name,
               uint16_t dosDate, uint16_t dosTime, uint64_t size);
  // Writes the central directory and the end record.
  void Finish();
  const std::vector<ZipEntryRecord> &Entries() const { return entries_; }
  const ZipWriterStats &Stats() const { return stats_; }

 private:
  void WriteLocalHeader(const ZipEntryRecord &e);
  void CheckSize(uint64_t more);
  void AddInMemory(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size);
  void AddStreamed(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size);
  void WriteStoredFromFile(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size);
  static constexpr size_t kLookWindow = 64 << 10;
  static constexpr uint64_t kLookWindows = 8;
  bool LooksIncompressible(const std::vector<uint8_t> &windows);
  std::vector<uint8_t> LookWindows(const uint8_t *data, const std::string &path, uint64_t size);
  bool TryCompressed(ZipEntryRecord &e, const std::vector<uint8_t> &data, const std::vector<uint8_t> &packed,
                     const char *what);

  OutputFile &out_;
  int level_;
  EntryCheck check_;
  ProgressCallback progress_;
  uint64_t done_ = 0;
  uint64_t streamThreshold_ = kStreamThreshold;
  ::libdeflate_compressor *compressor_ = nullptr;  // at level_, made once
  ::libdeflate_compressor *sampler_ = nullptr;     // level 1, for the quick look
  std::vector<ZipEntryRecord> entries_;
  ZipWriterStats stats_;
};

// DOS date and time of a moment, in local time as the stub reads them.
// Moments before 1980 become 1980-01-01 00:00, after 2107 the last moment.
void DosDateTime(int64_t unixSeconds, uint16_t *date, uint16_t *time);

}  // namespace sfxpack
