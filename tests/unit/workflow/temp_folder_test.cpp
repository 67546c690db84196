// Unique temporary folders and the removal of folder trees.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "platform/portable/portable_doubles.h"
#include "support/fixture.h"
#include "workflow/temp_folder.h"

using namespace sfx;

namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::WriteFileBytes;

// Points the temporary path (TMP) at a scratch folder for one test.
class TempPathTest : public test::NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    tmp_ = Scratch();
    const char *old = getenv("TMP");
    hadTmp_ = old != nullptr;
    oldTmp_ = old ? old : "";
    UseTempPath(tmp_ + "\\");
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMP", oldTmp_.c_str(), 1);
    else
      unsetenv("TMP");
    NativeTest::TearDown();
  }
  void UseTempPath(const std::string &path) { setenv("TMP", path.c_str(), 1); }
  HRESULT Create(std::string *path) {
    std::vector<char> buffer(PATH_BYTES);
    HRESULT status = CreateUniqueTempFolder(buffer.data());
    *path = buffer.data();
    return status;
  }
  std::string tmp_, oldTmp_;
  bool hadTmp_ = false;
};

using UniqueFolder = TempPathTest;

TEST_F(UniqueFolder, LowestFreeNumberSkippingFoldersAndFiles) {
  std::string path;
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH00001");  // no second backslash
  EXPECT_TRUE(fs::is_directory(tmp_ + "/PH00001"));

  // A gap is filled; a plain file of that name is skipped like a folder.
  fs::create_directory(tmp_ + "/PH00003");
  WriteFileBytes(tmp_ + "/PH00002", "in the way");
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH00004");
  fs::remove(tmp_ + "/PH00002");
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH00002");
}

TEST_F(UniqueFolder, TempPathWithoutBackslashGetsOne) {
  // The native temporary path ends with "/", which is not a backslash.
  UseTempPath(tmp_);
  std::string path;
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "/\\PH00001");
  EXPECT_TRUE(fs::is_directory(tmp_ + "/PH00001"));
}

// The temporary path comes from the wide call: a TEMP folder whose name no
// ANSI code page holds works as any other.
TEST_F(UniqueFolder, TempPathInAnyScriptWorks) {
  for (const char *name : {"\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438", "\u4e0b\u8f7d \U0001F389"}) {
    SCOPED_TRACE(name);
    fs::create_directories(tmp_ + "/" + name);
    UseTempPath(tmp_ + "\\" + name + "\\");
    std::string path;
    ASSERT_EQ(Create(&path), 0);
    EXPECT_EQ(path, tmp_ + "\\" + name + "\\PH00001");
    EXPECT_TRUE(fs::is_directory(tmp_ + "/" + name + "/PH00001"));
  }
}

// The performance counter's value that makes the search start at `first`
// (the tick count and the process id are 0 in the doubles): the inverse of
// the mixing multiplier.
DWORD CounterStartingAt(UINT first) {
  DWORD inverse = 2654435761u;
  for (int i = 0; i < 5; i++) inverse *= 2 - 2654435761u * inverse;
  return (first - 1) * inverse;
}

// Where the search starts follows the counter, the clock and the process;
// leftovers of other runs are passed over, past 99 and round from the
// highest number to the lowest.
TEST_F(UniqueFolder, StartsWhereTheClockSaysAndPassesOverLeftovers) {
  char name[16];
  for (int n = 1; n <= 99; n++) {
    snprintf(name, sizeof name, "PH%05d", n);
    fs::create_directory(tmp_ + "/" + name);
  }
  std::string path;
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH00100");

  portable::State().counter = CounterStartingAt(31416);
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH31416");
  portable::State().counter = 0;
  portable::State().tickCount = CounterStartingAt(31416) ^ (7u << 16);
  portable::State().processId = 7;
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH31417");

  portable::State().tickCount = portable::State().processId = 0;
  portable::State().counter = CounterStartingAt(99999);
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH99999");
  ASSERT_EQ(Create(&path), 0);
  EXPECT_EQ(path, tmp_ + "\\PH00101");  // round to the lowest free number
}

