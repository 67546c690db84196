// The package's dialog texts: no placeholder of the stub's reaches a package,
// every text of the dialog can be set, `list` tells which were left at their
// defaults, and a text wider than its control gives a warning measured in
// the dialog font's own widths.
#include <gtest/gtest.h>

#include "packer/dialog_fit.h"
#include "packer_support.h"

namespace {

using packer_test::Outcome;

class DialogTexts : public test::NativeTest {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    stub_ = packer_test::FixtureStub(32);
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
    dir_ = Scratch();
    packer_test::MakeFile(dir_ + "/in/a.txt", "a");
  }
  // Packs into `name` with the options; returns sfxpack's outcome.
  Outcome Pack(const std::string &name, std::vector<std::string> options) {
    std::vector<std::string> args = {"--stub", stub_, dir_ + "/in", "-o", dir_ + "/" + name, "-q"};
    args.insert(args.end(), options.begin(), options.end());
    return packer_test::Sfxpack(args);
  }
  // The package's resources as windres decompiles them.
  std::string Rc(const std::string &name) {
    Outcome rc = packer_test::Shell("x86_64-w64-mingw32-windres -i " + packer_test::Quote(dir_ + "/" + name) +
                                    " -O rc");
    EXPECT_EQ(rc.exitCode, 0) << rc.err;
    return rc.out;
  }
  std::string stub_, dir_;
};

