// The rebuilt resources, read back by independent tools (wrestool, windres,
// objdump) from packages made with the i686 and the x86_64 stand-in stubs.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "packer/bytes.h"
#include "packer/pack_error.h"
#include "packer/pe_resources.h"
#include "packer_support.h"

namespace sfxpack {
namespace {

using packer_test::Outcome;
using packer_test::Shell;

Bytes ReadBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Utf16(const std::u16string &s) {
  std::string b;
  for (char16_t c : s) {
    b += char(c & 0xFF);
    b += char(c >> 8);
  }
  return b;
}

// String table block: 16 counted UTF-16LE strings, decoded here on its own.
std::vector<std::u16string> Strings(const std::string &block) {
  std::vector<std::u16string> out;
  size_t p = 0;
  while (p + 2 <= block.size() && out.size() < 16) {
    size_t n = uint8_t(block[p]) | (uint8_t(block[p + 1]) << 8);
    std::u16string s;
    for (size_t k = 0; k < n; k++)
      s += char16_t(uint8_t(block[p + 2 + 2 * k]) | (uint8_t(block[p + 3 + 2 * k]) << 8));
    out.push_back(s);
    p += 2 + 2 * n;
  }
  return out;
}

// The PE checksum as Windows documents it, word by word with the carry
// folded in at each step, the checksum field skipped.
uint32_t ReferenceChecksum(const Bytes &f, size_t fieldOffset) {
  uint32_t sum = 0;
  for (size_t i = 0; i < f.size(); i += 2) {
    if (i == fieldOffset || i == fieldOffset + 2) continue;
    uint32_t word = f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + uint32_t(f.size());
}

class PeResourcesTest : public test::NativeTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    stub_ = packer_test::FixtureStub(GetParam());
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
  }
  std::string stub_;
};

TEST_P(PeResourcesTest, PackageResourcesReadBackAsSet) {
  std::string dir = Scratch();
  packer_test::MakeFile(dir + "/in/a.txt", "hello\n");
  std::string pkg = dir + "/p.exe";
  // "w\xC3\xB6rld" is "wörld" in UTF-8.
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", pkg, "-q", "--caption", "My Setup",
                                "--description", "Installs the w\xC3\xB6rld", "--link", "https://example.test/x",
                                "--greeting", "Hello w\xC3\xB6rld", "--message", "11=%1 Datei(en) entpackt.",
                                "--auto-start", "--overwrite", "--no-ask-folder", "--folder-mode", "fixed",
                                "--folder", "C:\\Dest", "--run", "setup.exe", "--execution-level",
                                "requireAdministrator"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // The configuration record, byte for byte.
  std::string expected = std::string("\xCE\xFA\xED\xFEHALB\xBE\xBA\xFE\xCA" "AVAJ", 16) +
                         std::string("\x3F\x9A\x51\xC2\x7D\x04\x8E\x4B\x9A\x16\x2C\xE3\x5B\x70\xD8\x41", 16) +
                         std::string("\0\0\0\0", 4) + std::string("\x28\x01\x03\0", 4) +
                         std::string("\x2E\0\x36\0\x40\0", 6) + std::string("C:\\Dest\0setup.exe\0\0", 19);
  EXPECT_EQ(packer_test::ExtractResource(pkg, 50, 1), expected);

  // The string table: set texts changed, the others as the stub had them.
  std::vector<std::u16string> strings = Strings(packer_test::ExtractResource(pkg, 6, 1));
  ASSERT_EQ(strings.size(), 16u);
  EXPECT_EQ(strings[0], u"");  // no About text unless given
  EXPECT_EQ(strings[1], u"Hello w\u00F6rld");
  EXPECT_EQ(strings[2], u"");
  EXPECT_EQ(strings[8], u"%1 exists. Replace?");
  EXPECT_EQ(strings[11], u"%1 Datei(en) entpackt.");

  // The dialog, as windres decompiles it (130: the Static atom).
  Outcome rc = Shell("x86_64-w64-mingw32-windres -i " + packer_test::Quote(pkg) + " -O rc");
  ASSERT_EQ(rc.exitCode, 0) << rc.err;
  EXPECT_NE(rc.out.find("CAPTION \"My Setup\""), std::string::npos) << rc.out;
  EXPECT_NE(rc.out.find("\"https://example.test/x\", 1011, 130, 0x50000181, 0, 82, 243, 8"),
            std::string::npos);
  EXPECT_NE(rc.out.find("\"&Unzip To Directory:\""), std::string::npos);
  std::string dialog = packer_test::ExtractResource(pkg, 5, 1);
  EXPECT_NE(dialog.find(Utf16(u"Installs the w\u00F6rld")), std::string::npos);

  // The manifest.
  std::string manifest = packer_test::ExtractResource(pkg, 24, 1);
  EXPECT_NE(manifest.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos) << manifest;

  // The cursor and everything else the package does not set: unchanged.
  EXPECT_EQ(packer_test::ExtractResource(pkg, 12, 108), packer_test::ExtractResource(stub_, 12, 108));
  EXPECT_FALSE(packer_test::ExtractResource(pkg, 12, 108).empty());
}

TEST_P(PeResourcesTest, HeadersStayConsistent) {
  std::string dir = Scratch();
  packer_test::MakeFile(dir + "/in/a.txt", packer_test::TextBytes(5000));
  std::string pkg = dir + "/p.exe";
  // A long text makes the resource section grow past the relocations.
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", pkg, "-q", "--about", std::string(3000, 'x')});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Bytes file = ReadBytes(pkg);
  PeImage before = PeImage::Parse(ReadBytes(stub_));
  PeImage after = PeImage::Parse(file);
  EXPECT_EQ(after.Is64(), GetParam() == 64);
  ASSERT_EQ(after.Sections().size(), before.Sections().size());
  const PeSection &rsrc = after.Sections()[after.Sections().size() - 2];
  const PeSection &reloc = after.Sections().back();
  ASSERT_EQ(rsrc.name, ".rsrc");
  ASSERT_EQ(reloc.name, ".reloc");
  EXPECT_GT(rsrc.virtualSize, 6000u);
  EXPECT_EQ(reloc.rawPointer, rsrc.rawPointer + rsrc.rawSize);
  EXPECT_GE(reloc.virtualAddress, rsrc.virtualAddress + rsrc.virtualSize);
  // objdump (binutils) sees the relocations at their new place.
  Outcome dump = Shell("x86_64-w64-mingw32-objdump -p " + packer_test::Quote(pkg));
  ASSERT_EQ(dump.exitCode, 0);
  size_t entry5 = dump.out.find("Entry 5 ");
  ASSERT_NE(entry5, std::string::npos);
  EXPECT_EQ(strtoull(dump.out.c_str() + entry5 + 8, nullptr, 16), reloc.virtualAddress);
  char want[64];
  snprintf(want, sizeof want, "SizeOfImage\t\t%08x", after.SizeOfImage());
  EXPECT_NE(dump.out.find(want), std::string::npos);
  EXPECT_EQ(after.SizeOfImage(), (reloc.virtualAddress + reloc.virtualSize + 0xFFF) & ~0xFFFu);
  // The checksum covers the whole package.
  EXPECT_EQ(GetU32(&file[after.ChecksumOffset()]), ReferenceChecksum(file, after.ChecksumOffset()));
  // The resources read back completely by our own reader too.
  EXPECT_NE(after.ReadResources().Find(RT_MANIFEST_ID, 1), nullptr);
}

TEST_P(PeResourcesTest, RefusesASectionOtherThanRelocationsBehindTheResources) {
  Bytes file = ReadBytes(stub_);
  PeImage pe = PeImage::Parse(file);
  // Without its data directory entry the last section is no longer the
  // relocations, and moving it could break references to it.
  size_t optional = pe.ChecksumOffset() - pe::kChecksumField;
  size_t relocations = optional + (pe.Is64() ? pe::kDirectoriesAt64 : pe::kDirectoriesAt32) +
                       pe::kRelocationDirectory * pe::kDirectorySize;
  SetU32(&file[relocations + pe::kDirectoryRvaField], 0);
  SetU32(&file[relocations + pe::kDirectorySizeField], 0);
  PeImage changed = PeImage::Parse(file);
  try {
    changed.WithResources(changed.ReadResources());
    FAIL() << "accepted";
  } catch (const PackError &e) {
    EXPECT_NE(std::string(e.what()).find("section .reloc follows them"), std::string::npos) << e.what();
  }
}

TEST_P(PeResourcesTest, RoundTripKeepsEveryResource) {
  PeImage pe = PeImage::Parse(ReadBytes(stub_));
  ResourceTable table = pe.ReadResources();
  ASSERT_GE(table.entries.size(), 5u);  // cursor, dialog, strings, group cursor, record
  Bytes again = pe.WithResources(table);
  ResourceTable back = PeImage::Parse(again).ReadResources();
  ASSERT_EQ(back.entries.size(), table.entries.size());
  for (const ResourceEntry &e : table.entries) {
    const ResourceEntry *b = back.Find(e.type.id, e.name.id, e.language);
    ASSERT_NE(b, nullptr) << e.type.Text() << "/" << e.name.Text();
    EXPECT_EQ(b->data, e.data);
  }
}

// What a hostile or odd stub can make of the rebuild: a program whose
// resources read back whole, or a clean refusal, never a file the reader
// itself rejects.
TEST_P(PeResourcesTest, OddStubsRebuildSoundlyOrAreRefused) {
  const Bytes stub = ReadBytes(stub_);
  const size_t optional = PeImage::Parse(stub).ChecksumOffset() - pe::kChecksumField;
  auto none = [](auto &) {};
  auto alignments = [&](uint32_t section, uint32_t file) {
    return [=](Bytes &f) {
      SetU32(&f[optional + pe::kSectionAlignmentField], section);
      SetU32(&f[optional + pe::kFileAlignmentField], file);
    };
  };
  // An empty resource written last, behind a filler that makes the section's
  // content end on a file-alignment boundary: the empty one's address is
  // then the very end of its section, with no padding after it.
  auto emptyAtTheEnd = [](ResourceTable &t) {
    t.Replace(0xFFFE, 1, 0, Bytes());
    t.Replace(0xFFFF, 1, 0, Bytes());
    size_t size = BuildResourceSection(t, 0).size();
    t.Replace(0xFFFE, 1, 0, Bytes((0x200 - size % 0x200) % 0x200, 0x33));
    ASSERT_EQ(BuildResourceSection(t, 0).size() % 0x200, 0u);
  };
  struct Case {
    const char *what;
    std::function<void(Bytes &)> changeFile;
    std::function<void(ResourceTable &)> changeTable;
    const char *refusal;  // nullptr: must rebuild and read back
  } cases[] = {
      {"an empty resource at the section's end", none, emptyAtTheEnd, nullptr},
      {"an empty resource among others", none, [](ResourceTable &t) { t.Replace(7, 1, 0, Bytes()); }, nullptr},
      // The relocations would move to 2 GiB, and the image's size wrap to 0.
      {"a 2 GiB section alignment", alignments(0x80000000u, 0x200), none, "beyond 2 GiB"},
      // The rebuilt section would be padded to 2 GiB.
      {"a 2 GiB file alignment", alignments(0x80000000u, 0x80000000u), none, "file alignment above 64 KiB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = stub;
    c.changeFile(file);
    try {
      PeImage pe = PeImage::Parse(file);
      ResourceTable wanted = pe.ReadResources();
      c.changeTable(wanted);
      Bytes rebuilt = pe.WithResources(wanted);
      if (c.refusal) {
        ADD_FAILURE() << "rebuilt instead of refusing";
        continue;
      }
      ResourceTable back = PeImage::Parse(rebuilt).ReadResources();
      EXPECT_EQ(back.entries.size(), wanted.entries.size());
      for (const ResourceEntry &e : wanted.entries) {
        const ResourceEntry *b = back.Find(e.type.id, e.name.id, e.language);
        EXPECT_TRUE(b && b->data == e.data) << e.type.Text() << "/" << e.name.Text() << " lost or changed";
      }
    } catch (const PackError &e) {
      if (!c.refusal) {
        ADD_FAILURE() << "refused: " << e.what();
        continue;
      }
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothStubs, PeResourcesTest, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param == 32 ? "i686" : "x86_64"; });

TEST(PeResources, RefusesWhatIsNotAProgram) {
  EXPECT_THROW(PeImage::Parse(Bytes(100, 0)), PackError);
  Bytes mz(0x200, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  mz[pe::kPeOffsetField] = 0x80;
  EXPECT_THROW(PeImage::Parse(mz), PackError);  // no PE signature
}

TEST(PeResources, NamedResourcesSortAndReadBack) {
  // Named types and names come before numbered ones, sorted ignoring case.
  ResourceTable t;
  ResourceEntry a;
  a.type.named = true;
  a.type.name = u"ZED";
  a.name = ResourceId::Id(7);
  a.data = {1, 2, 3};
  ResourceEntry b = a;
  b.type.name = u"alpha";
  b.data = {4};
  ResourceEntry c;
  c.type = ResourceId::Id(3);
  c.name.named = true;
  c.name.name = u"N";
  c.language = 9;
  c.data = {5, 6};
  t.entries = {a, c, b};
  Bytes section = BuildResourceSection(t, 0x1000);
  EXPECT_EQ(GetU16(&section[pe::kNamedCountField]), 2);  // two named types
  EXPECT_EQ(GetU16(&section[pe::kIdCountField]), 1);     // one numbered type
  // The first type entry names "alpha".
  uint32_t nameOffset = GetU32(&section[pe::kResourceDirectorySize + pe::kEntryIdField]) & ~pe::kHighBit;
  EXPECT_EQ(GetU16(&section[nameOffset]), 5);
  EXPECT_EQ(section[nameOffset + 2], 'a');
}

TEST(PeResources, NamesDifferingOnlyInCaseEachHaveOneEntry) {
  // Types "a" and "A", their entries interleaved by name: a directory
  // must still list each type once, with all of its names under it.
  ResourceTable t;
  for (uint16_t n = 1; n <= 4; n++) {
    ResourceEntry e;
    e.type.named = true;
    e.type.name = n % 2 ? u"a" : u"A";
    e.name = ResourceId::Id(n);
    e.data = {uint8_t(n)};
    t.entries.push_back(e);
  }
  Bytes section = BuildResourceSection(t, 0x1000);
  EXPECT_EQ(GetU16(&section[pe::kNamedCountField]), 2);
  EXPECT_EQ(GetU16(&section[pe::kIdCountField]), 0);
  for (int i = 0; i < 2; i++) {
    uint32_t dir = GetU32(&section[pe::kResourceDirectorySize + pe::kResourceEntrySize * i + pe::kEntryTargetField]);
    EXPECT_EQ(GetU16(&section[(dir & ~pe::kHighBit) + pe::kIdCountField]), 2) << "type " << i;
  }
}

}  // namespace
}  // namespace sfxpack
