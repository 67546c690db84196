// The archive walk over whole packages: finding the archive, the pre-scan,
// writing entries, prompts, CRC checks, times, the summary, and every hostile
// name refused before anything is written.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/extract.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "package.h"
#include "startup/progress_state.h"
#include "startup/shared_values.h"
#include "startup/status.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ReadFileBytes;
using test::WriteFileBytes;
using test::ZipEntry;

char kTitle[] = "Package Title";

std::string Hex8(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Every path below `root` (links not followed), relative to it.
std::set<std::string> Tree(const std::string &root) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.insert(fs::relative(it->path(), root).string());
  return paths;
}

// Regular files below `root`, relative path -> content.
std::map<std::string, std::string> Files(const std::string &root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadFileBytes(it->path().string());
  return files;
}

class Walk : public test::NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    PrepareDecoder();
    MessageTitle = kTitle;
    root_ = Scratch();
    dest_ = root_ + "/dest";
    folder_ = root_ + "\\dest";
  }
  void TearDown() override {
    if (ArchiveFile && ArchiveFile != INVALID_HANDLE_VALUE) CloseHandle(ArchiveFile);
    ArchiveFile = nullptr;
    NativeTest::TearDown();
  }

  // Writes the program file and opens it as the archive.
  void UsePackage(const std::string &bytes) {
    if (ArchiveFile && ArchiveFile != INVALID_HANDLE_VALUE) CloseHandle(ArchiveFile);
    std::string path = root_ + "/package.exe";
    WriteFileBytes(path, bytes);
    OpenArchiveFile(path.c_str());
  }
  void UseEntries(const std::vector<ZipEntry> &entries, size_t stub = 3000) {
    UsePackage(test::StubBytes(stub) + test::BuildZip(entries));
  }

  // Runs the walk and checks what holds on every return: the buffer holds the
  // folder with one trailing backslash, ProgressName is null, and every
  // block taken from the heap (message texts, tables) was given back but the
  // fixed code's tables, which the decoder keeps.
  HRESULT Extract(const std::string &folder, BOOL overwrite = FALSE) {
    char buffer[MAX_PATH];
    snprintf(buffer, sizeof buffer, "%s", folder.c_str());
    ReleaseFixedTables();
    long live = native::State().heapLive;
    HRESULT status = ExtractArchive(buffer, overwrite);
    ReleaseFixedTables();
    // The last character, not byte: with double-byte text a trail 0x5C is no backslash.
    bool ends = !folder.empty() && *CharPrevA(folder.c_str(), folder.c_str() + folder.size()) == '\\';
    std::string expected = folder.empty() || ends ? folder : folder + "\\";
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(ProgressName, nullptr);
    EXPECT_EQ(native::State().heapLive, live);
    return status;
  }
  HRESULT Extract(BOOL overwrite = FALSE) { return Extract(folder_, overwrite); }

  std::vector<native::ShownBox> &Boxes() { return native::State().boxes; }
  void ExpectSummary(int count) {
    ASSERT_FALSE(Boxes().empty());
    const native::ShownBox &box = Boxes().back();
    EXPECT_EQ(box.text, std::to_string(count) + " file(s) unzipped successfully.");
    EXPECT_EQ(box.style, (UINT)MB_ICONWARNING);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.owner, MainDialog);
  }
  bool ProgressHidden() {
    for (auto it = native::State().calls.rbegin(); it != native::State().calls.rend(); ++it)
      if (it->kind == native::UiCall::kShow) return it->value == SW_HIDE && it->window == ProgressControl;
    return false;
  }

  std::string root_, dest_, folder_;
};

// --- Finding the archive ---------------------------------------------------

TEST_F(Walk, FirstHeaderMustBeginWithinTheScanLimit) {
  struct {
    size_t stub;
    HRESULT expected;
  } cases[] = {{0, 0}, {511, 0}, {512, 0}, {119996, 0}, {119997, SFX_E_BAD_DATA}, {130000, SFX_E_BAD_DATA}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stub);
    fs::remove_all(dest_);
    native::Reset();
    UseEntries({{"a.txt", "hello"}}, c.stub);
    EXPECT_EQ(Extract(), c.expected);
    EXPECT_EQ(Exists(dest_ + "/a.txt"), c.expected == 0);
  }
}