TEST_F(UniqueFolder, OtherErrorsStopAtOnce) {
  UseTempPath(tmp_ + "\\missing\\");
  std::string path;
  EXPECT_EQ(Create(&path), ResultFromWin32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(path, tmp_ + "\\missing\\PH00001");
}

TEST_F(UniqueFolder, TempPathLongerThanTheSystemGivesFails) {
  struct {
    size_t length;  // of the temporary path, with its backslash
    HRESULT expected;
  } cases[] = {
      {MAX_PATH - 8, 0},
      {MAX_PATH, 0},  // PH00001 behind it passes MAX_PATH: the long form takes it
      {MAX_PATH + 40, ResultFromWin32(ERROR_FILENAME_EXCED_RANGE)},  // longer than GetTempPathW gives
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    std::string deep = tmp_ + "/";
    while (deep.size() < c.length - 1) deep += deep.size() % 60 == 59 ? '/' : 'd';
    if (deep.back() == '/') deep.back() = 'd';
    fs::create_directories(deep);
    UseTempPath(deep + "\\");
    std::string path;
    EXPECT_EQ(Create(&path), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(path.size(), c.length + 7);
      EXPECT_TRUE(fs::is_directory(deep + "/PH00001"));
    }
  }
}

// --- Removing a folder tree ------------------------------------------------

class RemoveTree : public test::NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    root_ = Scratch();
    top_ = root_ + "/top";
  }
  HRESULT Remove(const std::string &path, std::string *after = nullptr) {
    std::vector<char> buffer(PATH_BYTES);
    snprintf(buffer.data(), buffer.size(), "%s", path.c_str());
    HRESULT status = RemoveFolderTree(buffer.data());
    if (after) *after = buffer.data();
    return status;
  }
  void MakeTwoLevelTree() {
    fs::create_directories(top_ + "/one/two");
    fs::create_directories(top_ + "/empty");
    for (const char *f : {"a.txt", ".hidden", "...", "one/b.bin", "one/two/c", "one/two/d.txt"})
      WriteFileBytes(top_ + "/" + f, f);
  }
  std::string root_, top_;
};

TEST_F(RemoveTree, RemovesFilesAndFoldersOfTwoLevels) {
  for (const char *suffix : {"", "\\"}) {
    SCOPED_TRACE(suffix);
    MakeTwoLevelTree();
    std::string after;
    EXPECT_EQ(Remove(top_ + suffix, &after), 0);
    EXPECT_FALSE(Exists(top_));
    EXPECT_EQ(after, top_);  // without a trailing backslash
  }
}

// An empty path names no folder: nothing is removed, not even in the current
// folder.
TEST_F(RemoveTree, EmptyPathRemovesNothing) {
  MakeTwoLevelTree();
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(top_.c_str()), 0);
  HRESULT status = Remove("");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Exists(top_ + "/a.txt"));
  EXPECT_TRUE(Exists(top_ + "/one/two/c"));
}

