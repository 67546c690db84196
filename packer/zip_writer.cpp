#include "packer/zip_writer.h"

#include <libdeflate.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "packer/bytes.h"
#include "packer/host_system.h"
#include "packer/pack_error.h"

namespace sfxpack {
namespace {

const uint32_t kLocalSignature = 0x04034B50;
const uint32_t kCentralSignature = 0x02014B50;
const uint32_t kEndSignature = 0x06054B50;
const uint16_t kMadeBy = 20;  // MS-DOS host, version 2.0
const size_t kChunk = 1 << 20;

class InputFile {
 public:
  explicit InputFile(const std::string &path) : path_(path) {
    if (!file_.OpenRead(path, false)) throw PackError("cannot open " + path + ": " + file_.Error());
  }
  bool ReadAt(uint64_t offset, uint8_t *p, size_t n) { return file_.ReadAt(offset, p, n); }
  // Fills the buffer as far as the file goes; returns the bytes read.
  size_t Read(uint8_t *p, size_t n) {
    size_t done = 0;
    if (!file_.Read(p, n, &done)) throw PackError("cannot read " + path_ + ": " + file_.Error());
    return done;
  }

 private:
  std::string path_;
  host::File file_;
};

std::string Changed(const std::string &path) { return path + " changed while it was being packed"; }

uint32_t Crc(uint32_t crc, const uint8_t *p, size_t n) { return libdeflate_crc32(crc, p, n); }

uint16_t VersionNeeded(const ZipEntryRecord &e) {
  return e.Zip64() ? 45 : (e.method == 8 || e.directory) ? 20 : 10;
}


// General-purpose flag bit 11: the name is UTF-8. Set where the stored name
// is the author's UTF-8 and not plain ASCII (a name of a code page is not),
// and on an ASCII name of 260 bytes or more: a reader takes an unflagged
// name for a code page's, which Windows holds to fewer than 260 bytes.
bool IsAscii(const std::string &name) {
  for (unsigned char c : name)
    if (c >= 0x80) return false;
  return true;
}

uint16_t NameFlags(const ZipEntryRecord &e) {
  if (e.name != e.utf8Name) return 0;
  return e.name.size() >= 260 || !IsAscii(e.name) ? 0x0800 : 0;
}

// A name that is not plain ASCII carries the Info-ZIP Unicode Path field in
// both headers. Stored in a code page, it gives the author's name to unzip,
// 7-Zip, bsdtar and the stub whatever the reader's code page. Stored in
// UTF-8, it repeats the name: unzip reads the name of an entry made on a
// DOS or Windows host (as ours say) through the DOS code page even where
// flag bit 11 says UTF-8, and takes this field's name instead.
Bytes UnicodePathField(const ZipEntryRecord &e) {
  Bytes extra;
  if (e.utf8Name != e.name || !IsAscii(e.name)) {
    PutU16(extra, 0x7075);
    PutU16(extra, uint16_t(5 + e.utf8Name.size()));
    PutU8(extra, 1);
    PutU32(extra, Crc(0, reinterpret_cast<const uint8_t *>(e.name.data()), e.name.size()));
    PutString(extra, e.utf8Name);
  }
  return extra;
}

// Raw deflate through zlib at its best settings; empty when not smaller.
std::vector<uint8_t> ZlibDeflate(const uint8_t *data, size_t size, int level) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, std::min(level, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw PackError("zlib could not start");
  std::vector<uint8_t> out(deflateBound(&z, uLong(size)));
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int r = deflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  deflateEnd(&z);
  if (r != Z_STREAM_END || produced >= size) return {};
  out.resize(produced);
  return out;
}

}  // namespace

void DosDateTime(int64_t unixSeconds, uint16_t *date, uint16_t *time) {
  struct tm tm;
  if (!host::LocalTime(unixSeconds, &tm) || tm.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1980-01-01
    *time = 0;
    return;
  }
  if (tm.tm_year > 207) {
    *date = uint16_t((127 << 9) | (12 << 5) | 31);
    *time = uint16_t((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
}

ZipWriter::ZipWriter(OutputFile &out, int level, EntryCheck check, unsigned workers)
    : out_(out), level_(level), check_(check), workerCount_(std::max(workers, 1u)) {}

ZipWriter::~ZipWriter() { StopWorkers(); }

ZipWriter::Compressors::~Compressors() {
  if (main) libdeflate_free_compressor(main);
  if (sampler) libdeflate_free_compressor(sampler);
}

void ZipWriter::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    todo_.clear();
  }
  workAdded_.notify_all();
  for (std::thread &t : workers_) t.join();
  workers_.clear();
}

void ZipWriter::WorkerLoop() {
  Compressors mine;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workAdded_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
    if (stopping_) return;
    Job *job = todo_.front();
    todo_.pop_front();
    lock.unlock();
    Deflate(*job, mine);
    lock.lock();
    job->ready = true;
    jobReady_.notify_all();
  }
}

// Reads the file, takes its CRC and deflates it. Runs on a worker (or on the
// calling thread when there is one worker); touches only the job and `c`.
void ZipWriter::Deflate(Job &job, Compressors &c) {
  try {
    size_t size = size_t(job.size);
    job.data.reset(new uint8_t[std::max<size_t>(size, 1)]);
    {
      InputFile in(job.source);
      uint8_t extra;
      if (in.Read(job.data.get(), size) != size || in.Read(&extra, 1) != 0) throw PackError(Changed(job.source));
    }
    job.e.crc = Crc(0, job.data.get(), size);
    job.hopeless = level_ > 0 && LooksIncompressible(LookWindows(job.data.get(), job.source, size), c);
    if (level_ > 0 && size > 1 && !job.hopeless) {
      if (!c.main && !(c.main = libdeflate_alloc_compressor(level_))) throw PackError("libdeflate could not start");
      if (c.outSize < size - 1) c.out.reset(new uint8_t[c.outSize = size - 1]);
      size_t n = libdeflate_deflate_compress(c.main, job.data.get(), size, c.out.get(), size - 1);
      job.packed.assign(c.out.get(), c.out.get() + n);
    }
  } catch (...) {
    job.error = std::current_exception();
  }
}

// Already-compressed files (archives, images, media) do not shrink, and the
// best level spends most of its time finding that out. A quick level-1 look
// at up to eight 64 KiB windows spread over the file settles it: if not one
// of them shrinks by 1%, the file is stored. `windows` holds the windows one
// after the other.
bool ZipWriter::LooksIncompressible(const std::vector<uint8_t> &windows, Compressors &c) {
  if (windows.size() < kLookWindow) return false;
  if (!c.sampler && !(c.sampler = libdeflate_alloc_compressor(1))) throw PackError("libdeflate could not start");
  std::vector<uint8_t> out(kLookWindow);
  for (size_t at = 0; at + kLookWindow <= windows.size(); at += kLookWindow) {
    size_t n = libdeflate_deflate_compress(c.sampler, windows.data() + at, kLookWindow, out.data(), out.size());
    if (n > 0 && n <= kLookWindow - kLookWindow / 100) return false;
  }
  return true;
}

// The windows of a file of `size` bytes that LooksIncompressible looks at;
// none for files under 128 KiB, which are simply deflated.
std::vector<uint8_t> ZipWriter::LookWindows(const uint8_t *data, const std::string &path, uint64_t size) {
  std::vector<uint8_t> windows;
  if (size < 2 * kLookWindow) return windows;
  uint64_t count = std::min<uint64_t>(kLookWindows, size / kLookWindow);
  std::unique_ptr<InputFile> file;
  if (!data) file.reset(new InputFile(path));
  for (uint64_t i = 0; i < count; i++) {
    uint64_t at = (size - kLookWindow) / std::max<uint64_t>(count - 1, 1) * i;
    size_t start = windows.size();
    windows.resize(start + kLookWindow);
    if (data) {
      memcpy(&windows[start], data + at, kLookWindow);
    } else if (!file->ReadAt(at, &windows[start], kLookWindow)) {
      windows.clear();  // the file changed; the copy will say so
      return windows;
    }
  }
  return windows;
}

void ZipWriter::CheckSize(uint64_t more) {
  if (out_.Position() + more > kMaxPackageSize)
    throw PackError("the package would reach 4 GiB; Windows does not start a program file that large");
}

void ZipWriter::WriteLocalHeader(const ZipEntryRecord &e) {
  Bytes h;
  PutU32(h, kLocalSignature);
  PutU16(h, VersionNeeded(e));
  PutU16(h, NameFlags(e));  // no encryption, no data descriptor
  PutU16(h, e.method);
  PutU16(h, e.dosTime);
  PutU16(h, e.dosDate);
  PutU32(h, e.crc);
  PutU32(h, e.Zip64() ? 0xFFFFFFFFu : e.compressedSize);
  PutU32(h, e.Zip64() ? 0xFFFFFFFFu : uint32_t(e.size));
  Bytes extra;
  if (e.Zip64()) {
    PutU16(extra, 1);
    PutU16(extra, 16);
    PutU32(extra, uint32_t(e.size));
    PutU32(extra, uint32_t(e.size >> 32));
    PutU32(extra, e.compressedSize);
    PutU32(extra, 0);
  }
  Bytes unicode = UnicodePathField(e);
  PutBytes(extra, unicode.data(), unicode.size());
  PutU16(h, uint16_t(e.name.size()));
  PutU16(h, uint16_t(extra.size()));
  PutString(h, e.name);
  PutBytes(h, extra.data(), extra.size());
  CheckSize(h.size());
  out_.Write(h.data(), h.size());
}

void ZipWriter::AddDirectory(const std::string &name, const std::string &utf8Name, uint16_t dosDate,
                             uint16_t dosTime) {
  std::unique_ptr<Job> job(new Job);
  job->e.name = name;
  job->e.utf8Name = utf8Name;
  job->e.directory = true;
  job->e.dosDate = dosDate;
  job->e.dosTime = dosTime;
  job->directory = job->ready = true;
  Enqueue(std::move(job));
}

void ZipWriter::AddFile(const std::string &sourcePath, const std::string &name, const std::string &utf8Name,
                        uint16_t dosDate, uint16_t dosTime, uint64_t size) {
  std::unique_ptr<Job> job(new Job);
  job->e.name = name;
  job->e.utf8Name = utf8Name;
  job->e.dosDate = dosDate;
  job->e.dosTime = dosTime;
  job->e.size = size;
  job->source = sourcePath;
  job->size = size;
  job->streamed = size > streamThreshold_;  // deflated by the writer itself, in bounded memory
  job->ready = job->streamed;
  Enqueue(std::move(job));
}

// Queues the job behind the others, first writing finished ones while the
// pending jobs would hold more than kBytesInFlight of input. With one worker
// the job is deflated and written right away.
void ZipWriter::Enqueue(std::unique_ptr<Job> job) {
  if (entries_.size() + pending_.size() >= kMaxEntries)
    throw PackError("too many entries (at most " + std::to_string(kMaxEntries) + ", folders included)");
  Job *j = job.get();
  if (workerCount_ <= 1) {
    if (!j->ready) {
      stats_.mostBytesInFlight = std::max(stats_.mostBytesInFlight, j->size);
      Deflate(*j, own_);
    }
    j->ready = true;
    pending_.push_back(std::move(job));
    WriteNext();
    return;
  }
  uint64_t held = j->ready ? 0 : j->size;
  while (!pending_.empty() && bytesInFlight_ + held > bytesInFlightLimit_) WriteNext();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(job));
    bytesInFlight_ += held;
    stats_.mostBytesInFlight = std::max(stats_.mostBytesInFlight, bytesInFlight_);
    if (!j->ready) todo_.push_back(j);
  }
  if (!j->ready) {
    if (workers_.size() < workerCount_) workers_.emplace_back(&ZipWriter::WorkerLoop, this);
    workAdded_.notify_one();
  }
  // Write what is already done, without waiting.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty() || !pending_.front()->ready) break;
    }
    WriteNext();
  }
}

