// The ZIP that follows the stub. Local headers carry the real sizes and
// CRC-32 (no data descriptors, no encryption, no ZIP64), names use "/" and
// are UTF-8 with flag bit 11 where they are not plain ASCII (a name stored in
// a code page carries its UTF-8 form in a Unicode Path field in both
// headers), and
// the central directory and end record count their offsets from the start of
// the package file, so ordinary ZIP tools open the package as it is.
//
// Each file is deflated (libdeflate at the chosen level, in memory; files
// above kStreamThreshold through zlib in bounded memory) and stored instead
// when deflate does not make it smaller or when the stub's own decoder does
// not reproduce it (see EntryCheck).
//
// Files are read and deflated by a pool of workers, one compressor each,
// while the calling thread writes the entries in the order they were added,
// checks them and reports progress. What a worker produces depends only on
// the file and the level, so the bytes are the same for any number of
// workers. Files waiting to be written hold at most kBytesInFlight of input
// (or one file when it alone is larger).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packer/output_file.h"

struct libdeflate_compressor;

namespace sfxpack {

struct ZipEntryRecord {
  std::string name;       // as stored (UTF-8, or a code page), "/" separators, directories end in "/"
  std::string utf8Name;   // the same name in UTF-8, for tools
  uint16_t method = 0;    // 0 stored, 8 deflated
  uint16_t dosTime = 0, dosDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;  // below 4 GiB: it lies inside the package
  uint64_t size = 0;            // 4 GiB or more in a ZIP64 extra field (Zip64())
  uint64_t headerOffset = 0;    // from the start of the package
  bool directory = false;
  // Whether the size needs ZIP64: both headers then hold 0xFFFFFFFF for it
  // and its value in a ZIP64 extra field (the local one with the compressed
  // size too).
  bool Zip64() const { return size >= 0xFFFFFFFFull; }
};

// Runs the stub's decoder over `compressedSize` bytes at `dataOffset` of the
// package written so far; returns an empty text when it reproduced `size`
// bytes with CRC `crc`, otherwise what went wrong.
using EntryCheck =
    std::function<std::string(uint64_t dataOffset, uint32_t compressedSize, uint32_t crc, uint64_t size)>;

// Progress: bytes of input consumed so far.
using ProgressCallback = std::function<void(uint64_t bytesDone)>;

struct ZipWriterStats {
  unsigned deflated = 0, stored = 0, storedAfterCheck = 0, zlibAfterCheck = 0, storedAtFirstLook = 0;
  uint64_t mostBytesInFlight = 0;  // input bytes held by entries not yet written, at most
};

class ZipWriter {
 public:
  static constexpr uint64_t kStreamThreshold = 64ull << 20;
  // Largest package: Windows starts no program file of 4 GiB or more, and
  // the stub reads it with unsigned 32-bit positions (one below 4 GiB - 1).
  static constexpr uint64_t kMaxPackageSize = 0xFFFFFFFEull;
  // A local header without its name and extra field (a ZIP64 field, a
  // Unicode Path field).
  static constexpr uint64_t kLocalHeaderSize = 30;
  // Most entries, folders included: the end record counts them in 16 bits,
  // and 0xFFFF there means a ZIP64 record, which the package has not.
  static constexpr size_t kMaxEntries = 65534;
  // Input bytes read or being deflated ahead of the writer, at most.
  static constexpr uint64_t kBytesInFlight = 128ull << 20;

  // `workers` threads deflate; 1 does everything on the calling thread.
  ZipWriter(OutputFile &out, int level, EntryCheck check, unsigned workers = 1);
  ~ZipWriter();
  ZipWriter(const ZipWriter &) = delete;
  ZipWriter &operator=(const ZipWriter &) = delete;
  void SetProgress(ProgressCallback progress) { progress_ = progress; }
  // Files above this size are deflated in bounded memory (tests lower it).
  void SetStreamThreshold(uint64_t bytes) { streamThreshold_ = bytes; }
  // At most this many input bytes wait or are deflated ahead of the writer
  // (tests lower it).
  void SetBytesInFlight(uint64_t bytes) { bytesInFlightLimit_ = bytes; }
  void AddDirectory(const std::string &name, const std::string &utf8Name, uint16_t dosDate, uint16_t dosTime);
  // `size` is the size the file had when the inputs were gathered; a file
  // that changes while it is packed is refused.
  void AddFile(const std::string &sourcePath, const std::string &name, const std::string &utf8Name,
               uint16_t dosDate, uint16_t dosTime, uint64_t size);
  // Writes what is still pending, then the central directory and the end record.
  void Finish();
  const std::vector<ZipEntryRecord> &Entries() const { return entries_; }
  const ZipWriterStats &Stats() const { return stats_; }

 private:
  // One file on its way into the package. A worker fills in what follows
  // `ready`; the writer reads it once `ready` is set.
  struct Job {
    ZipEntryRecord e;
    std::string source;
    uint64_t size = 0;
    bool directory = false, streamed = false;
    bool ready = false;
    std::exception_ptr error;  // thrown by the writer when it reaches the entry
    std::unique_ptr<uint8_t[]> data;  // the file (`size` bytes, not zeroed first)
    std::vector<uint8_t> packed;      // its deflated form; empty when not smaller or not tried
    bool hopeless = false;        // stored at the first look
  };
  // A thread's own libdeflate compressors, made on first use.
  struct Compressors {
    ~Compressors();
    ::libdeflate_compressor *main = nullptr;     // at level_
    ::libdeflate_compressor *sampler = nullptr;  // level 1, for the quick look
    std::unique_ptr<uint8_t[]> out;              // deflate's output, reused
    size_t outSize = 0;
  };
  void Enqueue(std::unique_ptr<Job> job);
  void Deflate(Job &job, Compressors &c);  // what a worker does; writes nothing
  void WriteNext();                        // waits for the oldest job and writes it
  void WorkerLoop();
  void StopWorkers();
  void WriteEntry(Job &job);
  void WriteLocalHeader(const ZipEntryRecord &e);
  void CheckSize(uint64_t more);
  void AddStreamed(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size);
  void WriteStoredFromFile(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size);
  static constexpr size_t kLookWindow = 64 << 10;
  static constexpr uint64_t kLookWindows = 8;
  bool LooksIncompressible(const std::vector<uint8_t> &windows, Compressors &c);
  std::vector<uint8_t> LookWindows(const uint8_t *data, const std::string &path, uint64_t size);
  bool TryCompressed(ZipEntryRecord &e, const std::vector<uint8_t> &packed);

  OutputFile &out_;
  int level_;
  EntryCheck check_;
  unsigned workerCount_;
  ProgressCallback progress_;
  uint64_t done_ = 0;
  uint64_t streamThreshold_ = kStreamThreshold;
  Compressors own_;  // the calling thread's
  std::vector<ZipEntryRecord> entries_;
  ZipWriterStats stats_;

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable workAdded_, jobReady_;
  std::deque<std::unique_ptr<Job>> pending_;  // in package order, not yet written
  std::deque<Job *> todo_;                    // not yet taken by a worker
  uint64_t bytesInFlight_ = 0;                // input bytes of the pending jobs
  uint64_t bytesInFlightLimit_ = kBytesInFlight;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// DOS date and time of a moment, in local time as the stub reads them.
// Moments before 1980 become 1980-01-01 00:00, after 2107 the last moment.
void DosDateTime(int64_t unixSeconds, uint16_t *date, uint16_t *time);

}  // namespace sfxpack
