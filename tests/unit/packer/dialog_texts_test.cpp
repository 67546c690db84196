// The package's dialog texts: no placeholder of the stub's reaches a package,
// every text of the dialog can be set, `list` tells which were left at their
// defaults, and a text wider than its control gives a warning measured in
// the dialog font's own widths against the template of the stub in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "packer/bytes.h"
#include "packer/dialog_fit.h"
#include "packer/pack_error.h"
#include "packer/pe_resources.h"
#include "packer/stub_resources.h"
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
  // The package's resources as windres decompiles them (a control class by
  // its atom: 130 is Static; a plain left-aligned one shows as LTEXT).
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
  for (const char *want : {"CAPTION \"My Setup\"", "CONTROL \"\", 65535, 130, 0x50020080, 7, 7, 166, 9",
                           "CONTROL \"\", 1011, 130, 0x50000181, 0, 82, 243, 8",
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
      {"--description", "Entpackt das Beispiel.", "\"Entpackt das Beispiel.\", 65535, 130, 0x50020080"},
      {"--folder-label", "&Ordner:", "LTEXT \"&Ordner:\", 65535, 7, 21, 166, 9, 0x50020000"},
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

// A copy of the stand-in stub whose dialog template has `from` replaced by
// `to` (bytes of the same length).
std::string StubWithDialog(const std::string &stub, const std::string &path, const sfxpack::Bytes &from,
                           const sfxpack::Bytes &to) {
  sfxpack::Bytes file(stub.begin(), stub.end());
  sfxpack::PeImage image = sfxpack::PeImage::Parse(file);
  sfxpack::ResourceTable table = image.ReadResources();
  const sfxpack::ResourceEntry *dialog = table.Find(sfxpack::RT_DIALOG_ID, 1);
  EXPECT_NE(dialog, nullptr);
  sfxpack::Bytes bytes = dialog->data;
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  EXPECT_NE(at, bytes.end());
  std::copy(to.begin(), to.end(), at);
  table.Replace(sfxpack::RT_DIALOG_ID, 1, dialog->language, bytes);
  sfxpack::Bytes out = image.WithResources(table);
  test::WriteFileBytes(path, std::string(out.begin(), out.end()));
  return path;
}

sfxpack::Bytes Utf16Bytes(const std::string &ascii) {
  sfxpack::Bytes b;
  for (char c : ascii) sfxpack::PutU16(b, uint16_t(c));
  return b;
}

TEST_F(DialogTexts, FitIsMeasuredOnTheTemplateOfTheStubInUse) {
  // The Extract button as the stub's template places it (style, extended
  // style, x 180, y 7, width 56, height 14, id 1), and a twin 80 units wide.
  sfxpack::Bytes button, wideButton;
  for (uint32_t v : {0x50030001u, 0u}) sfxpack::PutU32(button, v);
  wideButton = button;
  for (uint16_t v : {180, 7, 56, 14, 1}) sfxpack::PutU16(button, v);
  for (uint16_t v : {180, 7, 80, 14, 1}) sfxpack::PutU16(wideButton, v);
  std::string stub = test::ReadFileBytes(stub_);
  std::string wide = StubWithDialog(stub, dir_ + "/wide.exe", button, wideButton);
  std::string otherFont =
      StubWithDialog(stub, dir_ + "/font.exe", Utf16Bytes("MS Sans Serif"), Utf16Bytes("Courier Newer"));
  struct {
    std::string stub;
    std::vector<std::string> options;
    const char *warning;  // null: no warning
  } rows[] = {
      {stub_, {"--extract-label", std::string(14, 'n')}, "the Extract button's text is 84 pixels"},
      // 80 units are 120 pixels, less the button's edges.
      {wide, {"--extract-label", std::string(14, 'n')}, nullptr},
      {wide, {"--extract-label", std::string(20, 'n')}, "is 120 pixels wide in the dialog's font; its control shows 114"},
      {wide, {"--cancel-label", std::string(14, 'n')}, "the Cancel button's text is 84 pixels"},
      // Another font has other widths: not measured.
      {otherFont, {"--description", std::string(60, 'n')}, nullptr},
  };
  for (const auto &row : rows) {
    std::vector<std::string> args = {"--stub", row.stub, dir_ + "/in", "-o", dir_ + "/w.exe", "-q"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    Outcome r = packer_test::Sfxpack(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (row.warning)
      EXPECT_NE(r.err.find(row.warning), std::string::npos) << row.stub << ": " << r.err;
    else
      EXPECT_EQ(r.err, "") << row.stub;
  }
}

// The room a control gives its text follows its class and style.
TEST(DialogFit, RoomFollowsTheControl) {
  struct {
    const char *windowClass;
    uint32_t style;
    int width, pixels;  // pixels -1: not measured
    bool prefix;
  } rows[] = {
      {"static", 0x50020080, 166, 249, false},  // SS_NOPREFIX: "&" is drawn
      {"static", 0x50020000, 166, 249, true},
      {"static", 0x50000181, 243, 365, false},  // centred
      {"static", 0x50000003, 20, -1, false},    // an icon
      {"button", 0x50030003, 165, 232, true},   // a check box, less its box
      {"button", 0x50030001, 56, 78, true},     // a push button, less its edges
      {"button", 0x50000007, 56, -1, false},    // a group box
      {"edit", 0x50810080, 165, -1, false},
      {"", 0, 0, -1, false},  // no control: the caption
  };
  for (const auto &row : rows) {
    sfxpack::FitText text;
    text.windowClass = row.windowClass;
    text.style = row.style;
    text.width = row.width;
    int pixels = -1;
    bool prefix = false;
    bool measured = sfxpack::TextRoom(text, &pixels, &prefix);
    EXPECT_EQ(measured, row.pixels >= 0) << row.windowClass << " " << std::hex << row.style;
    if (!measured) continue;
    EXPECT_EQ(pixels, row.pixels) << row.windowClass << " " << std::hex << row.style;
    EXPECT_EQ(prefix, row.prefix) << row.windowClass << " " << std::hex << row.style;
  }
}

// An extended template (DIALOGEX): 32-bit ids, the style and width at their
// own offsets, controls without an id of their own taken in order.
TEST(DialogTemplates, ExtendedTemplatesReadAndPatch) {
  using sfxpack::Bytes;
  Bytes d;
  auto sz = [&d](const std::u16string &s) {
    for (char16_t c : s) sfxpack::PutU16(d, uint16_t(c));
    sfxpack::PutU16(d, 0);
  };
  sfxpack::PutU16(d, 1);       // version
  sfxpack::PutU16(d, 0xFFFF);  // signature
  for (uint32_t v : {0u, 0u, 0x80C800C0u}) sfxpack::PutU32(d, v);  // help id, extended style, style (DS_SETFONT)
  sfxpack::PutU16(d, 4);                                             // controls
  for (uint16_t v : {0, 0, 200, 90, 0, 0}) sfxpack::PutU16(d, v);    // x y cx cy, no menu, no class
  sz(u"Setup");
  for (uint16_t v : {8, 400}) sfxpack::PutU16(d, v);  // point size, weight
  d.push_back(0);                                      // italic
  d.push_back(1);                                      // character set
  sz(u"MS Sans Serif");
  struct {
    uint32_t style, id;
    uint16_t width, atom;
    std::u16string text;
  } controls[] = {
      {0x50020080, 0xFFFFFFFF, 150, 0x82, u"Top line"},
      {0x50020000, 0xFFFFFFFF, 140, 0x82, u"&Folder:"},
      {0x50030003, 1006, 130, 0x80, u"&Replace"},
      {0x50030001, 1, 50, 0x80, u"&Go"},
  };
  for (const auto &c : controls) {
    while (d.size() % 4) d.push_back(0);
    for (uint32_t v : {0u, 0u, c.style}) sfxpack::PutU32(d, v);
    for (uint16_t v : {uint16_t(5), uint16_t(5), c.width, uint16_t(10)}) sfxpack::PutU16(d, v);
    sfxpack::PutU32(d, c.id);
    sfxpack::PutU16(d, 0xFFFF);
    sfxpack::PutU16(d, c.atom);
    sz(c.text);
    sfxpack::PutU16(d, 0);  // no creation data
  }

  std::array<std::u16string, sfxpack::kDialogTextCount> texts = sfxpack::ReadDialogTexts(d);
  EXPECT_EQ(texts[sfxpack::kCaption], u"Setup");
  EXPECT_EQ(texts[sfxpack::kDescription], u"Top line");
  EXPECT_EQ(texts[sfxpack::kFolderLabel], u"&Folder:");
  EXPECT_EQ(texts[sfxpack::kOverwriteLabel], u"&Replace");
  EXPECT_EQ(texts[sfxpack::kExtractLabel], u"&Go");
  EXPECT_EQ(texts[sfxpack::kCancelLabel], u"");  // no such control

  sfxpack::DialogLayout layout = sfxpack::ReadDialogLayout(d);
  EXPECT_EQ(layout.typeface, u"MS Sans Serif");
  EXPECT_EQ(layout.pointSize, 8);
  EXPECT_FALSE(layout.controls[sfxpack::kCaption].present);
  EXPECT_FALSE(layout.controls[sfxpack::kCancelLabel].present);
  const sfxpack::DialogControl &check = layout.controls[sfxpack::kOverwriteLabel];
  EXPECT_TRUE(check.present);
  EXPECT_EQ(check.windowClass, "button");
  EXPECT_EQ(check.style, 0x50030003u);
  EXPECT_EQ(check.width, 130);
  EXPECT_EQ(layout.controls[sfxpack::kFolderLabel].width, 140);
  EXPECT_EQ(layout.controls[sfxpack::kFolderLabel].windowClass, "static");

  sfxpack::DialogTexts patch;
  patch[sfxpack::kFolderLabel] = u"&Ordner:";
  patch[sfxpack::kExtractLabel] = u"&Los";
  std::array<std::u16string, sfxpack::kDialogTextCount> patched =
      sfxpack::ReadDialogTexts(sfxpack::PatchDialog(d, patch));
  EXPECT_EQ(patched[sfxpack::kDescription], u"Top line");
  EXPECT_EQ(patched[sfxpack::kFolderLabel], u"&Ordner:");
  EXPECT_EQ(patched[sfxpack::kExtractLabel], u"&Los");
  patch = {};
  patch[sfxpack::kCancelLabel] = u"Abbrechen";
  EXPECT_THROW(sfxpack::PatchDialog(d, patch), sfxpack::PackError);
}

TEST_F(DialogTexts, UsageErrors) {
  EXPECT_EQ(Pack("e.exe", {"--message", "16=x"}).exitCode, 2);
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
      // A NUL would end the text where the stub reads it, in any spelling.
      {"e.exe", {"--caption", "Setup\xC0\x80X"}, "--caption is not valid UTF-8 (an overlong form)"},
      {"e.exe", {"--caption", "Setup\xE0\x80\xAEX"}, "--caption is not valid UTF-8 (an overlong form)"},
      {"e.exe", {"--about", "\xF7\xBF\xBF\xBF"}, "message 0 is not valid UTF-8 (past U+10FFFF)"},
      {"e.exe", {"--description", "a\xED\xA0\x80" "b"}, "--description is not valid UTF-8"},
      {"e.exe", {"--version", "product=P\xC0\x80"}, "the version's product is not valid UTF-8 (an overlong form)"},
  };
  for (const auto &row : notUtf8) {
    Outcome r = Pack(row.name, row.options);
    EXPECT_EQ(r.exitCode, 2) << row.word;
    EXPECT_NE(r.err.find(row.word), std::string::npos) << r.err;
    EXPECT_FALSE(test::Exists(dir_ + "/" + row.name)) << row.word;
  }
  // The package file's escapes: a NUL, or a lone surrogate.
  struct {
    const char *file, *word;
  } escaped[] = {
      {"caption = \"Setup\\u0000X\"\n", "--caption holds a NUL character"},
      {"about = \"About\\u0000\"\n", "message 0 holds a NUL character"},
      {"run = \"setup.exe\\u0000 /q\"\n", "the command holds a NUL character"},
      {"caption = \"\\uD800\"\n", "surrogate"},
  };
  for (const auto &row : escaped) {
    packer_test::MakeFile(dir_ + "/p.toml", row.file);
    Outcome r = Pack("e.exe", {"-c", dir_ + "/p.toml"});
    EXPECT_EQ(r.exitCode, 2) << row.file;
    EXPECT_NE(r.err.find(row.word), std::string::npos) << r.err;
    EXPECT_FALSE(test::Exists(dir_ + "/e.exe")) << row.file;
  }
  EXPECT_EQ(Pack("\xE9.exe", {"--caption", "Setup"}).exitCode, 0);
  Outcome twelve = Pack("e.exe", {"--message", "12=Schalter: /S /D= /O /?"});
  ASSERT_EQ(twelve.exitCode, 0) << twelve.err;
  EXPECT_NE(Rc("e.exe").find("Schalter: /S /D= /O /?"), std::string::npos);
}

}  // namespace
