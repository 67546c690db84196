#include "packer/package_checks.h"

#include <errno.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "packer/pack_error.h"
#include "packer/stub_walk.h"

namespace sfxpack {
namespace {

struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) throw PackError("cannot open " + path + ": " + strerror(errno));
  return File(f);
}

bool ReadAt(FILE *f, uint64_t offset, void *p, size_t n) {
  return fseeko(f, off_t(offset), SEEK_SET) == 0 && fread(p, 1, n, f) == n;
}

}  // namespace

void CheckStubPart(const Bytes &stubPart) {
  long at = FindLocalHeaderSignature(stubPart.data(), stubPart.size());
  if (at >= 0)
    throw PackError("the bytes 50 4B 03 04 (a ZIP local header signature) appear at offset " + std::to_string(at) +
                    " of the stub part, where the stub would take them for the archive; change the texts or "
                    "identifier that contain them");
  if (stubPart.size() > kLastArchiveStart)
    throw PackError("the stub with its resources is " + std::to_string(stubPart.size()) +
                    " bytes; the archive must start at or before byte " + std::to_string(kLastArchiveStart) +
                    " for the stub to find it (shorten the texts)");
}

PackageContents ReadPackage(const std::string &path) {
  File f = Open(path);
  PackageContents c;
  fseeko(f.get(), 0, SEEK_END);
  c.fileSize = uint64_t(ftello(f.get()));

  // The stub's view: the first signature within the scan limit.
  {
    size_t n = size_t(std::min<uint64_t>(c.fileSize, kLastArchiveStart + 4));
    Bytes head(n);
    if (!ReadAt(f.get(), 0, head.data(), n)) throw PackError("cannot read " + path);
    long at = FindLocalHeaderSignature(head.data(), n);
    if (at < 0) throw PackError("no local header signature within the first 120000 bytes: the stub finds no archive");
    c.archiveStart = uint64_t(at);
  }

  // The end record: the last 22 + up to 65535 comment bytes.
  size_t tail = size_t(std::min<uint64_t>(c.fileSize, 22 + 65535));
  Bytes t(tail);
  if (!ReadAt(f.get(), c.fileSize - tail, t.data(), tail)) throw PackError("cannot read " + path);
  long end = -1;
  for (long i = long(tail) - 22; i >= 0; i--)
    if (GetU32(&t[size_t(i)]) == 0x06054B50) {
      end = i;
      break;
    }
  if (end < 0) throw PackError("no end of central directory record");
  const uint8_t *e = &t[size_t(end)];
  uint16_t count = GetU16(e + 10);
  uint32_t cdSize = GetU32(e + 12), cdOffset = GetU32(e + 16);
  if (uint64_t(cdOffset) + cdSize > c.fileSize) throw PackError("the central directory lies outside the file");
  Bytes cd(cdSize);
  if (!ReadAt(f.get(), cdOffset, cd.data(), cdSize)) throw PackError("cannot read the central directory");
  size_t p = 0;
  for (unsigned i = 0; i < count; i++) {
    if (p + 46 > cd.size() || GetU32(&cd[p]) != 0x02014B50)
      throw PackError("central directory entry " + std::to_string(i) + " is damaged (offsets must count from the "
                      "start of the package)");
    const uint8_t *h = &cd[p];
    ZipEntryRecord r;
    c.flagsSeen |= GetU16(h + 8);
    r.method = GetU16(h + 10);
    r.dosTime = GetU16(h + 12);
    r.dosDate = GetU16(h + 14);
    r.crc = GetU32(h + 16);
    r.compressedSize = GetU32(h + 20);
    r.size = GetU32(h + 24);
    size_t n = GetU16(h + 28), m = GetU16(h + 30), k = GetU16(h + 32);
    r.headerOffset = GetU32(h + 42);
    if (p + 46 + n + m + k > cd.size()) throw PackError("central directory entry " + std::to_string(i) + " is cut short");
    r.name.assign(reinterpret_cast<const char *>(h + 46), n);
    r.utf8Name = r.name;
    r.directory = !r.name.empty() && r.name.back() == '/';
    c.entries.push_back(r);
    p += 46 + n + m + k;
  }
  return c;
}

std::vector<std::string> CheckPackage(const std::string &path, PackageScan *out, unsigned codePage) {
  PackageScan scan = ScanPackage(path, codePage);
  std::vector<std::string> problems;
  if (!scan.found) problems.push_back("the stub finds no archive: " + scan.verdict);
  for (const std::string &m : scan.marks) problems.push_back(m);
  for (const ScannedEntry &e : scan.entries)
    for (const std::string &m : e.marks) problems.push_back("entry " + e.name + ": " + m);
  if (scan.found && !scan.agrees) problems.push_back("the stub's pre-scan refuses the archive: " + scan.verdict);
  if (problems.empty()) {
    File f = Open(path);
    std::vector<uint8_t> in(1 << 16);
    for (const ScannedEntry &e : scan.entries) {
      std::string who = "entry " + e.name + ": ";
      if (e.method == 8) {
        std::string failure = CheckDeflatedEntry(path, e.dataOffset, e.compressedSize, e.crc, e.size);
        if (!failure.empty()) problems.push_back(who + failure);
      } else if (e.method == 0) {
        uint32_t crc = 0;
        uint64_t left = e.compressedSize;
        bool read = e.compressedSize == e.size && fseeko(f.get(), off_t(e.dataOffset), SEEK_SET) == 0;
        while (read && left > 0) {
          size_t want = size_t(std::min<uint64_t>(left, in.size()));
          read = fread(in.data(), 1, want, f.get()) == want;
          crc = uint32_t(crc32(crc, in.data(), uInt(want)));
          left -= want;
        }
        if (e.compressedSize != e.size)
          problems.push_back(who + "stored, but " + std::to_string(e.compressedSize) + " bytes packed for " +
                             std::to_string(e.size));
        else if (!read)
          problems.push_back(who + "its data is cut short");
        else if (crc != e.crc)
          problems.push_back(who + "CRC-32 does not match");
      } else {
        problems.push_back(who + "method " + std::to_string(e.method) + " is skipped by the stub");
      }
    }
  }
  if (out) *out = scan;
  return problems;
}

}  // namespace sfxpack
