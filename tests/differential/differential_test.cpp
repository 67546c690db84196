// Our decoder against zlib on streams made by other encoders: zlib (raw
// deflate, levels 0-9, five strategies), libdeflate (levels 1-12), Info-ZIP
// zip (-1, -6, -9) and 7-Zip's deflate (7z a -tzip -mx=1/5/9). The corpus is
// built deterministically from files on the machine (licence texts, an ELF
// binary, gzip'd changelogs) and seeded pseudo-random data, with sizes around
// the 32 KiB window. For every stream our bytes and CRC-32 must equal zlib's.
//
// zip and 7z are required: when one is missing the test fails, it does not
// skip (see scripts/packages.txt).
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "corpus.h"
#include "decoder_support.h"
#include "inflate/bit_input.h"

using namespace sfx;

namespace differential {

using namespace inflate_test;
namespace fs = std::filesystem;

// Reads the whole file and then cuts it, so a file shorter than the limit comes back whole.
std::string ReadPrefix(const std::string &path, size_t limit) {
  std::string all = ReadFileBytes(path);
  return all.substr(0, std::min(limit, all.size()));
}

// The first of `candidates` that exists and is not empty.
std::string FirstExisting(const std::vector<std::string> &candidates) {
  // List order is preference order. The error_code overloads turn an absent or unreadable path
  // into a skipped candidate instead of an exception.
  for (const std::string &c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec) && fs::file_size(c, ec) > 0) return c;
  }
  // An empty result means that no candidate was usable; callers test for it or pad what they read.
  return "";
}

// Pseudo-text made of words, for machines without licence texts.
std::string Words(size_t size, uint32_t seed) {
  static const char *words[] = {"the ", "archive ", "window ", "of ", "deflate ", "stream ", "block ", "and ",
                                "code ", "length ", "distance ", "table ", "\n", "entry ", "a ", "bits "};
  std::string s;
  std::string r = RandomBytes(size, seed);
  // Each random byte picks one of the 16 words. No word is empty, so the loop ends, and with size
  // 0 it never runs, which keeps the modulo away from an empty r.
  for (size_t k = 0; s.size() < size; k++) s += words[(unsigned char)r[k % r.size()] % 16];
  // The last word usually overshoots; cutting it gives exactly the requested size.
  s.resize(size);
  return s;
}

const std::vector<Sample> &Corpus() {
  // The lambda runs on the first call only. Later calls return the same vector in the same order,
  // which CheckArchive relies on when it turns a file name back into an index.
  static std::vector<Sample> corpus = [] {
    std::vector<Sample> c;
    std::string text;
    for (const char *name : {"GPL-3", "Apache-2.0", "GPL-2", "Artistic", "LGPL-2.1"}) {
      std::string path = FirstExisting({std::string("/usr/share/common-licenses/") + name});
      if (!path.empty()) text += ReadFileBytes(path);
      if (text.size() > 120000) break;
    }
    // Text ends up between 70000 and 120000 bytes. The lower bound exceeds two 32768-byte windows,
    // so the slices of up to 65537 bytes below come out at full length.
    if (text.size() < 70000) text += Words(70000 - text.size(), 1);
    text.resize(std::min<size_t>(text.size(), 120000));
    std::string elf = ReadPrefix(
        FirstExisting({"/usr/bin/bash", "/bin/bash", "/usr/bin/ls", "/bin/ls", "/usr/bin/env", "/usr/bin/true"}),
        150000);
    // The padding also guarantees that the 32769-byte slice taken from elf below is complete.
    if (elf.size() < 70000) elf += RandomBytes(70000 - elf.size(), 2);
    // Already compressed: gzip'd changelogs, in name order, up to ~60 KB.
    std::string packed;
    std::vector<std::string> gz;
    std::error_code ec;
    for (const auto &dir : fs::directory_iterator("/usr/share/doc", ec)) {
      fs::path p = dir.path() / "changelog.Debian.gz";
      if (fs::is_regular_file(p, ec)) gz.push_back(p.string());
    }
    // Directory iteration has no defined order. Sorting makes the same machine pick the same
    // changelogs in every run.
    std::sort(gz.begin(), gz.end());
    for (const std::string &p : gz) {
      // The size is tested before appending, so the last file may carry the total past 60000.
      if (packed.size() > 60000) break;
      packed += ReadFileBytes(p);
    }
    if (packed.size() < 40000) {
      // No changelogs: zlib's own output stands in for compressed data.
      uLongf n = compressBound((uLong)text.size());
      std::string z(n, '\0');
      compress2((Bytef *)&z[0], &n, (const Bytef *)text.data(), (uLong)text.size(), 9);
      // compress2 has replaced the bound in n with the real length, so this drops the unused tail
      // of the buffer.
      z.resize(n);
      packed += z + RandomBytes(40000, 3);
    }
    std::string random = RandomBytes(100000, 4);

    c.push_back({"empty", ""});
    c.push_back({"one byte", "x"});
    c.push_back({"text", text});
    c.push_back({"elf", elf});
    c.push_back({"compressed", packed});
    c.push_back({"random", random});
    // A run of one byte value invites the longest matches at distance 1, where the copy overlaps
    // its own output.
    c.push_back({"zeros", std::string(70000, '\0')});
    // A period of 6 bytes invites overlapping copies at a small distance. The loop stops at 8334
    // repeats, 50004 bytes.
    c.push_back({"short period", [] {
                   std::string s;
                   while (s.size() < 50000) s += "abcabd";
                   return s;
                 }()});
    // One byte below, at and above one window (32768) and two windows (65536), where an error in
    // wrapping the window or flushing output would show.
    for (size_t size : {32767, 32768, 32769, 65535, 65536, 65537}) {
      c.push_back({"text " + std::to_string(size), (text + text).substr(0, size)});
      c.push_back({"random " + std::to_string(size), RandomBytes(size, (uint32_t)size)});
    }
    c.push_back({"elf 32769", elf.substr(0, 32769)});
    return c;
  }();
  return corpus;
}

