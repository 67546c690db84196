// Unique temporary folders and tree removal against the real Win32 calls
// (run under Wine): attributes, read-only files, links and the temporary
// path as Windows gives them. Built only for Windows.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/status.h"
#include "base/text.h"
#include "workflow/temp_folder.h"

using namespace sfx;

namespace {

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Takes the Win32 name within this namespace, so the system call inside needs its leading "::". A
// failed ASSERT returns from this helper alone; the calling test runs on.
void WriteFile(const std::string &path, const std::string &bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
  CloseHandle(h);
}

// A fresh folder under the system's temporary path, which becomes TMP and
// TEMP for the test; removed (read-only files included) afterwards.
class WinTemp : public ::testing::Test {
 protected:
  // The base path is read before TMP and TEMP change, so the scratch folder lies under the path in
  // force before the test. Process id and counter keep names apart: process 1234's second test
  // gets sfx-win-1234-2.
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[64];
    wsprintfA(name, "sfx-win-%lu-%lu", GetCurrentProcessId(), ++counter_);
    root_ = std::string(base) + name;
    CreateDirectoryA(root_.c_str(), nullptr);
    GetEnvironmentVariableA("TMP", oldTmp_, sizeof oldTmp_);
    GetEnvironmentVariableA("TEMP", oldTemp_, sizeof oldTemp_);
    // GetTempPathA looks at TMP first and TEMP after it; both are set so that neither leads out of
    // the scratch folder.
    SetEnvironmentVariableA("TMP", root_.c_str());
    SetEnvironmentVariableA("TEMP", root_.c_str());
  }
  void TearDown() override {
    // An empty saved value means there is nothing to put back; passing null then deletes the
    // variable.
    SetEnvironmentVariableA("TMP", oldTmp_[0] ? oldTmp_ : nullptr);
    SetEnvironmentVariableA("TEMP", oldTemp_[0] ? oldTemp_ : nullptr);
    Clean(root_);
  }
  // Empties the folder depth first, since RemoveDirectoryA refuses a folder that still has
  // entries. It uses plain system calls, not RemoveFolderTree, so the cleanup does not depend on
  // the code under test.
  static void Clean(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        // DeleteFileA refuses a read-only file, such as the one ReadOnlyFileStopsTheRemoval leaves
        // behind.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A link to a folder carries both attributes. Descending into it would delete the target's
        // files, so it falls to the next branch, which removes the link alone.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          Clean(path);
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryA(path.c_str());
        else
          DeleteFileA(path.c_str());
      } while (FindNextFileA(search, &found));
      // The search handle is closed before the folder is removed, as an open one can keep the
      // folder in place.
      FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
  }
  // RemoveFolderTree works on the caller's buffer and changes it, so the path is copied in first;
  // `after` receives what the call left there.
  HRESULT Remove(const std::string &path, std::string *after = nullptr) {
    static char buffer[PATH_BYTES];
    lstrcpynA(buffer, path.c_str(), MAX_PATH);
    HRESULT status = RemoveFolderTree(buffer);
    if (after) *after = buffer;
    return status;
  }
  void MakeTree(const std::string &top) {
    CreateDirectoryA(top.c_str(), nullptr);
    CreateDirectoryA((top + "\\one").c_str(), nullptr);
    CreateDirectoryA((top + "\\one\\two").c_str(), nullptr);
    for (const char *f : {"a.txt", ".hidden", "one\\b.bin", "one\\two\\c", "one\\two\\d.txt"}) WriteFile(top + "\\" + f, f);
  }
  std::string root_;
  char oldTmp_[MAX_PATH] = "";
  char oldTemp_[MAX_PATH] = "";
  static unsigned long counter_;
};
unsigned long WinTemp::counter_ = 0;

// A free PHnnnnn name below the temporary path (its number drawn from the
// clock), never one that exists: 99 leftovers of other runs and the
// folders of earlier calls are passed over.
TEST_F(WinTemp, UniqueFolderTakesAFreeName) {
  char name[MAX_PATH];
  // PH00001 to PH00099 are taken, so a number above 99 shows that existing names were passed over.
  for (int n = 1; n <= 99; n++) {
    wsprintfA(name, "%s\\PH%05d", root_.c_str(), n);
    CreateDirectoryA(name, nullptr);
  }
  static char path[PATH_BYTES];
  std::string made[3];
  for (std::string &folder : made) {
    ASSERT_EQ(CreateUniqueTempFolder(path), 0);
    folder = path;
    // The eight characters are the backslash, "PH" and five digits; the digits therefore start
    // three past the root, and "00100" reads as 100.
    ASSERT_EQ(folder.size(), root_.size() + 8);
    EXPECT_EQ(folder.substr(0, root_.size() + 3), root_ + "\\PH");  // GetTempPathA ends with one backslash
    int number = std::atoi(folder.c_str() + root_.size() + 3);
    EXPECT_GT(number, 99);
    EXPECT_LE(number, TEMP_FOLDER_LIMIT);
    EXPECT_TRUE(GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY);
  }
  // The folders stay on disk between calls, so each later call must find another name.
  EXPECT_NE(made[0], made[1]);
  EXPECT_NE(made[1], made[2]);
  EXPECT_NE(made[0], made[2]);
}

TEST_F(WinTemp, RemovesATwoLevelTree) {
  std::string top = root_ + "\\top";
  MakeTree(top);
  std::string after;
  EXPECT_EQ(Remove(top + "\\", &after), 0);
  EXPECT_EQ(after, top);
  EXPECT_FALSE(Exists(top));
}

TEST_F(WinTemp, ReadOnlyFileStopsTheRemoval) {
  std::string top = root_ + "\\top";
  MakeTree(top);
  std::string locked = top + "\\one\\two\\locked.txt";
  WriteFile(locked, "keep");
  SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  std::string after;
  // The buffer then names the file that could not be deleted, not the folder passed in.
  EXPECT_EQ(Remove(top, &after), ResultFromWin32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(after, locked);
  EXPECT_TRUE(Exists(locked));
}

TEST_F(WinTemp, MissingFolderIsNotAFailure) { EXPECT_EQ(Remove(root_ + "\\never-made"), 0); }

TEST_F(WinTemp, LinkToAFolderIsRemovedAndItsTargetKept) {
  std::string outside = root_ + "\\outside";
  CreateDirectoryA(outside.c_str(), nullptr);
  WriteFile(outside + "\\precious.txt", "precious");
  std::string top = root_ + "\\top";
  MakeTree(top);
  // SYMBOLIC_LINK_FLAG_DIRECTORY = 1
  if (!CreateSymbolicLinkA((top + "\\one\\link").c_str(), outside.c_str(), 1))
    GTEST_SKIP() << "symbolic links are not available here (error " << GetLastError() << ")";
  // Makes sure a real link was created; with a plain folder the checks below would prove nothing
  // about targets.
  ASSERT_TRUE(GetFileAttributesA((top + "\\one\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(Remove(top), 0);
  EXPECT_FALSE(Exists(top));
  EXPECT_TRUE(Exists(outside + "\\precious.txt"));
}

}  // namespace

#endif  // _WIN32
