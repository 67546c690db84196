// Every refusal ends sfxpack with exit code 2 and a message that says what is
// wrong, and writes nothing: no package, no temporary file, an existing
// package and every input as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "packer/bytes.h"
#include "packer/pe_resources.h"
#include "packer_support.h"

namespace {

namespace fs = std::filesystem;
using packer_test::MakeFile;
using packer_test::Outcome;
using sfxpack::Bytes;
using sfxpack::GetU16;
using sfxpack::GetU32;
using sfxpack::SetU16;
using sfxpack::SetU32;

// Every file below `dir` with its bytes (links as their target's text;
// files of gigabytes, sparse, by their size and modification time).
std::map<std::string, std::string> Snapshot(const std::string &dir) {
  // The map is keyed by path, so two snapshots compare equal only when the same paths exist with
  // the same content: a leftover temporary file shows up as an extra key, a deleted input as a
  // missing one.
  std::map<std::string, std::string> files;
  // The iterator does not follow links to folders by default, so a link that points back up the
  // tree is listed once and the walk still ends.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string p = it->path().string();
    struct stat st;
    // Links are tested first because is_regular_file() follows them: a link to ok.txt would
    // otherwise be recorded as a copy of that file, and replacing the link by a file would go
    // unnoticed. Pipes end up as "special" and are never opened, since opening one for reading
    // would block. Above 1 MiB, size and modification time stand in for the bytes.
    if (it->is_symlink())
      files[p] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file() && stat(p.c_str(), &st) == 0 && st.st_size > (1 << 20))
      files[p] = "size " + std::to_string(st.st_size) + ", modified " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
    else if (it->is_regular_file())
      files[p] = test::ReadFileBytes(p);
    else
      files[p] = it->is_directory() ? "folder" : "special";
  }
  return files;
}

// Hostile stubs made from the stand-in stub.
namespace pe = sfxpack::pe;
// A private copy of a program's bytes with the places of its headers. They are kept as offsets and
// not as pointers, so they stay valid when b is resized. Nothing is checked against the size of b,
// so the bytes given must already hold complete headers.
struct Pe {
  Bytes b;
  size_t coff, opt, table;  // the COFF header, the optional header, the section table
  explicit Pe(Bytes bytes) : b(std::move(bytes)) {
    coff = GetU32(&b[pe::kPeOffsetField]) + pe::kSignatureSize;
    opt = coff + pe::kCoffHeaderSize;
    // The section table has no pointer of its own: it begins where the optional header ends,
    // according to the size stored in the COFF header. SectionTableBehindTheResources moves the
    // table by changing just that size.
    table = opt + GetU16(&b[coff + pe::kOptionalSizeField]);
  }
  uint16_t Sections() const { return GetU16(&b[coff + pe::kSectionCountField]); }
  // Gives the file offset of the section's header, not of its data, and 0 when no section has the
  // name; 0 cannot be a real result because the DOS header lies there. The comparison is bounded
  // because a name that fills its field has no terminating zero.
  size_t Section(const char *name) const {
    for (size_t i = 0; i < Sections(); i++) {
      size_t header = table + pe::kSectionHeaderSize * i;
      if (strncmp(reinterpret_cast<const char *>(&b[header]), name, pe::kSectionNameSize) == 0) return header;
    }
    return 0;
  }
};

// The section table copied behind the resources' raw data (at the end of the
// file) and SizeOfOptionalHeader enlarged to reach it.
Bytes SectionTableBehindTheResources(const Bytes &stub) {
  Pe p(stub);
  // Rounds the end of the file up to a multiple of 8: a size of 1001 gives 1008, and a size of
  // 1008 stays.
  size_t at = (p.b.size() + 7) & ~size_t(7);
  // The table is copied out before b grows, since resizing may move the bytes and a vector must
  // not be given its own range to insert.
  Bytes table(p.b.begin() + long(p.table), p.b.begin() + long(p.table + pe::kSectionHeaderSize * p.Sections()));
  p.b.resize(at, 0);
  p.b.insert(p.b.end(), table.begin(), table.end());
  // The size counts from the optional header, so opt plus this value is again the table's place.
  // The field has 16 bits: the trick needs a stub whose end lies less than 64 KiB behind its
  // optional header.
  SetU16(&p.b[p.coff + pe::kOptionalSizeField], uint16_t(at - p.opt));
  return p.b;
}

