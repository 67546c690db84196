// The archive behind the stub: accepted by unzip and 7-Zip with offsets from
// the start of the package, each entry deflated or stored by the rules, and
// every deflated entry reproduced by the stub's own decoder.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "packer/output_file.h"
#include "packer/pack_error.h"
#include "packer/package.h"
#include "packer/package_checks.h"
#include "packer/stub_walk.h"
#include "packer/zip_writer.h"
#include "packer_support.h"

namespace sfxpack {
namespace {

using packer_test::MakeFile;
using packer_test::Quote;
using packer_test::Outcome;
using packer_test::Shell;

const std::string kStubPart(700, 'S');  // stands for the stub before the archive

// The general-purpose flags of every local header and central record, by
// name, as read from the package's bytes.
std::map<std::string, std::pair<int, int>> NameFlags(const std::string &pkg) {
  std::string b = test::ReadFileBytes(pkg);
  auto u16 = [&](size_t at) { return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8; };
  std::map<std::string, std::pair<int, int>> flags;
  for (size_t at = 0; (at = b.find("PK", at)) != std::string::npos; at += 2) {
    if (b.compare(at + 2, 2, "\x03\x04") == 0 && at + 30 <= b.size())
      flags[b.substr(at + 30, u16(at + 26))].first = u16(at + 6);
    else if (b.compare(at + 2, 2, "\x01\x02") == 0 && at + 46 <= b.size())
      flags[b.substr(at + 46, u16(at + 28))].second = u16(at + 8);
  }
  return flags;
}

// unzip and 7-Zip test every entry. In front of a real stub 7-Zip sees a
// program with a ZIP behind it and has nothing to warn about; in front of the
// placeholder bytes it warns that the archive starts at an offset. Given the
// names packed (UTF-8), both tools must list them, each folder above a name
// as an entry of its own, read in a UTF-8 locale.
void ExpectZipToolsAccept(const std::string &pkg, bool realStub, const std::vector<std::string> &names = {}) {
  Outcome unzip = Shell("unzip -t " + Quote(pkg));
  EXPECT_EQ(unzip.exitCode, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
  EXPECT_EQ(unzip.out.find("extra bytes"), std::string::npos) << unzip.out;
  Outcome sevenZip = Shell("7z t " + Quote(pkg));
  EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.out << sevenZip.err;
  EXPECT_NE(sevenZip.out.find("Everything is Ok"), std::string::npos) << sevenZip.out;
  if (realStub) EXPECT_EQ(sevenZip.out.find("WARNING"), std::string::npos) << sevenZip.out;
  if (names.empty()) return;

  std::set<std::string> entries;  // folders with their slash
  for (const std::string &n : names) {
    entries.insert(n);
    for (size_t at = n.find('/'); at != std::string::npos && at + 1 < n.size(); at = n.find('/', at + 1))
      entries.insert(n.substr(0, at + 1));
  }
  // 7-Zip: a "Path = " line per entry below the line of dashes (the one
  // above names the package), folders without their slash.
  Outcome slt = Shell("LC_ALL=C.UTF-8 7z l -slt " + Quote(pkg));
  std::set<std::string> listed, want;
  for (const std::string &e : entries) want.insert(e.back() == '/' ? e.substr(0, e.size() - 1) : e);
  size_t start = slt.out.find("\n----------\n");
  ASSERT_NE(start, std::string::npos) << slt.out;
  for (size_t at = start; (at = slt.out.find("\nPath = ", at)) != std::string::npos; at++) {
    size_t from = at + 8;
    listed.insert(slt.out.substr(from, slt.out.find('\n', from) - from));
  }
  EXPECT_EQ(listed, want) << slt.out;
  // unzip: a line per entry. Debian's unzip 6.0 reads the name of an entry
  // made on a DOS or Windows host through its OEM code page even where flag
  // bit 11 says UTF-8, and takes the Unicode Path field's name instead: the
  // field that sfxpack writes beside every name that is not plain ASCII.
  Outcome z1 = Shell("LC_ALL=C.UTF-8 unzip -Z1 " + Quote(pkg));
  EXPECT_EQ(z1.exitCode, 0) << z1.err;
  std::set<std::string> lines;
  size_t count = 0;
  for (size_t from = 0, end; (end = z1.out.find('\n', from)) != std::string::npos; from = end + 1, count++)
    lines.insert(z1.out.substr(from, end - from));
  EXPECT_EQ(lines, entries) << z1.out;
  EXPECT_EQ(count, entries.size()) << z1.out;
}

class ZipWriterTest : public test::NativeTest {
 protected:
  // Writes the files (name -> bytes) behind kStubPart with the given check
  // (the stub's decoder when none is given); returns the package path.
  std::string Write(const std::vector<std::pair<std::string, std::string>> &files, EntryCheck check = nullptr,
                    uint64_t streamThreshold = ZipWriter::kStreamThreshold, int level = 12,
                    unsigned workers = 1, uint64_t bytesInFlight = ZipWriter::kBytesInFlight) {
    std::string dir = Scratch();
    std::string pkg = dir + "/p.zip";
    OutputFile out(pkg);
    out.Write(kStubPart.data(), kStubPart.size());
    std::string temp = out.TempPath();
    if (!check)
      check = [temp](uint64_t offset, uint32_t compressedSize, uint32_t crc, uint32_t size) {
        return CheckDeflatedEntry(temp, offset, compressedSize, crc, size);
      };
    ZipWriter zip(out, level, check, workers);
    zip.SetStreamThreshold(streamThreshold);
    zip.SetBytesInFlight(bytesInFlight);
    for (const auto &f : files) {
      if (f.first.back() == '/') {
        zip.AddDirectory(f.first, f.first, 0x5A21, 0x6000);
      } else {
        std::string source = dir + "/src/" + f.first;
        MakeFile(source, f.second);
        zip.AddFile(source, f.first, f.first, 0x5A21, 0x6000, f.second.size());
      }
    }
    zip.Finish();
    stats_ = zip.Stats();
    entries_ = zip.Entries();
    out.Commit();
    return pkg;
  }
  void ExpectToolsAccept(const std::string &pkg) { ExpectZipToolsAccept(pkg, false); }
  void ExpectStubDecodes(const std::string &pkg) {
    for (const ZipEntryRecord &e : entries_) {
      if (e.method != 8) continue;
      uint64_t data = e.headerOffset + 30 + e.name.size();
      EXPECT_EQ(CheckDeflatedEntry(pkg, data, e.compressedSize, e.crc, e.size), "") << e.name;
    }
  }
  uint16_t MethodOf(const std::string &name) {
    for (const ZipEntryRecord &e : entries_)
      if (e.name == name) return e.method;
    ADD_FAILURE() << name;
    return 99;
  }
  ZipWriterStats stats_;
  std::vector<ZipEntryRecord> entries_;
};

TEST_F(ZipWriterTest, ToolsAcceptAndMethodsFollowTheRules) {
  std::string pkg = Write({{"docs/", ""},
                           {"docs/text.txt", packer_test::TextBytes(100000)},
                           {"random.bin", packer_test::RandomBytes(20000)},
                           {"random-large.bin", packer_test::RandomBytes(300000, 2)},
                           {"empty.txt", ""},
                           {"one.txt", "x"},
                           {"sub/deeper/small.txt", "small small small small small small\n"}});
  ExpectToolsAccept(pkg);
  EXPECT_EQ(MethodOf("docs/text.txt"), 8);
  EXPECT_EQ(MethodOf("random.bin"), 0);  // deflate would make it larger
  EXPECT_EQ(MethodOf("random-large.bin"), 0);
  EXPECT_EQ(stats_.storedAtFirstLook, 1u);  // the large one without a full attempt
  EXPECT_EQ(MethodOf("empty.txt"), 0);
  EXPECT_EQ(MethodOf("one.txt"), 0);
  EXPECT_EQ(MethodOf("sub/deeper/small.txt"), 8);
  ExpectStubDecodes(pkg);
  // The central directory counts from the start of the package file.
  PackageScan c = ScanPackage(pkg);
  EXPECT_TRUE(c.agrees) << c.verdict;
  EXPECT_EQ(c.archiveStart, kStubPart.size());
  EXPECT_EQ(c.directoryBase, 0u);
  EXPECT_EQ(c.entries.front().localOffset, kStubPart.size());
  for (const ScannedEntry &e : c.entries) EXPECT_EQ(e.flags, 0) << e.name;  // no encryption, no data descriptors
  EXPECT_TRUE(CheckPackage(pkg).empty());
}

TEST_F(ZipWriterTest, StoresWhenTheStubDecoderRefusesEveryEncoding) {
  int calls = 0;
  std::string pkg = Write({{"text.txt", packer_test::TextBytes(50000)}},
                          [&calls](uint64_t, uint32_t, uint32_t, uint32_t) {
                            calls++;
                            return std::string("refused");
                          });
  EXPECT_EQ(calls, 2);  // libdeflate's stream, then zlib's
  EXPECT_EQ(MethodOf("text.txt"), 0);
  EXPECT_EQ(stats_.storedAfterCheck, 1u);
  ExpectToolsAccept(pkg);
}

TEST_F(ZipWriterTest, FallsBackToZlibWhenOnlyLibdeflateIsRefused) {
  int calls = 0;
  std::string pkg = Write({{"text.txt", packer_test::TextBytes(50000)}},
                          [&calls](uint64_t, uint32_t, uint32_t, uint32_t) { return ++calls == 1 ? "refused" : ""; });
  EXPECT_EQ(MethodOf("text.txt"), 8);
  EXPECT_EQ(stats_.zlibAfterCheck, 1u);
  ExpectToolsAccept(pkg);
}

// Small inputs with few repeats make libdeflate write a dynamic block whose
// distance code lengths are all zero, which the stub's decoder refuses. Such
// a file must still reach the package in a form the stub reads.
TEST_F(ZipWriterTest, LiteralOnlyStreamsNeverReachThePackage) {
  std::string scratch = Scratch();
  std::mt19937 rng(7);
  std::string refused;
  libdeflate_compressor *c = libdeflate_alloc_compressor(12);
  for (int attempt = 0; attempt < 200 && refused.empty(); attempt++) {
    std::string data(300 + attempt * 11, '\0');
    for (char &ch : data) ch = char(32 + rng() % 64);
    std::vector<uint8_t> packed(data.size() + 64);
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), packed.data(), packed.size());
    MakeFile(scratch + "/blob", std::string(packed.begin(), packed.begin() + long(n)));
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
    if (n < data.size() && !CheckDeflatedEntry(scratch + "/blob", 0, uint32_t(n), crc, uint32_t(data.size())).empty())
      refused = data;
  }
  libdeflate_free_compressor(c);
  ASSERT_FALSE(refused.empty()) << "no libdeflate stream that the stub refuses was found";
  std::string pkg = Write({{"literals.txt", refused}});
  EXPECT_EQ(stats_.zlibAfterCheck + stats_.storedAfterCheck, 1u);
  ExpectStubDecodes(pkg);
  ExpectToolsAccept(pkg);
}

TEST_F(ZipWriterTest, LargeFilesGoThroughTheBoundedMemoryPath) {
  std::string pkg = Write({{"big.txt", packer_test::TextBytes(3 << 20, 5)},
                           {"big.bin", packer_test::RandomBytes(300000, 6)},
                           {"small.txt", packer_test::TextBytes(1000, 7)}},
                          nullptr, 64 << 10);
  EXPECT_EQ(MethodOf("big.txt"), 8);
  EXPECT_EQ(MethodOf("big.bin"), 0);  // stored at the first look
  EXPECT_EQ(MethodOf("small.txt"), 8);
  ExpectStubDecodes(pkg);
  ExpectToolsAccept(pkg);
  EXPECT_TRUE(CheckPackage(pkg).empty());
}

// The quick look spans the whole file: an incompressible start does not get
// a file stored whose later parts shrink, in memory or streamed.
TEST_F(ZipWriterTest, AnIncompressibleStartDoesNotDecideAlone) {
  std::string mixed = packer_test::RandomBytes(300000, 4) + packer_test::TextBytes(1 << 20, 4);
  Write({{"mixed.bin", mixed}, {"random.bin", packer_test::RandomBytes(1 << 20, 5)}});
  EXPECT_EQ(MethodOf("mixed.bin"), 8);
  EXPECT_EQ(stats_.storedAtFirstLook, 1u);  // random.bin only
  std::string pkg = Write({{"mixed.bin", mixed}}, nullptr, 64 << 10);
  EXPECT_EQ(MethodOf("mixed.bin"), 8);
  ExpectStubDecodes(pkg);
}

TEST_F(ZipWriterTest, ARefusedLargeEntryIsCutBackAndStored) {
  std::string pkg = Write({{"first.txt", packer_test::TextBytes(2000, 8)}, {"big.txt", packer_test::TextBytes(1 << 20, 9)}},
                          [](uint64_t, uint32_t compressedSize, uint32_t, uint32_t) {
                            return compressedSize > 20000 ? "refused" : "";
                          },
                          64 << 10);
  EXPECT_EQ(MethodOf("first.txt"), 8);
  EXPECT_EQ(MethodOf("big.txt"), 0);
  EXPECT_EQ(stats_.storedAfterCheck, 1u);
  ExpectToolsAccept(pkg);
  EXPECT_TRUE(CheckPackage(pkg).empty());
}

TEST_F(ZipWriterTest, LevelZeroStoresEverything) {
  std::string pkg = Write({{"a.txt", packer_test::TextBytes(10000)}, {"b.txt", packer_test::TextBytes(1 << 18)}},
                          nullptr, 64 << 10, 0);
  EXPECT_EQ(MethodOf("a.txt"), 0);
  EXPECT_EQ(MethodOf("b.txt"), 0);
  ExpectToolsAccept(pkg);
}

// Workers deflate in any order; the writer keeps the order the files were
// added in, so every worker count gives the same bytes. The set mixes
// folders, stored and deflated files, files stored at the first look, a
// streamed file in the middle and many small files that finish out of order.
TEST_F(ZipWriterTest, AnyNumberOfWorkersGivesTheSameBytes) {
  std::vector<std::pair<std::string, std::string>> files = {{"a/", ""},
                                                            {"a/big.txt", packer_test::TextBytes(300000, 11)},
                                                            {"a/random.bin", packer_test::RandomBytes(200000, 12)},
                                                            {"empty.txt", ""},
                                                            {"streamed.txt", packer_test::TextBytes(400000, 13)},
                                                            {"z/", ""}};
  for (int i = 0; i < 40; i++)
    files.push_back({"z/f" + std::to_string(100 + i), i % 7 == 3 ? packer_test::RandomBytes(500 + i * 37, i)
                                                                  : packer_test::TextBytes(200 + i * 997, i)});
  std::string first = Write(files, nullptr, 350000, 6, 1);
  std::string one = test::ReadFileBytes(first);
  ZipWriterStats single = stats_;
  ExpectStubDecodes(first);
  EXPECT_EQ(MethodOf("streamed.txt"), 8);
  EXPECT_EQ(MethodOf("a/random.bin"), 0);
  for (unsigned workers : {2u, 3u, 8u}) {
    // A small allowance also makes the writer wait for workers midway.
    for (uint64_t inFlight : {ZipWriter::kBytesInFlight, uint64_t(150000)}) {
      std::string pkg = Write(files, nullptr, 350000, 6, workers, inFlight);
      EXPECT_EQ(test::ReadFileBytes(pkg), one) << workers << " workers, " << inFlight;
      EXPECT_EQ(stats_.deflated, single.deflated);
      EXPECT_EQ(stats_.storedAtFirstLook, single.storedAtFirstLook);
    }
  }
}

// Files waiting for the writer hold at most the allowance of input, or one
// file when it alone is larger; the streamed file holds none.
TEST_F(ZipWriterTest, InputAheadOfTheWriterStaysWithinTheAllowance) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; i++) files.push_back({"f" + std::to_string(i), packer_test::TextBytes(30000, i)});
  Write(files, nullptr, ZipWriter::kStreamThreshold, 6, 3, 100000);
  EXPECT_GT(stats_.mostBytesInFlight, 30000u);  // more than one file was ahead
  EXPECT_LE(stats_.mostBytesInFlight, 100000u);
  Write({{"small", packer_test::TextBytes(1000, 1)}, {"large", packer_test::TextBytes(250000, 2)},
         {"streamed", packer_test::TextBytes(400000, 3)}, {"after", packer_test::TextBytes(1000, 4)}},
        nullptr, 300000, 6, 3, 100000);
  EXPECT_EQ(stats_.mostBytesInFlight, 250000u);
  EXPECT_EQ(stats_.deflated, 4u);
}

