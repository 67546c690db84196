/*
 * Puts the shared values and doubles back to a known state before a test and clears away its
 * folders afterwards. SetUp resets the doubles first and then assigns the shared values. Scratch
 * makes a folder and records it in scratch_, and TearDown deletes just what is recorded there.
 */
#include "fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/memory.h"
#include "base/shared_values.h"
#include "ui/progress_state.h"
#include "workflow/command_line.h"

using namespace sfx;

namespace test {

void NativeTest::SetUp() {
  portable::Reset();
  if (!ProgramHeap) CreateProgramHeap();
  ProgressControl = reinterpret_cast<HWND>(0x1008);
  MainDialog = reinterpret_cast<HWND>(0x1000);
  ProgressName = nullptr;
  BytesTotal = 0;
  BytesDone = 0;
  SilentRun = OverwriteSwitch = HelpSwitch = FolderSwitch = FALSE;
}

void NativeTest::TearDown() {
  for (const std::string &dir : scratch_) {
    std::error_code ec;
    // Read-only files left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // chmod follows symbolic links, so links are skipped; otherwise the mode change could reach
      // a target outside the scratch folder.
      if (!it->is_symlink()) chmod(it->path().c_str(), 0777);
    }
    std::filesystem::remove_all(dir, ec);
  }
}

std::string NativeTest::Scratch() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = std::filesystem::temp_directory_path().string() + "/sfx-unit-" + std::to_string(getpid());
  std::filesystem::create_directories(base);
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name)
    if (c == '/') c = '_';
  // The count of folders made so far keeps repeated calls apart: a test's first folder ends in
  // "-0", its second in "-1".
  std::string dir = base + "/" + name + "-" + std::to_string(scratch_.size());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  scratch_.push_back(dir);
  return dir;
}

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace test
