// The archive walk over whole packages: finding the archive, the pre-scan,
// writing entries, prompts, CRC checks, times, the summary, and every hostile
// name refused before anything is written. Most tests show the walk through
// the stub's own view (ui/extract_view.h), as the Extract sequence does, and
// read what it showed from the doubles; the walk's hooks on their own are
// tested with a recorder at the end.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/entry_name.h"
#include "archive/extract.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "package.h"
#include "support/fixture.h"
#include "ui/extract_view.h"
#include "ui/progress_state.h"
#include "workflow/command_line.h"

using namespace sfx;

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
  if (!fs::exists(root)) return paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.insert(fs::relative(it->path(), root).string());
  return paths;
}

// Regular files below `root`, relative path -> content.
std::map<std::string, std::string> Files(const std::string &root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadFileBytes(it->path().string());
  return files;
}

// What a listing of the pre-scan records: each passed entry as "entry I" and
// each finding as "PROBLEM@I" (ScanDifference's field for headers that
// differ), "+stops" when the pre-scan could not go on past it.
struct ListingRecord {
  std::vector<std::string> lines;
  std::vector<DWORD> problems;  // of the findings, in order (the field for headers that differ)
  std::vector<DWORD> indexes;

  static void Entry(void *context, const ArchiveScan *scan) {
    static_cast<ListingRecord *>(context)->lines.push_back("entry " + std::to_string(scan->index));
  }
  static void Finding(void *context, const ArchiveScan *scan, const ScanFinding *finding) {
    ListingRecord *r = static_cast<ListingRecord *>(context);
    DWORD problem = finding->problem == SCAN_HEADERS_DIFFER ? ScanDifference(scan) : finding->problem;
    r->problems.push_back(problem);
    r->indexes.push_back(scan->index);
    r->lines.push_back(std::to_string(problem) + "@" + std::to_string(scan->index) + (finding->stops ? "+stops" : ""));
    EXPECT_EQ(finding->status == SFX_E_BAD_DATA || finding->status == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
              true);
    EXPECT_NE(finding->cause, nullptr);
  }
  ScanListing Listing() { return {this, Entry, Finding}; }
};

class Walk : public test::NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    PrepareDecoder();
    MessageTitle = kTitle;
    root_ = Scratch();
    dest_ = root_ + "/dest";
    folder_ = root_ + "\\dest";
    // Each block of output comes 40 ms after the one before, so that every
    // block repaints the bar and reads the dialog's messages.
    portable::State().tickStep = 40;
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

  // The walk with the stub's view, as the Extract sequence runs it.
  static HRESULT ExtractWithView(const char *folder, BOOL overwrite, DWORD *filesWritten) {
    HRESULT status = ExtractArchive(folder, overwrite, &StubExtractView.walk, filesWritten);
    StubExtractView.walkEnded(StubExtractView.walk.context, status, *filesWritten);
    return status;
  }

  // Runs the walk and checks what holds on every return: the caller's folder
  // is untouched, ProgressName is null, and every block taken from the heap
  // (message texts, tables) was given back but the fixed code's tables, which
  // the decoder keeps.
  HRESULT Extract(const std::string &folder, BOOL overwrite = FALSE) {
    std::vector<char> buffer(folder.begin(), folder.end());
    buffer.push_back(0);
    ReleaseFixedTables();
    long live = portable::State().heapLive;
    HRESULT status = ExtractWithView(buffer.data(), overwrite, &written_);
    ReleaseFixedTables();
    EXPECT_EQ(std::string(buffer.data()), folder);
    EXPECT_EQ(ProgressName, nullptr);
    EXPECT_EQ(portable::State().heapLive, live);
    return status;
  }
  HRESULT Extract(BOOL overwrite = FALSE) { return Extract(folder_, overwrite); }

  // The pre-scan of the package in use for a folder of `folderLength` bytes,
  // listed into `record` when one is given.
  // The archive is found from its end, as the walk finds it.
  static HRESULT Prescan(DWORD folderLength, ArchiveScan *scan, ListingRecord *record = nullptr) {
    ScanListing listing = {};
    if (record) listing = record->Listing();
    return ScanArchive(ARCHIVE_FROM_END, folderLength, scan, record ? &listing : nullptr);
  }

  std::vector<portable::ShownBox> &Boxes() { return portable::State().boxes; }
  void ExpectSummary(int count) {
    ASSERT_FALSE(Boxes().empty());
    const portable::ShownBox &box = Boxes().back();
    EXPECT_EQ(box.text, std::to_string(count) + " file(s) unzipped successfully.");
    EXPECT_EQ(box.style, (UINT)MB_ICONWARNING);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.owner, MainDialog);
    EXPECT_EQ(written_, (DWORD)count);
  }
  bool ProgressHidden() {
    for (auto it = portable::State().calls.rbegin(); it != portable::State().calls.rend(); ++it)
      if (it->kind == portable::UiCall::kShow) return it->value == SW_HIDE && it->window == ProgressControl;
    return false;
  }

  std::string root_, dest_, folder_;
  DWORD written_ = 0;  // the files the last walk wrote
};

// --- Finding the archive ---------------------------------------------------

// The directory names the first local header, so the program in front of
// the archive may be any size and hold the signature bytes; offsets may
// count from the file's start or the archive's.
TEST_F(Walk, ArchiveIsFoundFromItsEnd) {
  std::string signature = std::string("PK\x03\x04", 4);
  struct {
    const char *what;
    std::string program;
    bool fromFile;
  } cases[] = {
      {"no program", "", false},
      {"a small program", test::StubBytes(512), false},
      {"past the forward scan's limit", test::StubBytes(119997), false},
      {"a large program", test::StubBytes(400000), false},
      {"offsets from the file's start", test::StubBytes(300000), true},
      {"signature bytes in the program", test::StubBytes(5000) + signature + test::StubBytes(200), false},
      {"signature bytes at the program's start", signature + "xx" + test::StubBytes(3000), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    portable::Reset();
    test::ZipLayout layout;
    layout.offsetBase = c.fromFile ? (uint32_t)c.program.size() : 0;
    UsePackage(c.program + test::BuildZip({{"a.txt", "hello"}, {"b.txt", "world"}}, nullptr, layout));
    ASSERT_EQ(Extract(), 0);
    EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{"a.txt", "hello"}, {"b.txt", "world"}}));
    ArchiveScan scan;
    EXPECT_EQ(Prescan(10, &scan), 0);
    EXPECT_EQ(scan.archiveStart, c.program.size());
  }
}

// Where the first record names no local header, the forward scan looks for
// one within its old limit; the directory must then agree with what it finds,
// or nothing is written.
TEST_F(Walk, ForwardScanOnlyWhereTheDirectoryNamesNoHeader) {
  struct {
    size_t program;
    const char *cause;
  } cases[] = {{3000, "the directory lists an entry elsewhere than the local headers"},
               {130000, "no local header within the scan limit"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove_all(dest_);
    portable::Reset();
    test::ZipLayout layout;
    layout.offsetBase = (uint32_t)c.program;
    std::string zip = test::BuildZip({{"a.txt", "hello"}}, nullptr, layout);
    // The first record's offset (46 bytes before the end record, at 42)
    // points one byte past the header.
    zip[zip.size() - 22 - 51 + 42] += 1;
    UsePackage(test::StubBytes(c.program) + zip);
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_STREQ(BadDataCause, c.cause);
    EXPECT_FALSE(fs::exists(dest_));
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

// Cancel in the dialog, seen by the progress hook at the next block: the
// messages waiting are handled first, the entries before stay, the partial
// file goes, nothing later is written and no summary is shown.
TEST_F(Walk, CancelDuringTheWalkStopsAtTheNextBlock) {
  UseEntries({{"a.txt", "first"}, {"b.bin", std::string(100000, 'b')}, {"c.txt", "never"}});
  portable::State().onRedraw = [&](HWND, UINT) {
    if (BytesDone > 5 && !CancelRequested) {  // b.bin's first block
      portable::State().queue.push_back({MainDialog, 0x0111 /* WM_COMMAND */, 2, 0});
      CancelRequested = TRUE;
    }
  };
  EXPECT_EQ(Extract(), SFX_E_CANCELLED);
  CancelRequested = FALSE;
  EXPECT_TRUE(portable::State().queue.empty());
  EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{"a.txt", "first"}}));
  EXPECT_EQ(written_, 1u);
  EXPECT_TRUE(Boxes().empty());
}

