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
  // A streamed entry (set flag bit 3 too): its local header holds zeros
  // (unless overridden above) and a data descriptor of this many bytes
  // follows the data: 12 or 20 without its signature, 16 or 24 with it
  // (20 and 24 with 64-bit sizes); 0 for none. Its values may be overridden.
  int descriptor = 0;
  int64_t descriptorCrc = -1;
  int64_t descriptorCompressedSize = -1;
  int64_t descriptorSize = -1;
  // ZIP64: sizes (and the directory's offset) written as 0xFFFFFFFF with
  // their values in a ZIP64 extra field, in both headers.
  bool zip64 = false;
};

// How the archive around the entries is laid out.
struct ZipLayout {
  uint32_t offsetBase = 0;  // added to every offset: the stub's size for offsets from the file's start
  std::string comment;      // the archive comment behind the end record
  bool zip64End = false;    // a ZIP64 end record and locator, the end record's values marked
};

inline void Put16(std::string &out, uint32_t v) {
  out += (char)(v & 0xFF);
  out += (char)((v >> 8) & 0xFF);
}
inline void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void Put64(std::string &out, uint64_t v) {
  Put32(out, (uint32_t)v);
  Put32(out, (uint32_t)(v >> 32));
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
    uint64_t csize = e.compressedSize >= 0 ? (uint64_t)e.compressedSize : payload.size();
    uint64_t usize = e.uncompressedSize >= 0 ? (uint64_t)e.uncompressedSize : e.data.size();
    uint32_t trueCrc = e.listedCrc >= 0 ? (uint32_t)e.listedCrc : crc;
    uint64_t trueCsize = e.listedCompressedSize >= 0 ? (uint64_t)e.listedCompressedSize : csize;
    uint64_t trueUsize = e.listedUncompressedSize >= 0 ? (uint64_t)e.listedUncompressedSize : usize;
    // A streamed entry's local header holds zeros unless told otherwise.
    bool zeros = e.descriptor != 0;
    uint32_t localCrc = zeros && e.crc < 0 ? 0 : crc;
    uint64_t localCsize = zeros && e.compressedSize < 0 ? 0 : csize;
    uint64_t localUsize = zeros && e.uncompressedSize < 0 ? 0 : usize;
    uint32_t offset = (uint32_t)zip.size();
    std::string extra = e.extra;
    if (e.zip64) {
      Put16(extra, 1);
      Put16(extra, 16);
      Put64(extra, localUsize);
      Put64(extra, localCsize);
    }
    zip += "PK";
    zip += '\x03';
    zip += '\x04';
    Put16(zip, 20);
    Put16(zip, e.flags);
    Put16(zip, e.method);
    Put16(zip, e.time);
    Put16(zip, e.date);
    Put32(zip, localCrc);
    Put32(zip, e.zip64 ? 0xFFFFFFFFu : (uint32_t)localCsize);
    Put32(zip, e.zip64 ? 0xFFFFFFFFu : (uint32_t)localUsize);
    Put16(zip, (uint32_t)e.name.size());
    Put16(zip, (uint32_t)extra.size());
    zip += e.name;
    zip += extra;
    zip += payload;
    if (e.descriptor) {
      bool signature = e.descriptor == 16 || e.descriptor == 24;
      bool wide = e.descriptor >= 20;
      if (signature) zip += std::string("PK\x07\x08", 4);
      Put32(zip, e.descriptorCrc >= 0 ? (uint32_t)e.descriptorCrc : trueCrc);
      uint64_t dc = e.descriptorCompressedSize >= 0 ? (uint64_t)e.descriptorCompressedSize : trueCsize;
      uint64_t du = e.descriptorSize >= 0 ? (uint64_t)e.descriptorSize : trueUsize;
      if (wide) {
        Put64(zip, dc);
        Put64(zip, du);
      } else {
        Put32(zip, (uint32_t)dc);
        Put32(zip, (uint32_t)du);
      }
    }

    if (!e.listed) continue;
    listedCount++;
    std::string listedExtra = e.listedExtra;
    if (e.zip64) {
      Put16(listedExtra, 1);
      Put16(listedExtra, 24);
      Put64(listedExtra, trueUsize);
      Put64(listedExtra, trueCsize);
      Put64(listedExtra, offset + layout.offsetBase);
    }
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
    Put32(central, trueCrc);
    Put32(central, e.zip64 ? 0xFFFFFFFFu : (uint32_t)trueCsize);
    Put32(central, e.zip64 ? 0xFFFFFFFFu : (uint32_t)trueUsize);
    Put16(central, (uint32_t)listedName.size());
    Put16(central, (uint32_t)listedExtra.size());
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, e.zip64 ? 0xFFFFFFFFu : offset + layout.offsetBase);
    central += listedName;
    central += listedExtra;
  }
  if (localEnd) *localEnd = zip.size();
  uint32_t centralAt = (uint32_t)zip.size();
  zip += central;
  if (layout.zip64End) {
    // The ZIP64 end record and its locator, the end record's values marked.
    uint32_t recordAt = (uint32_t)zip.size();
    zip += std::string("PK\x06\x06", 4);
    Put64(zip, 44);
    Put16(zip, 45);
    Put16(zip, 45);
    Put32(zip, 0);
    Put32(zip, 0);
    Put64(zip, listedCount);
    Put64(zip, listedCount);
    Put64(zip, central.size());
    Put64(zip, centralAt + layout.offsetBase);
    zip += std::string("PK\x06\x07", 4);
    Put32(zip, 0);
    Put64(zip, recordAt + layout.offsetBase);
    Put32(zip, 1);
  }
  zip += "PK";
  zip += '\x05';
  zip += '\x06';
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, layout.zip64End ? 0xFFFF : listedCount);
  Put16(zip, layout.zip64End ? 0xFFFF : listedCount);
  Put32(zip, layout.zip64End ? 0xFFFFFFFFu : (uint32_t)central.size());
  Put32(zip, layout.zip64End ? 0xFFFFFFFFu : centralAt + layout.offsetBase);
  Put16(zip, (uint32_t)layout.comment.size());
  zip += layout.comment;
  return zip;
}