TEST_F(DialogTexts, DefaultsShowNoPlaceholder) {
  Outcome r = Pack("My Setup.EXE", {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // nothing too wide
  std::string rc = Rc("My Setup.EXE");
  for (const char *want : {"CAPTION \"My Setup\"", "CONTROL \"\", 65535, \"STATIC\", 0x50020080, 7, 7, 166, 9",
                           "CONTROL \"\", 1011, \"STATIC\", 0x50000181, 0, 82, 243, 8",
                           "\"&Unzip To Directory:\"", "\"&About\", 9,"})
    EXPECT_NE(rc.find(want), std::string::npos) << want << "\n" << rc;
  for (const char *placeholder : {"Brennor", "example.invalid", "This is text"})
    EXPECT_EQ(rc.find(placeholder), std::string::npos) << placeholder << "\n" << rc;
  // Messages 0 to 2 are empty (no About button, greeting or notice); the
  // others are the stub's.
  EXPECT_NE(rc.find("Internal error. Bad download?"), std::string::npos) << rc;
  // Message 12, the list /? shows, comes from sfxpack: the stub's is empty.
  EXPECT_NE(rc.find("Exit codes:"), std::string::npos) << rc;
}

TEST_F(DialogTexts, EveryTextCanBeSet) {
  struct {
    const char *option, *text, *rc;
  } rows[] = {
      {"--caption", "Einrichtung", "CAPTION \"Einrichtung\""},
      {"--description", "Entpackt das Beispiel.", "\"Entpackt das Beispiel.\", 65535, \"STATIC\", 0x50020080"},
      {"--folder-label", "&Ordner:", "\"&Ordner:\", 65535, \"STATIC\", 0x50020000"},
      {"--overwrite-label", "&Vorhandene ersetzen", "\"&Vorhandene ersetzen\", 1006,"},
      {"--extract-label", "&Entpacken", "\"&Entpacken\", 1,"},
      {"--cancel-label", "Abbrechen", "\"Abbrechen\", 2,"},
      {"--about-label", "&Info", "\"&Info\", 9,"},
      {"--link", "https://example.test/", "\"https://example.test/\", 1011,"},
  };
  std::vector<std::string> options;
  for (const auto &row : rows) options.insert(options.end(), {row.option, row.text});
  ASSERT_EQ(Pack("p.exe", options).exitCode, 0);
  std::string rc = Rc("p.exe");
  for (const auto &row : rows) EXPECT_NE(rc.find(row.rc), std::string::npos) << row.option << "\n" << rc;

  // `list` marks the texts left at their defaults, and only those.
  ASSERT_EQ(Pack("q.exe", {"--cancel-label", "Abbrechen", "--about", "Hilfe"}).exitCode, 0);
  Outcome list = packer_test::Sfxpack({"list", dir_ + "/q.exe"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  for (const char *line : {"caption: q (default: the package's name)\n", "description:  (default: none)\n",
                           "folder-label: &Unzip To Directory: (default)\n", "cancel-label: Abbrechen\n",
                           "link:  (default: none)\n", "message 0: Hilfe\n", "message 1:  (default: none)\n",
                           "message 4: Internal error. Bad download? (default)\n"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
}

TEST(DialogFit, WidthsAreTheFontsOwn) {
  struct {
    const char *text;
    bool prefix;
    int width;
  } rows[] = {
      {"Cancel", true, 7 + 6 + 6 + 6 + 6 + 2},
      {"&Extract", true, 7 + 5 + 3 + 3 + 6 + 6 + 3},  // the & is not drawn
      {"&Extract", false, 6 + 7 + 5 + 3 + 3 + 6 + 6 + 3},
      {"R&&D", true, 8 + 6 + 8},                       // && draws one &
      {"\xC4\xE9", true, 7 + 6},                       // code page 1252: A and e with marks
      {"", true, 0},
  };
  for (const auto &row : rows) EXPECT_EQ(sfxpack::TextWidth(row.text, row.prefix), row.width) << row.text;
  EXPECT_EQ(sfxpack::DialogUnitsToPixels(166), 249);
  EXPECT_EQ(sfxpack::DialogUnitsToPixels(56), 84);
}

TEST_F(DialogTexts, TextsWiderThanTheirControlsWarn) {
  // 41 x "n" (6 pixels) is 246 pixels, 42 is 252: the description's line holds 249.
  struct {
    std::vector<std::string> options;
    const char *warning;  // null: no warning
  } rows[] = {
      {{"--description", std::string(41, 'n')}, nullptr},
      {{"--description", std::string(42, 'n')}, "the description is 252 pixels wide in the dialog's font; its "
                                                "control shows 249"},
      {{"--folder-label", "&" + std::string(41, 'n')}, nullptr},
      {{"--extract-label", std::string(13, 'n')}, nullptr},  // 78 pixels: the button's room
      {{"--extract-label", std::string(14, 'n')}, "the Extract button's text is 84 pixels"},
      {{"--overwrite-label", std::string(40, 'n')}, "the check box's text is 240 pixels"},
      {{"--link", std::string(61, 'n')}, "the link is 366 pixels"},
      // Another code page has other fonts: not measured.
      {{"--description", std::string(60, 'n'), "--codepage", "1251"}, nullptr},
  };
  for (const auto &row : rows) {
    Outcome r = Pack("w.exe", row.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (row.warning)
      EXPECT_NE(r.err.find(std::string("sfxpack: warning: ") + row.warning), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "") << row.options[0];
  }
}

TEST_F(DialogTexts, UsageErrors) {
  EXPECT_EQ(Pack("e.exe", {"--message", "13=x"}).exitCode, 2);
  EXPECT_EQ(Pack("e.exe", {"--cancel-label"}).exitCode, 2);
  // A text that is not UTF-8 is refused by the name of what holds it.
  struct {
    std::string name;
    std::vector<std::string> options;
    const char *word;
  } notUtf8[] = {
      {"e.exe", {"--cancel-label", "Abbruch \xE9"}, "--cancel-label is not valid UTF-8"},
      {"e.exe", {"--greeting", "\xE9"}, "message 1 is not valid UTF-8"},
      {"e.exe", {"--version", "company=\xE9"}, "the version's company is not valid UTF-8"},
      {"\xE9.exe", {}, "the package's file name, its caption unless --caption is given, is not valid UTF-8"},
  };
  for (const auto &row : notUtf8) {
    Outcome r = Pack(row.name, row.options);
    EXPECT_EQ(r.exitCode, 2) << row.word;
    EXPECT_NE(r.err.find(row.word), std::string::npos) << r.err;
    EXPECT_FALSE(test::Exists(dir_ + "/" + row.name)) << row.word;
  }
  EXPECT_EQ(Pack("\xE9.exe", {"--caption", "Setup"}).exitCode, 0);
  Outcome twelve = Pack("e.exe", {"--message", "12=Schalter: /S /D= /O /?"});
  ASSERT_EQ(twelve.exitCode, 0) << twelve.err;
  EXPECT_NE(Rc("e.exe").find("Schalter: /S /D= /O /?"), std::string::npos);
}

}  // namespace