// An empty summary is the package's choice: no box at all.
TEST_F(Walk, AnEmptySummaryShowsNoBox) {
  portable::State().strings.erase(11);  // the summary
  UseEntries({{"a.txt", "one"}});
  ASSERT_EQ(Extract(), 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(ProgressHidden());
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
    portable::Reset();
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

TEST_F(Walk, FoldersBeyondTheLongFormOrNotUtf8AreRefused) {
  UseEntries({{"a.txt", "A"}});
  // One unit short of the long form's limit with the backslash and a name.
  std::string tooLong = root_ + "\\" + std::string(PATH_LIMIT - LONG_FORM_ROOM - root_.size(), 'f');
  std::string notUtf8 = root_ + "\\\xC3(";
  for (const std::string &folder : {tooLong, notUtf8}) {
    EXPECT_EQ(ExtractWithView(folder.c_str(), FALSE, &written_), ResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(ProgressName, nullptr);
    EXPECT_EQ(written_, 0u);
  }
  EXPECT_FALSE(fs::exists(root_ + "/\xC3("));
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

// The destination's folders are asked for once, and an entry asks only for
// the folders it does not share with the entry before it.
TEST_F(Walk, EachFolderIsAskedForOnceWhileItsEntriesComeTogether) {
  UseEntries({{"top.txt", "t"},
              {"d1/a.txt", "a"},
              {"d1/b.txt", "b"},
              {"d1/sub/c.txt", "c"},
              {"d1/sub/", ""},
              {"d2/e.txt", "e"},
              {"d1/f.txt", "f"},
              {"d1x/g.txt", "g"}});
  std::vector<std::string> &asked = portable::State().folderRequests;
  ASSERT_EQ(Extract(), 0);
  ExpectSummary(7);
  for (const char *file : {"top.txt", "d1/a.txt", "d1/b.txt", "d1/sub/c.txt", "d2/e.txt", "d1/f.txt", "d1x/g.txt"})
    EXPECT_TRUE(Exists(dest_ + "/" + file)) << file;
  // The destination and the folders above it first, then the entries'.
  auto destination = std::find(asked.begin(), asked.end(), dest_);
  ASSERT_NE(destination, asked.end());
  for (auto above = asked.begin(); above != destination; ++above)
    EXPECT_EQ(dest_.compare(0, above->size() + 1, *above + "/"), 0) << *above;
  EXPECT_EQ(std::vector<std::string>(destination + 1, asked.end()),
            (std::vector<std::string>{dest_ + "/d1", dest_ + "/d1/sub", dest_ + "/d2", dest_ + "/d1", dest_ + "/d1x"}));
  // A new walk knows nothing of the last one's folders.
  fs::remove_all(dest_);
  UseEntries({{"d1x/h.txt", "h"}});
  ASSERT_EQ(Extract(), 0);
  EXPECT_TRUE(Exists(dest_ + "/d1x/h.txt"));
}

TEST_F(Walk, ProgressNamesEachFileAndAFolderEntryByItsPath) {
  // What the progress bar would paint each time it is redrawn at once.
  std::vector<std::string> shown;
  portable::State().onRedraw = [&](HWND window, UINT flags) {
    if (window == ProgressControl && (flags & RDW_UPDATENOW) && ProgressName &&
        (shown.empty() || shown.back() != ProgressName))
      shown.push_back(ProgressName);
  };
  UseEntries({{"docs/", ""}, {"docs/inner/", ""}, {"docs/inner/a.txt", "A"}, {"top.txt", "T"}});
  ASSERT_EQ(Extract(), 0);
  std::vector<std::string> expected = {"docs\\", "docs\\inner\\", "a.txt", "top.txt"};
  EXPECT_EQ(shown, expected);
}

// Every block of output is counted in BytesDone and repainted at once,
// before it is written; an entry ends with one flush even when nothing is
// left, and a name is shown by a repaint of its own.
TEST_F(Walk, EveryFlushIsCountedThenRepainted) {
  std::vector<std::string> seen;  // at each repaint: BytesDone, and whether the file has the bytes yet
  portable::State().onRedraw = [&](HWND window, UINT flags) {
    EXPECT_EQ(window, ProgressControl);
    EXPECT_EQ(flags, (UINT)(RDW_INVALIDATE | RDW_UPDATENOW));
    uintmax_t onDisk = Exists(dest_ + "/big.bin") ? fs::file_size(dest_ + "/big.bin") : 0;
    seen.push_back(std::to_string(BytesDone) + " " + std::to_string(onDisk));
  };
  UseEntries({{"big.bin", std::string(65536, 'x')}, {"empty.txt", ""}});
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 0", "32768 0", "65536 32768", "65536 65536", "65536 65536",
                                            "65536 65536"}));
}

// Painting after every block would cost more than unpacking it: the bar is
// repainted (and the dialog's messages read) once 40 ms have passed since the
// last time, and the end of the walk shows the whole bar.
TEST_F(Walk, TheBarIsRepaintedAtMostEvery40Ms) {
  portable::State().tickStep = 10;  // four blocks of output to 40 ms
  std::vector<DWORD> seen;          // BytesDone at each repaint
  portable::State().onRedraw = [&](HWND, UINT) { seen.push_back(BytesDone); };
  const DWORD block = 32768, total = 16 * block;
  UseEntries({{"big.bin", std::string(total, 'x')}});
  ASSERT_EQ(Extract(), 0);
  std::vector<DWORD> during;  // repaints while big.bin unpacks, each block once
  for (DWORD done : seen)
    if (done > 0 && done < total && (during.empty() || during.back() != done)) during.push_back(done);
  ASSERT_GE(during.size(), 3u) << "16 blocks at 10 ms each";
  for (size_t i = 1; i < during.size(); i++) EXPECT_EQ(during[i] - during[i - 1], 4 * block);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), total);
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
  portable::Reset();
  fs::create_directories(dest_ + "/sub");
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "A");
}

// --- The listing and the local headers ------------------------------------

// A stub with a PE header whose security directory names a certificate
// table of `tableSize` bytes at `tableAt` (0, 0: none).
std::string PeStub(size_t size, uint32_t tableAt, uint32_t tableSize) {
  std::string stub = test::StubBytes(size);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) stub[at + k] = (char)(v >> (8 * k));
  };
  put32(0x3C, 0x80);
  put32(0x80, 0x4550);                        // "PE\0\0"
  stub[0x80 + 24] = 0x0B;                     // PE32 optional header
  stub[0x80 + 25] = 0x01;
  put32(0x80 + 24 + 92, 16);                  // 16 data directories
  put32(0x80 + 24 + 96 + 4 * 8, tableAt);     // the fifth: certificate table
  put32(0x80 + 24 + 96 + 4 * 8 + 4, tableSize);
  return stub;
}