// Negative window bits select raw deflate: no zlib header and no checksum trailer, so callers
// compare CRCs separately. The final code is left in rc; only Z_STREAM_END means a complete
// stream.
std::string ZlibInflate(const std::string &stream, int *rc) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = (Bytef *)stream.data();
  z.avail_in = (uInt)stream.size();
  std::string out;
  char chunk[65536];
  do {
    z.next_out = (Bytef *)chunk;
    z.avail_out = sizeof chunk;
    *rc = inflate(&z, Z_NO_FLUSH);
    // Appends what this call produced, including the last call that ends the stream. For 70000
    // zeros the first pass yields 65536 bytes and the second 4464. A truncated stream ends the
    // loop with an error code, not Z_OK.
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (*rc == Z_OK);
  inflateEnd(&z);
  return out;
}

std::string ZlibDeflate(const std::string &data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  // With room for the worst case, a single deflate call with Z_FINISH can reach Z_STREAM_END, so
  // no output loop is needed.
  std::string out(deflateBound(&z, (uLong)data.size()) + 16, '\0');
  z.next_in = (Bytef *)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef *)&out[0];
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string LibdeflateDeflate(const std::string &data, int level) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()) + 16, '\0');
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), &out[0], out.size());
  libdeflate_free_compressor(c);
  // libdeflate returns 0 when the output does not fit. Even empty input gives a stream of at least
  // one byte, so 0 is a failure for every sample.
  EXPECT_GT(n, 0u);
  out.resize(n);
  return out;
}

DWORD ZlibCrc(const std::string &data) { return (DWORD)crc32(0, (const Bytef *)data.data(), (uInt)data.size()); }

}  // namespace differential