void ZipWriter::WriteNext() {
  std::unique_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    jobReady_.wait(lock, [this] { return pending_.front()->ready; });
    job = std::move(pending_.front());
    pending_.pop_front();
  }
  WriteEntry(*job);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!job->streamed && !job->directory) bytesInFlight_ -= job->size;
}

void ZipWriter::WriteEntry(Job &job) {
  ZipEntryRecord &e = job.e;
  if (job.directory) {
    e.headerOffset = out_.Position();
    WriteLocalHeader(e);
    entries_.push_back(e);
    return;
  }
  if (job.error) std::rethrow_exception(job.error);
  if (job.streamed) {
    AddStreamed(job.source, e, job.size);
  } else {
    if (job.hopeless) stats_.storedAtFirstLook++;
    bool written = false;
    if (!job.packed.empty()) {
      written = TryCompressed(e, job.packed);
      if (!written) {
        // The stub's decoder refused libdeflate's stream (it refuses some
        // forms that RFC 1951 allows); zlib's encoder never writes those forms.
        std::vector<uint8_t> z = ZlibDeflate(job.data.get(), size_t(job.size), level_);
        written = !z.empty() && TryCompressed(e, z);
        if (written)
          stats_.zlibAfterCheck++;
        else
          stats_.storedAfterCheck++;
      }
    }
    if (!written) {
      e.method = 0;
      e.compressedSize = uint32_t(e.size);
      e.headerOffset = out_.Position();
      WriteLocalHeader(e);
      CheckSize(job.size);
      out_.Write(job.data.get(), size_t(job.size));
    }
  }
  if (e.method == 8)
    stats_.deflated++;
  else
    stats_.stored++;
  entries_.push_back(e);
  done_ += job.size;
  if (progress_) progress_(done_);
}