// Packages whose local headers and central directory disagree in one way
// each, and packages that differ from the plain form in ways that are fine.
// A refused package creates nothing at all, not even the folder, and the
// pre-scan names the disagreement.
TEST_F(Walk, ExtractsExactlyWhatTheDirectoryListsOrNothing) {
  const size_t kStub = 3000;
  std::string evil = "evil code";
  ZipEntry hidden{"evil.dll", evil};
  hidden.listed = false;
  ZipEntry replacement{"setup.cmd", "format c:"};
  replacement.listed = false;
  ZipEntry unlistedFirst{"x.txt", "x"};
  unlistedFirst.listed = false;
  ZipEntry localSize{"b.txt", std::string(3000, 'b')};  // local compressed size damaged
  localSize.compressedSize = (int64_t)test::Deflate(localSize.data).size() + 20;
  localSize.listedCompressedSize = (int64_t)test::Deflate(localSize.data).size();
  ZipEntry bothSizes{"b.txt", std::string(3000, 'b')};  // damaged alike in both headers
  bothSizes.compressedSize = (int64_t)test::Deflate(bothSizes.data).size() + 20;
  ZipEntry otherName{"b.txt", "b"};
  otherName.listedName = "c.txt";
  ZipEntry longerName{"b.txt", "b"};
  longerName.listedName = "b.txt2";
  ZipEntry otherMethod{"b.txt", "b"};
  otherMethod.listedMethod = 0;
  ZipEntry otherCrc{"b.txt", "b"};
  otherCrc.listedCrc = 0x12345678;
  ZipEntry otherSize{"b.txt", "b"};
  otherSize.listedUncompressedSize = 1000000;
  ZipEntry padding{"pad", "p"};  // overwritten below: bytes that are no header
  padding.listed = false;
  padding.method = 0;
  ZipEntry withExtra{"b.txt", "b"};  // an extra field in the local header only
  withExtra.extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
  // Streamed entries: zeros in the local header, the values in the
  // directory and in a data descriptor behind the data.
  auto streamed = [](const char *name, const std::string &data, int descriptor, uint16_t method = 8) {
    ZipEntry e{name, data};
    e.flags = 0x0008;
    e.method = method;
    e.descriptor = descriptor;
    return e;
  };
  std::string text(4000, 't');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = (char)('a' + i % 23);
  ZipEntry valuesInHeader = streamed("b.txt", text, 16);  // a writer that knew them
  valuesInHeader.crc = test::Crc32(text);
  valuesInHeader.compressedSize = (int64_t)test::Deflate(text).size();
  valuesInHeader.uncompressedSize = (int64_t)text.size();
  // Data whose CRC-32 is 0x08074B50, the descriptor's own signature: a
  // descriptor without its signature begins with the same word.
  const std::string signatureCrc =
      std::string("a streamed entry whose CRC-32 reads as a descriptor's signature\n") + "\x44\x93\x0f\x46";
  ZipEntry headerCrcDiffers = streamed("b.txt", text, 16);
  headerCrcDiffers.crc = 0x1234;
  headerCrcDiffers.listedCrc = test::Crc32(text);
  ZipEntry descriptorCrc = streamed("b.txt", text, 16);
  descriptorCrc.descriptorCrc = 0x1234;
  ZipEntry descriptorPacked = streamed("b.txt", text, 12);
  descriptorPacked.descriptorCompressedSize = 3;
  ZipEntry descriptorSize = streamed("b.txt", text, 24);
  descriptorSize.descriptorSize = text.size() + 1;
  ZipEntry descriptorHigh = streamed("b.txt", text, 20);  // the size's upper half
  descriptorHigh.descriptorSize = text.size() + (1ull << 32);
  ZipEntry shortInDirectory = streamed("b.txt", text, 16);  // directory and descriptor agree, both wrong
  shortInDirectory.listedCompressedSize = (int64_t)test::Deflate(text).size() - 10;
  shortInDirectory.descriptorCompressedSize = shortInDirectory.listedCompressedSize;
  ZipEntry wide = streamed("b.txt", text, 24);
  wide.zip64 = true;  // the local ZIP64 field holds zeros too
  ZipEntry zip64 = {"b.txt", text};
  zip64.zip64 = true;
  ZipEntry zip64Size = zip64;  // the local field's size 4 GiB more
  zip64Size.uncompressedSize = text.size() + (1ull << 32);
  zip64Size.listedUncompressedSize = text.size();
  test::ZipLayout zip64End;
  zip64End.zip64End = true;
  // The ZIP64 end record and locator lie 76 bytes before the end record.
  auto zip64Field = [](size_t at, uint32_t v) {
    return [=](std::string &zip, size_t) {
      for (int i = 0; i < 4; i++) zip[zip.size() - 22 - 76 + at + i] = (char)(v >> (8 * i));
    };
  };

  ZipEntry a{"a.txt", "first"};
  ZipEntry c{"c.txt", "last"};
  using Mutate = std::function<void(std::string &zip, size_t localEnd)>;
  Mutate none = [](std::string &, size_t) {};
  // The end record is the last 22 bytes when there is no comment.
  auto endField = [](size_t at, uint32_t v) {
    return [=](std::string &zip, size_t) {
      zip[zip.size() - 22 + at] = (char)v;
      zip[zip.size() - 22 + at + 1] = (char)(v >> 8);
    };
  };
  struct Case {
    const char *what;
    std::vector<ZipEntry> entries;
    test::ZipLayout layout;
    Mutate mutate;
    DWORD problem;
  };
  test::ZipLayout fromFile;
  fromFile.offsetBase = kStub;
  test::ZipLayout fromElsewhere;
  fromElsewhere.offsetBase = 16;
  test::ZipLayout commented;
  commented.comment = "an archive comment";
  test::ZipLayout longComment;
  longComment.comment = std::string(65535, 'c');
  std::vector<Case> cases = {
      {"offsets from the archive's start", {a, c}, {}, none, SCAN_AGREES},
      {"offsets from the file's start", {a, c}, fromFile, none, SCAN_AGREES},
      {"an archive comment", {a, c}, commented, none, SCAN_AGREES},
      {"the longest comment", {a, c}, longComment, none, SCAN_AGREES},
      {"extra fields differ", {a, withExtra, c}, {}, none, SCAN_AGREES},
      {"bytes behind the end record", {a, c}, {}, [](std::string &zip, size_t) { zip += "trailing"; },
       SCAN_AGREES},
      {"a hidden entry behind the last listed one", {a, c, hidden}, {}, none, SCAN_UNLISTED_ENTRY},
      {"a second entry replacing a listed one", {{"setup.cmd", "echo hi"}, replacement}, {}, none,
       SCAN_UNLISTED_ENTRY},
      // The directory names the archive's start: an unlisted entry in front
      // of it is part of the program, never written.
      {"an unlisted entry in front of the first listed one", {unlistedFirst, a, c}, {}, none, SCAN_AGREES},
      {"a damaged compressed size in a local header", {a, localSize, c}, {}, none, SCAN_COMPRESSED_SIZE},
      {"a compressed size damaged in both headers", {a, bothSizes, c}, {}, none, SCAN_OFFSET},
      {"a damaged name in one header", {a, otherName, c}, {}, none, SCAN_NAME},
      {"a name longer in the directory", {a, longerName, c}, {}, none, SCAN_NAME},
      {"methods differ", {a, otherMethod, c}, {}, none, SCAN_METHOD},
      {"CRC-32 values differ", {a, otherCrc, c}, {}, none, SCAN_CRC},
      {"uncompressed sizes differ", {a, otherSize, c}, {}, none, SCAN_UNCOMPRESSED_SIZE},
      {"offsets from another base, the same for all", {a, c}, fromElsewhere, none, SCAN_AGREES},
      {"bytes that are no header between the entries and the directory", {a, padding}, {},
       // the unlisted stored entry "pad" (30 + 3 + 1 bytes) loses its signature
       [](std::string &zip, size_t localEnd) { zip[localEnd - 34] = 'X'; }, SCAN_GAP},
      {"a listed entry whose local header is gone", {a, c}, {},
       [](std::string &zip, size_t localEnd) { zip[localEnd - test::Deflate("last").size() - 5 - 30] = 'X'; },
       SCAN_MISSING_ENTRY},
      {"no directory behind the entries", {a, c}, {},
       [](std::string &zip, size_t localEnd) { zip = zip.substr(0, localEnd) + "ABCD"; }, SCAN_END_RECORD},
      {"a directory cut short before its end record", {a, c}, {},
       [](std::string &zip, size_t localEnd) { zip.resize(localEnd + 50); }, SCAN_END_RECORD},
      {"an end record that counts one entry more", {a, c}, {}, endField(8, 3), SCAN_END_RECORD},
      {"an end record that lists one entry more", {a, c}, {},
       [&](std::string &zip, size_t l) { endField(8, 3)(zip, l), endField(10, 3)(zip, l); }, SCAN_DIRECTORY_RECORD},
      {"an end record that lists one entry fewer", {a, c}, {},
       [&](std::string &zip, size_t l) { endField(8, 1)(zip, l), endField(10, 1)(zip, l); }, SCAN_DIRECTORY_RECORD},
      {"a second disk", {a, c}, {}, endField(4, 1), SCAN_END_RECORD},
      {"ZIP64 counts", {a, c}, {},
       [&](std::string &zip, size_t l) { endField(8, 0xFFFF)(zip, l), endField(10, 0xFFFF)(zip, l); },
       SCAN_END_RECORD},
      {"a directory record without its signature", {a, c}, {},
       [](std::string &zip, size_t localEnd) { zip[localEnd + 2] = 9; }, SCAN_DIRECTORY_RECORD},
      {"a comment longer than what follows", {a, c}, commented,
       [](std::string &zip, size_t) { zip.pop_back(); }, SCAN_END_RECORD},
      // Streamed entries: every form of descriptor, stored and deflated.
      {"streamed, descriptors of 12, 16, 20 and 24 bytes",
       {streamed("s12.txt", text, 12), streamed("s16.txt", text, 16), streamed("s20.txt", text, 20),
        streamed("s24.txt", text, 24, 0), c},
       {}, none, SCAN_AGREES},
      {"streamed and empty, 64-bit descriptors",
       {streamed("e20.txt", "", 20), streamed("e24.txt", "", 24, 0), streamed("e12.txt", "", 12)}, {}, none,
       SCAN_AGREES},
      {"streamed, a CRC-32 equal to the descriptor's signature, each form",
       {streamed("n12.txt", signatureCrc, 12), streamed("n16.txt", signatureCrc, 16),
        streamed("n20.txt", signatureCrc, 20, 0), streamed("n24.txt", signatureCrc, 24, 0), c},
       {}, none, SCAN_AGREES},
      {"streamed, the values in the local header as well", {a, valuesInHeader, c}, {}, none, SCAN_AGREES},
      {"streamed, with a local ZIP64 field of zeros", {a, wide, c}, {}, none, SCAN_AGREES},
      {"streamed, a local CRC-32 that differs", {a, headerCrcDiffers, c}, {}, none, SCAN_CRC},
      {"a descriptor's CRC-32 differs", {a, descriptorCrc, c}, {}, none, SCAN_DESCRIPTOR},
      {"a descriptor's compressed size differs", {a, descriptorPacked, c}, {}, none, SCAN_DESCRIPTOR},
      {"a descriptor's size differs", {a, descriptorSize, c}, {}, none, SCAN_DESCRIPTOR},
      {"a descriptor's size 4 GiB more", {a, descriptorHigh, c}, {}, none, SCAN_DESCRIPTOR},
      {"directory and descriptor agree on a size too small", {a, shortInDirectory, c}, {}, none,
       SCAN_DESCRIPTOR},
      // ZIP64 fields and end records.
      {"ZIP64 fields in both headers", {a, zip64, c}, {}, none, SCAN_AGREES},
      {"a ZIP64 end record", {a, zip64, c}, zip64End, none, SCAN_AGREES},
      {"ZIP64 sizes that differ in their upper half", {a, zip64Size, c}, {}, none, SCAN_UNCOMPRESSED_SIZE},
      {"a ZIP64 size without its field", {a, zip64, c}, {},
       [](std::string &zip, size_t) {
         for (size_t at = zip.find(std::string("\x01\x00\x18\x00", 4)); at != std::string::npos;
              at = zip.find(std::string("\x01\x00\x18\x00", 4), at + 1))
           zip[at] = 9;  // the directory's ZIP64 field gets another id
       },
       SCAN_DIRECTORY_RECORD},
      {"a ZIP64 end record that counts another entry", {a, c}, zip64End, zip64Field(24, 3), SCAN_END_RECORD},
      {"a ZIP64 end record with another directory offset", {a, c}, zip64End, zip64Field(48, 0), SCAN_END_RECORD},
      {"a locator that names another ZIP64 record", {a, c}, zip64End, zip64Field(56 + 8, 0), SCAN_END_RECORD},
      {"an end record whose count is not the ZIP64 one", {a, c}, zip64End,
       [&](std::string &zip, size_t l) { endField(8, 1)(zip, l), endField(10, 1)(zip, l); }, SCAN_END_RECORD},
      // The listing differential: a ZIP64 end record and locator that some
      // readers would take hide in the last record's comment.
      {"a ZIP64 end record inside the last record's comment", {a, c}, zip64End,
       [](std::string &zip, size_t) {
         size_t last = zip.size() - 22 - 76 - (46 + 5);  // c.txt's record
         zip[last + 32] = 76;
       },
       SCAN_DIRECTORY_RECORD},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    portable::Reset();
    fs::remove_all(dest_);
    size_t localEnd = 0;
    std::string zip = test::BuildZip(k.entries, &localEnd, k.layout);
    k.mutate(zip, localEnd);
    UsePackage(test::StubBytes(kStub) + zip);
    ArchiveScan scan;
    ListingRecord listed;
    EXPECT_EQ(Prescan((DWORD)folder_.size() + 1, &scan, &listed), k.problem == SCAN_AGREES ? 0 : SFX_E_BAD_DATA);
    // The verdict is the first finding; for headers that differ,
    // ScanDifference names the field. The stub, without a listing, comes to
    // the same verdict.
    ASSERT_EQ(listed.problems.empty(), k.problem == SCAN_AGREES);
    if (k.problem != SCAN_AGREES) EXPECT_EQ(listed.problems[0], k.problem);
    EXPECT_EQ(scan.problem == SCAN_HEADERS_DIFFER, k.problem >= SCAN_METHOD && k.problem <= SCAN_NAME);
    ArchiveScan plain;
    EXPECT_EQ(Prescan((DWORD)folder_.size() + 1, &plain), scan.verdict);
    EXPECT_EQ(plain.problem, scan.problem);
    HRESULT status = Extract();
    if (k.problem != SCAN_AGREES) {
      EXPECT_EQ(status, SFX_E_BAD_DATA);
      EXPECT_FALSE(fs::exists(dest_));
      EXPECT_TRUE(Boxes().empty());
      continue;
    }
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> expected;
    size_t listedCount = 0;
    for (const ZipEntry &e : k.entries) {
      if (e.listed) expected[e.name] = e.data;
      listedCount += e.listed;
    }
    EXPECT_EQ(Files(dest_), expected);
    EXPECT_EQ(scan.entries, listedCount);
    // What the offsets count from: the archive's start, or from the file's
    // start none; any other base is the same for every record.
    EXPECT_EQ(scan.base, k.layout.offsetBase == kStub ? 0u : kStub - k.layout.offsetBase);
  }
}

