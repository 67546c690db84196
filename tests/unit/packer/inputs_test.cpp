// What goes into a package: --exclude leaves things out, --follow-links packs
// what links point to, and warnings are shown even with -q. And what list
// shows of it: names from the package's code page, escaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "packer/package_checks.h"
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
    for (const ZipEntryRecord &e : ReadPackage(pkg).entries) names.push_back(e.name);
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
  MakeFile(dir + "/in/" + std::string(150, 'd') + "/" + std::string(60, 'f'), "x");
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bytes packed"), std::string::npos) << r.err;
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
  // The stub refuses both names and the listing stops at the first refused
  // local header, so each name goes into a package of its own: the forged
  // one as the first entry, the escaped one after a harmless entry.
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

}  // namespace
}  // namespace sfxpack