// A file that fails to read is reported when the writer reaches it, so the
// first failing file in package order is the one named, for any number of
// workers; nothing after it is written.
TEST_F(ZipWriterTest, AFailingFileIsReportedInPackageOrder) {
  for (unsigned workers : {1u, 4u}) {
    std::string dir = Scratch();
    OutputFile out(dir + "/p.zip");
    ZipWriter zip(out, 6, nullptr, workers);
    MakeFile(dir + "/good", packer_test::TextBytes(5000, 1));
    MakeFile(dir + "/shorter", packer_test::TextBytes(5000, 2));
    MakeFile(dir + "/later", packer_test::TextBytes(5000, 3));
    try {
      zip.AddFile(dir + "/good", "good", "good", 0x5A21, 0x6000, 5000);
      zip.AddFile(dir + "/shorter", "shorter", "shorter", 0x5A21, 0x6000, 6000);  // changed since gathered
      zip.AddFile(dir + "/missing", "missing", "missing", 0x5A21, 0x6000, 10);
      zip.AddFile(dir + "/later", "later", "later", 0x5A21, 0x6000, 5000);
      zip.Finish();
      ADD_FAILURE() << "no failure with " << workers << " workers";
    } catch (const PackError &e) {
      EXPECT_NE(std::string(e.what()).find("shorter changed while it was being packed"), std::string::npos)
          << e.what();
    }
    ASSERT_EQ(zip.Entries().size(), 1u) << workers;
    EXPECT_EQ(zip.Entries()[0].name, "good");
  }
}