// A directory of many blocks: records cross the blocks' edges at every
// offset, each still held to its local header, and a disagreement far into
// it is found at its entry. The packages are scanned one after another from
// the same path, so no block of the one before may stand in for the next.
TEST_F(Walk, DirectoryLongerThanOneReadIsHeldToTheHeadersRecordByRecord) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 700; i++) {
    ZipEntry e{"d" + std::to_string(i % 7) + "/" + std::string(1 + i * 37 % 120, 'n') + std::to_string(i),
               std::to_string(i)};
    e.method = 0;
    entries.push_back(e);
  }
  struct {
    const char *what;
    int entry;  // whose directory record differs; -1: none
    DWORD problem;
  } cases[] = {{"every record agrees", -1, SCAN_AGREES},
               {"a name differs in the middle", 350, SCAN_NAME},
               {"a CRC-32 differs in the last record", 699, SCAN_CRC},
               {"every record agrees again", -1, SCAN_AGREES}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    portable::Reset();
    fs::remove_all(dest_);
    std::vector<ZipEntry> listed = entries;
    std::string otherName;
    if (c.problem == SCAN_NAME) {
      otherName = listed[c.entry].name;
      otherName.back() = 'x';
      listed[c.entry].listedName = otherName.c_str();
    }
    if (c.problem == SCAN_CRC) listed[c.entry].listedCrc = 7;
    size_t localEnd = 0;
    std::string zip = test::BuildZip(listed, &localEnd);
    ASSERT_GT(zip.size() - localEnd, 4u * 16384) << "a directory of several blocks";
    UsePackage(test::StubBytes(3000) + zip);
    ArchiveScan scan;
    ListingRecord record;
    EXPECT_EQ(Prescan(10, &scan, &record), c.problem == SCAN_AGREES ? 0 : SFX_E_BAD_DATA);
    // One finding, at its entry; every entry passed its own checks.
    EXPECT_EQ(record.problems, c.problem == SCAN_AGREES ? std::vector<DWORD>{} : std::vector<DWORD>{c.problem});
    if (c.problem != SCAN_AGREES) EXPECT_EQ(record.indexes, std::vector<DWORD>{(DWORD)c.entry});
    EXPECT_EQ(record.lines.size(), 700u + (c.problem != SCAN_AGREES));
    EXPECT_EQ(scan.index, 700u);
    HRESULT status = Extract();
    if (c.problem != SCAN_AGREES) {
      EXPECT_EQ(status, SFX_E_BAD_DATA);
      EXPECT_FALSE(fs::exists(dest_));
      continue;
    }
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> expected;
    for (const ZipEntry &e : entries) expected[e.name] = e.data;
    EXPECT_EQ(Files(dest_), expected);
  }
}

// A package signed after packing carries its certificate table behind the
// archive: the end record is looked for below the table, and one inside the
// table (where other tools would find it first) refuses the package.
TEST_F(Walk, CertificateTableBehindTheArchive) {
  const size_t kStub = 3000;
  std::string zip = test::BuildZip({{"a.txt", "signed"}, {"b.txt", "too"}});
  struct {
    const char *what;
    std::string table;
    size_t padding;
    DWORD problem;
  } cases[] = {
      {"a certificate table", std::string(70000, '\x30'), 0, SCAN_AGREES},
      {"padded to eight bytes before the table", std::string(4000, '\x30'), 6, SCAN_AGREES},
      {"an end record inside the table", std::string("\x30\x30PK\x05\x06", 6) + std::string(5000, '\0'), 0,
       SCAN_END_RECORD},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    portable::Reset();
    fs::remove_all(dest_);
    uint32_t tableAt = (uint32_t)(kStub + zip.size() + c.padding);
    UsePackage(PeStub(kStub, tableAt, (uint32_t)c.table.size()) + zip + std::string(c.padding, '\0') + c.table);
    ArchiveScan scan;
    Prescan(10, &scan);
    EXPECT_EQ(scan.problem, c.problem);
    if (c.problem == SCAN_AGREES) EXPECT_EQ(scan.archiveEnd, tableAt);
    EXPECT_EQ(Extract(), c.problem == SCAN_AGREES ? 0 : SFX_E_BAD_DATA);
    EXPECT_EQ(Exists(dest_ + "/b.txt"), c.problem == SCAN_AGREES);
  }
}

