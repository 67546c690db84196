// bench_decoder: our decoder's throughput against zlib's inflate and
// libdeflate's decompressor, side by side in one run on the same data.
//
//   build/native/tests/bench/bench_decoder [runs]     (default 5 runs)
//
// Corpus, rebuilt the same way on every run from files on this machine and
// compressed with zlib level 6 (raw deflate):
//   text        licence texts and copyright files under /usr/share
//   binaries    ELF files from /usr/bin, in name order
//   compressed  .gz files from /usr/share/doc, in name order
// about 3 MB per class (less if the machine has less).
//
// Every decoder does the same work per stream: read the compressed data from
// a file, decode it, run CRC-32 over the output and write the output to a
// file. Ours goes through its real path, the entry decoder as the walk calls
// it (InputBuffer refills, the 32 KiB window, the CRC at every flush, a sink
// that writes each flush with WriteFile, the check of size and CRC); zlib
// inflates into 32 KiB chunks, running crc32 and fwrite on each; libdeflate
// decompresses the whole stream into memory (it needs the whole output), then
// runs libdeflate_crc32 and one fwrite. Figures are MB/s of output (10^6
// bytes) per second of the process's CPU time (user + system, so the file
// writes count), the median of the runs; ratios above 1: ours is faster.
//
// Instruction counts, which do not drift with the machine's load: run
//   valgrind --tool=callgrind --toggle-collect='*RunOurs*' bench_decoder 1
// and the same with RunZlib and RunLibdeflate (kept out of line for this);
// each counts one decode of every class, file reads and writes included.
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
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

struct Class {
  std::string name;
  std::string original;
  std::string streamPath;
  size_t compressedSize;
  uint32_t crc;  // of the original
};

// CPU time of this process (user + system): on a shared machine it drifts
// far less with other load than the wall clock does.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double Seconds(const std::function<void()> &work) {
  double start = CpuSeconds();
  work();
  return CpuSeconds() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sink of our runs: every flush written to the output file.
HRESULT WriteFlush(void *context, const BYTE *bytes, DWORD count) {
  DWORD written;
  return WriteFile(*(HANDLE *)context, bytes, count, &written, nullptr) ? 0 : ResultFromLastError();
}

// An entry through our entry decoder, as the archive walk decodes it.
uint32_t RunEntry(const std::string &inPath, const LocalHeader &header, const std::string &outPath) {
  HANDLE in = CreateFileA(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) abort();
  WindowSink sink = {WriteFlush, &out};
  DWORD crc = 0;
  HRESULT status = DecodeEntry(in, &header, &sink, &crc);
  CloseHandle(out);
  CloseHandle(in);
  if (status != 0) {
    fprintf(stderr, "our decoder failed on %s: 0x%08X\n", inPath.c_str(), (unsigned)status);
    exit(1);
  }
  return crc;
}

__attribute__((noinline)) uint32_t RunOurs(const Class &c, const std::string &outPath) {
  LocalHeader header = {};
  header.method = METHOD_DEFLATED;
  header.crc = c.crc;
  header.compressedSize = (DWORD)c.compressedSize;
  header.uncompressedSize = (DWORD)c.original.size();
  return RunEntry(c.streamPath, header, outPath);
}