bool ZipWriter::TryCompressed(ZipEntryRecord &e, const std::vector<uint8_t> &packed) {
  e.method = 8;
  e.compressedSize = uint32_t(packed.size());
  e.headerOffset = out_.Position();
  WriteLocalHeader(e);
  uint64_t dataOffset = out_.Position();
  CheckSize(packed.size());
  out_.Write(packed.data(), packed.size());
  if (!check_) return true;
  out_.Flush();
  if (check_(dataOffset, e.compressedSize, e.crc, e.size).empty()) return true;
  out_.TruncateTo(e.headerOffset);
  return false;
}

void ZipWriter::AddStreamed(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size) {
  bool hopeless = false;
  if (level_ > 0) {
    hopeless = LooksIncompressible(LookWindows(nullptr, sourcePath, size), own_);
    if (hopeless) stats_.storedAtFirstLook++;
  }
  if (level_ == 0 || hopeless) {
    WriteStoredFromFile(sourcePath, e, size);
    return;
  }
  e.method = 8;
  e.headerOffset = out_.Position();
  WriteLocalHeader(e);  // sizes and CRC filled in below
  uint64_t dataOffset = out_.Position();
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit2(&z, std::min(level_, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw PackError("zlib could not start");
  std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&z, deflateEnd);
  std::vector<uint8_t> in(kChunk), outBuf(kChunk);
  InputFile file(sourcePath);
  uint64_t read = 0, written = 0;
  uint32_t crc = 0;
  bool larger = false;
  for (bool last = false; !last && !larger;) {
    size_t n = file.Read(in.data(), in.size());
    read += n;
    last = n < in.size();
    if (read > size) throw PackError(Changed(sourcePath));
    crc = Crc(crc, in.data(), n);
    z.next_in = in.data();
    z.avail_in = uInt(n);
    int r;
    do {
      z.next_out = outBuf.data();
      z.avail_out = uInt(outBuf.size());
      r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      size_t produced = outBuf.size() - z.avail_out;
      written += produced;
      if (written >= size) {
        larger = true;
        break;
      }
      CheckSize(produced);
      out_.Write(outBuf.data(), produced);
    } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
    if (progress_) progress_(done_ + read);
  }
  if (!larger) {
    if (read != size) throw PackError(Changed(sourcePath));
    e.crc = crc;
    e.compressedSize = uint32_t(written);
    uint8_t fields[12];
    SetU32(fields, e.crc);
    if (e.Zip64()) {
      // The CRC-32 in the header, the compressed size in the ZIP64 field.
      out_.WriteAt(e.headerOffset + 14, fields, 4);
      SetU32(fields, e.compressedSize);
      out_.WriteAt(e.headerOffset + kLocalHeaderSize + e.name.size() + 12, fields, 4);
    } else {
      SetU32(fields + 4, e.compressedSize);
      SetU32(fields + 8, uint32_t(e.size));
      out_.WriteAt(e.headerOffset + 14, fields, sizeof fields);
    }
    if (!check_) return;
    out_.Flush();
    if (check_(dataOffset, e.compressedSize, e.crc, e.size).empty()) return;
    stats_.storedAfterCheck++;
  }
  out_.TruncateTo(e.headerOffset);
  WriteStoredFromFile(sourcePath, e, size);
}

void ZipWriter::WriteStoredFromFile(const std::string &sourcePath, ZipEntryRecord &e, uint64_t size) {
  // One pass for the CRC, so the header can carry it, then the copy, whose
  // CRC must come out the same.
  std::vector<uint8_t> in(kChunk);
  uint32_t crc = 0;
  uint64_t total = 0;
  {
    InputFile file(sourcePath);
    for (size_t n; (n = file.Read(in.data(), in.size())) > 0;) {
      crc = Crc(crc, in.data(), n);
      total += n;
    }
  }
  if (total != size) throw PackError(Changed(sourcePath));
  e.method = 0;
  e.crc = crc;
  e.compressedSize = uint32_t(e.size);
  e.headerOffset = out_.Position();
  WriteLocalHeader(e);
  CheckSize(size);
  InputFile file(sourcePath);
  uint32_t again = 0;
  total = 0;
  for (size_t n; (n = file.Read(in.data(), in.size())) > 0;) {
    again = Crc(again, in.data(), n);
    total += n;
    if (total > size) break;
    out_.Write(in.data(), n);
  }
  if (total != size || again != crc) throw PackError(Changed(sourcePath));
}

void ZipWriter::Finish() {
  while (!pending_.empty()) WriteNext();
  StopWorkers();
  uint64_t start = out_.Position();
  Bytes cd;
  for (const ZipEntryRecord &e : entries_) {
    Bytes extra;
    if (e.Zip64()) {
      PutU16(extra, 1);
      PutU16(extra, 8);
      PutU32(extra, uint32_t(e.size));
      PutU32(extra, uint32_t(e.size >> 32));
    }
    Bytes unicode = UnicodePathField(e);
    PutBytes(extra, unicode.data(), unicode.size());
    PutU32(cd, kCentralSignature);
    PutU16(cd, kMadeBy);
    PutU16(cd, VersionNeeded(e));
    PutU16(cd, NameFlags(e));
    PutU16(cd, e.method);
    PutU16(cd, e.dosTime);
    PutU16(cd, e.dosDate);
    PutU32(cd, e.crc);
    PutU32(cd, e.compressedSize);
    PutU32(cd, e.Zip64() ? 0xFFFFFFFFu : uint32_t(e.size));
    PutU16(cd, uint16_t(e.name.size()));
    PutU16(cd, uint16_t(extra.size()));
    PutU16(cd, 0);  // comment
    PutU16(cd, 0);  // disk
    PutU16(cd, 0);  // internal attributes
    PutU32(cd, e.directory ? 0x10 : 0);
    PutU32(cd, uint32_t(e.headerOffset));
    PutString(cd, e.name);
    PutBytes(cd, extra.data(), extra.size());
  }
  uint32_t cdSize = uint32_t(cd.size());
  PutU32(cd, kEndSignature);
  PutU16(cd, 0);
  PutU16(cd, 0);
  PutU16(cd, uint16_t(entries_.size()));
  PutU16(cd, uint16_t(entries_.size()));
  PutU32(cd, cdSize);
  PutU32(cd, uint32_t(start));
  PutU16(cd, 0);
  CheckSize(cd.size());
  out_.Write(cd.data(), cd.size());
}

}  // namespace sfxpack