// A file that ends right behind its COFF header.
Bytes HeaderAtTheEnd() {
  const size_t at = pe::kDosHeaderSize;
  // The length is exactly the DOS header, the signature and the COFF header, so the first byte of
  // an optional header would already lie outside the file. Fields not set below stay zero.
  Bytes b(at + pe::kSignatureSize + pe::kCoffHeaderSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  SetU32(&b[pe::kPeOffsetField], uint32_t(at));
  memcpy(&b[at], "PE\0\0", pe::kSignatureSize);
  SetU16(&b[at + pe::kSignatureSize + pe::kMachineField], 0x14C);  // i386
  return b;
}

// Three levels of 100 entries that all point at the same subdirectory: a
// million leaves in 2.5 KB.
Bytes ResourceBomb(const Bytes &stub) {
  // The tree overwrites the start of the stub's own .rsrc data, so the stub must have that
  // section, with room for three directories and one data entry.
  Pe p(stub);
  size_t rsrc = p.Section(".rsrc");
  size_t raw = GetU32(&p.b[rsrc + pe::kRawPointerField]);
  // With 16 bytes for a directory and 8 for an entry this is 16 + 8 * 100 = 816 bytes per level,
  // 2448 for all three.
  const size_t entries = 100, dirSize = pe::kResourceDirectorySize + pe::kResourceEntrySize * entries;
  for (size_t level = 0; level < 3; level++) {
    uint8_t *dir = &p.b[raw + level * dirSize];
    // Clearing the whole level also sets the count of named entries to zero, so that only the 100
    // entries by number set below count.
    memset(dir, 0, dirSize);
    SetU16(dir + pe::kIdCountField, uint16_t(entries));
    for (size_t i = 0; i < entries; i++) {
      uint8_t *entry = dir + pe::kResourceDirectorySize + pe::kResourceEntrySize * i;
      SetU32(entry + pe::kEntryIdField, uint32_t(i + 1));
      // Targets are offsets from the start of the section: 816 for level 0, 1632 for level 1 and
      // 2448 for level 2. The high bit marks a subdirectory; the last level leaves it out and so
      // points at the single data entry. All 100 entries of a level share one target, which is
      // what the refusal "twice" is about.
      uint32_t next = uint32_t((level + 1) * dirSize);
      SetU32(entry + pe::kEntryTargetField, level < 2 ? next | pe::kHighBit : next);
    }
  }
  uint8_t *data = &p.b[raw + 3 * dirSize];
  // The data: the section's first bytes.
  SetU32(data + pe::kDataRvaField, GetU32(&p.b[rsrc + pe::kVirtualAddressField]));
  SetU32(data + pe::kDataSizeField, 16);
  return p.b;
}

// The section behind the resources (.reloc) stretched until it ends 32 KiB
// below 2 GiB: the resources may grow by a little, not by an icon or a text
// of 100 KB.
Bytes LittleRoomBelowTwoGigabytes(const Bytes &stub) {
  Pe p(stub);
  size_t last = p.table + pe::kSectionHeaderSize * (p.Sections() - 1u);
  uint32_t va = GetU32(&p.b[last + pe::kVirtualAddressField]);
  SetU32(&p.b[last + pe::kVirtualSizeField], 0x80000000u - 0x8000u - va);
  return p.b;
}

// Takes its bytes by value, as WithU32 does, so one sound stub can serve as the base of many
// broken ones.
Bytes Cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

// Replaces four bytes at a file offset; at + 4 must not exceed the size.
Bytes WithU32(Bytes b, size_t at, uint32_t v) {
  SetU32(&b[at], v);
  return b;
}

// Runs sfxpack on a prepared folder and checks the exit code, the message and that nothing on disk
// has changed. Most tests just fill in a table of Case values and hand each to Expect.
class RefusalTest : public test::NativeTest {
 protected:
  void SetUp() override {
    test::NativeTest::SetUp();
    // The stub is the 32-bit one, which the case that asks for --arch 64 depends on. Without a
    // stub the test body is skipped, not failed.
    stub_ = packer_test::FixtureStub(32);
    if (stub_.empty()) GTEST_SKIP() << "no mingw-w64 stand-in stub";
  }

  // One run that must be refused. With defaultArgs set, args are appended to a command line that
  // is complete by itself, so the extra arguments are the only possible cause of the refusal;
  // cases that change the output or leave something out turn it off and give the whole line.
  struct Case {
    std::string label;
    std::function<void(const std::string &dir)> prepare;  // dir holds in/ (with ok.txt) and out/p.exe
    std::vector<std::string> args;  // "$D" stands for the scratch folder, "$S" for the stand-in stub
    std::string word;               // in the message
    bool defaultArgs = true;        // prefix: --stub $S $D/in -o $D/out/p.exe
  };

  void Expect(const Case &c) {
    SCOPED_TRACE(c.label);
    std::string dir = Scratch();
    MakeFile(dir + "/in/ok.txt", "fine\n");
    MakeFile(dir + "/out/p.exe", "the previous package");
    // Runs after the standard files exist and before the snapshot, so a case may add to them or
    // link to them, and whatever it makes counts as part of the state that must survive.
    if (c.prepare) c.prepare(dir);
    std::vector<std::string> args;
    if (c.defaultArgs) args = {"--stub", "$S", "$D/in", "-o", "$D/out/p.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (std::string &a : args) {
      // Replaces every occurrence, also inside a longer argument such as "$D/in". The search
      // starts over after each replacement, so the scratch path itself must not contain "$D", or
      // the loop would not end.
      for (size_t at; (at = a.find("$D")) != std::string::npos;) a.replace(at, 2, dir);
      for (size_t at; (at = a.find("$S")) != std::string::npos;) a.replace(at, 2, stub_);
    }
    // Taken last before the run: anything that differs afterwards was done by sfxpack.
    std::map<std::string, std::string> before = Snapshot(dir);
    Outcome r = packer_test::Sfxpack(args);
    // All three checks are EXPECT and not ASSERT, so a case that fails shows its exit code, its
    // message and its changes to the disk together.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.word), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir), before) << "something was written or changed";
  }

  // The stub is written below dir, where the snapshot covers it: a refused stub must stay
  // unchanged like any other input.
  std::string WriteStub(const std::string &dir, const Bytes &bytes) {
    test::WriteFileBytes(dir + "/stub.exe", std::string(bytes.begin(), bytes.end()));
    return dir + "/stub.exe";
  }
  Bytes StubBytes() {
    std::string s = test::ReadFileBytes(stub_);
    return Bytes(s.begin(), s.end());
  }

  std::string stub_;
};

void File(const std::string &path, const std::string &bytes = "x") { MakeFile(path, bytes); }

// Each name lies beside the ok.txt that Expect makes, which is the partner the two "OK" names
// collide with. "sub/COM3" shows that names below a folder are checked too, and "COM\xC2\xB9" is
// COM followed by a superscript one, which Windows reserves like COM1.
TEST_F(RefusalTest, NamesTheStubWouldRefuseOrWindowsCannotCreate) {
  struct Name {
    const char *file, *word;
    std::vector<std::string> args;
  } names[] = {
      {"...", "parent", {}},
      {". .", "parent", {}},
      {"nul.txt", "device", {}},
      {"sub/COM3", "device", {}},
      {"COM\xC2\xB9", "device", {}},
      {"a:b.txt", "\":\"", {}},
      {"back\\slash", "backslash", {}},
      {"what?.txt", "not allow", {}},
      {"trail.", "dot or space", {}},
      {"\xE6\x97\xA5.txt", "code page 1252", {"--codepage", "1252"}},
      {"OK.TXT", "ignores case", {}},
      {"OK.txt", "ignores case", {"--codepage", "932"}},
      {"\xC3\xA9.txt", "ignores case", {}},  // with É.txt
      // The input's own path is escaped in the message too: it cannot forge a line.
      {"x\ny\x1B[2J.txt", "in/x\\ny\\x1B[2J.txt as", {}},
  };
  for (const Name &n : names)
    Expect({n.file,
            [&](const std::string &d) {
              File(d + "/in/" + n.file);
              // Here ok.txt is no partner, so the capital form is made as a second file. The pair
              // differs only in a letter outside ASCII, so folding A to Z alone would not find it.
              if (std::string(n.file) == "\xC3\xA9.txt") File(d + "/in/\xC3\x89.txt");
            },
            n.args, n.word});
}

TEST_F(RefusalTest, NamesTooLongForTheStub) {
  // 200 + 1 + 60 = 261 bytes: in a code page the stub cannot hold the name.
  Expect({"long name", [](const std::string &d) { File(d + "/in/" + std::string(200, 'd') + "/" + std::string(60, 'f')); },
          {"--codepage", "1252"}, "at most 259"});
  // In UTF-8 a name may reach 1023 bytes: five components of 200 and a file.
  Expect({"long UTF-8 name",
          [](const std::string &d) {
            std::string path = d + "/in";
            // Five components of 200 bytes with four separators make 1004, and the separator and
            // 30 bytes of the file's name bring it to 1035, above 1023. No single component
            // exceeds the 255 bytes that Linux file systems commonly allow.
            for (int i = 0; i < 5; i++) path += "/" + std::string(200, char('a' + i));
            File(path + "/" + std::string(30, 'f'));
          },
          {}, "at most 1023"});
}

TEST_F(RefusalTest, LinksSpecialFilesAndEmptyInputs) {
  // In "link loop" the comma operator makes in/sub before the link is placed in it; the link's
  // ".." is taken from in/sub and so means in/ itself. "empty folder" needs its own command line
  // because the default input always holds ok.txt.
  Case cases[] = {
      {"symlink", [](const std::string &d) { symlink("ok.txt", (d + "/in/link").c_str()); }, {}, "--follow-links"},
      {"fifo", [](const std::string &d) { mkfifo((d + "/in/pipe").c_str(), 0644); }, {}, "neither a file nor a folder"},
      {"link outside", [](const std::string &d) { symlink("../out", (d + "/in/link").c_str()); }, {"--follow-links"},
       "leads outside the input folder"},
      {"link loop", [](const std::string &d) { symlink("..", (fs::create_directories(d + "/in/sub"), d + "/in/sub/up").c_str()); },
       {"--follow-links"}, "holds it"},
      {"dangling link", [](const std::string &d) { symlink("gone", (d + "/in/link").c_str()); }, {"--follow-links"},
       "leads nowhere"},
      {"empty folder", [](const std::string &d) { fs::create_directories(d + "/empty"); }, {"--stub", "$S", "$D/empty", "-o", "$D/out/p.exe"},
       "no files or folders", false},
      {"all excluded", nullptr, {"--exclude", "*"}, "that --exclude leaves"},
  };
  for (const Case &c : cases) Expect(c);
}

TEST_F(RefusalTest, EveryEntryCountsTowardsTheLimit) {
  // 65534 empty folders and ok.txt: one entry more than the end record can count.
  Expect({"65535 entries",
          [](const std::string &d) {
            // Adding 100000 gives every folder a name of six digits. The folders are empty, so the
            // limit is reached only if folders without any file count as entries.
            for (int i = 0; i < 65534; i++) mkdir((d + "/in/" + std::to_string(100000 + i)).c_str(), 0755);
          },
          {}, "more than 65534 files and folders"});
}

TEST_F(RefusalTest, OutputThatIsAnInputOrNotAFile) {
  // The outputs are spelled so that comparing the paths as text would miss the match: through
  // "sub/..", through "in/../in" and through a link named alias. Each case replaces the default
  // output and therefore gives its whole command line.
  Case cases[] = {
      {"output in the input folder", [](const std::string &d) { File(d + "/in/keep.txt", "keep me"); },
       {"--stub", "$S", "$D/in", "-o", "$D/in/keep.txt"}, "lies inside the input folder", false},
      {"new output in the input folder", [](const std::string &d) { fs::create_directories(d + "/in/sub"); },
       {"--stub", "$S", "$D/in", "-o", "$D/in/sub/../pkg.exe"},
       "lies inside the input folder", false},
      {"output is the input file", nullptr, {"--stub", "$S", "$D/in/ok.txt", "-o", "$D/in/../in/ok.txt"},
       "is the input", false},
      {"output through a link to the input folder",
       [](const std::string &d) { symlink("in", (d + "/alias").c_str()); },
       {"--stub", "$S", "$D/in", "-o", "$D/alias/p.exe"}, "lies inside the input folder", false},
      // The rename at the end would replace what is not a file.
      {"output is a folder", nullptr, {"--stub", "$S", "$D/in", "-o", "$D/out"}, "is a folder", false},
      {"output is a pipe", [](const std::string &d) { mkfifo((d + "/out/fifo").c_str(), 0600); },
       {"--stub", "$S", "$D/in", "-o", "$D/out/fifo"}, "is a device, pipe or socket", false},
  };
  for (const Case &c : cases) Expect(c);
}

TEST_F(RefusalTest, StubsThatAreNotSoundPrograms) {
  Bytes stub = StubBytes();
  // Pe works on its own copy, so stub stays as it was; p only supplies the offsets at which copies
  // of stub are patched. For "sections overlapping" the second section header receives the raw
  // pointer of the first, so both claim the same bytes of the file.
  Pe p(stub);
  struct Hostile {
    const char *label;
    Bytes bytes;
    const char *word;
  } hostile[] = {
      {"section table behind the resources", SectionTableBehindTheResources(stub), "SizeOfHeaders"},
      {"PE header at the end of the file", HeaderAtTheEnd(), "optional header cut short"},
      {"resource tree sharing its directories", ResourceBomb(stub), "twice"},
      {"cut inside the last section", Cut(stub, stub.size() - 100), "cut short"},
      {"file alignment of zero", WithU32(stub, p.opt + pe::kFileAlignmentField, 0), "powers of two"},
      {"sections overlapping",
       WithU32(stub, p.table + pe::kSectionHeaderSize + pe::kRawPointerField, GetU32(&stub[p.table + pe::kRawPointerField])),
       "overlaps"},
      {"not a program", Bytes(100, 'x'), "no MZ header"},
  };
  // Each stub has its own word to look for, so a stub refused for some other reason fails the
  // test.
  for (const Hostile &h : hostile)
    Expect({h.label, [&](const std::string &d) { WriteStub(d, h.bytes); },
            {"--stub", "$D/stub.exe", "$D/in", "-o", "$D/out/p.exe"}, h.word, false});
}

TEST_F(RefusalTest, SizesTheFormatOrTheStubCannotHold) {
  // Sparse files: nothing is really written to disk.
  Expect({"4 GiB package",
          [](const std::string &d) {
            File(d + "/in/big1", ""), truncate((d + "/in/big1").c_str(), 2147483648LL);
            File(d + "/in/big2", ""), truncate((d + "/in/big2").c_str(), 2147483648LL);
          },
          {"--level", "0"}, "Windows does not start a program file that large"});

  // What does not fit in the resources is named: the icon by its file, a
  // text by its option.
  Bytes roomy = LittleRoomBelowTwoGigabytes(StubBytes());
  auto tightStub = [&](const std::string &d) { WriteStub(d, roomy); };
  auto withIcon = [&](const std::string &d) {
    WriteStub(d, roomy);
    Outcome made = packer_test::Shell("cd " + packer_test::Quote(d) +
                                      " && convert -size 256x256 xc: +noise Random -alpha on big.png && icotool -c -o big.ico big.png");
    ASSERT_EQ(made.exitCode, 0) << made.err;
  };
  Case cases[] = {
      {"a large icon", withIcon, {"--stub", "$D/stub.exe", "$D/in", "-o", "$D/out/p.exe", "--icon", "$D/big.ico"},
       "big.ico (204860 bytes) is too large", false},
      {"a long message", tightStub,
       {"--stub", "$D/stub.exe", "$D/in", "-o", "$D/out/p.exe", "--message", "4=" + std::string(60000, 'm')},
       "the text of message 4 (60000 bytes) is too large", false},
      {"a long greeting", tightStub,
       {"--stub", "$D/stub.exe", "$D/in", "-o", "$D/out/p.exe", "--greeting", std::string(50000, 'g')},
       "the text --greeting (50000 bytes) is too large", false},
  };
  for (const Case &c : cases) Expect(c);
}


TEST_F(RefusalTest, SettingsAndUsage) {
  // Cases that name a --stub after the default one rely on the later option winning. "missing
  // input" adds its path to the valid $D/in, so one unusable input is enough to refuse the run.
  Case cases[] = {
      {"wait without run", nullptr, {"--wait-file", "x"}, "--wait-file needs --run"},
      {"fixed without folder", nullptr, {"--folder-mode", "fixed"}, "needs --folder"},
      {"folder without fixed", nullptr, {"--folder", "C:\\x"}, "would never be used"},
      {"delete-temp with the folder box", nullptr, {"--folder-mode", "unique-temp", "--delete-temp"}, "--no-ask-folder"},
      {"delete-temp in another mode", nullptr, {"--no-ask-folder", "--delete-temp"}, "unique-temp"},
      {"auto-start into an empty box", nullptr, {"--folder-mode", "unique-temp", "--auto-start"}, "No folder specified"},
      {"stub of the other width", nullptr, {"--arch", "64"}, "not the 64-bit stub"},
      {"insert a message is not given", nullptr, {"--message", "11=%1 of %2 file(s)"}, "message 11"},
      {"malformed escape", nullptr, {"--message", "4=100%"}, "lone \"%\""},
      {"unknown option", nullptr, {"--colour"}, "unknown option --colour"},
      {"bad level", nullptr, {"--level", "42"}, "--level"},
      {"unknown code page", nullptr, {"--codepage", "12345"}, "code page 12345"},
      {"missing input", nullptr, {"/nonexistent/input"}, "/nonexistent/input"},
      {"missing stub", nullptr, {"--stub", "/nonexistent/stub.exe"}, "does not exist"},
      {"stub that is a folder", nullptr, {"--stub", "$D/in"}, "is not a file"},
      {"text in no code page", nullptr, {"--run", "\xE6\x97\xA5.exe", "--codepage", "1252"},
       "the command cannot be written"},
      {"UTF-8 as a code page", nullptr, {"--codepage", "65001"}, "without --codepage names are UTF-8"},
      {"package file error", [](const std::string &d) { File(d + "/p.toml", "auto-start = 2\n"); },
       {"-c", "$D/p.toml"}, "p.toml, line 1, key auto-start"},
      {"nothing named", nullptr, {"--stub", "$S", "-o", "$D/out/p.exe"}, "nothing to pack", false},
      {"no output", nullptr, {"--stub", "$S", "$D/in"}, "-o PACKAGE.exe", false},
  };
  for (const Case &c : cases) Expect(c);
}

// One run names every refusal, up to a limit, then how many more.
TEST_F(RefusalTest, EveryRefusalOfARunAtOnce) {
  // The four are the link, OK.txt beside ok.txt, the device name aux.c, and --folder without the
  // fixed mode: problems of names and of settings are counted together.
  Expect({"three kinds",
          [](const std::string &d) {
            symlink("ok.txt", (d + "/in/link").c_str());
            File(d + "/in/OK.txt");
            File(d + "/in/aux.c");
          },
          {"--folder", "C:\\x"}, "4 refusals"});
  std::string dir = Scratch();
  MakeFile(dir + "/in/ok.txt", "fine\n");
  // The links are link100 to link139; with equally long numbers, order by name is also order by
  // number, which the checks below depend on.
  for (int i = 0; i < 40; i++) symlink("ok.txt", (dir + "/in/link" + std::to_string(100 + i)).c_str());
  Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("40 refusals:"), std::string::npos) << r.err;
  // The first 30 refusals are spelled out, link100 to link129, and the remaining 10 are only
  // counted. The heading still gives the full 40.
  EXPECT_NE(r.err.find("link100 is a symbolic link"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("link129 is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("link130"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("... and 10 more"), std::string::npos) << r.err;
}

// A plain TEST and not a RefusalTest, because help and version need no stub and are checked even
// where none is available.
TEST(Sfxpack, HelpAndVersion) {
  // The first element names its type so that the list's element type can be deduced; the others
  // are converted to it. Asking a subcommand for help must give the same facts as the general
  // help.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"help"}, {"-h"}, {"list", "--help"},
                                        {"verify", "-h"}}) {
    Outcome help = packer_test::Sfxpack(args);
    EXPECT_EQ(help.exitCode, 0) << args[0];
    for (const char *want : {"asInvoker", "requireAdministrator", "highestAvailable", "setup.exe",
                             "Symbolic links are refused by default", "--follow-links", "--exclude PATTERN",
                             "--stub FILE", "SOURCE_DATE_EPOCH", "260 bytes or more", "3 verify"})
      EXPECT_NE(help.out.find(want), std::string::npos) << want;
    size_t start = 0, widest = 0;
    // Measures every line that ends in a newline, in bytes, so that the help fits a terminal of 80
    // columns.
    for (size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
      widest = std::max(widest, end - start);
    EXPECT_LE(widest, 80u);
  }
  Outcome version = packer_test::Sfxpack({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(version.out.rfind("sfxpack ", 0), 0u);
}

}  // namespace

namespace {

// The package's command: a line the package could not start is refused
// with the line that would work; nothing is written.
TEST_F(RefusalTest, CommandsThePackageCouldNotStart) {
  // Shared by the cases whose advice depends on the package's content: the hint to quote "My
  // Setup.exe" is possible only because a file of that name is there.
  auto packed = [](const std::string &d) {
    File(d + "/in/My Setup.exe");
    File(d + "/in/product.msi");
    File(d + "/in/bin/helper.dll");
  };
  // "missing, under --strict" names setup.exe, which "My Setup.exe" does not satisfy. In the last
  // two cases --version stands behind an input and is taken as the option for KEY=VALUE, whereas
  // alone on the command line it prints the version.
  Case cases[] = {
      {"an installer database", packed, {"--run", "product.msi /qn"}, "write --run 'msiexec /i product.msi /qn'"},
      {"a text", packed, {"--run", "readme.txt"}, "is not a program (.txt)"},
      {"a library in a folder", packed, {"--run", "bin\\helper.dll"}, "is not a program (.dll)"},
      {"the silent command too", packed, {"--run-silent", "product.msi"}, "write --run-silent 'msiexec /i"},
      {"unquoted spaced name", packed, {"--run", "My Setup.exe /quiet"},
       "quote it: --run '\"My Setup.exe\" /quiet'"},
      {"unquoted spaced name without .exe", packed, {"--run", "My Setup /S"}, "quote it: --run '\"My Setup\" /S'"},
      {"missing, under --strict", packed, {"--run", "setup.exe", "--strict"}, "--strict refuses it"},
      {"--version with a bare value", nullptr, {"--version", "1.0"}, "--version takes KEY=VALUE"},
      {"--version last", nullptr, {"--version"}, "--version takes KEY=VALUE"},
  };
  for (const Case &c : cases) Expect(c);
}

// Lines that would work are packed; a program found neither in the package
// nor among the system's gets a warning (and the package).
TEST_F(RefusalTest, CommandsThatWorkOrOnlyWarn) {
  struct Line {
    std::string command;
    std::string warning;  // "" for none
  } lines[] = {
      {"\"My Setup.exe\" /quiet", ""},
      {"setup", ""},                 // setup.exe in the package
      {"bin\\tool.exe --x", ""},
      {"msiexec /i product.msi", ""},  // a system program
      {"C:\\Tools\\x.exe", ""},      // outside: nothing here can tell
      {"setp.exe /S", "\"setp.exe\" is neither in the package nor a program of the system"},
      {"other\\setup.exe", "is neither in the package"},
  };
  // These runs succeed, so they call sfxpack directly instead of going through Expect, which
  // demands a refusal and an unchanged folder.
  for (const Line &l : lines) {
    SCOPED_TRACE(l.command);
    std::string dir = Scratch();
    File(dir + "/in/My Setup.exe");
    File(dir + "/in/setup.exe");
    File(dir + "/in/product.msi");
    File(dir + "/in/bin/tool.exe");
    // The run is quiet, yet the warnings looked for below must still appear.
    Outcome r = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q", "--run", l.command});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir + "/p.exe"));
    if (l.warning.empty())
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    else
      EXPECT_NE(r.err.find("warning: --run " + l.command + ": " ), std::string::npos) << r.err;
    // The check above covers the prefix with the command, this one the reason. "other\setup.exe"
    // must warn although setup.exe exists at the top: a match of the file name alone is not
    // enough.
    if (!l.warning.empty()) EXPECT_NE(r.err.find(l.warning), std::string::npos) << r.err;
  }
}

// Every package sfxpack writes passes its own verify: plain ASCII names of
// 240 bytes and more, below folders, are read by the stub as they were
// written.
TEST_F(RefusalTest, LongAsciiNamesPassTheirOwnVerify) {
  std::string dir = Scratch();
  for (size_t length : {239, 240, 255, 259, 260, 300}) {
    std::string folder = std::to_string(length) + "/" + std::string(120, 'd');
    // Pads the file's name so that the whole path has exactly the wanted length: for 239, the
    // folder "239/" plus 120 letters is 124 bytes, and a separator and 114 letters complete it.
    // The lengths 260 and 300 are allowed since no --codepage is given.
    File(dir + "/in/" + folder + "/" + std::string(length - folder.size() - 1, 'f'));
  }
  Outcome made = packer_test::Sfxpack({"--stub", stub_, dir + "/in", "-o", dir + "/p.exe", "-q"});
  // An ASSERT, because without a package there is nothing to verify.
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Outcome verified = packer_test::Sfxpack({"verify", dir + "/p.exe"});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  // Six files, one for each length; the folders around them are not part of this count.
  EXPECT_NE(verified.out.find("verified: 6 file(s)"), std::string::npos) << verified.out;
}

}  // namespace
