// End-to-end extraction of one package into an empty folder: our archive walk
// (in process, the message boxes answered by the native doubles) against
// Info-ZIP `unzip -o -q` and 7-Zip `7z x -y` on the same archive.
//
// Two corpora, built deterministically from files on this machine:
//   mixed  about 100 MB: C headers (text), programs from /usr/bin (binaries)
//          and .gz files from /usr/share (already compressed);
//   small  5000 files of 100 to 4000 bytes in 100 folders;
//   random 20 files of 5 MB that do not compress: a package of 100 MB.
// Each is packed with `zip -6`; our walk reads it behind 24 KiB of stub bytes.
// Every tool extracts each corpus several times, interleaved (one run of
// each in turn, so that a drift of the machine's load hits all three alike),
// into a folder emptied beforehand. The table shows median wall-clock times
// and, per peer, its time divided by ours in each run: the minimum, median
// and maximum of those ratios (above 1: we are faster; a spread that
// includes 1 shows no difference). Our output is compared with unzip's.
// Beside them, the whole-archive check the stub runs before it creates
// anything (the CRC-32 of every archive byte), timed in the same runs: its
// row gives the ratio of its time to our extraction's (below 1: cheaper).
//
// Usage: bench_extract [runs=5] [work folder=/tmp/sfx-bench-extract]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/support/file_bytes.h"
#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/extract.h"
#include "base/memory.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "inflate/block_decoder.h"
#include "inflate/crc32.h"
#include "platform/portable/portable_doubles.h"
#include "ui/extract_view.h"
#include "ui/progress_state.h"

using namespace sfx;

namespace fs = std::filesystem;

namespace {

using file_bytes::ReadFileBytes;

// Writes the file, making its folders first.
void WriteAll(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  file_bytes::WriteFileBytes(path, bytes);
}

int Run(const std::string &command) {
  int rc = system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Names our walk refuses (and Windows could not hold) are left out.
bool PortableName(const std::string &relative) {
  if (relative.size() > 150 || relative.find(':') != std::string::npos) return false;
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.find_first_not_of(". ") == std::string::npos) return false;
    std::string base = part.substr(0, part.find('.'));
    for (char &c : base) c = (char)toupper((unsigned char)c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return false;
    if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && isdigit((unsigned char)base[3]))
      return false;
  }
  return true;
}

// Copies regular files from `from` (sorted walk) whose name passes `want`
// into `to`, until `budget` bytes are copied. Returns the bytes copied.
uint64_t Gather(const std::string &from, const std::string &to, uint64_t budget, bool (*want)(const fs::path &)) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    if (want(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  uint64_t copied = 0;
  for (const fs::path &file : files) {
    if (copied >= budget) break;
    std::string relative = fs::relative(file, from).string();
    if (!PortableName(relative)) continue;
    // Two names that differ only in case are one file on Windows (the walk
    // refuses such an archive): the first is kept.
    static std::set<std::string> taken;
    std::string key = (fs::path(to) / relative).string();
    for (char &c : key) c = (char)tolower((unsigned char)c);
    if (!taken.insert(key).second) continue;
    uintmax_t size = fs::file_size(file, ec);
    if (ec || size == 0 || size > 8u << 20) continue;
    fs::path target = fs::path(to) / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) copied += size;
  }
  return copied;
}

bool AnyFile(const fs::path &) { return true; }
bool Header(const fs::path &p) { return p.extension() == ".h" || p.extension() == ".hpp" || p.extension() == ""; }
bool Gzip(const fs::path &p) { return p.extension() == ".gz"; }

void BuildMixed(const std::string &dir) {
  Gather("/usr/include", dir + "/text", 45u << 20, Header);
  Gather("/usr/bin", dir + "/bin", 35u << 20, AnyFile);
  uint64_t gz = Gather("/usr/share/doc", dir + "/gz/doc", 20u << 20, Gzip);
  if (gz < (20u << 20)) Gather("/usr/share/man", dir + "/gz/man", (20u << 20) - gz, Gzip);
}