TEST_F(Walk, ProgramWithoutArchiveIsBadData) {
  for (size_t size : {100u, 119999u, 200000u}) {
    SCOPED_TRACE(size);
    UsePackage(test::StubBytes(size));
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_TRUE(Files(dest_).empty());
    EXPECT_TRUE(Boxes().empty());
  }
}

TEST_F(Walk, ArchiveThatCannotBeOpenedGivesTheSystemError) {
  OpenArchiveFile((root_ + "/missing.exe").c_str());
  EXPECT_EQ(Extract(), ResultFromWin32(ERROR_INVALID_HANDLE));
}

// --- Writing entries -------------------------------------------------------

TEST_F(Walk, StoredAndDeflatedEntriesAreWrittenBelowTheFolder) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i) + " of a text file\n";
  std::string binary;
  for (int i = 0; i < 70000; i++) binary += (char)(i * 7919 >> 3);
  ZipEntry stored{"top.txt", "stored bytes"};
  stored.method = 0;
  ZipEntry empty{"sub/empty.dat", ""};
  empty.method = 0;
  UseEntries({stored, {"sub/deeper/text.txt", text}, {"sub/binary.bin", binary}, empty});
  ASSERT_EQ(Extract(), 0);
  std::map<std::string, std::string> expected = {{"top.txt", "stored bytes"},
                                                 {"sub/deeper/text.txt", text},
                                                 {"sub/binary.bin", binary},
                                                 {"sub/empty.dat", ""}};
  EXPECT_EQ(Files(dest_), expected);
  ExpectSummary(4);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(ProgressHidden());
  EXPECT_EQ(BytesTotal, 12 + text.size() + binary.size());
  EXPECT_EQ(BytesDone, BytesTotal);
}

TEST_F(Walk, FolderTextForms) {
  // With or without a trailing backslash, a folder that does not exist yet,
  // and the empty folder (the current directory).
  struct {
    std::string folder;
    std::string onDisk;
  } cases[] = {
      {"\\dest", "/dest"}, {"\\dest\\", "/dest"}, {"\\new\\deeper", "/new/deeper"}, {"", "/cwd"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder);
    native::Reset();
    UseEntries({{"d/a.txt", "A"}});
    std::string folder = c.folder.empty() ? "" : root_ + c.folder;
    fs::create_directories(root_ + "/cwd");
    std::string before = fs::current_path().string();
    fs::current_path(root_ + "/cwd");
    HRESULT status = Extract(folder);
    fs::current_path(before);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadFileBytes(root_ + c.onDisk + "/d/a.txt"), "A");
  }
}

TEST_F(Walk, FolderTooLongForItsBackslashIsRefused) {
  std::string folder = root_ + "\\" + std::string(MAX_PATH - 2 - root_.size(), 'f');
  ASSERT_EQ(folder.size(), (size_t)MAX_PATH - 1);
  UseEntries({{"a.txt", "A"}});
  char buffer[MAX_PATH];
  snprintf(buffer, sizeof buffer, "%s", folder.c_str());
  EXPECT_EQ(ExtractArchive(buffer, FALSE), ResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(std::string(buffer), folder);
  EXPECT_EQ(ProgressName, nullptr);
}

TEST_F(Walk, ExtraFieldIsSkippedAndTheNextHeaderFound) {
  ZipEntry first{"one.txt", "first entry"};
  first.extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) + std::string(300, 'x');
  ZipEntry second{"two.txt", "second entry"};
  second.method = 0;
  second.extra = "PK\x03\x04 not a header";
  UseEntries({first, second, {"three.txt", "third"}});
  ASSERT_EQ(Extract(), 0);
  std::map<std::string, std::string> expected = {
      {"one.txt", "first entry"}, {"two.txt", "second entry"}, {"three.txt", "third"}};
  EXPECT_EQ(Files(dest_), expected);
  ExpectSummary(3);
}

TEST_F(Walk, DirectoryEntriesCreateFoldersAndAreNotCounted) {
  UseEntries({{"docs/", ""}, {"docs/inner/", ""}, {"empty/", ""}});
  ASSERT_EQ(Extract(), 0);
  EXPECT_TRUE(fs::is_directory(dest_ + "/docs/inner"));
  EXPECT_TRUE(fs::is_directory(dest_ + "/empty"));
  EXPECT_TRUE(Files(dest_).empty());
  ExpectSummary(0);
}

