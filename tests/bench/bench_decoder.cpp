// bench_decoder: our decoder's throughput against zlib's inflate and
// libdeflate's decompressor, side by side in one run on the same data.
//
//   build/native/tests/bench/bench_decoder [runs] [class]   (default 5 runs, every class)
//
// Corpus, rebuilt the same way on every run from files on this machine and
// compressed with zlib level 6 (raw deflate):
//   text        licence texts and copyright files under /usr/share
//   binaries    ELF files from /usr/bin, in name order
//   compressed  .gz files from /usr/share/doc, in name order
//   small       many entries of 1 to 16 KiB (pieces of the text and binaries
//               classes, sizes from a fixed sequence), each its own stream,
//               as an installer holds them
// about 3 MB per class (less if the machine has less).
//
// Every decoder does the same work per stream: read the compressed data from
// a file, decode it, run CRC-32 over the output and write the output to a
// file. Ours goes through its real path, the entry decoder as the walk calls
// it (InputBuffer refills of up to 64 KiB, the 32 KiB window, the CRC at every
// flush, a sink that writes each flush with WriteFile, the check of size and
// CRC); zlib reads the stream with one read into a buffer and inflates into
// 32 KiB chunks, running crc32 and write on each; libdeflate reads the same
// way and decompresses the whole stream into memory (it needs the whole
// output), then runs libdeflate_crc32 and one write (and, as a fourth
// contender, "same writes", in 32 KiB pieces). Every buffer is allocated
// and touched before the timed runs: an allocation inside them
// costs page faults (about 11 us each on the sandboxed machine this was
// written on, 20 ms for a 3 MB input read through a growing string), which
// once made zlib and libdeflate look 7x slower than ours on the compressed
// class, whose input is as large as its output. The "faults" columns show
// the minor page faults of one run of each, so such a difference shows.
// Small entries: ours positions the file at each entry and decodes it
// through the entry decoder; zlib resets one stream per entry; libdeflate
// decompresses each entry; all three write every entry's output to one file.
//
// Figures are MB/s of output (10^6 bytes) per second of the process's CPU
// time (user + system, so the file reads and writes count). The three run
// interleaved, one run of each in turn, so a drift of the machine's load
// hits all three alike; the ratios ours/zlib and ours/libdeflate are taken
// per run, and their minimum, median and maximum printed: a spread that
// includes 1 means no difference can be claimed. Ratios above 1: ours is
// faster.
//
// Instruction counts, which do not drift with the machine's load: run
//   valgrind --tool=callgrind --toggle-collect='*RunOurs*' bench_decoder 1
// and the same with RunZlib and RunLibdeflate (kept out of line for this);
// each counts one decode of every class (or of the class named), file reads
// and writes included.
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/support/file_bytes.h"
#include "archive/entry_decoder.h"
#include "base/memory.h"
#include "base/status.h"
#include "inflate/block_decoder.h"

using namespace sfx;

namespace fs = std::filesystem;

