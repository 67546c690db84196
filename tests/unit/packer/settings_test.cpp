// Settings: the command line, the TOML package file, and which one wins.
#include <gtest/gtest.h>

#include "packer/pack_error.h"
#include "packer/settings.h"
#include "packer_support.h"

namespace sfxpack {
namespace {

// Adds nothing to its base; it gives these tests their scratch folder and a name of their own.
class SettingsTest : public test::NativeTest {};

TEST_F(SettingsTest, CommandLineOptions) {
  // Mixes "--name=value" with "--name value" and puts an input behind the options, so inputs are
  // collected wherever they stand. The value of --run stays one text with its space, and --message
  // is split at the "=" into a number and a text.
  Settings s = ParseArguments({"in", "-o", "p.exe", "--caption=Setup", "--auto-start", "--no-ask-folder",
                               "--folder-mode", "unique-temp", "--delete-temp", "--run", "setup.exe /q",
                               "--wait-file", "done.txt", "--message", "11=%1 Datei(en)", "--level", "9", "--arch",
                               "64", "--execution-level", "highestAvailable", "--codepage", "932", "--jobs", "3", "extra"});
  EXPECT_EQ(s.inputs, (std::vector<std::string>{"in", "extra"}));
  EXPECT_EQ(s.output, "p.exe");
  EXPECT_EQ(*s.dialogTexts[kCaption], "Setup");
  EXPECT_TRUE(s.autoStart);
  EXPECT_FALSE(s.askFolder);
  EXPECT_TRUE(s.deleteTemp);
  // The modes are stored as numbers: unique-temp is 2 here, and fixed is 3 in the test of the
  // package file.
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
  // Among them are values just past a limit (level 13, where 12 is the highest), a switch given a
  // value, an option at the end without its value, and the subcommand list with no package or with
  // two.
  const std::vector<std::vector<std::string>> bad = {
      {"--level", "13"},           {"--level", "x"},        {"--folder-mode", "home"}, {"--bogus"},
      {"--auto-start=yes"},        {"--message", "5=x"},    {"--message", "16=x"},     {"--message", "x"},
      {"--execution-level", "admin"}, {"--identifier", "xyz"}, {"--arch", "16"},       {"--caption"},
      {"list"},                    {"--jobs", "0"},         {"--best=yes"},
      {"list", "a", "b"},          {"verify", "--bogus", "a"}, {"--greeting", "hi %1"},
  };
  for (const auto &args : bad) EXPECT_THROW(ParseArguments(args), PackError) << args[0];
}

// A run names every usage error at once: of the command line and of the
// package file, each key on its own.
TEST_F(SettingsTest, EveryUsageErrorAtOnce) {
  std::string dir = Scratch();
  packer_test::MakeFile(dir + "/p.toml",
                        "colour = \"red\"\n"
                        "auto-start = 2\n"
                        "caption = \"Fine\"\n"
                        "[messages]\n"
                        "7 = 3\n"
                        "11 = \"%1 of %2\"\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> refusals;  // each in the message
  } cases[] = {
      {{"in", "--colour", "--level", "42", "-x", "--message", "11=%2", "--auto-start=yes", "--caption"},
       {"6 refusals:", "unknown option --colour", "--level takes a number", "unknown option -x", "message 11",
        "--auto-start takes no value", "--caption needs a value"}},
      // Unknown short options, last and one behind another.
      {{"in", "-y", "-qz", "-w"}, {"3 refusals:", "unknown option -y", "unknown option -z", "unknown option -w"}},
      {{"-c", dir + "/p.toml", "--jobs", "0"},
       {"5 refusals:", "--jobs takes a number", "line 1, key colour: unknown key",
        "line 2, key auto-start: true or false", "line 5, key messages.7: a text",
        "line 6, key messages.11: message 11"}},
      {{"list", "--codepage", "x", "--bogus", "a.exe", "b.exe"},
       {"3 refusals:", "--codepage takes a number", "unknown option --bogus", "not also b.exe"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    try {
      ParseArguments(c.args);
      // Reached only if nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const PackError &e) {
      for (const std::string &want : c.refusals)
        EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << want << "\n" << e.what();
    }
  }
}

TEST_F(SettingsTest, PackageFileWithCommandLineWinning) {
  std::string dir = Scratch();
  // The folder is written in single quotes, which in TOML keep backslashes as they are; in double
  // quotes they would begin escapes.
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
  // Relative paths in a package file are taken from that file's folder and not from the current
  // one, so the result does not depend on where sfxpack is started. An absolute path is kept, and
  // so is folder below, which is a Windows path.
  EXPECT_EQ(s.inputs, (std::vector<std::string>{dir + "/payload", "/abs/file.txt"}));
  EXPECT_EQ(s.output, dir + "/out/p.exe");
  EXPECT_EQ(*s.dialogTexts[kCaption], "From CLI");
  EXPECT_EQ(*s.dialogTexts[kDescription], "Desc");
  EXPECT_TRUE(s.autoStart);
  // The file says true and --no-overwrite says false: a switch needs its negative form so that the
  // command line can undo the file.
  EXPECT_FALSE(s.overwrite);
  EXPECT_EQ(s.folderMode, 3);
  EXPECT_EQ(s.folder, "C:\\Program Files\\X");
  EXPECT_EQ(s.level, 5);
  EXPECT_EQ(s.bits, 64);
  // --about sets message 0 while messages 1 and 11 come from the file: the two sources are merged
  // message by message, not as whole tables.
  EXPECT_EQ(s.messages.at(0), "A");
  EXPECT_EQ(s.messages.at(1), "Hello");
  EXPECT_EQ(s.messages.at(11), "Done: %1");
}

// Every error about a package file names the file, the line and the key.
TEST_F(SettingsTest, PackageFileErrorsNameFileLineAndKey) {
  std::string dir = Scratch();
  struct Case {
    const char *toml, *want;
  } cases[] = {
      {"colour = \"red\"\n", "line 1, key colour: unknown key"},
      {"caption = \"x\"\nauto-start = \"yes\"\n", "line 2, key auto-start: true or false"},
      {"auto-start = 2\n", "line 1, key auto-start: true or false"},
      {"overwrite = 0\n", "line 1, key overwrite: true or false"},
      {"level = \"high\"\n", "line 1, key level: a number"},
      {"level = true\n", "line 1, key level: a number"},
      {"level = 42\n", "line 1, key level: --level takes a number from 0 to 12"},
      {"\n\nfolder-mode = \"tmp\"\n", "line 3, key folder-mode: --folder-mode is one of"},
      {"inputs = \"dir\"\n", "line 1, key inputs: a list"},
      {"exclude = [\"a\", 3]\n", "line 1, key exclude: a list of texts"},
      {"[messages]\n5 = \"x\"\n", "line 2, key messages.5: message 5"},
      {"[messages]\n11 = \"%1 of %2\"\n", "line 2, key messages.11: message 11: it takes only %1 (not %2)"},
      {"caption = \n", "line 1: "},
  };
  for (const Case &c : cases) {
    packer_test::MakeFile(dir + "/bad.toml", c.toml);
    try {
      ParseArguments({"-c", dir + "/bad.toml"});
      ADD_FAILURE() << c.toml;
    } catch (const PackError &e) {
      // The expected text is joined to the file's path, so file, line and key must appear together
      // and in this order.
      EXPECT_NE(std::string(e.what()).find("package file " + dir + "/bad.toml, " + c.want), std::string::npos)
          << e.what();
    }
  }
  try {
    ParseArguments({"-c", dir + "/missing.toml"});
    ADD_FAILURE() << "a missing package file was accepted";
  } catch (const PackError &e) {
    // Compared as a whole, with the system's own reason at the end, so a file that cannot be read
    // is not mistaken for one with bad content.
    EXPECT_EQ(std::string(e.what()), "cannot read the package file " + dir + "/missing.toml: No such file or directory");
  }
  // A folder reads as an empty table: it was taken as a package file without a single key.
  try {
    ParseArguments({"-c", dir});
    ADD_FAILURE() << "a folder was accepted as the package file";
  } catch (const PackError &e) {
    EXPECT_EQ(std::string(e.what()), "the package file " + dir + " is a folder");
  }
}

TEST_F(SettingsTest, ShortOptionsAttachAndBundle) {
  // A null output marks a line that must be refused. In a bundle, -o ends the run of letters: what
  // follows it in the same argument is its value, otherwise the next argument is, so "-qofile.exe"
  // is -q with the output file.exe, and "-qo" at the end lacks a value.
  struct Case {
    std::vector<std::string> args;
    const char *output;
    bool quiet;
  } cases[] = {
      {{"in", "-ofile.exe"}, "file.exe", false},
      {{"in", "-qo", "file.exe"}, "file.exe", true},
      {{"in", "-qofile.exe"}, "file.exe", true},
      {{"-q", "in", "-o", "file.exe"}, "file.exe", true},
      {{"in", "--output=file.exe", "--level", "-1x"}, nullptr, false},  // "-1x" is the level's value
      {{"in", "-x"}, nullptr, false},
      {{"in", "-qo"}, nullptr, false},
  };
  for (const Case &c : cases) {
    if (!c.output) {
      EXPECT_THROW(ParseArguments(c.args), PackError) << c.args.back();
      continue;
    }
    Settings s = ParseArguments(c.args);
    EXPECT_EQ(s.output, c.output);
    EXPECT_EQ(s.quiet, c.quiet);
    EXPECT_EQ(s.inputs, std::vector<std::string>{"in"});
  }
}

// What the stub passes to each message decides which inserts it may hold.
TEST(MessageTexts, InsertsEachMessageIsGiven) {
  // An insert's number is read with all its digits, so "%10" is insert 10 and not %1 followed by a
  // zero. Messages 0, 1 and 10 are shown without any replacement: a lone "%" is fine in them,
  // while an insert is refused because it would appear literally.
  struct Case {
    unsigned id;
    const char *text;
    const char *why;  // a word of the refusal, or null when accepted
  } cases[] = {
      {11, "%1 Datei(en) entpackt.", nullptr},
      {11, "%1 of %2 file(s)", "only %1 (not %2)"},
      {11, "%10 files", "not %10"},
      {3, "%1: %2 / %3", nullptr},
      {3, "%4", "%1 to %3 (not %4)"},
      {7, "Entpacke %1%%%n%t%0", nullptr},
      {8, "%1!x! exists", "format after an insert"},
      {4, "100%", "lone \"%\""},
      {4, "100%% sure", nullptr},
      {4, "%1", "takes no insert"},
      {8, "50%d", "\"%d\" is not an insert"},
      {1, "Welcome, 100% free", nullptr},  // shown as it is
      {0, "About %1", "shown as it is"},
      {10, "No folder%2", "shown as it is"},
  };
  for (const Case &c : cases) {
    // An empty result means the text is accepted; otherwise it is the reason, of which only a part
    // is compared.
    std::string why = MessageRefusal(c.id, c.text);
    if (!c.why)
      EXPECT_EQ(why, "") << c.id << ": " << c.text;
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << c.id << ": " << c.text << " gave \"" << why << "\"";
  }
}

TEST_F(SettingsTest, IdentifierForms) {
  unsigned char id[16];
  ASSERT_TRUE(ParseIdentifier("{C2519A3F-047D-4B8E-9A16-2CE35B70D841}", id));
  // The first three groups of a GUID are stored with their lowest byte first, so C2519A3F becomes
  // 3F 9A 51 C2 and 047D becomes 7D 04; the last eight bytes keep the order in which they are
  // written.
  const unsigned char guid[16] = {0x3F, 0x9A, 0x51, 0xC2, 0x7D, 0x04, 0x8E, 0x4B,
                                  0x9A, 0x16, 0x2C, 0xE3, 0x5B, 0x70, 0xD8, 0x41};
  EXPECT_EQ(0, memcmp(id, guid, 16));
  // Without braces and dashes the 32 digits are plain bytes in order, with nothing swapped. The
  // same buffer is used again, so the checks of the first and the last byte also show that the
  // earlier GUID was overwritten.
  ASSERT_TRUE(ParseIdentifier("000102030405060708090a0b0c0d0e0f", id));
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[15], 15);
  // An opening brace without its closing one is refused although all the digits are there.
  EXPECT_FALSE(ParseIdentifier("{C2519A3F-047D-4B8E-9A16-2CE35B70D841", id));
  EXPECT_FALSE(ParseIdentifier("00", id));
}

}  // namespace
}  // namespace sfxpack