TEST_F(RemoveTree, ReadOnlyFileStopsTheRemoval) {
  MakeTwoLevelTree();
  std::string locked = top_ + "/one/two/locked.txt";
  WriteFileBytes(locked, "keep");
  chmod(locked.c_str(), 0444);
  std::string after;
  EXPECT_EQ(Remove(top_, &after), ResultFromWin32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(after, top_ + "\\one\\two\\locked.txt");  // where the removal stopped
  EXPECT_TRUE(Exists(locked));
  // Files deleted before the stop stay deleted, folders holding the rest stay.
  EXPECT_TRUE(fs::is_directory(top_ + "/one/two"));
  chmod(locked.c_str(), 0644);
  EXPECT_EQ(Remove(top_), 0);
  EXPECT_FALSE(Exists(top_));
}

TEST_F(RemoveTree, ReadOnlyFileAloneInTheTreeKeepsEverythingAboveIt) {
  fs::create_directories(top_ + "/sub");
  WriteFileBytes(top_ + "/sub/locked", "x");
  chmod((top_ + "/sub/locked").c_str(), 0444);
  EXPECT_EQ(Remove(top_), ResultFromWin32(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(top_ + "/sub/locked"));
}

// The unique folder's removal is tried again for a moment: what held it
// (here a read-only file, released during the first pause) may let go.
TEST_F(RemoveTree, TheTemporaryFolderIsTriedAgainForABoundedTime) {
  struct {
    const char *label;
    int releaseAfterPauses;  // -1: never
    HRESULT status;
    DWORD slept;
  } cases[] = {
      {"released during the first pause", 1, 0, TEMP_REMOVAL_PAUSE_MS},
      {"released during the last pause", TEMP_REMOVAL_TRIES - 1, 0, (TEMP_REMOVAL_TRIES - 1) * TEMP_REMOVAL_PAUSE_MS},
      {"never released", -1, ResultFromWin32(ERROR_ACCESS_DENIED), (TEMP_REMOVAL_TRIES - 1) * TEMP_REMOVAL_PAUSE_MS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    portable::State().sleptMs = 0;
    fs::create_directories(top_ + "/sub");
    std::string locked = top_ + "/sub/locked";
    WriteFileBytes(locked, "x");
    chmod(locked.c_str(), 0444);
    int pauses = 0;
    portable::State().onSleep = [&](DWORD) {
      if (++pauses == c.releaseAfterPauses) chmod(locked.c_str(), 0644);
    };
    std::vector<char> buffer(PATH_BYTES);
    snprintf(buffer.data(), buffer.size(), "%s", top_.c_str());
    EXPECT_EQ(RemoveTempFolder(buffer.data()), c.status);
    EXPECT_EQ(std::string(buffer.data()), top_);  // the folder, for the report
    EXPECT_EQ(portable::State().sleptMs, c.slept);
    EXPECT_EQ(Exists(top_), c.status != 0);
    portable::State().onSleep = nullptr;
    if (Exists(locked)) chmod(locked.c_str(), 0644);
    fs::remove_all(top_);
  }
}

TEST_F(RemoveTree, LinksAreRemovedAndTheirTargetsLeftAlone) {
  std::string outside = root_ + "/outside";
  fs::create_directories(outside + "/inner");
  WriteFileBytes(outside + "/precious.txt", "precious");
  WriteFileBytes(outside + "/inner/deep.txt", "deep");
  WriteFileBytes(root_ + "/lone.txt", "lone");
  MakeTwoLevelTree();
  fs::create_directory_symlink(outside, top_ + "/one/folder-link");
  fs::create_symlink(root_ + "/lone.txt", top_ + "/file-link");
  fs::create_symlink(root_ + "/nothing-there", top_ + "/dangling-link");
  EXPECT_EQ(Remove(top_), 0);
  EXPECT_FALSE(Exists(top_));
  EXPECT_EQ(test::ReadFileBytes(outside + "/precious.txt"), "precious");
  EXPECT_EQ(test::ReadFileBytes(outside + "/inner/deep.txt"), "deep");
  EXPECT_EQ(test::ReadFileBytes(root_ + "/lone.txt"), "lone");
}

TEST_F(RemoveTree, TheFolderItselfBeingALinkRemovesOnlyTheLink) {
  std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  WriteFileBytes(outside + "/precious.txt", "precious");
  fs::create_directory_symlink(outside, top_);
  for (const char *suffix : {"\\", ""}) {
    SCOPED_TRACE(suffix);
    if (!Exists(top_)) fs::create_directory_symlink(outside, top_);
    EXPECT_EQ(Remove(top_ + suffix), 0);
    EXPECT_FALSE(Exists(top_));
    EXPECT_EQ(test::ReadFileBytes(outside + "/precious.txt"), "precious");
  }
}

TEST_F(RemoveTree, MissingFolderIsNotAFailure) {
  std::string after;
  EXPECT_EQ(Remove(root_ + "/never-made", &after), 0);
  EXPECT_EQ(after, root_ + "/never-made");
}

TEST_F(RemoveTree, CurrentDirectoryIsEmptiedAndLeft) {
  // Windows keeps a folder that is a process's current directory; the removal
  // still reports success once every file is gone. Natively the folder goes,
  // so only the files are checked here.
  MakeTwoLevelTree();
  std::string before = fs::current_path().string();
  fs::current_path(top_);
  HRESULT status = Remove(top_);
  fs::current_path(before);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists(top_ + "/a.txt"));
  EXPECT_FALSE(Exists(top_ + "/one"));
}

// Paths of MAX_PATH units or more take the long form: a tree whose deepest
// path is 400 characters, with names in several scripts, goes entirely.
TEST_F(RemoveTree, DeepTreesAndNamesInAnyScriptAreRemoved) {
  std::string deep = top_ + "/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438";
  while (deep.size() < 390) deep += deep.size() % 60 == 59 ? '/' : 'd';
  if (deep.back() == '/') deep.back() = 'd';
  fs::create_directories(deep);
  std::string deepest = deep + "/\u65e5\u672c\U0001F389.txt";
  ASSERT_GE(deepest.size(), 400u);
  WriteFileBytes(deepest, "x");
  WriteFileBytes(top_ + "/\uFF0F\uFF3C\u2215.txt", "y");
  EXPECT_EQ(Remove(top_), 0);
  EXPECT_FALSE(fs::exists(top_));
}

}  // namespace