TEST(DosTimes, LocalTimeAndTheFormatsLimits) {
  setenv("TZ", "UTC", 1);
  tzset();
  uint16_t d, t;
  DosDateTime(1700000000, &d, &t);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(d, ((2023 - 1980) << 9) | (11 << 5) | 14);
  EXPECT_EQ(t, (22 << 11) | (13 << 5) | 10);
  DosDateTime(0, &d, &t);  // before 1980
  EXPECT_EQ(d, (1 << 5) | 1);
  EXPECT_EQ(t, 0);
  DosDateTime(int64_t(5000000000), &d, &t);  // 2128: past the last DOS year
  EXPECT_EQ(d >> 9, 127);
}

class PackageTest : public test::NativeTest {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    stub_ = packer_test::FixtureStub(64);
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
  }
  std::string stub_;
};

// A file of 4 GiB or more that deflates below 4 GiB gets ZIP64 fields: its
// size is 0xFFFFFFFF in both headers and whole in their ZIP64 extra fields,
// as Python's zipfile and the stub's own pre-scan read it. (A sparse file
// of zeros: nothing of it is on disk.)
TEST_F(PackageTest, FilesOf4GiBOrMoreGetZip64Fields) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "gigabytes through the decoder take minutes under ASan; the plain build runs it";
#endif
  std::string dir = Scratch();
  const uint64_t kSize = (4ull << 30) + 12345;
  MakeFile(dir + "/in/small.txt", "small");
  MakeFile(dir + "/in/zeros.bin", "");
  ASSERT_EQ(truncate((dir + "/in/zeros.bin").c_str(), off_t(kSize)), 0);
  std::string package = dir + "/p.exe";
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", package, "-q", "--level", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Outcome python = Shell("/usr/bin/python3 -c 'import sys, zipfile\n"
                         "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size)' " +
                         Quote(package));
  EXPECT_EQ(python.exitCode, 0) << python.err;
  EXPECT_NE(python.out.find("zeros.bin " + std::to_string(kSize) + "\n"), std::string::npos) << python.out;
  PackageScan scan;
  EXPECT_TRUE(CheckPackage(package, &scan).empty());
  bool found = false;
  for (const ScannedEntry &e : scan.entries) {
    if (e.name != "zeros.bin") continue;
    found = true;
    EXPECT_EQ(e.size, kSize);
  }
  EXPECT_TRUE(found);
}

