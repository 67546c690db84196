// Every refusal ends sfxpack with exit code 2 and a message that says what is
// wrong, and leaves nothing behind: no package, no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "packer_support.h"

namespace {

using packer_test::MakeFile;
using packer_test::Outcome;

class RefusalTest : public test::NativeTest {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    stub_ = packer_test::FixtureStub(32);
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
  }
  // Runs sfxpack on the folder `in` of a fresh scratch folder prepared by
  // `prepare`, and expects a refusal mentioning `word`.
  void ExpectRefused(const std::string &label, const std::function<void(const std::string &)> &prepare,
                     const std::vector<std::string> &extra, const std::string &word) {
    std::string dir = Scratch();
    std::filesystem::create_directories(dir + "/in");
    std::filesystem::create_directories(dir + "/out");
    MakeFile(dir + "/in/ok.txt", "fine\n");
    prepare(dir + "/in");
    std::vector<std::string> args = {"--stub", stub_, dir + "/in", "-o", dir + "/out/p.exe"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome r = packer_test::Sfxpack(args);
    EXPECT_EQ(r.exitCode, 2) << label << ": " << r.err;
    EXPECT_NE(r.err.find(word), std::string::npos) << label << ": " << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/out")) << label << ": something was left behind";
  }
  std::string stub_;
};

void Nothing(const std::string &) {}

TEST_F(RefusalTest, NamesTheStubWouldRefuseOrWindowsCannotCreate) {
  struct Case {
    const char *file;
    const char *word;
  } cases[] = {
      {"...", "parent"},         {". .", "parent"},        {"nul.txt", "device"},   {"sub/COM3", "device"},
      {"a:b.txt", "\":\""},      {"back\\slash", "backslash"}, {"what?.txt", "not allow"},
      {"trail.", "dot or space"}, {"\xE6\x97\xA5.txt", "code page 1252"},
  };
  for (const Case &c : cases)
    ExpectRefused(c.file, [&](const std::string &in) { MakeFile(in + "/" + c.file, "x"); }, {}, c.word);
}

TEST_F(RefusalTest, NamesTooLongForTheStub) {
  // 200 + 1 + 60 = 261 bytes: the stub cannot hold the name at all.
  ExpectRefused(
      "long name",
      [](const std::string &in) { MakeFile(in + "/" + std::string(200, 'd') + "/" + std::string(60, 'f'), "x"); }, {},
      "at most 259");
  // 40-byte fixed folder + 230-byte name: fits alone, not below the folder.
  ExpectRefused(
      "long below the folder",
      [](const std::string &in) { MakeFile(in + "/" + std::string(150, 'd') + "/" + std::string(79, 'f'), "x"); },
      {"--no-ask-folder", "--folder-mode", "fixed", "--folder", "C:\\" + std::string(36, 'p')},
      "longer than 259");
}

TEST_F(RefusalTest, NamesThatCollideOnWindows) {
  ExpectRefused("case", [](const std::string &in) { MakeFile(in + "/OK.TXT", "y"); }, {}, "ignores case");
}

TEST_F(RefusalTest, LinksAndSpecialFiles) {
  ExpectRefused("symlink", [](const std::string &in) { symlink("ok.txt", (in + "/link").c_str()); }, {},
                "symbolic link");
  ExpectRefused("fifo", [](const std::string &in) { mkfifo((in + "/pipe").c_str(), 0644); }, {},
                "neither a file nor a folder");
}

TEST_F(RefusalTest, SizesTheFormatOrTheStubCannotHold) {
  // Sparse files: nothing is really written to disk.
  ExpectRefused("4 GiB file", [](const std::string &in) { truncate((MakeFile(in + "/big", ""), in + "/big").c_str(), 4294967296LL); },
                {}, "4 GiB");
  ExpectRefused("2 GiB package",
                [](const std::string &in) { truncate((MakeFile(in + "/big", ""), in + "/big").c_str(), 2147483648LL); },
                {"--level", "0"}, "2 GiB");
}

TEST_F(RefusalTest, StubPartThatWouldHideTheArchive) {
  // The identifier holds the local header signature.
  ExpectRefused("signature", Nothing, {"--identifier", "504B0304000000000000000000000000"}, "50 4B 03 04");
  // 60000 characters of text are 120000 bytes of UTF-16: the archive would
  // start too late for the stub's scan.
  ExpectRefused("too late", Nothing, {"--about", std::string(60000, 'a')}, "119996");
}

TEST_F(RefusalTest, UsageErrors) {
  ExpectRefused("wait without run", Nothing, {"--wait-file", "x"}, "--wait-file needs --run");
  ExpectRefused("fixed without folder", Nothing, {"--folder-mode", "fixed"}, "needs --folder");
  ExpectRefused("unknown option", Nothing, {"--colour"}, "unknown option --colour");
  ExpectRefused("bad level", Nothing, {"--level", "42"}, "--level");
  ExpectRefused("unknown code page", Nothing, {"--codepage", "12345"}, "code page 12345");
  ExpectRefused("missing input", Nothing, {"/nonexistent/input"}, "/nonexistent/input");
  ExpectRefused("missing stub", Nothing, {"--stub", "/nonexistent/stub.exe"}, "does not exist");
  ExpectRefused("not a program", [](const std::string &) {}, {"--stub", "/etc/hostname"}, "not a usable Windows program");
  ExpectRefused("text in no code page", Nothing, {"--run", "\xE6\x97\xA5.exe"}, "the command cannot be written");
}

TEST_F(RefusalTest, NoInputsOrNoOutput) {
  Outcome none = packer_test::Sfxpack({"--stub", stub_, "-o", Scratch() + "/p.exe"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("nothing to pack"), std::string::npos) << none.err;
  Outcome noOut = packer_test::Sfxpack({"--stub", stub_, Scratch()});
  EXPECT_EQ(noOut.exitCode, 2);
  EXPECT_NE(noOut.err.find("-o PACKAGE.exe"), std::string::npos) << noOut.err;
}

TEST_F(RefusalTest, AnExistingPackageSurvivesARefusal) {
  std::string dir = Scratch();
  MakeFile(dir + "/in/nul", "x");
  MakeFile(dir + "/p.exe", "the previous package");
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(test::ReadFileBytes(dir + "/p.exe"), "the previous package");
}

TEST(Sfxpack, HelpAndVersion) {
  Outcome help = packer_test::Sfxpack({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char *want : {"asInvoker", "requireAdministrator", "highestAvailable", "setup.exe",
                           "Symbolic links are refused", "--stub FILE", "SOURCE_DATE_EPOCH"})
    EXPECT_NE(help.out.find(want), std::string::npos) << want;
  Outcome version = packer_test::Sfxpack({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("sfxpack ", 0), 0u);
}

}  // namespace