void BuildSmall(const std::string &dir) {
  std::string source;
  for (const char *f : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h"}) source += ReadFileBytes(f);
  if (source.empty()) source = std::string(65536, 'x');
  uint32_t x = 20240601;
  for (int i = 0; i < 5000; i++) {
    x = x * 1103515245u + 12345u;
    size_t size = 100 + (x >> 8) % 3901;
    size_t at = (x >> 4) % (source.size() - std::min(source.size(), size) + 1);
    char name[64];
    snprintf(name, sizeof name, "/d%02d/file%04d.txt", i % 100, i);
    WriteAll(dir + name, source.substr(at, size));
  }
}

// 20 files of 5 MB of pseudo-random bytes, which zip stores: a package of
// 100 MB, as large as its files.
void BuildRandom(const std::string &dir) {
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20; i++) {
    std::string bytes(5u << 20, '\0');
    for (size_t k = 0; k < bytes.size(); k += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      for (int b = 0; b < 8; b++) bytes[k + b] = (char)(x >> (8 * b));
    }
    char name[32];
    snprintf(name, sizeof name, "/r%02d.bin", i);
    WriteAll(dir + name, bytes);
  }
}

uint64_t TreeBytes(const std::string &dir, int *files) {
  uint64_t total = 0;
  *files = 0;
  for (auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      total += e.file_size();
      ++*files;
    }
  return total;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Minimum, median and maximum of the per-run ratios peer[r] / ours[r].
std::string Spread(const std::vector<double> &peer, const std::vector<double> &ours) {
  std::vector<double> r;
  for (size_t k = 0; k < peer.size(); k++) r.push_back(peer[k] / ours[k]);
  std::sort(r.begin(), r.end());
  char text[64];
  snprintf(text, sizeof text, "%.2f %.2f %.2f", r.front(), Median(r), r.back());
  return text;
}

struct Corpus {
  std::string name;
  std::string zip;      // the archive
  std::string package;  // stub bytes + the archive
  uint64_t bytes = 0;
  int files = 0;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ExtractOurs(const Corpus &c, const std::string &out) {
  fs::remove_all(out);
  portable::Reset();
  auto start = std::chrono::steady_clock::now();
  OpenArchiveFile(c.package.c_str());
  // With the stub's own view, as the Extract sequence runs it.
  DWORD written = 0;
  HRESULT status = ExtractArchive(out.c_str(), TRUE, &StubExtractView.walk, &written);
  StubExtractView.walkEnded(StubExtractView.walk.context, status, written);
  CloseHandle(ArchiveFile);
  double t = Seconds(start);
  if (status != 0) {
    fprintf(stderr, "our walk failed on %s: 0x%08X\n", c.name.c_str(), (unsigned)status);
    exit(1);
  }
  return t;
}

// The whole-archive check of the package, as the stub runs it first.
double CheckOurs(const Corpus &c, DWORD crc, DWORD size) {
  auto start = std::chrono::steady_clock::now();
  OpenArchiveFile(c.package.c_str());
  HRESULT status = CheckArchiveBytes(crc, size);
  CloseHandle(ArchiveFile);
  double t = Seconds(start);
  if (status != 0) {
    fprintf(stderr, "the whole-archive check failed on %s: 0x%08X\n", c.name.c_str(), (unsigned)status);
    exit(1);
  }
  return t;
}

double ExtractWith(const std::string &command, const std::string &out) {
  fs::remove_all(out);
  fs::create_directories(out);
  auto start = std::chrono::steady_clock::now();
  int rc = Run(command);
  double t = Seconds(start);
  if (rc != 0) {
    fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
    exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  std::string work = argc > 2 ? argv[2] : "/tmp/sfx-bench-extract";
  if (runs < 1) runs = 1;
  CreateProgramHeap();
  PrepareDecoder();
  ProgressControl = reinterpret_cast<HWND>(0x1008);
  MainDialog = reinterpret_cast<HWND>(0x1000);

  std::vector<Corpus> corpora = {{"mixed ~100 MB"}, {"small 5000 files"}, {"random 100 MB"}};
  const char *dirs[] = {"mixed", "small", "random"};
  std::string stub(24576, 'S');
  stub[0] = 'M';
  stub[1] = 'Z';
  for (size_t i = 0; i < corpora.size(); i++) {
    Corpus &c = corpora[i];
    std::string dir = work + "/" + dirs[i];
    c.zip = work + "/" + dirs[i] + ".zip";
    c.package = work + "/" + dirs[i] + ".exe";
    if (!fs::exists(c.zip)) {  // built once, kept for later runs
      fs::remove_all(dir);
      fs::create_directories(dir);
      if (i == 0)
        BuildMixed(dir);
      else if (i == 1)
        BuildSmall(dir);
      else
        BuildRandom(dir);
      if (Run("cd '" + dir + "' && zip -q -r -6 '" + c.zip + ".tmp' . && mv '" + c.zip + ".tmp' '" + c.zip + "'") != 0)
        return 1;
      WriteAll(c.package, stub + ReadFileBytes(c.zip));
    }
    c.bytes = TreeBytes(dir, &c.files);
  }

  printf("bench_extract: %d interleaved runs each, medians; ratio = peer time / our time per run, minimum median\n"
         "maximum (above 1: we are faster)\n",
         runs);
  printf("%-18s %7s %9s | %-10s %9s %9s  %s\n", "corpus", "files", "MB", "tool", "median s", "MB/s", "ratio");
  for (Corpus &c : corpora) {
    std::string ours = work + "/out-ours", unz = work + "/out-unzip", sz = work + "/out-7z";
    std::vector<double> tOurs, tUnzip, t7z, tCheck;
    std::string zip = ReadFileBytes(c.zip);
    DWORD crc = 0xFFFFFFFF;
    for (size_t at = 0; at < zip.size(); at += 32768)
      crc = UpdateCrc(crc, reinterpret_cast<const BYTE *>(zip.data()) + at, (WORD)std::min<size_t>(32768, zip.size() - at));
    for (int r = 0; r < runs; r++) {
      tCheck.push_back(CheckOurs(c, ~crc, (DWORD)zip.size()));
      tOurs.push_back(ExtractOurs(c, ours));
      tUnzip.push_back(ExtractWith("unzip -o -q '" + c.zip + "' -d '" + unz + "'", unz));
      t7z.push_back(ExtractWith("7z x -y -bd -bso0 -bsp0 '-o" + sz + "' '" + c.zip + "'", sz));
    }
    // Same bytes as unzip wrote.
    if (Run("diff -rq '" + ours + "' '" + unz + "' >/dev/null") != 0) {
      fprintf(stderr, "our output differs from unzip's for %s\n", c.name.c_str());
      return 1;
    }
    double mb = c.bytes / 1e6, mo = Median(tOurs), mu = Median(tUnzip), m7 = Median(t7z);
    printf("%-18s %7d %9.1f | %-10s %9.3f %9.1f\n", c.name.c_str(), c.files, mb, "ours", mo, mb / mo);
    printf("%-18s %7s %9s | %-10s %9.3f %9.1f  %s\n", "", "", "", "unzip", mu, mb / mu, Spread(tUnzip, tOurs).c_str());
    printf("%-18s %7s %9s | %-10s %9.3f %9.1f  %s\n", "", "", "", "7z x", m7, mb / m7, Spread(t7z, tOurs).c_str());
    double mc = Median(tCheck);
    printf("%-18s %7s %9s | %-10s %9.3f %9.1f  %s (check / extraction)\n", "", "", "", "check", mc, mb / mc,
           Spread(tCheck, tOurs).c_str());
    fs::remove_all(ours);
    fs::remove_all(unz);
    fs::remove_all(sz);
  }
  return 0;
}
