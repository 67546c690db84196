// What `sfxpack list` and `verify` make of packages whose local headers (what
// the stub's walk writes) and central directory (what ZIP tools list) tell
// different stories, and of a bomb: an entry that expands far beyond its
// declared size. Both commands go by the stub's own pre-scan and decoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/package.h"
#include "packer/package.h"
#include "packer/stub_walk.h"
#include "packer_support.h"

namespace sfxpack {
namespace {

using packer_test::Outcome;

class LocalHeadersTest : public test::NativeTest {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    std::string stub = packer_test::FixtureStub(64);
    if (stub.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
    stub_ = test::ReadFileBytes(stub);
  }
  // The stand-in stub, then an archive whose offsets count from the file's start.
  std::string Package(const std::vector<test::ZipEntry> &entries, const std::string &gap = "") {
    test::ZipLayout layout;
    layout.offsetBase = uint32_t(stub_.size());
    size_t localEnd = 0;
    std::string zip = test::BuildZip(entries, &localEnd, layout);
    if (!gap.empty()) {
      // Bytes between the last entry and the directory; the end record
      // (the last 22 bytes, no comment) moves the directory's offset along.
      zip.insert(localEnd, gap);
      size_t at = zip.size() - 22 + 16;
      uint32_t offset = uint32_t(uint8_t(zip[at])) | uint32_t(uint8_t(zip[at + 1])) << 8 |
                        uint32_t(uint8_t(zip[at + 2])) << 16 | uint32_t(uint8_t(zip[at + 3])) << 24;
      std::string field;
      test::Put32(field, offset + uint32_t(gap.size()));
      zip.replace(at, 4, field);
    }
    return stub_ + zip;
  }
  // Bytes under `folder`, every file's size summed.
  static uint64_t BytesBelow(const std::string &folder) {
    uint64_t total = 0;
    for (const auto &f : std::filesystem::recursive_directory_iterator(folder))
      if (f.is_regular_file()) total += f.file_size();
    return total;
  }
  std::string stub_;
};

test::ZipEntry Entry(const std::string &name, const std::string &data) {
  test::ZipEntry e;
  e.name = name;
  e.data = data;
  return e;
}

// Each package against list and verify, and against the stub's own walk:
// a package that list marks is one that verify fails (exit 3, without running
// the walk) and one that the stub's walk refuses before writing anything.
TEST_F(LocalHeadersTest, ListMarksAndVerifyFailsEveryDisagreementTheStubRefuses) {
  test::ZipEntry hidden = Entry("evil.bat", "format c:");
  hidden.listed = false;
  test::ZipEntry shadow = Entry("a.txt", "evil text");  // first in the file, not listed
  shadow.listed = false;
  test::ZipEntry renamed = Entry("run.bat", "del *");
  renamed.listedName = "a.txt";
  test::ZipEntry resized = Entry("a.txt", "good text");
  resized.listedUncompressedSize = 4;
  resized.listedCrc = 0x12345678;
  test::ZipEntry stored = Entry("a.txt", "good text");
  stored.method = 0;
  stored.listedMethod = 8;
  test::ZipEntry encrypted = Entry("secret.txt", "locked");
  encrypted.flags = 1;
  test::ZipEntry device = Entry("nul.txt", "hidden and refused");
  device.listed = false;
  test::ZipEntry described = Entry("b.txt", "sizes behind the data");
  described.flags = 8;
  struct Case {
    const char *what;
    std::vector<test::ZipEntry> entries;
    std::string gap;
    std::vector<std::string> listed;  // in list's output, in this order
    std::vector<std::string> absent = {};
    bool agrees = false;
  } cases[] = {
      {"agreeing", {Entry("a.txt", "good text"), Entry("b.txt", "more")}, "",
       {" a.txt\n", " b.txt\n", "local headers and central directory agree\n"}},
      {"hidden after the last listed entry", {Entry("a.txt", "good text"), hidden}, "",
       {" a.txt\n", " evil.bat\n  ! not in the central directory", "DISAGREE"}},
      // The directory names where the archive starts: an unlisted entry in
      // front of it is part of the program, and only the listed one is written.
      {"an unlisted entry in front of the first listed one", {shadow, Entry("a.txt", "good text")}, "",
       {" a.txt\n", "local headers and central directory agree\n"}, {"! "}, true},
      {"renamed", {renamed}, "", {" run.bat\n  ! the directory names it \"a.txt\"\n", "DISAGREE"}},
      {"sizes and CRC", {resized}, "",
       {" a.txt\n", "  ! the directory says CRC-32 0x12345678\n", "  ! the directory says 4 bytes\n", "DISAGREE"}},
      {"method", {stored}, "", {" a.txt\n  ! the directory says method 8\n", "DISAGREE"}},
      {"bytes before the directory", {Entry("a.txt", "good text")}, "junk",
       {" a.txt\n", "  ! bytes between the last entry", "DISAGREE"}},
      // Entries the stub refuses are marked, and the listing goes on behind them.
      {"refused entries and what follows them",
       {Entry("../up.txt", "out of the folder"), encrypted, renamed, device, hidden}, "",
       {" ../up.txt\n  ! the stub refuses it: an entry name that is not a safe relative path\n",
        " secret.txt\n  ! the stub refuses it: an encrypted entry", " run.bat\n  ! the directory names it \"a.txt\"\n",
        " nul.txt\n  ! not in the central directory", "\n  ! the stub refuses it: an entry name",
        " evil.bat\n  ! not in the central directory", "DISAGREE"}},
      // Two names, one file on Windows; a NUL in a name.
      {"one file under two names", {Entry("setup.cmd", "first"), Entry("b.txt", "b"), Entry("SETUP.CMD .", "second")},
       "",
       {" setup.cmd\n", " b.txt\n",
        " SETUP.CMD .\n  ! the stub refuses it: an entry that is the same file on Windows as an earlier one\n",
        "DISAGREE"}},
      {"a NUL in a name", {Entry("a.txt", "a"), Entry(std::string("x\0/../../evil.txt", 17), "evil")}, "",
       {" a.txt\n", "  ! the stub refuses it: an entry name that holds a NUL", "DISAGREE"}},
      // Unless the entry does not say where the next one lies: a streamed
      // entry without the data descriptor its flag announces.
      {"a data descriptor missing", {Entry("a.txt", "good text"), described, Entry("c.txt", "never reached")}, "",
       {" a.txt\n", " b.txt\n  ! the stub refuses it: ", "data descriptor",
        "  ! the listing stops at the streamed entry at offset", "DISAGREE"},
       {"c.txt"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string dir = Scratch();
    std::string pkg = dir + "/p.exe";
    test::WriteFileBytes(pkg, Package(k.entries, k.gap));
    bool agrees = k.agrees || std::string(k.what) == "agreeing";

    Outcome list = packer_test::Sfxpack({"list", pkg});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    size_t at = 0;
    for (const std::string &want : k.listed) {
      size_t found = list.out.find(want, at);
      EXPECT_NE(found, std::string::npos) << "wanted after offset " << at << ": " << want << "\n" << list.out;
      if (found != std::string::npos) at = found + want.size();
    }
    EXPECT_EQ(list.out.find("  ! ") == std::string::npos, agrees) << list.out;
    for (const std::string &name : k.absent) EXPECT_EQ(list.out.find(name), std::string::npos) << list.out;

    Outcome verify = packer_test::Sfxpack({"verify", pkg});
    EXPECT_EQ(verify.exitCode, agrees ? 0 : kVerifyFailed) << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("stub's archive walk: not run") != std::string::npos, !agrees) << verify.out;

    // The stub's own walk: the same verdict, and nothing written when it refuses.
    std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    WalkResult walk = RunStubWalk(pkg, out);
    EXPECT_EQ(walk.status == 0, agrees) << walk.statusText;
    if (!agrees) EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// An entry whose data expands far beyond its declared size, its headers in
// agreement: verify fails with exit 3 on the stub's decoder and never runs
// the walk; the walk itself, run as verify runs it, writes no byte beyond
// the declared size.
TEST_F(LocalHeadersTest, BombFailsVerifyAndTheWalkStopsAtTheDeclaredSize) {
  const uint32_t declared = 1000;
  test::ZipEntry bomb = Entry("bomb.bin", std::string(16u << 20, '\0'));
  bomb.uncompressedSize = declared;
  bomb.crc = test::Crc32(std::string(declared, '\0'));
  std::string dir = Scratch();
  std::string pkg = dir + "/bomb.exe";
  test::WriteFileBytes(pkg, Package({Entry("a.txt", "good text"), bomb}));
  ASSERT_LT(test::ReadFileBytes(pkg).size(), stub_.size() + 100000u);

  // The headers agree: list shows the entry as declared, unmarked.
  Outcome list = packer_test::Sfxpack({"list", pkg});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("    1000 "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("local headers and central directory agree\n"), std::string::npos) << list.out;

  std::string tmp = dir + "/tmp";
  std::filesystem::create_directories(tmp);
  Outcome verify = packer_test::Sfxpack({"verify", pkg}, "TMPDIR=" + packer_test::Quote(tmp));
  EXPECT_EQ(verify.exitCode, kVerifyFailed) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("problem: entry bomb.bin: the stub's decoder fails with SFX_E_BAD_DATA"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("stub's archive walk: not run"), std::string::npos) << verify.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  std::string out = dir + "/out";
  std::filesystem::create_directories(out);
  WalkResult walk = RunStubWalk(pkg, out);
  EXPECT_NE(walk.status, 0);
  EXPECT_NE(walk.statusText.find("SFX_E_BAD_DATA"), std::string::npos) << walk.statusText;
  EXPECT_LE(BytesBelow(out), uint64_t(sizeof "good text" - 1 + declared));
}

}  // namespace
}  // namespace sfxpack
