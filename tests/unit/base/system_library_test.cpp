// Loading the system's libraries from the system folder only (Windows only;
// runs under Wine). A library named sfxplanted.dll lies beside this program,
// where a package's downloads folder would let others plant files.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "base/system_library.h"

using namespace sfx;

namespace {

const char kPlanted[] = "sfxplanted.dll";

std::string Lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(module, path, MAX_PATH);
  return Lower(path);
}

std::string SystemFolder() {
  char path[MAX_PATH] = "";
  GetSystemDirectoryA(path, MAX_PATH);
  return Lower(path);
}

// The planted library is really there and found by the ordinary search, so
// that the refusals below mean something. It is freed again at once.
void ExpectPlantedLibraryIsLoadable() {
  HMODULE planted = LoadLibraryA(kPlanted);
  ASSERT_NE(planted, nullptr) << "the planted library must lie beside the test program";
  EXPECT_NE(GetProcAddress(planted, "PlantedLibraryLoaded"), nullptr);
  FreeLibrary(planted);
  ASSERT_EQ(GetModuleHandleA(kPlanted), nullptr);
}

TEST(SystemLibrary, LoadsFromTheSystemFolder) {
  for (auto load : {LoadSystemLibrary, LoadFromSystemFolder}) {
    HMODULE shell = load("shell32.dll");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(ModulePath(shell).rfind(SystemFolder() + "\\", 0), 0u) << ModulePath(shell);
    EXPECT_NE(GetProcAddress(shell, "ShellExecuteA"), nullptr);
  }
}

TEST(SystemLibrary, MissingLibraryGivesNull) {
  EXPECT_EQ(LoadSystemLibrary("sfx-no-such-library.dll"), nullptr);
  EXPECT_EQ(LoadFromSystemFolder("sfx-no-such-library.dll"), nullptr);
  EXPECT_EQ(LoadFromSystemFolder(""), nullptr);
}

TEST(SystemLibrary, NameTooLongForAPathGivesNull) {
  std::string name(MAX_PATH, 'a');
  name += ".dll";
  EXPECT_EQ(LoadFromSystemFolder(name.c_str()), nullptr);
  EXPECT_EQ(LoadSystemLibrary(name.c_str()), nullptr);
}

TEST(SystemLibrary, NeverTakesALibraryFromTheProgramsFolder) {
  ExpectPlantedLibraryIsLoadable();
  EXPECT_EQ(LoadSystemLibrary(kPlanted), nullptr);
  EXPECT_EQ(LoadFromSystemFolder(kPlanted), nullptr);
  EXPECT_EQ(GetModuleHandleA(kPlanted), nullptr);
}

// Last, since it changes the search of the whole process for good.
TEST(SystemLibrary, RestrictedSearchIgnoresTheProgramsFolder) {
  ExpectPlantedLibraryIsLoadable();
  RestrictDllSearch();
  EXPECT_EQ(LoadLibraryA(kPlanted), nullptr);
  HMODULE shell = LoadLibraryA("shell32.dll");
  EXPECT_NE(shell, nullptr);  // the system's own libraries are still found
}

}  // namespace
#endif