TEST_F(Walk, UnknownMethodsAreSkippedButCountInTheTotal) {
  ZipEntry unknown{"packed/x.bin", std::string(50, 'u')};
  unknown.method = 12;
  ZipEntry lzma{"y.bin", std::string(7, 'v')};
  lzma.method = 14;
  UseEntries({{"a.txt", std::string(100, 'a')}, unknown, lzma});
  ASSERT_EQ(Extract(), 0);
  EXPECT_TRUE(fs::is_directory(dest_ + "/packed"));
  EXPECT_FALSE(Exists(dest_ + "/packed/x.bin"));
  EXPECT_FALSE(Exists(dest_ + "/y.bin"));
  ExpectSummary(1);
  EXPECT_EQ(Boxes().size(), 1u);  // skipped without a message
  EXPECT_EQ(BytesTotal, 157u);
  EXPECT_EQ(BytesDone, 100u);
}

TEST_F(Walk, BackslashNameCreatesNoFolder) {
  UseEntries({{"sub\\a.txt", "A"}});
  EXPECT_EQ(Extract(), ResultFromWin32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(Exists(dest_ + "/sub"));

  // With the folder present the entry lands in it.
  native::Reset();
  fs::create_directories(dest_ + "/sub");
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "A");
}

TEST_F(Walk, TrailingBytesOtherThanASignatureEndTheWalk) {
  size_t localEnd;
  std::string zip = test::BuildZip({{"a.txt", "A"}}, &localEnd);
  UsePackage(test::StubBytes(100) + zip.substr(0, localEnd) + "ABCD");
  ASSERT_EQ(Extract(), 0);
  ExpectSummary(1);
}

TEST_F(Walk, ArchiveCutShortWritesNothing) {
  size_t localEnd;
  std::vector<ZipEntry> entries = {{"a.txt", "first"}, {"dir/b.txt", std::string(5000, 'b')}, {"c.txt", "last"}};
  std::string stub = test::StubBytes(700);
  std::string zip = test::BuildZip(entries, &localEnd);
  size_t second = 30 + 5 + test::Deflate("first").size();
  size_t cuts[] = {
      10,                // inside the first header
      second + 2,        // inside the second signature
      second + 20,       // inside the second header
      second + 33,       // inside the second name
      localEnd - 2,      // inside the last entry's data
      localEnd,          // the file ends right behind the last entry
      localEnd + 3,      // three bytes of the central directory's signature
  };
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    native::Reset();
    UsePackage(stub + zip.substr(0, cut));
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_TRUE(Tree(dest_).empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(ProgressHidden());
  }
}

TEST_F(Walk, DamagedDeflateDataEndsTheWalkWithTheDecodersStatus) {
  ZipEntry bad{"bad.bin", std::string("\x07\x00\x00\x00", 4)};  // block type 3 does not exist
  bad.raw = true;
  UseEntries({{"a.txt", "A"}, bad, {"c.txt", "C"}});
  EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
  EXPECT_EQ(ReadFileBytes(dest_ + "/a.txt"), "A");
  EXPECT_TRUE(Exists(dest_ + "/bad.bin"));
  EXPECT_FALSE(Exists(dest_ + "/c.txt"));
  EXPECT_TRUE(Boxes().empty());
  // The entry's file was closed: it can be deleted and recreated.
  EXPECT_TRUE(DeleteFileA((dest_ + "/bad.bin").c_str()));
}

TEST_F(Walk, StoredEntryLongerThanItsDataIsBadData) {
  ZipEntry liar{"a.bin", "short"};
  liar.method = 0;
  liar.uncompressedSize = 100000;
  UseEntries({liar});
  EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
}

// --- CRC-32 ----------------------------------------------------------------