// A stored entry (ZIP method 0) as the walk copies it.
__attribute__((noinline)) uint32_t RunOursStored(const std::string &inPath, DWORD size, uint32_t crc,
                                                 const std::string &outPath) {
  LocalHeader header = {};
  header.method = METHOD_STORED;
  header.crc = crc;
  header.compressedSize = size;
  header.uncompressedSize = size;
  return RunEntry(inPath, header, outPath);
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

__attribute__((noinline)) uint32_t RunZlib(const Class &c, const std::string &outPath) {
  std::string in = ReadFileBytes(c.streamPath);
  FILE *out = fopen(outPath.c_str(), "wb");
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = (Bytef *)in.data();
  z.avail_in = (uInt)in.size();
  static unsigned char chunk[32768];
  uLong crc = crc32(0, nullptr, 0);
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    size_t n = sizeof chunk - z.avail_out;
    crc = crc32(crc, chunk, (uInt)n);
    fwrite(chunk, 1, n, out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  fclose(out);
  if (rc != Z_STREAM_END) abort();
  return (uint32_t)crc;
}

__attribute__((noinline)) uint32_t RunLibdeflate(const Class &c, const std::string &outPath, libdeflate_decompressor *d,
                                                 std::string &buffer) {
  std::string in = ReadFileBytes(c.streamPath);
  size_t n = 0;
  if (libdeflate_deflate_decompress(d, in.data(), in.size(), &buffer[0], buffer.size(), &n) != LIBDEFLATE_SUCCESS)
    abort();
  uint32_t crc = libdeflate_crc32(0, buffer.data(), n);
  FILE *out = fopen(outPath.c_str(), "wb");
  fwrite(buffer.data(), 1, n, out);
  fclose(out);
  return crc;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  CreateProgramHeap();
  PrepareDecoder();

  std::string dir = (fs::temp_directory_path() / ("sfx-bench-decoder-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);

  std::vector<Class> classes;
  {
    std::vector<std::string> text = SortedFiles("/usr/share/common-licenses", false, [](const fs::path &) { return true; });
    std::vector<std::string> more =
        SortedFiles("/usr/share/doc", true, [](const fs::path &p) { return p.filename() == "copyright"; });
    text.insert(text.end(), more.begin(), more.end());
    classes.push_back({"text", Gather(text, kClassBytes), "", 0, 0});
    classes.push_back({"binaries", Gather(SortedFiles("/usr/bin", false, IsElf), kClassBytes, 512u << 10), "", 0, 0});
    classes.push_back({"compressed",
                       Gather(SortedFiles("/usr/share/doc", true, [](const fs::path &p) { return p.extension() == ".gz"; }),
                              kClassBytes),
                       "", 0, 0});
  }
  for (Class &c : classes) {
    if (c.original.empty()) {
      fprintf(stderr, "no files found for class %s\n", c.name.c_str());
      return 1;
    }
    std::string stream = Deflate6(c.original);
    c.compressedSize = stream.size();
    c.crc = (uint32_t)crc32(0, (const Bytef *)c.original.data(), (uInt)c.original.size());
    c.streamPath = dir + "/" + c.name + ".deflate";
    WriteFileBytes(c.streamPath, stream);
  }

  libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
  printf("Decoder throughput, MB/s of output per CPU second (median of %d runs); ratios > 1: ours is faster\n\n", runs);
  printf("%-11s %9s %9s %10s %10s %10s %10s %10s\n", "class", "input MB", "ratio", "ours", "zlib", "libdeflate",
         "ours/zlib", "ours/libd");
  std::string outPath = dir + "/out.bin";
  for (const Class &c : classes) {
    uint32_t expected = (uint32_t)crc32(0, (const Bytef *)c.original.data(), (uInt)c.original.size());
    std::string buffer(c.original.size(), '\0');
    std::vector<double> ours, zlib, libd;
    for (int r = 0; r < runs; r++) {
      // Interleaved, so that drifts of the machine hit all three alike.
      uint32_t crc = 0;
      ours.push_back(Seconds([&] { crc = RunOurs(c, outPath); }));
      if (crc != expected || ReadFileBytes(outPath) != c.original) {
        fprintf(stderr, "our output differs on %s\n", c.name.c_str());
        return 1;
      }
      zlib.push_back(Seconds([&] { crc = RunZlib(c, outPath); }));
      if (crc != expected) abort();
      libd.push_back(Seconds([&] { crc = RunLibdeflate(c, outPath, ld, buffer); }));
      if (crc != expected) abort();
    }
    double mb = c.original.size() / 1e6;
    double o = mb / Median(ours), z = mb / Median(zlib), l = mb / Median(libd);
    printf("%-11s %9.2f %9.3f %10.1f %10.1f %10.1f %10.2f %10.2f\n", c.name.c_str(), mb,
           (double)c.compressedSize / c.original.size(), o, z, l, o / z, o / l);
  }
  printf("\n(ratio = compressed size / original size, zlib level 6)\n");

  // Stored entries: the text and binaries classes, 32 MiB, copied as they are.
  {
    std::string stored;
    while (stored.size() < (32u << 20)) stored += classes[0].original + classes[1].original;
    stored.resize(32u << 20);
    std::string storedPath = dir + "/stored.bin";
    WriteFileBytes(storedPath, stored);
    uint32_t expected = (uint32_t)crc32(0, (const Bytef *)stored.data(), (uInt)stored.size());
    std::vector<double> ours, copy;
    for (int r = 0; r < runs; r++) {
      uint32_t crc = 0;
      ours.push_back(Seconds([&] { crc = RunOursStored(storedPath, (DWORD)stored.size(), expected, outPath); }));
      if (crc != expected || ReadFileBytes(outPath) != stored) {
        fprintf(stderr, "our stored copy differs\n");
        return 1;
      }
      copy.push_back(Seconds([&] { crc = RunCopyStored(storedPath, outPath); }));
      if (crc != expected) abort();
    }
    double mb = stored.size() / 1e6, o = mb / Median(ours), c = mb / Median(copy);
    printf("\nstored entry, %.1f MB: ours %.1f MB/s, fread+crc32+fwrite %.1f MB/s, ours/that %.2f\n", mb, o, c, o / c);
  }
  libdeflate_free_decompressor(ld);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
