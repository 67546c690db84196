// Settings: the command line, the TOML package file, and which one wins.
#include <gtest/gtest.h>

#include "packer/pack_error.h"
#include "packer/settings.h"
#include "packer_support.h"

namespace sfxpack {
namespace {

class SettingsTest : public test::NativeTest {};

TEST_F(SettingsTest, CommandLineOptions) {
  Settings s = ParseArguments({"in", "-o", "p.exe", "--caption=Setup", "--auto-start", "--no-ask-folder",
                               "--folder-mode", "unique-temp", "--delete-temp", "--run", "setup.exe /q",
                               "--wait-file", "done.txt", "--message", "11=%1 Datei(en)", "--level", "9", "--arch",
                               "64", "--execution-level", "highestAvailable", "--codepage", "932", "--jobs", "3", "extra"});
  EXPECT_EQ(s.inputs, (std::vector<std::string>{"in", "extra"}));
  EXPECT_EQ(s.output, "p.exe");
  EXPECT_EQ(*s.caption, "Setup");
  EXPECT_TRUE(s.autoStart);
  EXPECT_FALSE(s.askFolder);
  EXPECT_TRUE(s.deleteTemp);
  EXPECT_EQ(s.folderMode, 2);
  EXPECT_EQ(s.run, "setup.exe /q");
  EXPECT_EQ(s.waitFile, "done.txt");
  EXPECT_EQ(s.messages.at(11), "%1 Datei(en)");
  EXPECT_EQ(s.level, 9);
  EXPECT_EQ(s.bits, 64);
  EXPECT_EQ(s.executionLevel, "highestAvailable");
  EXPECT_EQ(s.codePage, 932u);
  EXPECT_EQ(s.jobs, 3u);
  // --best is level 12; the later of --best and --level wins.
  EXPECT_EQ(ParseArguments({"in"}).level, 6);
  EXPECT_EQ(ParseArguments({"in", "--best"}).level, 12);
  EXPECT_EQ(ParseArguments({"in", "--best", "--level", "3"}).level, 3);
  EXPECT_EQ(ParseArguments({"in", "--level", "3", "--best"}).level, 12);
}

TEST_F(SettingsTest, UsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {"--level", "13"},           {"--level", "x"},        {"--folder-mode", "home"}, {"--bogus"},
      {"--auto-start=yes"},        {"--message", "5=x"},    {"--message", "12=x"},     {"--message", "x"},
      {"--execution-level", "admin"}, {"--identifier", "xyz"}, {"--arch", "16"},       {"--caption"},
      {"list"},     {"--jobs", "0"}, {"--best=yes"},
  };
  for (const auto &args : bad) EXPECT_THROW(ParseArguments(args), PackError) << args[0];
}

TEST_F(SettingsTest, PackageFileWithCommandLineWinning) {
  std::string dir = Scratch();
  packer_test::MakeFile(dir + "/pkg.toml",
                        "inputs = [\"payload\", \"/abs/file.txt\"]\n"
                        "output = \"out/p.exe\"\n"
                        "caption = \"From file\"\n"
                        "description = \"Desc\"\n"
                        "auto-start = true\n"
                        "overwrite = true\n"
                        "folder-mode = \"fixed\"\n"
                        "folder = 'C:\\Program Files\\X'\n"
                        "level = 5\n"
                        "arch = 64\n"
                        "[messages]\n"
                        "1 = \"Hello\"\n"
                        "11 = \"Done: %1\"\n");
  Settings s = ParseArguments({"-c", dir + "/pkg.toml", "--caption", "From CLI", "--no-overwrite", "--about", "A"});
  EXPECT_EQ(s.inputs, (std::vector<std::string>{dir + "/payload", "/abs/file.txt"}));
  EXPECT_EQ(s.output, dir + "/out/p.exe");
  EXPECT_EQ(*s.caption, "From CLI");
  EXPECT_EQ(*s.description, "Desc");
  EXPECT_TRUE(s.autoStart);
  EXPECT_FALSE(s.overwrite);
  EXPECT_EQ(s.folderMode, 3);
  EXPECT_EQ(s.folder, "C:\\Program Files\\X");
  EXPECT_EQ(s.level, 5);
  EXPECT_EQ(s.bits, 64);
  EXPECT_EQ(s.messages.at(0), "A");
  EXPECT_EQ(s.messages.at(1), "Hello");
  EXPECT_EQ(s.messages.at(11), "Done: %1");
}

TEST_F(SettingsTest, PackageFileErrorsNameTheKey) {
  std::string dir = Scratch();
  struct Case {
    const char *toml, *word;
  } cases[] = {
      {"colour = \"red\"\n", "colour"},
      {"auto-start = \"yes\"\n", "auto-start"},
      {"level = \"high\"\n", "level"},
      {"inputs = \"dir\"\n", "inputs"},
      {"[messages]\n5 = \"x\"\n", "message 5"},
      {"caption = \n", "line 1"},
  };
  for (const Case &c : cases) {
    packer_test::MakeFile(dir + "/bad.toml", c.toml);
    try {
      ParseArguments({"-c", dir + "/bad.toml"});
      ADD_FAILURE() << c.toml;
    } catch (const PackError &e) {
      EXPECT_NE(std::string(e.what()).find(c.word), std::string::npos) << e.what();
    }
  }
}

TEST_F(SettingsTest, IdentifierForms) {
  unsigned char id[16];
  ASSERT_TRUE(ParseIdentifier("{C2519A3F-047D-4B8E-9A16-2CE35B70D841}", id));
  const unsigned char guid[16] = {0x3F, 0x9A, 0x51, 0xC2, 0x7D, 0x04, 0x8E, 0x4B,
                                  0x9A, 0x16, 0x2C, 0xE3, 0x5B, 0x70, 0xD8, 0x41};
  EXPECT_EQ(0, memcmp(id, guid, 16));
  ASSERT_TRUE(ParseIdentifier("000102030405060708090a0b0c0d0e0f", id));
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[15], 15);
  EXPECT_FALSE(ParseIdentifier("{C2519A3F-047D-4B8E-9A16-2CE35B70D841", id));
  EXPECT_FALSE(ParseIdentifier("00", id));
}

}  // namespace
}  // namespace sfxpack