TEST_F(Walk, CrcMismatchInTheSecondOfThreeEntries) {
  std::string secondData(40000, 's');
  uint32_t truth = test::Crc32(secondData);
  ZipEntry second{"dir/b.txt", secondData};
  second.crc = truth ^ 0x00010001;
  UseEntries({{"a.txt", "complete"}, second, {"c.txt", "never"}});
  EXPECT_EQ(Extract(), SFX_E_CRC_MISMATCH);
  ASSERT_EQ(Boxes().size(), 1u);  // message 3 and no summary
  const native::ShownBox &box = Boxes()[0];
  EXPECT_EQ(box.text, "Couldn't verify dir/b.txt. CRC is " + Hex8(~truth) + " (should be " +
                          Hex8(~(truth ^ 0x00010001)) + ").");
  EXPECT_EQ(box.style, (UINT)MB_ICONWARNING);
  EXPECT_EQ(box.caption, kTitle);
  EXPECT_EQ(box.owner, MainDialog);
  EXPECT_EQ(ReadFileBytes(dest_ + "/a.txt"), "complete");
  EXPECT_EQ(ReadFileBytes(dest_ + "/dir/b.txt"), secondData);  // as written
  EXPECT_FALSE(Exists(dest_ + "/c.txt"));
  EXPECT_FALSE(ProgressHidden());
}

// --- Replacing files -------------------------------------------------------

class Replace : public Walk {
 protected:
  void SetUp() override {
    Walk::SetUp();
    fs::create_directories(dest_ + "/sub");
    WriteFileBytes(dest_ + "/sub/a.txt", "old");
    UseEntries({{"first.txt", "1"}, {"sub/a.txt", "new content"}, {"last.txt", std::string(30, 'l')}});
  }
};

TEST_F(Replace, AnswersDecideEachExistingFile) {
  struct {
    int answer;
    std::string content;
    int counted;
  } cases[] = {{IDNO, "old", 2}, {IDYES, "new content", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    native::Reset();
    WriteFileBytes(dest_ + "/sub/a.txt", "old");
    fs::remove(dest_ + "/first.txt");
    fs::remove(dest_ + "/last.txt");
    native::State().answers = {c.answer};
    ASSERT_EQ(Extract(), 0);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, "sub/a.txt exists. Replace?");  // the name as stored
    EXPECT_EQ(Boxes()[0].style, (UINT)(MB_YESNOCANCEL | MB_ICONWARNING));
    EXPECT_EQ(Boxes()[0].owner, MainDialog);
    EXPECT_EQ(Boxes()[0].caption, kTitle);
    EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), c.content);
    EXPECT_EQ(ReadFileBytes(dest_ + "/last.txt"), std::string(30, 'l'));
    ExpectSummary(c.counted);
    // The dialog is repainted where the box was.
    bool updated = false;
    for (const native::UiCall &call : native::State().calls)
      updated |= call.kind == native::UiCall::kUpdate && call.window == MainDialog;
    EXPECT_TRUE(updated);
    // A declined entry still counts in the total; it is not done.
    EXPECT_EQ(BytesTotal, 1u + 11 + 30);
    EXPECT_EQ(BytesDone, c.answer == IDNO ? 31u : 42u);
  }
}

TEST_F(Replace, OverwriteReplacesWithoutAsking) {
  ASSERT_EQ(Extract(TRUE), 0);
  EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "new content");
  EXPECT_EQ(Boxes().size(), 1u);  // only the summary
  ExpectSummary(3);
}

TEST_F(Replace, CancelEndsTheProcessWithExitCodeOne) {
  native::State().answers = {IDCANCEL};
  EXPECT_EXIT(Extract(), ::testing::ExitedWithCode(1), "");
  // What was written before the prompt stays; nothing after it was written.
  EXPECT_EQ(ReadFileBytes(dest_ + "/first.txt"), "1");
  EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "old");
  EXPECT_FALSE(Exists(dest_ + "/last.txt"));
}

TEST_F(Replace, ReadOnlyTargetIsAccessDenied) {
  for (BOOL overwrite : {TRUE, FALSE}) {
    SCOPED_TRACE(overwrite);
    native::Reset();
    chmod((dest_ + "/sub/a.txt").c_str(), 0444);
    native::State().answers = {IDYES};
    EXPECT_EQ(Extract(overwrite), ResultFromWin32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "old");
    EXPECT_FALSE(Exists(dest_ + "/last.txt"));
  }
}

// --- File times ------------------------------------------------------------