TEST_F(PackageTest, SameInputsAndSourceDateEpochGiveTheSameBytes) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/a.txt", packer_test::TextBytes(20000));
  MakeFile(dir + "/in/sub/b.bin", packer_test::RandomBytes(3000));
  mkdir((dir + "/in/empty").c_str(), 0755);
  const std::string env = "TZ=UTC SOURCE_DATE_EPOCH=1700000000";
  // The same name in two folders: a package's default caption is its name.
  mkdir((dir + "/one").c_str(), 0755);
  mkdir((dir + "/two").c_str(), 0755);
  Outcome one = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/one/p.exe", "-q"}, env);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // Touch everything: times after SOURCE_DATE_EPOCH are written as it.
  Shell("touch " + Quote(dir + "/in/a.txt") + " " + Quote(dir + "/in/sub") + " " + Quote(dir + "/in/empty"));
  Outcome two = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/two/p.exe", "-q"}, env);
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(test::ReadFileBytes(dir + "/one/p.exe"), test::ReadFileBytes(dir + "/two/p.exe"));
  PackageScan c = ScanPackage(dir + "/one/p.exe");
  ASSERT_EQ(c.entries.size(), 4u);  // a.txt, empty/, sub/, sub/b.bin in byte order
  EXPECT_EQ(c.entries[0].name, "a.txt");
  EXPECT_EQ(c.entries[1].name, "empty/");
  EXPECT_EQ(c.entries[2].name, "sub/");
  EXPECT_EQ(c.entries[3].name, "sub/b.bin");
  for (const ScannedEntry &e : c.entries) {
    EXPECT_EQ(e.date, ((2023 - 1980) << 9) | (11 << 5) | 14) << e.name;
    EXPECT_EQ(e.time, (22 << 11) | (13 << 5) | 10) << e.name;
  }
  // An older file keeps its own time.
  struct utimbuf old = {1600000000, 1600000000};  // 2020-09-13 12:26:40 UTC
  utime((dir + "/in/a.txt").c_str(), &old);
  Outcome three = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/three.exe", "-q"}, env);
  ASSERT_EQ(three.exitCode, 0) << three.err;
  EXPECT_EQ(ScanPackage(dir + "/three.exe").entries[0].date, ((2020 - 1980) << 9) | (9 << 5) | 13);
}