namespace {

using namespace inflate_test;
using namespace differential;
namespace fs = std::filesystem;

class Differential : public DecoderTest {
 protected:
  // Our decoder on `stream` as it would meet it inside an archive: through
  // the entry decoder, followed by the next local header. Equal to zlib's
  // output?
  bool Agree(const std::string &stream, const std::string &original, const std::string &what) {
    SCOPED_TRACE(what);
    int rc;
    std::string theirs = ZlibInflate(stream, &rc);
    EXPECT_EQ(rc, Z_STREAM_END);
    // Comparing a bool with true keeps a failure from printing both binary strings in full.
    EXPECT_EQ(theirs == original, true) << "zlib disagrees with the original";
    LocalHeader header = {};
    header.method = METHOD_DEFLATED;
    header.crc = ZlibCrc(original);
    header.compressedSize = (DWORD)stream.size();
    header.uncompressedSize = (DWORD)original.size();
    // The explicit length 8 is needed because the literal contains zero bytes; without it the
    // string would stop after five. These bytes lie outside compressedSize, so they are not part
    // of the entry's data.
    OpenInput(stream + std::string("PK\x03\x04\x14\x00\x00\x00", 8));
    Outcome ours = DecodeAsEntry(header);
    CloseInput();
    EXPECT_EQ(ours.status, S_OK);
    EXPECT_EQ(ours.output.size(), theirs.size());
    EXPECT_EQ(ours.output == theirs, true) << "output differs";
    EXPECT_EQ(ours.crc, ZlibCrc(theirs));
    // The EXPECT checks record failures but do not stop, so the result is repeated as a bool that
    // lets the caller end its loops.
    return ours.status == S_OK && ours.output == theirs && ours.crc == ZlibCrc(theirs);
  }
};

TEST_F(Differential, Zlib) {
  struct {
    const char *name;
    int strategy;
  } strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"huffman-only", Z_HUFFMAN_ONLY},
                    {"RLE", Z_RLE},                  {"fixed", Z_FIXED}};
  // 21 samples, 5 strategies and 10 levels make 1050 streams. The first disagreement ends the
  // test, so one decoder error does not flood the log.
  for (const Sample &s : Corpus())
    for (const auto &st : strategies)
      for (int level = 0; level <= 9; level++) {
        std::string what = "zlib " + std::string(st.name) + " level " + std::to_string(level) + ": " + s.name;
        if (!Agree(ZlibDeflate(s.bytes, level, st.strategy), s.bytes, what)) return;
      }
}

TEST_F(Differential, Libdeflate) {
  for (const Sample &s : Corpus())
    for (int level = 1; level <= 12; level++)
      if (!Agree(LibdeflateDeflate(s.bytes, level), s.bytes, "libdeflate level " + std::to_string(level) + ": " + s.name))
        return;
}

// One entry of a ZIP file, from its central directory.
struct ZipEntry {
  std::string name;
  int method;
  // dataOffset counts from the start of the ZIP file and points past the local header to the
  // entry's first data byte.
  DWORD crc, compressedSize, size, dataOffset;
};

// Reads n bytes, at most 4, as a little-endian number, starting from the highest: bytes 34 12 give
// 0x1234. The caller must keep at + n within b.
uint32_t Le(const std::string &b, size_t at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; k--) v = v << 8 | (unsigned char)b[at + k];
  return v;
}

std::vector<ZipEntry> ZipEntries(const std::string &zip) {
  std::vector<ZipEntry> entries;
  // The end record sits at the back of the archive, so the search runs backwards. Without one the
  // list stays empty and CheckArchive fails on the entry count.
  size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return entries;
  size_t count = Le(zip, eocd + 10, 2), at = Le(zip, eocd + 16, 4);
  for (size_t k = 0; k < count; k++) {
    ZipEntry e;
    e.method = (int)Le(zip, at + 10, 2);
    e.crc = Le(zip, at + 16, 4);
    e.compressedSize = Le(zip, at + 20, 4);
    e.size = Le(zip, at + 24, 4);
    size_t nameLength = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2), comment = Le(zip, at + 32, 2);
    e.name = zip.substr(at + 46, nameLength);
    size_t local = Le(zip, at + 42, 4);
    // The local header has its own name and extra lengths, and its extra field may differ from the
    // central one, so the data start must be computed from it. A header at 0 with the name f0.bin
    // and no extra field gives 30 + 6 = 36.
    e.dataOffset = (DWORD)(local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2));
    entries.push_back(e);
    // Central records vary in length: the fixed 46 bytes plus three variable fields. For f0.bin
    // with neither extra field nor comment, the next record is 52 bytes on.
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

// Returns the first tool name the shell can resolve, in order of preference, or an empty string.
std::string Which(const std::vector<std::string> &tools) {
  for (const std::string &t : tools)
    if (std::system(("command -v " + t + " >/dev/null 2>&1").c_str()) == 0) return t;
  return "";
}