// The archive check: the recorded CRC-32 and size of the bytes that end
// where the archive ends (before a certificate table added by signing).
TEST_F(Walk, TheWholeArchiveIsCheckedAgainstItsRecordedCrc) {
  const size_t kStub = 3000;
  std::string zip = test::BuildZip({{"a.txt", "first"}, {"b.bin", std::string(100000, 'b')}});
  const uint32_t crc = test::Crc32(zip), size = (uint32_t)zip.size();
  std::string table(5000, '\x30');
  uint32_t tableAt = (uint32_t)(kStub + zip.size());
  struct {
    const char *what;
    std::string package;
    uint32_t crc, size;
    HRESULT status;
  } cases[] = {
      {"as packed", test::StubBytes(kStub) + zip, crc, size, 0},
      {"signed after packing", PeStub(kStub, tableAt, (uint32_t)table.size()) + zip + table, crc, size, 0},
      {"another CRC", test::StubBytes(kStub) + zip, crc ^ 1, size, SFX_E_BAD_DATA},
      {"one byte more counted", test::StubBytes(kStub) + zip, crc, size + 1, SFX_E_BAD_DATA},
      {"longer than the file", test::StubBytes(kStub) + zip, crc, 0xFFFFFFFFu, SFX_E_BAD_DATA},
      {"a byte added behind", test::StubBytes(kStub) + zip + "x", crc, size, SFX_E_BAD_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    UsePackage(c.package);
    EXPECT_EQ(CheckArchiveBytes(c.crc, c.size), c.status);
  }
  // A flipped bit anywhere in the archive, its first and last byte too.
  for (size_t at : {size_t(0), size_t(30), zip.size() / 2, zip.size() - 30, zip.size() - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = zip;
    damaged[at] ^= 0x04;
    UsePackage(test::StubBytes(kStub) + damaged);
    EXPECT_EQ(CheckArchiveBytes(crc, size), SFX_E_BAD_DATA);
  }
  // The stub part is not the archive's.
  std::string stub = test::StubBytes(kStub);
  stub[100] ^= 1;
  UsePackage(stub + zip);
  EXPECT_EQ(CheckArchiveBytes(crc, size), 0);
}

// The listing sees every entry once it has passed, in order, with both views.
TEST_F(Walk, ScanListsEveryEntryThatAgrees) {
  UseEntries({{"a.txt", "first"}, {"dir/", ""}, {"c.txt", "last"}});
  DWORD start = 0;
  ASSERT_EQ(FindArchiveStart(&start), 0);
  std::vector<std::string> seen;
  ArchiveScan scan;
  ScanListing listing = {&seen,
                         [](void *context, const ArchiveScan *s) {
                           static_cast<std::vector<std::string> *>(context)->push_back(
                               std::to_string(s->index) + " " + s->localName + " " + s->listedName + " " +
                               std::to_string(s->localOffset - s->listedOffset));
                         },
                         [](void *, const ArchiveScan *, const ScanFinding *) { ADD_FAILURE() << "a finding"; }};
  ASSERT_EQ(ScanArchive(start, 10, &scan, &listing), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 a.txt a.txt 0", "1 dir/ dir/ 0", "2 c.txt c.txt 0"}));
  EXPECT_EQ(scan.total, 9u);
  EXPECT_EQ(scan.index, 3u);
}

// The pre-scan goes on past every finding where it can, the same course for
// every caller: the listing gets each finding in order, with the entries
// that passed their own checks between them; the verdict is the first one.
TEST_F(Walk, PrescanGoesOnPastWhatItCan) {
  ZipEntry a{"a.txt", "first"};
  ZipEntry c{"c.txt", "last"};
  ZipEntry renamed{"b.txt", "b"};
  renamed.listedName = "x.txt";
  ZipEntry otherCrc{"d.txt", "d"};
  otherCrc.listedCrc = 7;
  ZipEntry hidden{"evil.dll", "e"};
  hidden.listed = false;
  ZipEntry hidden2{"evil2.dll", "e"};
  hidden2.listed = false;
  ZipEntry unsafe{"../x.txt", "u"};
  ZipEntry described{"dd.txt", "d"};  // a data descriptor announced, none there
  described.flags = 0x0008;
  ZipEntry huge{"huge.txt", "h"};  // data that would reach past 4 GiB
  huge.compressedSize = 0xFFFFFF00;
  auto lost = [](std::string &zip, size_t localEnd) {  // c.txt's local header signature
    zip[localEnd - test::Deflate("last").size() - 5 - 30] = 'X';
  };
  auto none = [](std::string &, size_t) {};
  std::string headers = std::to_string(SCAN_NAME) + "@1";
  std::string crc = std::to_string(SCAN_CRC) + "@2";
  std::string unlisted = std::to_string(SCAN_UNLISTED_ENTRY) + "@2";
  std::string refused = std::to_string(SCAN_UNSAFE_ENTRY) + "@1";
  std::string missing = std::to_string(SCAN_MISSING_ENTRY) + "@";
  struct {
    const char *what;
    std::vector<ZipEntry> entries;
    std::function<void(std::string &, size_t)> mutate;
    std::vector<std::string> listed;
    DWORD verdict;
  } cases[] = {
      {"two entries that differ", {a, renamed, otherCrc}, none, {"entry 0", headers, "entry 1", crc, "entry 2"},
       SCAN_HEADERS_DIFFER},
      {"two hidden entries", {a, c, hidden, hidden2}, none, {"entry 0", "entry 1", unlisted, unlisted},
       SCAN_UNLISTED_ENTRY},
      {"a refused entry stepped over", {a, unsafe, c}, none, {"entry 0", refused, "entry 2"}, SCAN_UNSAFE_ENTRY},
      {"a refused entry whose next header is unknown", {a, huge, c}, none, {"entry 0", refused + "+stops"},
       SCAN_UNSAFE_ENTRY},
      {"a streamed entry without its descriptor", {a, described, c}, none,
       {"entry 0", std::to_string(SCAN_DESCRIPTOR) + "@1+stops"}, SCAN_DESCRIPTOR},
      {"a local header gone",
       {a, c},
       lost,
       {"entry 0", missing + "1", std::to_string(SCAN_GAP) + "@2+stops"},
       SCAN_MISSING_ENTRY},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    size_t localEnd = 0;
    std::string zip = test::BuildZip(k.entries, &localEnd);
    k.mutate(zip, localEnd);
    UsePackage(test::StubBytes(3000) + zip);
    ArchiveScan scan;
    ListingRecord record;
    EXPECT_EQ(Prescan(10, &scan, &record), SFX_E_BAD_DATA);
    EXPECT_EQ(record.lines, k.listed);
    EXPECT_EQ(scan.problem, k.verdict);
    // The stub's own run: no listing, the same verdict.
    ArchiveScan plain;
    EXPECT_EQ(Prescan(10, &plain), SFX_E_BAD_DATA);
    EXPECT_EQ(plain.problem, k.verdict);
  }
}

// Positions are unsigned: a package of 2.5 GiB (its stored entry of zeros a
// hole in the file) whose last headers lie past 2 GiB, and a ZIP64 entry
// that unpacks to more than 4 GiB (a deflate stream of zeros), written
// exactly. The files are gigabytes: each is checked by size and removed.
TEST_F(Walk, PackagesPast2GiBAndEntriesOf4GiBOrMore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "gigabytes through the decoder take minutes under ASan; the plain build runs it";
#endif
  const uint64_t kStored = 5ull << 29;  // 2.5 GiB
  const uint64_t kMatches = ((1ull << 32) + 4096) / 258;
  const uint64_t kUnpacked = 1 + 258 * kMatches;  // past 4 GiB
  std::string zeros = test::DeflatedZeros(kMatches);
  std::string stub = test::StubBytes(3000);
  std::string after = "written behind 2 GiB";
  std::string afterPacked = test::Deflate(after);

  std::string head, tail, central;
  auto local = [](std::string &out, const std::string &name, uint16_t method, uint32_t crc, uint32_t csize,
                  uint32_t usize, const std::string &extra) {
    out += std::string("PK\x03\x04", 4);
    test::Put16(out, 45), test::Put16(out, 0), test::Put16(out, method), test::Put16(out, 0), test::Put16(out, 0x5A8F);
    test::Put32(out, crc), test::Put32(out, csize), test::Put32(out, usize);
    test::Put16(out, (uint32_t)name.size()), test::Put16(out, (uint32_t)extra.size());
    out += name + extra;
  };
  auto record = [&](const std::string &name, uint16_t method, uint32_t crc, uint32_t csize, uint32_t usize,
                    uint64_t offset, const std::string &extra) {
    central += std::string("PK\x01\x02", 4);
    test::Put16(central, 45), test::Put16(central, 45), test::Put16(central, 0), test::Put16(central, method);
    test::Put16(central, 0), test::Put16(central, 0x5A8F);
    test::Put32(central, crc), test::Put32(central, csize), test::Put32(central, usize);
    test::Put16(central, (uint32_t)name.size()), test::Put16(central, (uint32_t)extra.size());
    test::Put16(central, 0), test::Put16(central, 0), test::Put16(central, 0), test::Put32(central, 0);
    test::Put32(central, (uint32_t)offset);
    central += name + extra;
  };
  uint32_t storedCrc = test::CrcOfZeros(kStored);
  local(head, "big.bin", 0, storedCrc, (uint32_t)kStored, (uint32_t)kStored, "");
  record("big.bin", 0, storedCrc, (uint32_t)kStored, (uint32_t)kStored, 0, "");
  uint64_t afterAt = head.size() + kStored;
  ASSERT_GT(stub.size() + afterAt, 1ull << 31);
  local(tail, "after.txt", 8, test::Crc32(after), (uint32_t)afterPacked.size(), (uint32_t)after.size(), "");
  tail += afterPacked;
  record("after.txt", 8, test::Crc32(after), (uint32_t)afterPacked.size(), (uint32_t)after.size(), afterAt, "");
  // The ZIP64 entry: both sizes marked in the local header, the uncompressed
  // one alone in the record.
  uint64_t zerosAt = afterAt + tail.size();
  std::string localExtra, listedExtra;
  test::Put16(localExtra, 1), test::Put16(localExtra, 16), test::Put64(localExtra, kUnpacked);
  test::Put64(localExtra, zeros.size());
  test::Put16(listedExtra, 1), test::Put16(listedExtra, 8), test::Put64(listedExtra, kUnpacked);
  uint32_t zerosCrc = test::CrcOfZeros(kUnpacked);
  local(tail, "zeros.bin", 8, zerosCrc, 0xFFFFFFFFu, 0xFFFFFFFFu, localExtra);
  tail += zeros;
  record("zeros.bin", 8, zerosCrc, (uint32_t)zeros.size(), 0xFFFFFFFFu, zerosAt, listedExtra);
  uint64_t centralAt = afterAt + tail.size();
  tail += central;
  tail += std::string("PK\x05\x06", 4);
  test::Put32(tail, 0), test::Put16(tail, 3), test::Put16(tail, 3);
  test::Put32(tail, (uint32_t)central.size()), test::Put32(tail, (uint32_t)centralAt), test::Put16(tail, 0);

  std::string path = root_ + "/large.exe";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(stub.data(), 1, stub.size(), f);
  fwrite(head.data(), 1, head.size(), f);
  ASSERT_EQ(fseeko(f, (off_t)kStored, SEEK_CUR), 0);  // the stored zeros: a hole
  fwrite(tail.data(), 1, tail.size(), f);
  fclose(f);
  OpenArchiveFile(path.c_str());

  portable::State().sparseZeroWrites = true;
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(ReadFileBytes(dest_ + "/after.txt"), after);
  EXPECT_EQ(fs::file_size(dest_ + "/big.bin"), kStored);
  EXPECT_EQ(fs::file_size(dest_ + "/zeros.bin"), kUnpacked);
  ExpectSummary(3);
  fs::remove_all(dest_);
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
    portable::Reset();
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

// An entry whose data decodes to more than its declared size fails as soon
// as a flush would pass that size, with nothing past it on disk; one that
// decodes to less fails too. The fast loop and the careful path alike.
TEST_F(Walk, OutputIsHeldToTheDeclaredSize) {
  std::string bomb(4 << 20, '\0');  // deflates to about 4 KB
  std::string text;
  for (int i = 0; i < 9000; i++) text += "line " + std::to_string(i) + "\n";
  struct {
    const char *what;
    const std::string &data;
    int64_t declared;
    HRESULT expected;
  } cases[] = {
      {"a bomb declaring 10 bytes", bomb, 10, SFX_E_BAD_DATA},
      {"one byte more than declared", text, (int64_t)text.size() - 1, SFX_E_BAD_DATA},
      {"one byte less than declared", text, (int64_t)text.size() + 1, SFX_E_BAD_DATA},
      {"exactly as declared", text, (int64_t)text.size(), 0},
  };
  for (bool fast : {true, false}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fast ? ", fast loop" : ", careful path only"));
      portable::Reset();
      fs::remove_all(dest_);
      DecoderFastLoopOff = !fast;
      ZipEntry entry{"big.bin", c.data};
      entry.uncompressedSize = c.declared;
      UseEntries({{"a.txt", "A"}, entry, {"c.txt", "C"}});
      EXPECT_EQ(Extract(), c.expected);
      DecoderFastLoopOff = false;
      ASSERT_TRUE(Exists(dest_ + "/big.bin"));
      EXPECT_LE(fs::file_size(dest_ + "/big.bin"), (uintmax_t)c.declared);
      EXPECT_EQ(Exists(dest_ + "/c.txt"), c.expected == 0);
      if (c.expected == 0) EXPECT_EQ(ReadFileBytes(dest_ + "/big.bin"), c.data);
    }
  }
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
  const portable::ShownBox &box = Boxes()[0];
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
    portable::Reset();
    WriteFileBytes(dest_ + "/sub/a.txt", "old");
    fs::remove(dest_ + "/first.txt");
    fs::remove(dest_ + "/last.txt");
    portable::State().answers = {c.answer};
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
    for (const portable::UiCall &call : portable::State().calls)
      updated |= call.kind == portable::UiCall::kUpdate && call.window == MainDialog;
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

TEST_F(Replace, SilentRunKeepsExistingFilesAndShowsNoBox) {
  SilentRun = TRUE;
  ASSERT_EQ(Extract(), 0);
  EXPECT_TRUE(Boxes().empty());  // neither the prompt nor the summary
  EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "old");
  EXPECT_EQ(ReadFileBytes(dest_ + "/first.txt"), "1");
  EXPECT_EQ(ReadFileBytes(dest_ + "/last.txt"), std::string(30, 'l'));
}

// Cancel ends the walk at once with SFX_E_CANCELLED, which the Extract
// sequence turns into exit code 1 without a box: no summary is shown, and
// the bar is not hidden.
TEST_F(Replace, CancelEndsTheWalk) {
  portable::State().answers = {IDCANCEL};
  EXPECT_EQ(Extract(), SFX_E_CANCELLED);
  ASSERT_EQ(Boxes().size(), 1u);  // the prompt only
  EXPECT_EQ(Boxes()[0].text, "sub/a.txt exists. Replace?");
  EXPECT_FALSE(ProgressHidden());
  EXPECT_EQ(written_, 1u);
  // What was written before the prompt stays; nothing after it was written.
  EXPECT_EQ(ReadFileBytes(dest_ + "/first.txt"), "1");
  EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), "old");
  EXPECT_FALSE(Exists(dest_ + "/last.txt"));
}