// The CRC-32 of `n` zero bytes, from the CRC of one doubled (no buffer of
// gigabytes).
inline uint32_t CrcOfZeros(uint64_t n) {
  uLong result = crc32(0, nullptr, 0);
  const Bytef zero = 0;
  uLong piece = crc32(0, &zero, 1);
  for (uint64_t length = 1; n != 0; n >>= 1, length *= 2) {
    if (n & 1) result = crc32_combine(result, piece, (z_off_t)length);
    piece = crc32_combine(piece, piece, (z_off_t)length);
  }
  return (uint32_t)result;
}

// A raw deflate stream of 1 + 258 * `matches` zero bytes: one fixed block
// of a literal zero and as many matches of 258 at distance 1 (13 bits each),
// so that gigabytes of zeros take megabytes, written in no time.
inline std::string DeflatedZeros(uint64_t matches) {
  std::string out;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int n) {  // n bits, least significant first
    bits |= (uint64_t)value << count;
    count += n;
    while (count >= 8) {
      out += (char)(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  // Huffman codes go most significant bit first: reversed here.
  auto code = [&](uint32_t value, int n) {
    uint32_t reversed = 0;
    for (int i = 0; i < n; i++) reversed |= ((value >> i) & 1) << (n - 1 - i);
    put(reversed, n);
  };
  put(1, 1);     // the last block
  put(1, 2);     // fixed codes
  code(0x30, 8);  // literal 0
  for (uint64_t i = 0; i < matches; i++) {
    code(0xC5, 8);  // length 258 (symbol 285)
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  if (count) out += (char)(bits & 0xFF);
  return out;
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
