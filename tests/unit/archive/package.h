// Test packages: stub-like leading bytes followed by a ZIP archive whose every
// field the test controls (sizes, CRC, flags, method, times, extra field).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct ZipEntry {
  std::string name;
  std::string data;              // uncompressed bytes
  uint16_t method = 8;           // 0 stored, 8 deflated, others written stored
  uint16_t flags = 0;
  uint16_t time = 0x6B5A;        // 13:26:52
  uint16_t date = 0x5A8F;        // 2025-04-15
  std::string extra;             // extra field bytes
  int64_t crc = -1;              // override of the CRC-32 (-1: the true one)
  int64_t compressedSize = -1;   // override of the stored compressed size
  int64_t uncompressedSize = -1; // override of the stored uncompressed size
  bool raw = false;              // write `data` as the payload even for method 8
  // The central directory's view of the entry; by default the same as the
  // local header's.
  bool listed = true;            // false: a local entry the directory does not list
  const char *listedName = nullptr;
  int listedFlags = -1;
  std::string listedExtra;       // the directory record's extra field
  int listedMethod = -1;
  int64_t listedCrc = -1;
  int64_t listedCompressedSize = -1;
  int64_t listedUncompressedSize = -1;
};

// How the archive around the entries is laid out.
struct ZipLayout {
  uint32_t offsetBase = 0;  // added to every offset: the stub's size for offsets from the file's start
  std::string comment;      // the archive comment behind the end record
};

inline void Put16(std::string &out, uint32_t v) {
  out += (char)(v & 0xFF);
  out += (char)((v >> 8) & 0xFF);
}
inline void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline uint32_t Crc32(const std::string &data) {
  return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
}

// An Info-ZIP Unicode Path extra field naming `utf8` for the raw name `raw`
// (its CRC-32 given, or the true one).
inline std::string UnicodePathField(const std::string &raw, const std::string &utf8, int64_t crc = -1) {
  std::string field;
  Put16(field, 0x7075);
  Put16(field, (uint32_t)(5 + utf8.size()));
  field += '\x01';
  Put32(field, crc >= 0 ? (uint32_t)crc : Crc32(raw));
  return field + utf8;
}

// Raw deflate (no zlib header), as ZIP method 8 holds it.
inline std::string Deflate(const std::string &data, int level = 6) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = (Bytef *)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef *)&out[0];
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Local headers and data, then a central directory and its end record, so
// real tools can read the archive too. `localEnd` receives the offset just
// behind the last entry's data.
inline std::string BuildZip(const std::vector<ZipEntry> &entries, size_t *localEnd = nullptr,
                            const ZipLayout &layout = ZipLayout()) {
  std::string zip, central;
  uint32_t listedCount = 0;
  for (const ZipEntry &e : entries) {
    std::string payload = e.method == 8 && !e.raw ? Deflate(e.data) : e.data;
    uint32_t crc = e.crc >= 0 ? (uint32_t)e.crc : Crc32(e.data);
    uint32_t csize = e.compressedSize >= 0 ? (uint32_t)e.compressedSize : (uint32_t)payload.size();
    uint32_t usize = e.uncompressedSize >= 0 ? (uint32_t)e.uncompressedSize : (uint32_t)e.data.size();
    uint32_t offset = (uint32_t)zip.size();
    zip += "PK";
    zip += '\x03';
    zip += '\x04';
    Put16(zip, 20);
    Put16(zip, e.flags);
    Put16(zip, e.method);
    Put16(zip, e.time);
    Put16(zip, e.date);
    Put32(zip, crc);
    Put32(zip, csize);
    Put32(zip, usize);
    Put16(zip, (uint32_t)e.name.size());
    Put16(zip, (uint32_t)e.extra.size());
    zip += e.name;
    zip += e.extra;
    zip += payload;

    if (!e.listed) continue;
    listedCount++;
    central += "PK";
    central += '\x01';
    central += '\x02';
    Put16(central, 20);
    Put16(central, 20);
    std::string listedName = e.listedName ? e.listedName : e.name;
    Put16(central, e.listedFlags >= 0 ? (uint32_t)e.listedFlags : e.flags);
    Put16(central, e.listedMethod >= 0 ? (uint32_t)e.listedMethod : e.method);
    Put16(central, e.time);
    Put16(central, e.date);
    Put32(central, e.listedCrc >= 0 ? (uint32_t)e.listedCrc : crc);
    Put32(central, e.listedCompressedSize >= 0 ? (uint32_t)e.listedCompressedSize : csize);
    Put32(central, e.listedUncompressedSize >= 0 ? (uint32_t)e.listedUncompressedSize : usize);
    Put16(central, (uint32_t)listedName.size());
    Put16(central, (uint32_t)e.listedExtra.size());
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset + layout.offsetBase);
    central += listedName;
    central += e.listedExtra;
  }
  if (localEnd) *localEnd = zip.size();
  uint32_t centralAt = (uint32_t)zip.size();
  zip += central;
  zip += "PK";
  zip += '\x05';
  zip += '\x06';
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, listedCount);
  Put16(zip, listedCount);
  Put32(zip, (uint32_t)central.size());
  Put32(zip, centralAt + layout.offsetBase);
  Put16(zip, (uint32_t)layout.comment.size());
  zip += layout.comment;
  return zip;
}

// Stub-like leading bytes: an "MZ" start and varied bytes that never hold the
// local header signature.
inline std::string StubBytes(size_t size) {
  std::string stub(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    char c = (char)(x >> 24);
    if (c == 'P') c = 'Q';  // no 'P' means no "PK\3\4"
    stub[i] = c;
  }
  if (size >= 2) {
    stub[0] = 'M';
    stub[1] = 'Z';
  }
  return stub;
}

}  // namespace test