TEST_F(Replace, ReadOnlyTargetIsAccessDenied) {
  for (BOOL overwrite : {TRUE, FALSE}) {
    SCOPED_TRACE(overwrite);
    portable::Reset();
    chmod((dest_ + "/sub/a.txt").c_str(), 0444);
    portable::State().answers = {IDYES};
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
      ".. ./escape.txt", "a/.. ./../escape.txt", ".", "a/.", "./.", " /escape.txt",
      "tab\there.txt", "a\x01.txt", "dir\x1F/x.txt", "new\nline", "what?.txt", "star*.txt", "a<b", "a>b.txt",
      "say\"hi\".txt", "pipe|dir/x.txt",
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
    portable::Reset();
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

// Two names, one file on Windows: the second would be written over the
// first, and a command naming it would run the second's content.
TEST_F(Walk, NamesThatWindowsMakesOneFileAreRefusedBeforeAnythingIsWritten) {
  struct Pair {
    const char *first, *second;
  } same[] = {
      {"setup.cmd", "setup.cmd."},        {"setup.cmd", "SETUP.CMD "},   {"setup.cmd", "Setup.Cmd. . "},
      {"sub/a.txt", "SUB./a.txt"},         {"sub/a.txt", "sub\\A.TXT"},   {"a.txt", "./a.txt"},
      {"sub/a.txt", "sub//a.txt"},         {"docs", "docs/"},             {"docs/", "Docs"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT"},  // é and É
      {"\xD0\xB4.txt", "\xD0\x94.txt"},                          // д and Д
  };
  for (const Pair &p : same) {
    SCOPED_TRACE(std::string(p.first) + " | " + p.second);
    portable::Reset();
    UseEntries({{p.first, "first", 8, ENTRY_FLAG_UTF8}, {"between.txt", "b"}, {p.second, "second", 8, ENTRY_FLAG_UTF8}});
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_FALSE(fs::exists(dest_)) << "nothing is created, not even the folder";
    ArchiveScan scan;
    ListingRecord record;
    EXPECT_EQ(Prescan(0, &scan, &record), SFX_E_BAD_DATA);
    EXPECT_EQ(scan.problem, (DWORD)SCAN_SAME_FILE);
  }
  // Different files, and folder entries repeated: written.
  Pair apart[] = {{"setup.cmd", "setup.cm"}, {"a.txt", "a.txt.x"}, {"a b.txt", "ab.txt"}, {"x.", "y"}};
  for (const Pair &p : apart) {
    SCOPED_TRACE(std::string(p.first) + " | " + p.second);
    fs::remove_all(dest_);
    UseEntries({{p.first, "first"}, {p.second, "second"}});
    EXPECT_EQ(Extract(), 0);
  }
  fs::remove_all(dest_);
  UseEntries({{"docs/", "", 0}, {"Docs/", "", 0}, {"docs./", "", 0}, {"docs/a.txt", "a"}});
  EXPECT_EQ(Extract(), 0);
  EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{"docs/a.txt", "a"}}));
}

TEST_F(Walk, ANameHoldingANulIsRefusedBeforeAnythingIsWritten) {
  const std::string names[] = {std::string("x\0/../../evil.txt", 17), std::string("a.txt\0", 6),
                               std::string("\0", 1)};
  for (const std::string &name : names) {
    for (uint16_t flags : {0, ENTRY_FLAG_UTF8}) {
      SCOPED_TRACE(name.size());
      UseEntries({{"before.txt", "b"}, {name, "payload", 8, flags}});
      EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
      EXPECT_FALSE(fs::exists(dest_));
      ArchiveScan scan;
      EXPECT_EQ(Prescan(0, &scan), SFX_E_BAD_DATA);
      EXPECT_EQ(scan.problem, (DWORD)SCAN_UNSAFE_ENTRY);
    }
  }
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

// "." before a separator resolves in place, as Python's zipfile keeps it.
TEST_F(Walk, DotComponentsResolveInPlace) {
  UseEntries({{"./readme.txt", "r"}, {"a/./b.txt", "b"}, {"./", ""}, {"./c/./", ""}});
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{"readme.txt", "r"}, {"a/b.txt", "b"}}));
  EXPECT_TRUE(fs::is_directory(dest_ + "/c"));
  ExpectSummary(2);
}

// Device names are read as Windows reads them: in wide characters converted
// with the ANSI code page, so a superscript digit is found in every code page
// that can spell it, and bytes that spell something else there are no digit.
// Whether an entry with this raw name and flags may be written, as the
// pre-scan checks it: its name text, then the name rules.
static bool SafeEntry(const char *raw, WORD flags) {
  char text[ENTRY_TEXT_BYTES];
  return EntryText(flags, raw, (DWORD)strlen(raw), nullptr, 0, text) == 0 && IsSafeEntryName(text);
}

TEST_F(Walk, DeviceNamesAreCheckedOnCodePoints) {
  const UINT kUtf8 = 65001;  // the case's name carries flag bit 11
  struct {
    UINT codePage;
    const char *name;
    bool device;
  } cases[] = {
      {1252, "COM\xB9", true},           {1252, "lpt\xB2.txt", true},      {1252, "Com\xB3 .log", true},
      {949, "COM\xA9\xF6", true},        {949, "lpt\xA9\xF8.x", true},     {kUtf8, "COM\xC2\xB9", true},
      {kUtf8, "com\xC2\xB2.txt", true},  {kUtf8, "LPT\xC2\xB3", true},     {kUtf8, "nul .txt", true},
      {932, "COM\xB9", false},           // a half-width katakana there, not a digit
      {kUtf8, "COM\xC2\xBA", false},     // an ordinal indicator
      {1252, "COM\xBC", false},           // one quarter
      {949, "com1x", false},
      {kUtf8, "COM1         x", false},   // a device name only up to the trailing spaces
      {kUtf8, "CONOUT$      .txt", true},
      {936, "COM1", true},               {950, "lpt2.txt", true},          // code pages that spell no superscript:
      {936, "COM\xA2\xB1", false},        // "1." as one double-byte character is no digit
      {950, "COM\xA2\xB0", false},        // nor is a full-width 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.name);
    portable::Reset();
    if (c.codePage != kUtf8) portable::State().codePage = c.codePage;
    WORD flags = c.codePage == kUtf8 ? ENTRY_FLAG_UTF8 : 0;
    EXPECT_EQ(SafeEntry(c.name, flags), !c.device);
    std::string inFolder = std::string("sub/") + c.name;
    EXPECT_EQ(SafeEntry(inFolder.c_str(), flags), !c.device);
  }
}

