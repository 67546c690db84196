// What goes into a package: --exclude leaves things out, --follow-links packs
// what links point to, and warnings are shown even with -q. And what list
// shows of it: names from the package's code page, escaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <zlib.h>

#include "packer/package_checks.h"
#include "packer/pe_resources.h"
#include "resources/config_record.h"
#include "packer/stub_walk.h"
#include "packer_support.h"

namespace sfxpack {
namespace {

using packer_test::MakeFile;
using packer_test::Outcome;

class InputsTest : public test::NativeTest {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    stub_ = packer_test::FixtureStub(64);
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
  }
  std::vector<std::string> Names(const std::string &pkg) {
    std::vector<std::string> names;
    for (const ScannedEntry &e : ScanPackage(pkg).entries) names.push_back(e.name);
    return names;
  }
  std::string stub_;
};

TEST_F(InputsTest, ExcludeLeavesOutMatchingPathsAndFolders) {
  std::string dir = Scratch();
  for (const char *f : {"a.txt", "a.log", "sub/b.log", "sub/c.txt", "tmp/x.txt", "keep/tmp/y.txt"})
    MakeFile(dir + "/in/" + f, f);
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q", "--exclude", "*.log",
                                    "--exclude", "tmp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(dir + "/p.exe"),
            (std::vector<std::string>{"a.txt", "keep/", "keep/tmp/", "keep/tmp/y.txt", "sub/", "sub/c.txt"}));
  // Leaving out what would be refused makes the package possible.
  symlink("a.txt", (dir + "/in/link").c_str());
  MakeFile(dir + "/in/nul", "x");
  EXPECT_EQ(packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q"}).exitCode, 2);
  EXPECT_EQ(packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q", "--exclude", "link",
                                  "--exclude", "nul"})
                .exitCode,
            0);
}

TEST_F(InputsTest, FollowLinksPacksWhatTheyPointTo) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/data/file.txt", "the target's bytes");
  symlink("data/file.txt", (dir + "/in/alias.txt").c_str());
  symlink("data", (dir + "/in/again").c_str());
  MakeFile(dir + "/real.txt", "named on the command line");
  symlink(dir.c_str(), (dir + "/top").c_str());
  symlink((dir + "/real.txt").c_str(), (dir + "/direct.txt").c_str());
  Outcome r = packer_test::Sfxpack(
      {"--stub", stub_, dir + "/in", dir + "/direct.txt", "-o", dir + "/p.exe", "-q", "--follow-links"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Names(dir + "/p.exe"), (std::vector<std::string>{"again/", "again/file.txt", "alias.txt", "data/",
                                                             "data/file.txt", "direct.txt"}));
  Outcome unzip = packer_test::Shell("unzip -p " + packer_test::Quote(dir + "/p.exe") + " alias.txt direct.txt");
  EXPECT_EQ(unzip.out, "the target's bytesnamed on the command line");
}

TEST_F(InputsTest, QuietHidesTheProgressNotWarnings) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/a.txt", "x");
  // A unique folder with the folder box shown: a warning.
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q", "--folder-mode", "unique-temp"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bytes packed"), std::string::npos) << r.err;
}

// The archive check the stub reads first: the CRC-32 and size of every byte
// behind the stub part, and the PE checksum over the package as it ends.
TEST_F(InputsTest, ThePackageRecordsItsArchivesCrcAndSize) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/a.txt", "some text");
  MakeFile(dir + "/in/sub/b.bin", std::string(300000, 'b'));
  ASSERT_EQ(packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q"}).exitCode, 0);
  std::string bytes = test::ReadFileBytes(dir + "/p.exe");
  PackageScan scan = ScanPackage(dir + "/p.exe");
  ASSERT_TRUE(scan.agrees);
  Bytes file(bytes.begin(), bytes.end());
  PeImage pe = PeImage::Parse(Bytes(file.begin(), file.begin() + long(scan.archiveStart)));
  const ResourceTable resources = pe.ReadResources();
  const ResourceEntry *check = resources.Find(CONFIG_RESOURCE_TYPE, ARCHIVE_CHECK_RESOURCE_NAME);
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(check->data.size(), 8u);
  const std::string archive = bytes.substr(size_t(scan.archiveStart));
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(archive.data()), uInt(archive.size())));
  auto u32 = [&](size_t at) {
    return uint32_t(check->data[at]) | uint32_t(check->data[at + 1]) << 8 | uint32_t(check->data[at + 2]) << 16 |
           uint32_t(check->data[at + 3]) << 24;
  };
  EXPECT_EQ(u32(0), crc);
  EXPECT_EQ(u32(4), archive.size());
  EXPECT_EQ(packer_test::Sfxpack({"verify", dir + "/p.exe"}).exitCode, 0);
  // A flipped bit in a local header's time, which no other check looks at:
  // list marks it and verify fails it, as the stub refuses it.
  bytes[size_t(scan.archiveStart) + 10] ^= 0x01;
  test::WriteFileBytes(dir + "/p.exe", bytes);
  Outcome verify = packer_test::Sfxpack({"verify", dir + "/p.exe"});
  EXPECT_EQ(verify.exitCode, 3) << verify.out << verify.err;
  EXPECT_NE((verify.out + verify.err).find("the stub refuses the package before it creates anything"),
            std::string::npos)
      << verify.out << verify.err;
  Outcome list = packer_test::Sfxpack({"list", dir + "/p.exe"});
  EXPECT_NE(list.out.find("CRC-32 recorded when it was packed"), std::string::npos) << list.out;
}