// Names in every script pack as UTF-8 with flag bit 11 in both headers (plain
// ASCII names without it); unzip, 7-Zip, Python's zipfile and sfxpack list
// show them as packed, and verify passes, on these and on legacy packages in
// code pages 932 and 936.
TEST_F(PackageTest, Utf8NamesAreMarkedAndReadBackByEveryTool) {
  std::vector<std::string> names = {
      "plain.txt", "R\xC3\xA9sum\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xAC\xE3\x82\xA4\xE3\x83\x89.txt",
      "\xF0\x9F\x8E\x89 release notes.txt", "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8/\xED\x95\x9C.txt",
      "a\xEF\xBC\x8F" "b\xE2\x88\x95" "c.txt",
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1/\xCE\xB1.txt",  // Ελλάδα/α.txt
      "e\xCC\x81t\xCC\x88.txt",                                           // e and t with combining marks
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt",                            // שלום.txt, right to left
      // Best fit turns these into \ in some ANSI code pages: ＼ ∖ ¥ ₩
      "a\xEF\xBC\xBC" "b\xE2\x88\x96" "c\xC2\xA5" "d\xE2\x82\xA9" "e.txt"};
  std::string dir = Scratch();
  for (const std::string &n : names) MakeFile(dir + "/in/" + n, "bytes of " + n);
  std::string pkg = dir + "/p.exe";
  Outcome made = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", pkg, "-q"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::map<std::string, std::pair<int, int>> flags = NameFlags(pkg);
  for (const std::string &n : names) {
    bool ascii = std::all_of(n.begin(), n.end(), [](char c) { return (unsigned char)c < 0x80; });
    int bit = ascii ? 0 : 0x0800;
    EXPECT_EQ(flags[n], std::make_pair(bit, bit)) << n;
  }
  ExpectZipToolsAccept(pkg, true, names);
  // Each name with its bytes, as Python's zipfile reads them.
  Outcome python = packer_test::Shell(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(\"\\n\".join(n + \"=\" + z.read(n).decode() for n in z.namelist() if not n.endswith(\"/\")))' " +
      packer_test::Quote(pkg));
  Outcome list = packer_test::Sfxpack({"list", pkg});
  for (const std::string &n : names) {
    EXPECT_NE(python.out.find(n + "=bytes of " + n + "\n"), std::string::npos) << n << "\n" << python.out;
    EXPECT_NE(list.out.find("  " + n + "\n"), std::string::npos) << n << "\n" << list.out;
  }
  Outcome verify = packer_test::Sfxpack({"verify", pkg});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;

  // Legacy packages in a double-byte code page: verified under it.
  for (const char *codePage : {"932", "936"}) {
    SCOPED_TRACE(codePage);
    std::string legacy = Scratch();
    MakeFile(legacy + "/in/\xE8\xA1\xA8/\xE4\xB8\xAD.txt", "x");  // 表/中.txt
    Outcome old = packer_test::Sfxpack({"--stub", stub_, legacy + "/in", "-o", legacy + "/p.exe", "-q", "--codepage", codePage});
    ASSERT_EQ(old.exitCode, 0) << old.err;
    ExpectZipToolsAccept(legacy + "/p.exe", true, {"\xE8\xA1\xA8/\xE4\xB8\xAD.txt"});  // the Unicode Path fields
    Outcome checked = packer_test::Sfxpack({"verify", "--codepage", codePage, legacy + "/p.exe"});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    Outcome listed = packer_test::Sfxpack({"list", legacy + "/p.exe"});  // any code page: the Unicode Path field
    EXPECT_NE(listed.out.find("  \xE8\xA1\xA8/\xE4\xB8\xAD.txt\n"), std::string::npos) << listed.out;
  }
}

TEST_F(PackageTest, ListAndVerifyReadThePackageBack) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/readme.txt", packer_test::TextBytes(30000));
  MakeFile(dir + "/in/bin/tool.dat", packer_test::RandomBytes(5000));
  std::string pkg = dir + "/p.exe";
  Outcome made = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", pkg, "-q", "--caption", "Cap", "--run",
                                   "tool.exe", "--folder-mode", "unique-temp", "--delete-temp",
                                   "--no-ask-folder"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Outcome list = packer_test::Sfxpack({"list", pkg});
  EXPECT_EQ(list.exitCode, 0);
  for (const char *want : {"caption: Cap\n", "run: tool.exe\n", "folder-mode: unique-temp\n",
                           "flags: delete-temp utf-8\n", "execution-level: asInvoker\n", " readme.txt\n",
                           " bin/tool.dat\n", "stored ", "deflate "})
    EXPECT_NE(list.out.find(want), std::string::npos) << want << "\n" << list.out;
  ExpectZipToolsAccept(pkg, true);
  Outcome verify = packer_test::Sfxpack({"verify", pkg});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
  EXPECT_NE(verify.out.find("stub's archive walk: success"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("2 file(s) unzipped successfully."), std::string::npos) << verify.out;

  // A damaged byte in the deflated entry: verify names the failure.
  PackageScan c = ScanPackage(pkg);
  const ScannedEntry *deflated = nullptr;
  for (const ScannedEntry &e : c.entries)
    if (e.method == 8) deflated = &e;
  ASSERT_NE(deflated, nullptr);
  std::string bytes = test::ReadFileBytes(pkg);
  bytes[deflated->dataOffset + deflated->compressedSize / 2] ^= 0x55;
  test::WriteFileBytes(dir + "/bad.exe", bytes);
  Outcome bad = packer_test::Sfxpack({"verify", dir + "/bad.exe"});
  EXPECT_EQ(bad.exitCode, kVerifyFailed) << bad.out;
  EXPECT_NE(bad.out.find("verification FAILED"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("problem: entry readme.txt"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("the stub's decoder"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("stub's archive walk: not run"), std::string::npos) << bad.out;

  // The entry's first block made type 3: verify names the check that refused it.
  bytes = test::ReadFileBytes(pkg);
  bytes[deflated->dataOffset] |= 0x06;
  test::WriteFileBytes(dir + "/type3.exe", bytes);
  Outcome type3 = packer_test::Sfxpack({"verify", dir + "/type3.exe"});
  EXPECT_EQ(type3.exitCode, kVerifyFailed) << type3.out;
  EXPECT_NE(type3.out.find("\"Internal error. Bad download?\": block type 3"), std::string::npos) << type3.out;
}

// list and verify read packages from anywhere: damaged ones end with a
// message and a refusal (list) or a failed verification, never with a crash.
TEST_F(PackageTest, DamagedPackagesAreReportedNotCrashedOn) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/a.txt", packer_test::TextBytes(20000));
  MakeFile(dir + "/in/b/c.bin", packer_test::RandomBytes(2000));
  std::string pkg = dir + "/p.exe";
  ASSERT_EQ(packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", pkg, "-q"}).exitCode, 0);
  std::string good = test::ReadFileBytes(pkg);
  PackageScan c = ScanPackage(pkg);
  std::vector<std::string> damaged;
  for (size_t cut : {size_t(100), size_t(c.archiveStart), size_t(c.archiveStart + 40), good.size() - 30,
                     good.size() - 10})
    damaged.push_back(good.substr(0, cut));
  std::mt19937 rng(3);
  for (int i = 0; i < 12; i++) {
    std::string bytes = good;
    // Scribble over the resource tree, the local headers or the central directory.
    size_t at = i < 4 ? c.archiveStart - 1 - rng() % 3000 : i < 8 ? c.archiveStart + rng() % 200 : good.size() - 1 - rng() % 120;
    for (int k = 0; k < 8 && at + k < bytes.size(); k++) bytes[at + k] = char(rng());
    damaged.push_back(bytes);
  }
  for (size_t i = 0; i < damaged.size(); i++) {
    test::WriteFileBytes(dir + "/bad.exe", damaged[i]);
    for (const char *command : {"list", "verify"}) {
      Outcome r = packer_test::Sfxpack({command, dir + "/bad.exe"});
      if (std::string(command) == "list")
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << "list on damaged package " << i << ": " << r.exitCode;
      else
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == kVerifyFailed) << "verify on damaged package " << i << ": "
                                                                     << r.exitCode << "\n" << r.out << r.err;
    }
  }
}

// list and verify open only files: a pipe would be waited on forever.
TEST_F(PackageTest, ListAndVerifyOpenOnlyFiles) {
  std::string dir = Scratch();
  ASSERT_EQ(mkfifo((dir + "/pipe.exe").c_str(), 0600), 0);
  std::filesystem::create_directories(dir + "/folder.exe");
  struct {
    std::string path, why;
  } rows[] = {{dir + "/pipe.exe", "it is not a file"}, {dir + "/folder.exe", "it is a folder"}};
  for (const auto &row : rows)
    for (const char *command : {"list", "verify"}) {
      Outcome r = packer_test::Sfxpack({command, row.path}, "timeout 30");
      EXPECT_EQ(r.exitCode, 1) << command << " " << row.path << "\n" << r.err;
      EXPECT_NE(r.err.find("cannot open " + row.path + ": " + row.why), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sfxpack