TEST_F(Walk, NamesAndPathsThatDoNotFitAreRefused) {
  // Raw names: below ENTRY_NAME_BYTES; a name of the ANSI code page below
  // MAX_PATH, as ever.
  struct {
    std::string name;
    WORD flags;
    HRESULT expected;
  } cases[] = {
      {std::string(MAX_PATH - 1, 'L'), 0, 0},
      {std::string(MAX_PATH, 'L'), 0, SFX_E_BAD_DATA},
      {std::string(ENTRY_NAME_BYTES - 1, 'U'), ENTRY_FLAG_UTF8, 0},
      {std::string(ENTRY_NAME_BYTES, 'U'), ENTRY_FLAG_UTF8, SFX_E_BAD_DATA},
      {std::string(65535, 'L'), ENTRY_FLAG_UTF8, SFX_E_BAD_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.size());
    portable::Reset();
    ZipEntry entry{c.name, "x"};
    entry.flags = c.flags;
    UseEntries({{"harmless.txt", "h"}, entry});
    ArchiveScan scan;
    EXPECT_EQ(Prescan(10, &scan), c.expected);
  }
  // The path below the folder must fit the long form, counted in UTF-16
  // units: 3 bytes of UTF-8 are one unit, 4 bytes two.
  std::string name = "\xE6\x97\xA5/\xF0\x9F\x8E\x89.txt";  // 1 + 1 + 2 + 4 units
  ZipEntry entry{name, "x"};
  entry.flags = ENTRY_FLAG_UTF8;
  UseEntries({entry});
  ArchiveScan scan;
  DWORD room = PATH_LIMIT - LONG_FORM_ROOM - 8;
  EXPECT_EQ(Prescan(room - 1, &scan), 0);
  EXPECT_EQ(Prescan(room, &scan), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
}

// Flag bit 3 (streamed) is refused only without its data descriptor behind
// the data: these entries have none.
TEST_F(Walk, EncryptedEntriesAndStreamedOnesWithoutADescriptorAreRefusedBeforeAnythingIsWritten) {
  for (uint16_t flags : {0x0001, 0x0008, 0x0009, 0x0041}) {
    SCOPED_TRACE(flags);
    portable::Reset();
    ZipEntry entry{"b.txt", "b"};
    entry.flags = flags;
    UseEntries({{"a.txt", "a"}, entry});
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_TRUE(Tree(dest_).empty());
  }
  // Other flag bits (here: UTF-8 names, bit 11) change nothing.
  portable::Reset();
  ZipEntry utf8{"b.txt", "b"};
  utf8.flags = 0x0800;
  UseEntries({{"a.txt", "a"}, utf8});
  EXPECT_EQ(Extract(), 0);
}

TEST_F(Walk, HeadersMustMoveForwardAndStayInsideTheFile) {
  ZipEntry wrap{"b.txt", "b"};  // the step wraps to the same header
  wrap.method = 0;
  wrap.compressedSize = (int64_t)0x100000000LL - (30 + 5);
  ZipEntry back{"b.txt", "b"};  // the step wraps to an earlier header
  back.method = 0;
  back.compressedSize = (int64_t)0x100000000LL - 200;
  ZipEntry far{"b.txt", "b"};   // 2 GiB past the end of the file
  far.method = 0;
  far.compressedSize = 0x7FFFFFFF;
  ZipEntry huge{"b.txt", "b"};
  huge.method = 0;
  huge.compressedSize = 0xFFFFFFFF;
  for (const ZipEntry &e : {wrap, back, far, huge}) {
    SCOPED_TRACE(e.compressedSize);
    portable::Reset();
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
    portable::Reset();
    portable::State().codePage = 932;
    // Checked on its own: writing such names natively would turn the
    // trail byte into a separator.
    std::string package = test::StubBytes(100) + test::BuildZip({{c.name, "x"}});
    UsePackage(package);
    DWORD offset = 0;
    ASSERT_EQ(FindArchiveStart(&offset), 0);
    ArchiveScan scan;
    EXPECT_EQ(ScanArchive(offset, 10, &scan, nullptr), c.accepted ? 0 : SFX_E_BAD_DATA);
    EXPECT_EQ(scan.problem, c.accepted ? (DWORD)SCAN_AGREES : (DWORD)SCAN_UNSAFE_ENTRY);
  }
  // Written, the character is the one the code page means (U+30BD).
  portable::Reset();
  portable::State().codePage = 932;
  UseEntries({{"\x83\x5C/x.txt", "x"}});
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{"\xE3\x82\xBD/x.txt", "x"}}));
}

// --- Names in any script ----------------------------------------------------

// Names with flag bit 11 are UTF-8 and reach the file system as they are:
// the characters that Windows' best-fit mapping would turn into "/" or "\\"
// (U+FF0F, U+FF3C, U+2215, U+2216, yen, won) stay characters of one name.
TEST_F(Walk, Utf8NamesInAnyScriptLandWhereTheySay) {
  const char *names[] = {
      "R\xC3\xA9sum\xC3\xA9.txt",                                         // Latin-1
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1/\xCE\xB1.txt",                // Greek, in a folder
      "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8.txt",        // Cyrillic
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xAC\xE3\x82\xA4\xE3\x83\x89.txt",  // CJK
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt",                             // Hangul
      "\xF0\x9F\x8E\x89 release notes.txt",                              // emoji
      "e\xCC\x81t\xCC\x88.txt",                                           // combining marks
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt",                               // right to left
      "a\xEF\xBC\x8F" "b\xEF\xBC\xBC" "c\xE2\x88\x95" "d\xE2\x88\x96" "e\xC2\xA5" "f\xE2\x82\xA9.txt",
      "..\xEF\xBC\x8F" "..\xEF\xBC\x8F" "escape.txt",                        // "../../" in best-fit
  };
  std::vector<ZipEntry> entries;
  std::map<std::string, std::string> expected;
  for (const char *name : names) {
    ZipEntry e{name, std::string("bytes of ") + name};
    e.flags = ENTRY_FLAG_UTF8;
    entries.push_back(e);
    expected[name] = e.data;
  }
  UseEntries(entries);
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(Files(dest_), expected);
  // Nothing beside the destination.
  std::set<std::string> top;
  for (const auto &entry : fs::directory_iterator(root_)) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"dest", "package.exe"}));
  ExpectSummary((int)entries.size());
}

TEST_F(Walk, Utf8NamesThatAreNotUtf8AreRefusedBeforeAnythingIsWritten) {
  for (const char *bad : {"\xC3(.txt", "a/\xED\xA0\x80.txt", "\xC0\xAF..\xC0\xAFx.txt", "\xFF.txt"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    portable::Reset();
    ZipEntry e{bad, "x"};
    e.flags = ENTRY_FLAG_UTF8;
    UseEntries({{"first.txt", "1"}, e});
    EXPECT_EQ(Extract(), SFX_E_BAD_DATA);
    EXPECT_FALSE(fs::exists(dest_));
  }
}

// An Info-ZIP Unicode Path field whose CRC-32 is the raw name's gives the
// name every tool shows: the walk writes that name, and the two headers must
// give the same one. A field with another CRC-32 is ignored, as the tools do.
TEST_F(Walk, UnicodePathFieldsGiveTheNameAndBothHeadersMustAgree) {
  const std::string raw = "evil.cmd";
  const std::string shown = "readme.txt";
  struct Case {
    const char *what;
    std::string localExtra, listedExtra;
    HRESULT expected;
    const char *written;
    bool zip64 = false;  // a ZIP64 field in both headers beside the Unicode one
    int descriptor = 0;  // streamed: zeros in the local header, a descriptor behind
  } cases[] = {
      {"in both headers", test::UnicodePathField(raw, shown), test::UnicodePathField(raw, shown), 0, "readme.txt"},
      {"beside ZIP64 fields, streamed", test::UnicodePathField(raw, shown), test::UnicodePathField(raw, shown), 0,
       "readme.txt", true, 24},
      {"naming otherwise beside ZIP64 fields, streamed", test::UnicodePathField(raw, shown),
       test::UnicodePathField(raw, "other.txt"), SFX_E_BAD_DATA, nullptr, true, 16},
      {"only in the directory", "", test::UnicodePathField(raw, shown), SFX_E_BAD_DATA, nullptr},
      {"only in the local header", test::UnicodePathField(raw, shown), "", SFX_E_BAD_DATA, nullptr},
      {"naming otherwise", test::UnicodePathField(raw, shown), test::UnicodePathField(raw, "other.txt"), SFX_E_BAD_DATA,
       nullptr},
      // Texts compared byte for byte, to the last: neither may be the start
      // of the other.
      {"naming one longer", test::UnicodePathField(raw, shown), test::UnicodePathField(raw, shown + "x"),
       SFX_E_BAD_DATA, nullptr},
      {"naming one shorter", test::UnicodePathField(raw, shown + "x"), test::UnicodePathField(raw, shown),
       SFX_E_BAD_DATA, nullptr},
      {"another CRC-32", test::UnicodePathField(raw, shown, 1234), test::UnicodePathField(raw, shown, 1234), 0, "evil.cmd"},
      {"a field naming the raw name", "", test::UnicodePathField(raw, raw), 0, "evil.cmd"},
      {"a field whose name leaves", test::UnicodePathField(raw, "../x.txt"), test::UnicodePathField(raw, "../x.txt"),
       SFX_E_BAD_DATA, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    portable::Reset();
    fs::remove_all(dest_);
    ZipEntry e{raw, "payload"};
    e.extra = c.localExtra;
    e.listedExtra = c.listedExtra;
    e.zip64 = c.zip64;
    e.descriptor = c.descriptor;
    if (c.descriptor) e.flags |= 0x0008;
    UseEntries({e});
    EXPECT_EQ(Extract(), c.expected);
    if (c.written)
      EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{c.written, "payload"}}));
    else
      EXPECT_FALSE(fs::exists(dest_));
  }
}