// The stub runs a bare name only from the files it wrote, or from the
// system's folders: a command naming neither is warned about.
TEST_F(InputsTest, ACommandNamingNoFileOfThePackageIsWarnedAbout) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/Setup.exe", "x");
  MakeFile(dir + "/in/tools/run.cmd", "x");
  struct Row {
    const char *run;
    bool warned;
  } rows[] = {{"setup.exe /q", false},      {"setup", false},           {"\"SETUP.EXE\" a", false},
              {"tools\\run.cmd", false},     {"cmd /c echo", false},     {"MSIEXEC.exe /i x.msi", false},
              {"C:\\tools\\x.exe", false},   {"install.exe", true},      {"tools\\missing.exe", true},
              {"run.cmd", true}};
  for (const Row &row : rows) {
    Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q", "--run", row.run});
    ASSERT_EQ(r.exitCode, 0) << row.run << ": " << r.err;
    EXPECT_EQ(r.err.find("is neither in the package") != std::string::npos, row.warned) << row.run << ": " << r.err;
  }
}

// A package made elsewhere, with names that hold line breaks and terminal
// commands: list shows them escaped, on one line each.
TEST_F(InputsTest, ListShowsHostileNamesEscaped) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/" + std::string(12, 'A'), "x");
  MakeFile(dir + "/in/" + std::string(12, 'B'), "y");
  ASSERT_EQ(packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q"}).exitCode, 0);
  // The same lengths, so the package stays consistent.
  const std::string forged = "x\n  1  f\x1B[2J", escape = "\x95\x5C.txt\x9B" "31mzz";
  ASSERT_EQ(forged.size(), 12u);
  ASSERT_EQ(escape.size(), 12u);
  // The stub refuses both names; each goes into a package of its own: the
  // forged one as the first entry, the escaped one after a harmless entry.
  const std::string original = test::ReadFileBytes(dir + "/p.exe");
  auto forge = [&](char letter, const std::string& name, const std::string& path) {
    std::string bytes = original;
    for (size_t at; (at = bytes.find(std::string(12, letter))) != std::string::npos;) bytes.replace(at, 12, name);
    test::WriteFileBytes(path, bytes);
  };
  forge('A', forged, dir + "/hostile.exe");
  forge('B', escape, dir + "/escape.exe");
  Outcome list = packer_test::Sfxpack({"list", dir + "/hostile.exe"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("  x\\n  1  f\\x1B[2J\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x1B'), std::string::npos);
  Outcome escaped = packer_test::Sfxpack({"list", dir + "/escape.exe"});
  ASSERT_EQ(escaped.exitCode, 0) << escaped.err;
  EXPECT_NE(escaped.out.find("  \xE2\x80\xA2\\\\.txt\xE2\x80\xBA" "31mzz\n"), std::string::npos) << escaped.out;  // 1252
  Outcome japanese = packer_test::Sfxpack({"list", "--codepage", "932", dir + "/escape.exe"});
  EXPECT_NE(japanese.out.find("  \xE8\xA1\xA8.txt\\x9B" "31mzz\n"), std::string::npos) << japanese.out;  // 表
  // A plain ZIP is not a package.
  packer_test::Shell("cd " + packer_test::Quote(dir + "/in") + " && zip -q ../plain.zip *");
  Outcome plain = packer_test::Sfxpack({"list", dir + "/plain.zip"});
  EXPECT_EQ(plain.exitCode, 2);
  EXPECT_NE(plain.err.find("is not a package: it is a plain ZIP archive"), std::string::npos) << plain.err;
}

// Names in double-byte code pages, whose second bytes may be 0x5C: packed,
// then written by the stub's own walk, run as on a Windows in that code page,
// under the names the author meant (no folder made of a first byte).
TEST_F(InputsTest, DoubleByteNamesThroughPackAndTheStubsWalk) {
  struct Case {
    unsigned codePage;
    std::vector<std::pair<std::string, std::string>> names;  // UTF-8, stored bytes
  } cases[] = {
      {932,
       {{"\xE8\xA1\xA8.txt", "\x95\x5C.txt"},                                    // 表.txt
        {"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt", "\x83\x5C\x83t\x83g.txt"},  // ソフト.txt
        {"\xE8\xA1\xA8/\xE3\x82\xBD", "\x95\x5C/\x83\x5C"}}},                     // 表/ソ
      // 0xB3 and 0xA5 are single characters in 932: the lead bytes are 950's.
      {950,
       {{"\xE8\xA8\xB1\xE5\x8A\x9F.txt", "\xB3\x5C\xA5\x5C.txt"},  // 許功.txt
        {"\xE5\x8A\x9F/\xE8\xA8\xB1", "\xA5\x5C/\xB3\x5C"}}},      // 功/許
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codePage);
    std::string dir = Scratch();
    std::set<std::string> meant;
    for (const auto &n : c.names) {
      MakeFile(dir + "/in/" + n.first, "bytes of " + n.first);
      meant.insert(n.first);  // the stub writes the names the author meant
    }
    Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q", "--codepage",
                                      std::to_string(c.codePage)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::create_directories(dir + "/out");
    WalkResult walk = RunStubWalk(dir + "/p.exe", dir + "/out", c.codePage);
    EXPECT_EQ(walk.status, 0) << walk.statusText;
    std::set<std::string> written;
    for (auto it = std::filesystem::recursive_directory_iterator(dir + "/out");
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) written.insert(it->path().lexically_relative(dir + "/out").string());
    EXPECT_EQ(written, meant);
    for (const auto &n : c.names)
      EXPECT_EQ(test::ReadFileBytes(dir + "/out/" + n.first), "bytes of " + n.first) << n.first;
  }
}

}  // namespace
}  // namespace sfxpack