namespace {

const size_t kClassBytes = 3u << 20;

using file_bytes::ReadFileBytes;
using file_bytes::WriteFileBytes;

std::vector<std::string> SortedFiles(const std::string &dir, bool recursive,
                                     const std::function<bool(const fs::path &)> &keep) {
  std::vector<std::string> files;
  std::error_code ec;
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) files.push_back(it->path().string());
  } else {
    for (const auto &e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file(ec) && !e.is_symlink(ec) && keep(e.path())) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Concatenates whole files, in order, until `limit` bytes.
std::string Gather(const std::vector<std::string> &files, size_t limit, size_t perFileLimit = 1u << 20) {
  std::string out;
  for (const std::string &f : files) {
    if (out.size() >= limit) break;
    std::string bytes = ReadFileBytes(f);
    out += bytes.substr(0, std::min(bytes.size(), perFileLimit));
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

bool IsElf(const fs::path &p) {
  char magic[4] = {0};
  std::ifstream in(p, std::ios::binary);
  in.read(magic, 4);
  return in && memcmp(magic, "\x7F" "ELF", 4) == 0;
}

std::string Deflate6(const std::string &data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, (uLong)data.size()) + 16, '\0');
  z.next_in = (Bytef *)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef *)&out[0];
  z.avail_out = (uInt)out.size();
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One entry of a class: where its stream lies in the class's stream file.
struct Entry {
  size_t offset;
  size_t compressedSize;
  size_t size;
  uint32_t crc;
};

struct Class {
  std::string name;
  std::string original;  // every entry's bytes, in order
  std::string streamPath;
  std::vector<Entry> entries;
  size_t compressedSize = 0;
  size_t largestEntry = 0;
};

// CPU time of this process (user + system): on a shared machine it drifts
// far less with other load than the wall clock does.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

long MinorFaults() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

// One timed run: its CPU seconds and minor page faults.
struct Sample {
  double seconds;
  long faults;
};

// `output`, the file the run writes, is removed first, outside the timing:
// truncating a file costs more when it was written in many small pieces, so
// each run would otherwise pay for the way the run before it wrote.
Sample Measure(const std::function<void()> &work, const std::string &output) {
  unlink(output.c_str());
  long faults = MinorFaults();
  double start = CpuSeconds();
  work();
  return {CpuSeconds() - start, MinorFaults() - faults};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Minimum, median and maximum of the per-run ratios a[r] / b[r] of times
// (so above 1: the first is faster).
std::string Spread(const std::vector<Sample> &a, const std::vector<Sample> &b) {
  std::vector<double> r;
  for (size_t k = 0; k < a.size(); k++) r.push_back(b[k].seconds / a[k].seconds);
  std::sort(r.begin(), r.end());
  char text[64];
  snprintf(text, sizeof text, "%.2f %.2f %.2f", r.front(), Median(r), r.back());
  return text;
}

double MedianFaults(const std::vector<Sample> &v) {
  std::vector<double> f;
  for (const Sample &s : v) f.push_back((double)s.faults);
  return Median(f);
}

// The sink of our runs: every flush written to the output file.
HRESULT WriteFlush(void *context, const BYTE *bytes, DWORD count) {
  DWORD written;
  return WriteFile(*(HANDLE *)context, bytes, count, &written, nullptr) ? 0 : ResultFromLastError();
}

// Every entry of the class through our entry decoder, as the archive walk
// decodes them: the file positioned at each entry's data.
__attribute__((noinline)) uint32_t RunOurs(const Class &c, const std::string &outPath) {
  HANDLE in = CreateFileA(c.streamPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) abort();
  WindowSink sink = {WriteFlush, &out};
  DWORD crc = 0;
  for (const Entry &e : c.entries) {
    LocalHeader header = {};
    header.method = METHOD_DEFLATED;
    header.crc = e.crc;
    header.compressedSize = (DWORD)e.compressedSize;
    header.uncompressedSize = (DWORD)e.size;
    SetFilePointer(in, (LONG)e.offset, nullptr, FILE_BEGIN);
    HRESULT status = DecodeEntry(in, &header, &sink, &crc);
    if (status != 0) {
      fprintf(stderr, "our decoder failed on %s: 0x%08X\n", c.name.c_str(), (unsigned)status);
      exit(1);
    }
  }
  CloseHandle(out);
  CloseHandle(in);
  return crc;  // the last entry's
}

// A stored entry (ZIP method 0) as the walk copies it.
__attribute__((noinline)) uint32_t RunOursStored(const std::string &inPath, DWORD size, uint32_t crc,
                                                 const std::string &outPath) {
  HANDLE in = CreateFileA(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) abort();
  WindowSink sink = {WriteFlush, &out};
  LocalHeader header = {};
  header.method = METHOD_STORED;
  header.crc = crc;
  header.compressedSize = size;
  header.uncompressedSize = size;
  DWORD found = 0;
  HRESULT status = DecodeEntry(in, &header, &sink, &found);
  CloseHandle(out);
  CloseHandle(in);
  if (status != 0) exit(1);
  return found;
}

// The same copy as unzip does it: fread, crc32 and fwrite in 32 KiB pieces.
__attribute__((noinline)) uint32_t RunCopyStored(const std::string &inPath, const std::string &outPath) {
  FILE *in = fopen(inPath.c_str(), "rb");
  FILE *out = fopen(outPath.c_str(), "wb");
  static unsigned char chunk[32768];
  uLong crc = crc32(0, nullptr, 0);
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) {
    crc = crc32(crc, chunk, (uInt)n);
    fwrite(chunk, 1, n, out);
  }
  fclose(in);
  fclose(out);
  return (uint32_t)crc;
}

// The buffers the peers use, allocated and touched once before the runs.
struct PeerBuffers {
  std::string input;   // the class's stream file
  std::string output;  // the largest entry's output (libdeflate)
  unsigned char chunk[32768];
  z_stream z{};
  libdeflate_decompressor *ld = nullptr;
};

// The class's stream file with one read into the prepared buffer.
void ReadStreams(const Class &c, PeerBuffers &b) {
  int fd = open(c.streamPath.c_str(), O_RDONLY);
  if (fd < 0 || read(fd, &b.input[0], c.compressedSize) != (ssize_t)c.compressedSize) abort();
  close(fd);
}

void WriteAll(int fd, const void *bytes, size_t n) {
  if (write(fd, bytes, n) != (ssize_t)n) abort();
}

__attribute__((noinline)) uint32_t RunZlib(const Class &c, const std::string &outPath, PeerBuffers &b) {
  ReadStreams(c, b);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  uLong crc = 0;
  for (const Entry &e : c.entries) {
    inflateReset(&b.z);
    b.z.next_in = (Bytef *)&b.input[e.offset];
    b.z.avail_in = (uInt)e.compressedSize;
    crc = crc32(0, nullptr, 0);
    int rc;
    do {
      b.z.next_out = b.chunk;
      b.z.avail_out = sizeof b.chunk;
      rc = inflate(&b.z, Z_NO_FLUSH);
      size_t n = sizeof b.chunk - b.z.avail_out;
      crc = crc32(crc, b.chunk, (uInt)n);
      WriteAll(out, b.chunk, n);
    } while (rc == Z_OK);
    if (rc != Z_STREAM_END || crc != e.crc) abort();
  }
  close(out);
  return (uint32_t)crc;
}

// `piece` 0: the whole output with one write. Otherwise it is written as
// ours and zlib's is, in pieces of that size, one write each, so that the
// part of a difference that is the writes' pattern and not the decoders'
// can be read off.
// (Inlined into two functions, so that callgrind's --toggle-collect can
// count either alone.)
static inline __attribute__((always_inline)) uint32_t LibdeflateRun(const Class &c, const std::string &outPath,
                                                                   PeerBuffers &b, size_t piece) {
  ReadStreams(c, b);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  uint32_t crc = 0;
  for (const Entry &e : c.entries) {
    size_t n = 0;
    if (libdeflate_deflate_decompress(b.ld, &b.input[e.offset], e.compressedSize, &b.output[0], b.output.size(),
                                      &n) != LIBDEFLATE_SUCCESS)
      abort();
    crc = libdeflate_crc32(0, b.output.data(), n);
    if (crc != e.crc) abort();
    if (!piece) WriteAll(out, b.output.data(), n);
    else
      for (size_t at = 0; at < n; at += piece) WriteAll(out, b.output.data() + at, std::min(piece, n - at));
  }
  close(out);
  return crc;
}
__attribute__((noinline)) uint32_t RunLibdeflate(const Class &c, const std::string &outPath, PeerBuffers &b) {
  return LibdeflateRun(c, outPath, b, 0);
}
__attribute__((noinline)) uint32_t RunLibdeflateInPieces(const Class &c, const std::string &outPath,
                                                         PeerBuffers &b) {
  return LibdeflateRun(c, outPath, b, sizeof b.chunk);
}

// Pieces of 1 to 16 KiB taken in turn from the text and the binaries, at
// places and of sizes from a fixed sequence, until `limit` bytes.
std::vector<std::string> SmallPieces(const std::string &text, const std::string &binaries, size_t limit) {
  std::vector<std::string> pieces;
  uint32_t x = 20261217;
  size_t total = 0;
  while (total < limit) {
    const std::string &from = pieces.size() % 2 ? binaries : text;
    x = x * 1103515245u + 12345u;
    size_t size = std::min<size_t>(1024 + (x >> 8) % (15 * 1024 + 1), from.size());
    x = x * 1103515245u + 12345u;
    size_t at = (x >> 4) % (from.size() - size + 1);
    pieces.push_back(from.substr(at, size));
    total += size;
  }
  return pieces;
}

// Deflates every piece as its own entry into the class's stream file.
void MakeEntries(Class &c, const std::vector<std::string> &pieces, const std::string &dir) {
  std::string streams;
  for (const std::string &piece : pieces) {
    std::string stream = Deflate6(piece);
    c.entries.push_back({streams.size(), stream.size(), piece.size(),
                         (uint32_t)crc32(0, (const Bytef *)piece.data(), (uInt)piece.size())});
    c.largestEntry = std::max(c.largestEntry, piece.size());
    streams += stream;
    c.original += piece;
  }
  c.compressedSize = streams.size();
  c.streamPath = dir + "/" + c.name + ".deflate";
  WriteFileBytes(c.streamPath, streams);
}

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  std::string only = argc > 2 ? argv[2] : "";
  CreateProgramHeap();
  PrepareDecoder();

  std::string dir = (fs::temp_directory_path() / ("sfx-bench-decoder-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);

  std::vector<Class> classes(4);
  {
    std::vector<std::string> text = SortedFiles("/usr/share/common-licenses", false, [](const fs::path &) { return true; });
    std::vector<std::string> more =
        SortedFiles("/usr/share/doc", true, [](const fs::path &p) { return p.filename() == "copyright"; });
    text.insert(text.end(), more.begin(), more.end());
    std::string textBytes = Gather(text, kClassBytes);
    std::string binaryBytes = Gather(SortedFiles("/usr/bin", false, IsElf), kClassBytes, 512u << 10);
    std::string compressedBytes = Gather(
        SortedFiles("/usr/share/doc", true, [](const fs::path &p) { return p.extension() == ".gz"; }), kClassBytes);
    if (textBytes.empty() || binaryBytes.empty() || compressedBytes.empty()) {
      fprintf(stderr, "no files found for a class (text, binaries or compressed)\n");
      return 1;
    }
    const char *names[] = {"text", "binaries", "compressed", "small"};
    for (int k = 0; k < 4; k++) classes[k].name = names[k];
    MakeEntries(classes[0], {textBytes}, dir);
    MakeEntries(classes[1], {binaryBytes}, dir);
    MakeEntries(classes[2], {compressedBytes}, dir);
    MakeEntries(classes[3], SmallPieces(textBytes, binaryBytes, kClassBytes), dir);
  }

  PeerBuffers peers;
  peers.ld = libdeflate_alloc_decompressor();
  inflateInit2(&peers.z, -15);
  memset(peers.chunk, 0, sizeof peers.chunk);
  printf("Decoder throughput, MB/s of output per CPU second (median of %d interleaved runs);\n"
         "ratios per run, minimum median maximum; above 1: ours is faster\n\n",
         runs);
  printf("%-11s %8s %6s %6s %8s %8s %8s  %-16s  %-16s  %-16s  %s\n", "class", "input MB", "ratio", "entries", "ours",
         "zlib", "libdefl", "ours/zlib", "ours/libdeflate", "same writes (*)", "faults ours zlib libd");
  std::string outPath = dir + "/out.bin";
  for (const Class &c : classes) {
    if (!only.empty() && c.name != only) continue;
    peers.input.assign(c.compressedSize, '\0');
    peers.output.assign(c.largestEntry, '\0');
    std::vector<Sample> ours, zlib, libd, libdPieces;
    for (int r = 0; r < runs; r++) {
      // Interleaved, so that drifts of the machine hit all contenders alike.
      uint32_t crc = 0;
      ours.push_back(Measure([&] { crc = RunOurs(c, outPath); }, outPath));
      if (crc != c.entries.back().crc || ReadFileBytes(outPath) != c.original) {
        fprintf(stderr, "our output differs on %s\n", c.name.c_str());
        return 1;
      }
      zlib.push_back(Measure([&] { crc = RunZlib(c, outPath, peers); }, outPath));
      libd.push_back(Measure([&] { crc = RunLibdeflate(c, outPath, peers); }, outPath));
      libdPieces.push_back(Measure([&] { crc = RunLibdeflateInPieces(c, outPath, peers); }, outPath));
    }
    auto rate = [&](const std::vector<Sample> &v) {
      std::vector<double> t;
      for (const Sample &s : v) t.push_back(s.seconds);
      return c.original.size() / 1e6 / Median(t);
    };
    printf("%-11s %8.2f %6.3f %6zu %8.1f %8.1f %8.1f  %-16s  %-16s  %-16s  %.0f %.0f %.0f\n", c.name.c_str(),
           c.original.size() / 1e6, (double)c.compressedSize / c.original.size(), c.entries.size(), rate(ours),
           rate(zlib), rate(libd), Spread(ours, zlib).c_str(), Spread(ours, libd).c_str(),
           Spread(ours, libdPieces).c_str(), MedianFaults(ours), MedianFaults(zlib), MedianFaults(libd));
  }
  printf("\n(ratio = compressed size / original size, zlib level 6)\n"
         "(*) ours/libdeflate with libdeflate's output written in 32 KiB pieces, as ours and zlib's are\n");

  // Stored entries: the text and binaries classes, 32 MiB, copied as they are.
  if (only.empty() || only == "stored") {
    std::string stored;
    while (stored.size() < (32u << 20)) stored += classes[0].original + classes[1].original;
    stored.resize(32u << 20);
    std::string storedPath = dir + "/stored.bin";
    WriteFileBytes(storedPath, stored);
    uint32_t expected = (uint32_t)crc32(0, (const Bytef *)stored.data(), (uInt)stored.size());
    std::vector<Sample> ours, copy;
    for (int r = 0; r < runs; r++) {
      uint32_t crc = 0;
      ours.push_back(
          Measure([&] { crc = RunOursStored(storedPath, (DWORD)stored.size(), expected, outPath); }, outPath));
      if (crc != expected || ReadFileBytes(outPath) != stored) {
        fprintf(stderr, "our stored copy differs\n");
        return 1;
      }
      copy.push_back(Measure([&] { crc = RunCopyStored(storedPath, outPath); }, outPath));
      if (crc != expected) abort();
    }
    std::vector<double> o, k;
    for (int r = 0; r < runs; r++) o.push_back(ours[r].seconds), k.push_back(copy[r].seconds);
    double mb = stored.size() / 1e6;
    printf("\nstored entry, %.1f MB: ours %.1f MB/s, fread+crc32+fwrite %.1f MB/s, ours/that %s\n", mb,
           mb / Median(o), mb / Median(k), Spread(ours, copy).c_str());
  }
  inflateEnd(&peers.z);
  libdeflate_free_decompressor(peers.ld);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