TEST_F(Walk, FilesGetTheArchivesDosTimes) {
  setenv("TZ", "UTC", 1);
  tzset();
  ZipEntry dated{"dated.txt", "d"};
  dated.date = (uint16_t)((2019 - 1980) << 9 | 7 << 5 | 4);  // 2019-07-04
  dated.time = (uint16_t)(23 << 11 | 59 << 5 | 58 / 2);      // 23:59:58
  ZipEntry invalid{"invalid.txt", "i"};
  invalid.date = (uint16_t)((2020 - 1980) << 9 | 13 << 5 | 1);  // month 13
  time_t before = time(nullptr);
  UseEntries({{"default.txt", "x"}, dated, invalid});
  ASSERT_EQ(Extract(), 0);
  struct tm when = {};
  when.tm_year = 2019 - 1900;
  when.tm_mon = 6;
  when.tm_mday = 4;
  when.tm_hour = 23;
  when.tm_min = 59;
  when.tm_sec = 58;
  struct stat st;
  ASSERT_EQ(stat((dest_ + "/dated.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, timegm(&when));
  when = {};
  when.tm_year = 2025 - 1900;  // the builder's default: 2025-04-15 13:26:52
  when.tm_mon = 3;
  when.tm_mday = 15;
  when.tm_hour = 13;
  when.tm_min = 26;
  when.tm_sec = 52;
  ASSERT_EQ(stat((dest_ + "/default.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, timegm(&when));
  // A date the system rejects leaves the time of writing.
  ASSERT_EQ(stat((dest_ + "/invalid.txt").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  ExpectSummary(3);
}

// --- Entries the walk refuses ----------------------------------------------

// Each hostile entry follows a harmless one; the pre-scan refuses the whole
// archive, so nothing at all is created, inside the folder or anywhere above.
TEST_F(Walk, HostileNamesAreRefusedBeforeAnythingIsWritten) {
  const char *names[] = {
      "../escape.txt", "a/../../escape.txt", "..\\escape.txt", "a\\..\\..\\escape.txt", "../",
      "..", "a/..", ".. /escape.txt", "... /escape.txt", ".../escape.txt", ". ./escape.txt",
      ".. ./escape.txt", "a/.. ./../escape.txt", "./escape.txt", "a/./b.txt", " /escape.txt",
      "a.txt:..\\escape.txt", "a.txt:stream", "C:\\escape.txt", "c:escape.txt", "C:/escape.txt",
      "/sfx-escape-probe.txt", "\\sfx-escape-probe.txt", "//server/share/x.txt", "nul", "NUL.txt",
      "con", "Con.log", "prn", "aux.c", "com1", "COM9.txt", "lpt1", "lpt9.x.y", "sub/aux/b.txt",
      "nul ", "nul.", "CON .txt", "conin$", "CONOUT$.x", "com\xB9", "LPT\xB2.txt", "com0", "LPT0.txt",
  };
  fs::create_directories(dest_);
  fs::create_directories(root_ + "/cwd");
  std::string parent = fs::path(root_).parent_path().string();
  std::string before = fs::current_path().string();
  fs::current_path(root_ + "/cwd");  // where relative escapes would land
  for (const char *name : names) {
    SCOPED_TRACE(name);
    native::Reset();
    UseEntries({{"harmless.txt", "h"}, {name, "payload"}, {"after.txt", "a"}});
    std::set<std::string> withPackage = Tree(parent);
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_EQ(Tree(parent), withPackage);
    EXPECT_TRUE(Tree(dest_).empty());
    EXPECT_TRUE(Boxes().empty());
  }
  fs::current_path(before);
  EXPECT_FALSE(Exists("/sfx-escape-probe.txt"));
}

TEST_F(Walk, OrdinaryNamesWithDotsAreWritten) {
  std::vector<ZipEntry> entries;
  const char *names[] = {"a.b",       ".config",   "x..y",      "dir.d/file", "a//b.txt", "com10.txt",
                         "nul2.txt",  "console",   "lpt",       "auxiliary",  "...a",     "a...",
                         "con-x.txt", ".hidden/f", "with space"};
  for (const char *name : names) entries.push_back({name, std::string("content of ") + name});
  UseEntries(entries);
  ASSERT_EQ(Extract(), 0);
  for (const char *name : names) {
    std::string onDisk = dest_ + "/" + name;
    EXPECT_EQ(ReadFileBytes(onDisk), std::string("content of ") + name) << name;
  }
  ExpectSummary((int)(sizeof names / sizeof names[0]));
}

TEST_F(Walk, NamesAndPathsThatDoNotFitAreRefused) {
  // The folder is `folder_` plus its backslash; the entry path must fit
  // MAX_PATH bytes with its terminator.
  size_t room = MAX_PATH - 1 - (folder_.size() + 1);
  auto nameOf = [](size_t length) {
    std::string name;
    while (name.size() < length) name += name.size() % 50 == 49 ? '/' : 'n';
    if (name.back() == '/') name.back() = 'n';
    return name;
  };
  struct {
    std::string name;
    HRESULT expected;
  } cases[] = {
      {nameOf(room), 0},
      {nameOf(room + 1), SFX_E_BAD_DATA},
      {std::string(MAX_PATH, 'L'), SFX_E_BAD_DATA},
      {std::string(65535, 'L'), SFX_E_BAD_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.size());
    native::Reset();
    fs::remove_all(dest_);
    UseEntries({{"harmless.txt", "h"}, {c.name, "x"}});
    EXPECT_EQ(Extract(), c.expected);
    EXPECT_EQ(Exists(dest_ + "/harmless.txt"), c.expected == 0);
  }
}

TEST_F(Walk, EncryptedAndDescriptorEntriesAreRefusedBeforeAnythingIsWritten) {
  for (uint16_t flags : {0x0001, 0x0008, 0x0009, 0x0041}) {
    SCOPED_TRACE(flags);
    native::Reset();
    ZipEntry entry{"b.txt", "b"};
    entry.flags = flags;
    UseEntries({{"a.txt", "a"}, entry});
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_TRUE(Tree(dest_).empty());
  }
  // Other flag bits (here: UTF-8 names, bit 11) change nothing.
  native::Reset();
  ZipEntry utf8{"b.txt", "b"};
  utf8.flags = 0x0800;
  UseEntries({{"a.txt", "a"}, utf8});
  EXPECT_EQ(Extract(), 0);
}

TEST_F(Walk, HeadersMustMoveForwardAndStayBelowTwoGigabytes) {
  ZipEntry wrap{"b.txt", "b"};  // the step wraps to the same header
  wrap.method = 0;
  wrap.compressedSize = (int64_t)0x100000000LL - (30 + 5);
  ZipEntry back{"b.txt", "b"};  // the step wraps to an earlier header
  back.method = 0;
  back.compressedSize = (int64_t)0x100000000LL - 200;
  ZipEntry far{"b.txt", "b"};   // beyond what a signed 32-bit seek reaches
  far.method = 0;
  far.compressedSize = 0x7FFFFFFF;
  ZipEntry huge{"b.txt", "b"};
  huge.method = 0;
  huge.compressedSize = 0xFFFFFFFF;
  for (const ZipEntry &e : {wrap, back, far, huge}) {
    SCOPED_TRACE(e.compressedSize);
    native::Reset();
    UseEntries({{"a.txt", "a"}, e});
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_TRUE(Tree(dest_).empty());
  }
}

// In a double-byte code page the second byte of a character may be 0x5C, the
// backslash; it never separates components, and never counts as the folder's
// trailing backslash.
TEST_F(Walk, DoubleByteCharactersAreSteppedWhole) {
  fs::create_directories(dest_);
  struct {
    const char *name;
    bool accepted;
  } cases[] = {
      {"\x83\x5C..", true},          // one character, then two dots: an ordinary name
      {"\x83\x5C../x.txt", true},
      {"\x83\x40/../x.txt", false},  // a real separator after a double-byte character
      {"\x83\x40\\..\\x.txt", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    native::Reset();
    native::State().doubleByte = true;
    // Checked on its own: writing such names natively would turn the
    // trail byte into a separator.
    std::string package = test::StubBytes(100) + test::BuildZip({{c.name, "x"}});
    UsePackage(package);
    DWORD offset = 0, total = 0;
    ASSERT_EQ(FindArchiveStart(&offset), 0);
    EXPECT_EQ(SumEntrySizes(offset, 10, &total), c.accepted ? 0 : SFX_E_BAD_DATA);
  }
  // A folder whose last character ends in 0x5C still gets its backslash.
  native::Reset();
  native::State().doubleByte = true;
  UsePackage(test::StubBytes(100));
  fs::create_directories(root_ + "/k\x83");
  EXPECT_EQ(Extract(root_ + "\\k\x83\x5C"), SFX_E_BAD_DATA);  // checks the buffer: folder + "\\"
}

// --- Packages written by real tools ----------------------------------------

class RealWriters : public Walk {
 protected:
  void SetUp() override {
    Walk::SetUp();
    src_ = root_ + "/src";
    fs::create_directories(src_ + "/bin/nested");
    fs::create_directories(src_ + "/emptydir");
    std::string text;
    for (int i = 0; i < 20000; i++) text += "The quick brown fox " + std::to_string(i * 31 % 977) + "\n";
    std::string noise;
    uint32_t x = 7;
    for (int i = 0; i < 150000; i++) noise += (char)((x = x * 1664525u + 1013904223u) >> 24);
    files_ = {{"readme.txt", text},
              {"bin/noise.bin", noise},
              {"bin/nested/small.txt", "small"},
              {"bin/empty.txt", ""},
              {"long name with spaces.txt", text.substr(0, 9999)}};
    for (const auto &f : files_) WriteFileBytes(src_ + "/" + f.first, f.second);
  }
  void ExtractZipFrom(const std::string &command) {
    std::string zip = root_ + "/out.zip";
    ASSERT_EQ(system(("cd '" + src_ + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
    UsePackage(test::StubBytes(24576) + ReadFileBytes(zip));
    ASSERT_EQ(Extract(), 0);
    EXPECT_EQ(Files(dest_), files_);
    EXPECT_TRUE(fs::is_directory(dest_ + "/emptydir"));
    ExpectSummary((int)files_.size());
  }
  std::string src_;
  std::map<std::string, std::string> files_;
};

TEST_F(RealWriters, InfoZip) { ExtractZipFrom("zip -r -6 ../out.zip ."); }

TEST_F(RealWriters, InfoZipStoredOnly) { ExtractZipFrom("zip -r -0 ../out.zip ."); }

TEST_F(RealWriters, PythonZipfile) {
  ExtractZipFrom(
      "python3 -c \"import os,zipfile\n"
      "z=zipfile.ZipFile('../out.zip','w',zipfile.ZIP_DEFLATED)\n"
      "for d,ds,fs in sorted(os.walk('.')):\n"
      "  for n in sorted(ds): z.write(os.path.join(d,n)[2:]+'/')\n"
      "  for n in sorted(fs): z.write(os.path.join(d,n)[2:])\n"
      "z.close()\"");
}

TEST_F(RealWriters, SevenZip) { ExtractZipFrom("7z a -tzip -mx=9 ../out.zip ."); }

// --- Creating the folders of a path ----------------------------------------

class FolderPath : public test::NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    root_ = Scratch();
    before_ = fs::current_path().string();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(before_);
    NativeTest::TearDown();
  }
  HRESULT Create(const std::string &path) {
    char buffer[MAX_PATH];
    snprintf(buffer, sizeof buffer, "%s", path.c_str());
    HRESULT status = CreateFolderPath(buffer);
    EXPECT_EQ(std::string(buffer), path);  // the same text on return
    return status;
  }
  std::string root_, before_;
};

TEST_F(FolderPath, CreatesEveryFolderThatABackslashEnds) {
  EXPECT_EQ(Create("a\\b\\c"), 0);
  EXPECT_TRUE(fs::is_directory("a/b"));
  EXPECT_FALSE(Exists("a/b/c"));
  EXPECT_EQ(Create("a\\b\\c\\"), 0);  // existing folders are fine
  EXPECT_TRUE(fs::is_directory("a/b/c"));
  EXPECT_EQ(Create("x\\\\y\\"), 0);   // an empty component is harmless
  EXPECT_TRUE(fs::is_directory("x/y"));
}

TEST_F(FolderPath, RootsAreNeverCreated) {
  // A drive root: "C:" itself is not created, so without it nothing can be.
  EXPECT_EQ(Create("C:\\dir\\sub\\"), ResultFromWin32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(Exists("C:"));
  fs::create_directory("C:");
  EXPECT_EQ(Create("C:\\dir\\sub\\"), 0);
  EXPECT_TRUE(fs::is_directory("C:/dir/sub"));
  // A path from the root of the current drive.
  std::string rooted = root_;
  for (char &c : rooted)
    if (c == '/') c = '\\';
  EXPECT_EQ(Create(rooted + "\\r\\s\\"), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "/r/s"));
}

TEST_F(FolderPath, AFileInTheWayFails) {
  WriteFileBytes(root_ + "/f", "file");
  EXPECT_EQ(Create("f\\g\\"), ResultFromWin32(ERROR_PATH_NOT_FOUND));
}

}  // namespace
