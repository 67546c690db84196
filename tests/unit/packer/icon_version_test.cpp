// The package's icon and version information, read back by peer tools:
// wrestool (icoutils) rebuilds the icon file from the group and its images,
// Python's pefile reads the version block and the resource tree.
#include <gtest/gtest.h>

#include "packer/icon_version.h"
#include "packer_support.h"

namespace {

using packer_test::Outcome;
using packer_test::Quote;
using packer_test::Shell;

// Prints the version strings, the fixed versions and every resource's type,
// name and size, as pefile reads them.
const char kReadWithPefile[] = R"(import pefile, sys
pe = pefile.PE(sys.argv[1])
for info in getattr(pe, "FileInfo", [[]])[0]:
    for table in getattr(info, "StringTable", []):
        for key, value in sorted(table.entries.items()):
            print("string", table.LangID.decode(), key.decode(), "=", value.decode())
    for var in getattr(info, "Var", []):
        print("var", var.entry)
for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
    print("fixed %08x %08x %08x %08x" % (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
                                       fixed.ProductVersionLS))
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for name in kind.directory.entries:
        for language in name.directory.entries:
            print("resource", kind.id, name.id, language.id, language.data.struct.Size)
)";

// The test parameter is 32 or 64 and goes to FixtureStub, so each TEST_P below runs once per stub.
// The tests share one layout in dir_: the input folder in/ with a single file, three.ico, and
// setup.exe, which Pack writes and Pefile and the peer tools read back.
class IconVersion : public test::NativeTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    stub_ = packer_test::FixtureStub(GetParam());
    // A skip in SetUp also keeps the test body from running, so the tests can rely on stub_ being
    // non-empty.
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
    dir_ = Scratch();
    packer_test::MakeFile(dir_ + "/in/a.txt", "a");
    // Three images: two bitmaps and a PNG-compressed one.
    Outcome made = Shell("cd " + Quote(dir_) +
                         " && convert -size 16x16 xc:#ff0000 r16.png && convert -size 32x32 xc:#00c000 g32.png"
                         " && convert -size 48x48 xc:#0000ff b48.png"
                         " && icotool -c -o three.ico r16.png g32.png --raw=b48.png");
    // A fatal failure here likewise stops the test body, so no test runs without three.ico.
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  // The exit code is returned unchecked, so the same helper serves packs that must succeed and
  // packs that must be refused. The output is the same setup.exe in each call, so read one package
  // before packing the next.
  Outcome Pack(const std::vector<std::string> &options) {
    std::vector<std::string> args = {"--stub", stub_, dir_ + "/in", "-o", dir_ + "/setup.exe", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    return packer_test::Sfxpack(args);
  }
  // Needs a successful Pack first, because the script opens dir_/setup.exe. The exit code is
  // checked with EXPECT_EQ, since ASSERT_EQ can't be used in a function that returns a value.
  std::string Pefile() {
    packer_test::MakeFile(dir_ + "/read.py", kReadWithPefile);
    Outcome r = Shell("/usr/bin/python3 " + Quote(dir_ + "/read.py") + " " + Quote(dir_ + "/setup.exe"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  std::string stub_, dir_;
};

TEST_P(IconVersion, ReadBackByPeerTools) {
  Outcome r = Pack({"--icon", dir_ + "/three.ico", "--version", "file-version=1.2.3.4", "--version",
                    "company=Example Ltd", "--version", "product=Example", "--version", "description=Example setup",
                    "--version", "copyright=(c) 2026 Example Ltd", "--version", "product-version=1.2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // The icon file rebuilt from the package's resources starts with the very
  // bytes of the one given (wrestool appends bytes of its own behind it).
  Outcome icon = Shell("wrestool -x -t 14 -n 1 " + Quote(dir_ + "/setup.exe") + " -o " + Quote(dir_ + "/back.ico"));
  ASSERT_EQ(icon.exitCode, 0) << icon.err;
  std::string original = test::ReadFileBytes(dir_ + "/three.ico");
  // Only the first original.size() bytes are compared. A rebuilt file shorter than the original
  // still fails, because substr then returns fewer bytes.
  EXPECT_EQ(test::ReadFileBytes(dir_ + "/back.ico").substr(0, original.size()), original);

  std::string read = Pefile();
  // The group's 48 bytes are a 6-byte header plus 14 bytes for each of three images. The 16x16
  // bitmap's 176 are a 40-byte header, two 4-byte colours, and 16 rows of 4 bytes for both the
  // pixels and the mask; 32x32 gives 40 + 8 + 128 + 128 = 304. Language 1033 is 0x0409, the same
  // as in the version block's 040904B0.
  for (const char *line :
       {"string 040904B0 CompanyName = Example Ltd\n", "string 040904B0 FileDescription = Example setup\n",
        "string 040904B0 FileVersion = 1.2.3.4\n", "string 040904B0 LegalCopyright = (c) 2026 Example Ltd\n",
        "string 040904B0 OriginalFilename = setup.exe\n", "string 040904B0 ProductName = Example\n",
        "string 040904B0 ProductVersion = 1.2\n", "var {b'Translation': '0x0409 0x04b0'}\n",
        "fixed 00010002 00030004 00010002 00000000\n",
        // Group icon 1 with its three images, RT_ICON 1 to 3, and the version block.
        "resource 14 1 1033 48\n", "resource 3 1 1033 176\n", "resource 3 2 1033 304\n", "resource 3 3 1033 278\n",
        "resource 16 1 1033 "})
    EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
}

// The stub finds the archive from its end, so a large icon, long texts and
// resources that hold the local header signature all make packages that
// list and verify (the stub's own pre-scan and walk, run natively).
TEST_P(IconVersion, LargeIconsAndSignatureBytesInTheResources) {
  // Random noise hardly compresses, so the 256x256 PNG stays about as large as its raw pixels.
  // r16.png comes from SetUp.
  Outcome made = Shell("cd " + Quote(dir_) +
                       " && convert -size 256x256 xc: +noise Random -depth 8 noise256.png"
                       " && convert -size 64x64 xc: +noise Random n64.png"
                       " && icotool -c -o large.ico r16.png n64.png --raw=noise256.png");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Guards the test itself: with a small icon, the archive could start before offset 120000 and
  // the icon case would prove nothing.
  ASSERT_GT(test::ReadFileBytes(dir_ + "/large.ico").size(), 200000u);
  std::string signature("PK\x03\x04", 4);
  // The identifier's first four hex pairs, 50 4B 03 04, are the signature's bytes. The 60000
  // letters make 120000 bytes because resource text takes two bytes per character.
  struct {
    const char *what;
    std::vector<std::string> options;
  } cases[] = {
      {"a 200 KB icon", {"--icon", dir_ + "/large.ico"}},
      {"the signature in the identifier", {"--identifier", "504B0304000000000000000000000000"}},
      {"texts of 120000 bytes", {"--about", std::string(60000, 'a')}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Pack(c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string package = test::ReadFileBytes(dir_ + "/setup.exe");
    // The input is one file, so the archive has one local header. A first and last match at
    // different offsets therefore mean that another copy of the signature stands outside that
    // header. In the other cases the first match must lie beyond the large resources.
    if (std::string(c.what) == "the signature in the identifier")
      EXPECT_NE(package.find(signature), package.rfind(signature)) << "the signature only in the archive";
    else
      EXPECT_GT(package.find(signature), 120000u) << "the archive within the old scan's reach";
    Outcome list = packer_test::Sfxpack({"list", dir_ + "/setup.exe"});
    EXPECT_NE(list.out.find("local headers and central directory agree"), std::string::npos) << list.out;
    Outcome verify = packer_test::Sfxpack({"verify", dir_ + "/setup.exe"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  }
}

// The trailing space in each searched text keeps "resource 3 " from matching a type that merely
// begins with 3.
TEST_P(IconVersion, NoneUnlessAsked) {
  ASSERT_EQ(Pack({}).exitCode, 0);
  std::string read = Pefile();
  for (const char *absent : {"resource 3 ", "resource 14 ", "resource 16 ", "fixed "})
    EXPECT_EQ(read.find(absent), std::string::npos) << absent << "\n" << read;
}

TEST_P(IconVersion, PackageFileKeys) {
  // The icon is given by a relative name, and three.ico lies in the same folder as pkg.toml.
  packer_test::MakeFile(dir_ + "/pkg.toml",
                        "icon = \"three.ico\"\n"
                        "[version]\n"
                        "file-version = \"2.0\"\n"
                        "original-filename = \"example-setup.exe\"\n");
  Outcome r = Pack({"-c", dir_ + "/pkg.toml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string read = Pefile();
  // No product-version is given, so both its text and its fixed numbers follow file-version: 2.0
  // becomes 00020000 00000000. The original-filename key replaces the default, which is the
  // output's own name.
  for (const char *line : {"string 040904B0 OriginalFilename = example-setup.exe\n",
                           "string 040904B0 FileVersion = 2.0\n", "string 040904B0 ProductVersion = 2.0\n",
                           "fixed 00020000 00000000 00020000 00000000\n", "resource 14 1 1033 48\n"})
    EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
}

TEST_P(IconVersion, Refusals) {
  std::string ico = test::ReadFileBytes(dir_ + "/three.ico");
  // Writes the altered bytes to a file and returns its path, so a row can create its icon in
  // place.
  auto variant = [&](const std::string &name, std::string bytes) {
    packer_test::MakeFile(dir_ + "/" + name, bytes);
    return dir_ + "/" + name;
  };
  using namespace sfxpack::ico;
  // Byte offset of a field in a directory entry. Images count from 0 here but from 1 in the
  // messages, so entry(2, ...) belongs to "image 3".
  auto entry = [](size_t image, size_t field) { return kHeaderSize + image * kEntrySize + field; };
  std::string outside = ico, wrongPng = ico, wrongBitmap = ico, empty = ico.substr(0, kHeaderSize), many = ico;
  // The length is little-endian, so offset 3 is its top byte and the length grows to more than
  // 0x7F000000.
  outside[entry(0, kImageSizeField) + 3] = 0x7F;  // image 1's length reaches past the end
  wrongPng[entry(2, kWidthField)] = 47;            // image 3 (the PNG) claims 47 pixels across
  wrongBitmap[entry(0, kWidthField)] = 17;         // image 1 (a bitmap) claims 17
  empty[kCountField] = 0;                          // no image at all
  // The count is two little-endian bytes: 1 + 1 * 256 = 257, one above the limit.
  many[kCountField] = 1, many[kCountField + 1] = 1;  // 257 images
  std::string shared = ico, inDirectory = ico;
  // The eight bytes are the length and the offset that follows it, so image 2 names exactly the
  // bytes of image 1.
  for (size_t k = 0; k < 8; k++) shared[entry(1, kImageSizeField) + k] = ico[entry(0, kImageSizeField) + k];
  // Offset 6 is within the file but inside the directory, where the first entry begins. The upper
  // two bytes are already zero, as the images start at 6 + 3 * 16 = 54.
  inDirectory[entry(0, kImageOffsetField)] = 6, inDirectory[entry(0, kImageOffsetField) + 1] = 0;
  // 256 entries that name one image of a megabyte: refused from the
  // directory, before any image is read.
  std::string copies(kHeaderSize, '\0');
  copies[kTypeField] = 1, copies[kCountField + 1] = 1;  // 256 images
  for (int i = 0; i < 256; i++) {
    std::string e(kEntrySize, '\0');
    e[kImageSizeField + 2] = 0x10;  // 1 MiB
    // The shared image starts right behind the directory, at 6 + 256 * 16 = 4102. With its 1048576
    // bytes the file has the 1052678 that the message reports, while the entries together claim
    // 256 MiB.
    uint32_t at = uint32_t(kHeaderSize + 256 * kEntrySize);
    for (int b = 0; b < 4; b++) e[kImageOffsetField + b] = char(at >> (8 * b));
    copies += e;
  }
  copies += std::string(1 << 20, '\x55');
  // The cut icon's 30 bytes hold the header and one and a half of its three 16-byte entries. 65536
  // is one more than a 16-bit version part can hold.
  struct {
    std::vector<std::string> options;
    const char *message;
  } rows[] = {
      {{"--icon", dir_ + "/missing.ico"}, "cannot be used: No such file"},
      {{"--icon", dir_}, "cannot be used: it is not a file"},
      {{"--icon", variant("text.ico", "not an icon at all")}, "it is not an icon file"},
      {{"--icon", variant("empty.ico", empty)}, "it holds no image"},
      {{"--icon", variant("cut.ico", ico.substr(0, 30))}, "its directory is cut short"},
      {{"--icon", variant("many.ico", many)}, "it holds 257 images (at most 256)"},
      {{"--icon", variant("outside.ico", outside)}, "image 1 lies outside the file"},
      {{"--icon", variant("indirectory.ico", inDirectory)}, "image 1 lies outside the file"},
      {{"--icon", variant("shared.ico", shared)}, "its directory names overlapping images"},
      {{"--icon", variant("copies.ico", copies)}, "256 images do not fit its 1052678 bytes"},
      {{"--icon", variant("png.ico", wrongPng)}, "image 3 is a 48x48 PNG, but its entry says 47x48"},
      {{"--icon", variant("bmp.ico", wrongBitmap)}, "image 1's bitmap is 16x16, but its entry says 17x16"},
      {{"--version", "colour=blue"}, "unknown version key \"colour\""},
      {{"--version", "file-version=1.2.3.4.5"}, "the file-version is one to four numbers"},
      {{"--version", "product-version=65536"}, "the product-version is one to four numbers"},
      {{"--version", "file-version=1..2"}, "the file-version is one to four numbers"},
      {{"--version", "file-version="}, "the file-version is one to four numbers"},
      {{"--version=company"}, "--version takes KEY=VALUE"},
  };
  // No row may pack successfully, so setup.exe never exists during the loop and its absence shows
  // that the refused run left no output behind.
  for (const auto &row : rows) {
    Outcome r = Pack(row.options);
    EXPECT_EQ(r.exitCode, 2) << row.options.back();
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.options.back() << ": " << r.err;
    EXPECT_FALSE(test::Exists(dir_ + "/setup.exe")) << row.options.back();
  }
  // Alone, --version is still sfxpack's own version.
  Outcome version = packer_test::Sfxpack({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(version.out.rfind("sfxpack ", 0), 0u) << version.out;
}

// The parameter becomes the suffix of the test name, so a failure shows whether the 32 or the 64
// stub was used.
INSTANTIATE_TEST_SUITE_P(BothStubs, IconVersion, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

// Parts left out count as zero, so "1.2" gives 1, 2, 0, 0. Empty parts, spaces and a fifth part
// are refused, and so is "0000001", although its value would fit.
TEST(VersionNumber, Forms) {
  struct {
    const char *text;
    bool ok;
    uint16_t parts[4];
  } rows[] = {
      {"1", true, {1, 0, 0, 0}},          {"1.2", true, {1, 2, 0, 0}},     {"1.2.3.4", true, {1, 2, 3, 4}},
      {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
      {"65536", false, {}},               {"1.2.3.4.5", false, {}},        {"1.", false, {}},
      {".1", false, {}},                  {"1..2", false, {}},             {"1.x", false, {}},
      {"", false, {}},                    {" 1", false, {}},               {"0000001", false, {}},
  };
  for (const auto &row : rows) {
    uint16_t parts[4];
    EXPECT_EQ(sfxpack::ParseVersionNumber(row.text, parts), row.ok) << row.text;
    // The parts are compared only for accepted texts; after a refusal the array has no defined
    // content to rely on.
    if (row.ok)
      for (int i = 0; i < 4; i++) EXPECT_EQ(parts[i], row.parts[i]) << row.text;
  }
}

}  // namespace