// A name without flag bit 11 is read in the ANSI code page as ever, whatever
// bytes it holds; the same bytes under bit 11 must be UTF-8.
TEST_F(Walk, NamesWithoutTheFlagAreReadInTheAnsiCodePage) {
  struct {
    UINT codePage;
    const char *raw, *written;
  } cases[] = {
      {1252, "caf\xE9.txt", "caf\xC3\xA9.txt"},
      {1251, "caf\xE9.txt", "caf\xD0\xB9.txt"},
      {932, "caf\xB6.txt", "caf\xEF\xBD\xB6.txt"},  // a half-width katakana
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.codePage);
    portable::Reset();
    portable::State().codePage = c.codePage;
    fs::remove_all(dest_);
    UseEntries({{c.raw, "x"}});
    ASSERT_EQ(Extract(), 0);
    EXPECT_EQ(Files(dest_), (std::map<std::string, std::string>{{c.written, "x"}}));
  }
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
  // `adjust`: the stub is put in front first and `zip -A` makes the
  // directory's offsets count from the file's start, as sfxpack writes them;
  // otherwise they count from the archive's (a plain concatenation).
  void ExtractZipFrom(const std::string &command, bool adjust = false) {
    std::string zip = root_ + "/out.zip";
    ASSERT_EQ(system(("cd '" + src_ + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
    const size_t kStub = 24576;
    std::string package = test::StubBytes(kStub) + ReadFileBytes(zip);
    if (adjust) {
      WriteFileBytes(zip, package);
      ASSERT_EQ(system(("zip -A '" + zip + "' >/dev/null 2>&1").c_str()), 0);
      package = ReadFileBytes(zip);
    }
    UsePackage(package);
    DWORD start = 0;
    ArchiveScan scan;
    ASSERT_EQ(FindArchiveStart(&start), 0);
    ASSERT_EQ(ScanArchive(start, 10, &scan, nullptr), 0);
    EXPECT_EQ(scan.base, adjust ? 0u : kStub);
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

TEST_F(RealWriters, InfoZipAdjustedByZipA) { ExtractZipFrom("zip -r -6 ../out.zip .", true); }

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

// --- The walk's hooks ------------------------------------------------------

// Hooks that record every call as a line and answer from a script: what any
// caller of the walk (the stub's view, sfxpack's verify) sees of it.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<ReplaceChoice> answers;  // for confirmReplace, in order
  int failProgressAt = -1;             // the progress call (from 0) that fails
  int progressCalls = 0;
  WalkHooks hooks = {this, WalkBegins, EntryBegins, Progress, ConfirmReplace, CrcMismatch};

  static Recorder *Of(void *context) { return static_cast<Recorder *>(context); }
  static void WalkBegins(void *context, DWORD total) { Of(context)->calls.push_back("begins " + std::to_string(total)); }
  static void EntryBegins(void *context, const char *name) { Of(context)->calls.push_back(std::string("entry ") + name); }
  static HRESULT Progress(void *context, DWORD count) {
    Recorder *r = Of(context);
    r->calls.push_back("progress " + std::to_string(count));
    return r->progressCalls++ == r->failProgressAt ? SFX_E_CANCELLED : S_OK;
  }
  static ReplaceChoice ConfirmReplace(void *context, const char *name) {
    Recorder *r = Of(context);
    r->calls.push_back(std::string("replace? ") + name);
    ReplaceChoice answer = r->answers.empty() ? REPLACE_FILE : r->answers.front();
    if (!r->answers.empty()) r->answers.erase(r->answers.begin());
    return answer;
  }
  static void CrcMismatch(void *context, const char *name, DWORD found, DWORD expected) {
    Of(context)->calls.push_back(std::string("crc ") + name + " " + Hex8(found) + " " + Hex8(expected));
  }
};

class WalkHooksTest : public Walk {
 protected:
  HRESULT Run(Recorder *r, BOOL overwrite = FALSE) {
    char buffer[MAX_PATH];
    snprintf(buffer, sizeof buffer, "%s", folder_.c_str());
    return ExtractArchive(buffer, overwrite, &r->hooks, &written_);
  }
};

// The walk shows nothing itself: every entry is announced, every flush
// reported before it is written, and nothing reaches the doubles.
TEST_F(WalkHooksTest, EveryStepGoesThroughTheHooks) {
  ZipEntry stored{"top.txt", "stored bytes"};
  stored.method = 0;
  ZipEntry unknown{"skip.bin", "xyz"};
  unknown.method = 12;
  UseEntries({{"docs/", ""}, {"docs/big.txt", std::string(40000, 'b')}, stored, unknown});
  Recorder r;
  ASSERT_EQ(Run(&r), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"begins 40015", "entry docs\\", "entry big.txt", "progress 32768",
                                               "progress 7232", "entry top.txt", "progress 12", "entry skip.bin"}));
  EXPECT_EQ(written_, 2u);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(portable::State().calls.empty());
  EXPECT_EQ(ReadFileBytes(dest_ + "/docs/big.txt"), std::string(40000, 'b'));
}

// A progress hook that fails ends the walk with its status before that
// block is written (the Cancel button stops the walk this way): the entries
// before stay, the cancelled entry's partial file is deleted, and no later
// entry is reached.
TEST_F(WalkHooksTest, AFailingProgressHookEndsTheWalk) {
  UseEntries({{"a.txt", "first"}, {"b.bin", std::string(70000, 'b')}, {"c.txt", "never"}});
  Recorder r;
  r.failProgressAt = 2;  // a.txt's only flush, b.bin's first, then its second
  EXPECT_EQ(Run(&r), SFX_E_CANCELLED);
  EXPECT_EQ(written_, 1u);
  EXPECT_EQ(ReadFileBytes(dest_ + "/a.txt"), "first");
  EXPECT_FALSE(Exists(dest_ + "/b.bin"));
  EXPECT_FALSE(Exists(dest_ + "/c.txt"));
  EXPECT_EQ(r.calls.back(), "progress 32768");
}

// Each answer of confirmReplace: replace, keep, or end the walk with
// SFX_E_CANCELLED; with overwrite set it is never asked.
TEST_F(WalkHooksTest, ReplaceChoices) {
  struct {
    ReplaceChoice answer;
    BOOL overwrite;
    HRESULT status;
    const char *content;
    DWORD written;
    bool lastWritten;
  } cases[] = {
      {REPLACE_FILE, FALSE, S_OK, "new", 3, true},
      {KEEP_FILE, FALSE, S_OK, "old", 2, true},
      {CANCEL_WALK, FALSE, SFX_E_CANCELLED, "old", 1, false},
      {CANCEL_WALK, TRUE, S_OK, "new", 3, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.answer) + (c.overwrite ? ", overwrite" : ""));
    fs::remove_all(dest_);
    fs::create_directories(dest_ + "/sub");
    WriteFileBytes(dest_ + "/sub/a.txt", "old");
    UseEntries({{"first.txt", "1"}, {"sub/a.txt", "new"}, {"last.txt", "l"}});
    Recorder r;
    r.answers = {c.answer};
    EXPECT_EQ(Run(&r, c.overwrite), c.status);
    EXPECT_EQ(ReadFileBytes(dest_ + "/sub/a.txt"), c.content);
    EXPECT_EQ(written_, c.written);
    EXPECT_EQ(Exists(dest_ + "/last.txt"), c.lastWritten);
    bool asked = std::find(r.calls.begin(), r.calls.end(), "replace? sub/a.txt") != r.calls.end();
    EXPECT_EQ(asked, !c.overwrite);
  }
}

// The CRC mismatch hook gets the CRC-32 values themselves (the view shows
// their complements, the registers, in message 3).
TEST_F(WalkHooksTest, CrcMismatchGetsBothValues) {
  ZipEntry bad{"dir/b.txt", "data"};
  bad.crc = test::Crc32("data") ^ 0x5A5A;
  UseEntries({{"a.txt", "a"}, bad, {"c.txt", "c"}});
  Recorder r;
  EXPECT_EQ(Run(&r), SFX_E_CRC_MISMATCH);
  EXPECT_EQ(r.calls.back(), "crc dir/b.txt " + Hex8(test::Crc32("data")) + " " + Hex8(test::Crc32("data") ^ 0x5A5A));
  EXPECT_EQ(written_, 1u);
  EXPECT_FALSE(Exists(dest_ + "/c.txt"));
}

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
    HRESULT status = CreateFolderPath(buffer, 0);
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