class ZipDifferential : public Differential {
 protected:
  // Writes the corpus as files, runs `command` in that folder to make
  // out.zip, and checks every entry through the entry decoder as the archive
  // walk reads it: the input positioned at the entry's data.
  void CheckArchive(const std::string &command, const std::string &what) {
    std::string dir = Path("files");
    fs::create_directories(dir);
    std::vector<std::string> names;
    int k = 0;
    for (const Sample &s : Corpus()) {
      std::string name = "f" + std::to_string(k++) + ".bin";
      WriteFileBytes(dir + "/" + name, s.bytes);
      names.push_back(name);
    }
    // The archive name directly follows the command, so callers must pass the tool with all its
    // options already in place.
    std::string cmd = "cd '" + dir + "' && " + command + " out.zip";
    for (const std::string &n : names) cmd += " " + n;
    cmd += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string zip = ReadFileBytes(dir + "/out.zip");
    std::vector<ZipEntry> entries = ZipEntries(zip);
    ASSERT_EQ(entries.size(), names.size()) << what;
    OpenInput(zip);
    int deflated = 0;
    for (const ZipEntry &e : entries) {
      SCOPED_TRACE(what + ": " + e.name);
      // Entries need not be in corpus order, so the index comes from the name: for f12.bin, stoi
      // reads 12 and stops at the dot.
      const Sample &s = Corpus()[std::stoi(e.name.substr(1))];
      ASSERT_EQ(e.size, s.bytes.size());
      // Each entry is positioned on its own, so the result does not depend on where the previous
      // decode left the file pointer.
      ASSERT_EQ(SetFilePointer(InputFile, (LONG)e.dataOffset, nullptr, FILE_BEGIN), e.dataOffset);
      LocalHeader header = {};
      header.method = (WORD)e.method;
      header.crc = e.crc;
      header.compressedSize = e.compressedSize;
      header.uncompressedSize = e.size;
      Outcome ours = DecodeAsEntry(header);
      if (e.method == 8) {
        deflated++;
        int rc;
        std::string theirs = ZlibInflate(zip.substr(e.dataOffset, e.compressedSize), &rc);
        EXPECT_EQ(rc, Z_STREAM_END);
        EXPECT_EQ(ours.output == theirs, true);
      } else {
        // The tools store data that does not shrink, such as the random samples; any method
        // besides stored and deflate fails the test.
        ASSERT_EQ(e.method, 0);
      }
      EXPECT_EQ(ours.status, S_OK);
      EXPECT_EQ(ours.output == s.bytes, true);
      EXPECT_EQ(ours.crc, e.crc);
      // e.crc comes from the packing tool; this second check ties our CRC to the original bytes
      // independently of the archive.
      EXPECT_EQ(ours.crc, ZlibCrc(s.bytes));
    }
    CloseInput();
    // Of 21 entries at least 10 must be deflated; otherwise an archive of mostly stored files
    // could pass while hardly using the inflate code.
    EXPECT_GE(deflated, (int)entries.size() / 2) << what << ": too few deflated entries";
    // Both tools add to an archive that already exists, so removing out.zip with the folder makes
    // the next level pack afresh.
    fs::remove_all(dir);
  }
};

TEST_F(ZipDifferential, InfoZip) {
  std::string zip = Which({"zip"});
  ASSERT_FALSE(zip.empty()) << "Info-ZIP zip is missing (Debian package zip)";
  // -X leaves out extra file attributes. A fatal check in CheckArchive returns only from that
  // call, so the remaining levels still run.
  for (const char *level : {"-1", "-6", "-9"}) CheckArchive(zip + " -q -X " + level, std::string("zip ") + level);
}

TEST_F(ZipDifferential, SevenZip) {
  std::string tool = Which({"7z", "7zz", "7za"});
  ASSERT_FALSE(tool.empty()) << "7-Zip is missing (Debian packages 7zip / p7zip-full)";
  // -mm=Deflate pins the method, so that entries are either deflated or stored, the two cases
  // CheckArchive accepts.
  for (const char *level : {"-mx=1", "-mx=5", "-mx=9"})
    CheckArchive(tool + " a -tzip -mm=Deflate " + level, std::string("7z ") + level);
}

}  // namespace
