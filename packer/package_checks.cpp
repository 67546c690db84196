#include "packer/package_checks.h"

#include <errno.h>
#include <string.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

#include "packer/pack_error.h"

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

std::vector<std::string> CheckArchive(const std::string &path, const PackageContents &c) {
  std::vector<std::string> problems;
  File f = Open(path);
  uint64_t expected = c.archiveStart;
  std::vector<uint8_t> in(1 << 16), out(1 << 16);
  for (const ZipEntryRecord &r : c.entries) {
    std::string who = "entry " + r.name + ": ";
    uint8_t h[30];
    if (r.headerOffset != expected)
      problems.push_back(who + "its local header is at " + std::to_string(r.headerOffset) + ", the stub's walk expects " +
                         std::to_string(expected));
    if (!ReadAt(f.get(), r.headerOffset, h, 30) || GetU32(h) != 0x04034B50) {
      problems.push_back(who + "no local header at offset " + std::to_string(r.headerOffset));
      return problems;
    }
    uint16_t flags = GetU16(h + 6);
    size_t n = GetU16(h + 26), m = GetU16(h + 28);
    std::string name(n, '\0');
    if (!ReadAt(f.get(), r.headerOffset + 30, &name[0], n)) name.clear();
    if (flags & 0x0001) problems.push_back(who + "encrypted");
    if (flags & 0x0008) problems.push_back(who + "uses a data descriptor");
    if (name != r.name || GetU16(h + 8) != r.method || GetU32(h + 14) != r.crc || GetU32(h + 18) != r.compressedSize ||
        GetU32(h + 22) != r.size || GetU16(h + 10) != r.dosTime || GetU16(h + 12) != r.dosDate)
      problems.push_back(who + "its local header differs from the central directory");
    uint64_t data = r.headerOffset + 30 + n + m;
    expected = data + r.compressedSize;
    if (r.method != 0 && r.method != 8) {
      problems.push_back(who + "method " + std::to_string(r.method) + " is skipped by the stub");
      continue;
    }
    // Decode and check the CRC-32 (zlib here; the stub's own walk is run by verify).
    if (fseeko(f.get(), off_t(data), SEEK_SET) != 0) {
      problems.push_back(who + "cannot seek to its data");
      continue;
    }
    uint32_t crc = 0;
    uint64_t produced = 0, left = r.compressedSize;
    bool bad = false;
    if (r.method == 0) {
      while (left > 0) {
        size_t want = size_t(std::min<uint64_t>(left, in.size()));
        if (fread(in.data(), 1, want, f.get()) != want) {
          bad = true;
          break;
        }
        crc = uint32_t(crc32(crc, in.data(), uInt(want)));
        produced += want;
        left -= want;
      }
    } else {
      z_stream z;
      memset(&z, 0, sizeof z);
      inflateInit2(&z, -15);
      int status = Z_OK;
      while (status == Z_OK) {
        if (z.avail_in == 0 && left > 0) {
          size_t want = size_t(std::min<uint64_t>(left, in.size()));
          if (fread(in.data(), 1, want, f.get()) != want) break;
          left -= want;
          z.next_in = in.data();
          z.avail_in = uInt(want);
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        size_t got = out.size() - z.avail_out;
        crc = uint32_t(crc32(crc, out.data(), uInt(got)));
        produced += got;
        if (status == Z_BUF_ERROR && left == 0 && z.avail_in == 0) break;
      }
      bad = status != Z_STREAM_END;
      inflateEnd(&z);
    }
    if (bad)
      problems.push_back(who + "its data is damaged or cut short");
    else if (produced != r.size || crc != r.crc)
      problems.push_back(who + "CRC-32 or size does not match");
  }
  // Behind the last entry the stub expects something other than a local
  // header; the central directory's signature is what a complete package has.
  uint8_t sig[4];
  if (!ReadAt(f.get(), expected, sig, 4))
    problems.push_back("the archive ends right behind its last entry, which the stub's walk takes for a cut");
  return problems;
}

}  // namespace sfxpack
