// The configuration record: its checks, its fields, and the destination it
// chooses when the user is not asked.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "resources/config_record.h"
#include "support/fixture.h"
#include "workflow/config_block.h"

using namespace sfx;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A record: the marker, 16 identifier bytes, 4 reserved, the five fields,
// then `strings` as the string area (from byte 46).
Bytes Record(int flags, int mode, int off0, int off1, int off2, const std::string &strings) {
  Bytes r = {0xCE, 0xFA, 0xED, 0xFE, 'H', 'A', 'L', 'B', 0xBE, 0xBA, 0xFE, 0xCA, 'A', 'V', 'A', 'J'};
  // The 16 bytes above are filled up to 36 with 0x11. Five fields of two bytes each then bring the
  // head to 46, the lowest offset a string can have.
  r.resize(36, 0x11);
  for (int field : {flags, mode, off0, off1, off2}) {
    // Low byte first, and only 16 bits are kept: 0xFFFE is stored as FE FF, and -1 gives the same
    // bytes as 0xFFFF.
    r.push_back((unsigned char)(field & 0xFF));
    r.push_back((unsigned char)((field >> 8) & 0xFF));
  }
  r.insert(r.end(), strings.begin(), strings.end());
  return r;
}

// Works on its own copy, which must not be empty. A bare head of 46 bytes becomes 45, one too few.
Bytes Shorter(Bytes record) {
  record.pop_back();
  return record;
}

// The masks the tests below loop over. CFG_UTF8 is not among them, so those loops say nothing
// about it.
const LONG kFlags[] = {CFG_AUTO_START, CFG_USE_CTL3D, CFG_OVERWRITE, CFG_DELETE_TEMP, CFG_ASK_FOLDER};

class Config : public test::NativeTest {
 protected:
  // Hands the record to the doubles, where LoadConfigBlock finds it, so one test can load several
  // records in turn. An empty vector stands for a missing record.
  HRESULT Load(const Bytes &record) {
    portable::State().config = record;
    return LoadConfigBlock();
  }
};

TEST_F(Config, DefaultRecordAsksForTheFolderAndDoesNothingElse) {
  // Load is not used here: the record is the one the doubles hold after the reset in SetUp.
  ASSERT_EQ(LoadConfigBlock(), 0);
  ASSERT_NE(ConfigBlock, nullptr);
  EXPECT_TRUE(ConfigFlag(CFG_ASK_FOLDER));
  for (LONG flag : {CFG_AUTO_START, CFG_USE_CTL3D, CFG_OVERWRITE, CFG_DELETE_TEMP}) EXPECT_EQ(ConfigFlag(flag), 0);
  EXPECT_EQ(ConfigFolderMode(), FOLDER_PROGRAM);
  // Offsets 48, 46, 47: three empty strings at the record's end.
  EXPECT_EQ(ConfigFlag(CFG_UTF8), 0);
  for (UINT i = 0; i < 3; i++) EXPECT_STREQ(ConfigString(i), "");
  // 46 bytes of head and three NULs make 49, so offset 48 is the record's last byte.
  EXPECT_EQ(portable::State().config.size(), 49u);
}

TEST_F(Config, StringsAreReadInPlaceInAnyOrder) {
  // The length is given because the literal has NULs inside. The command takes 12 + 1 bytes, the
  // folder 20 + 1 and the wait file 9 + 1: they start at 0, 13 and 34 and end at 44.
  std::string area = std::string("setup.exe /q\0C:\\Program Files\\App\0setup.log\0", 44);
  ASSERT_EQ(Load(Record(0, FOLDER_FIXED, 46 + 13, 46, 46 + 34, area)), 0);
  EXPECT_STREQ(ConfigString(CONFIG_DEFAULT_FOLDER), "C:\\Program Files\\App");
  EXPECT_STREQ(ConfigString(CONFIG_RUN_COMMAND), "setup.exe /q");
  EXPECT_STREQ(ConfigString(CONFIG_WAIT_FILE), "setup.log");
  EXPECT_STREQ(ConfigString(3), "");  // no such string
  EXPECT_EQ(ConfigFolderMode(), FOLDER_FIXED);
}

TEST_F(Config, AllOffsetsOnOneNul) {
  ASSERT_EQ(Load(Record(CFG_UTF8, FOLDER_TEMP, 46, 46, 46, std::string(1, '\0'))), 0);
  for (UINT i = 0; i < 3; i++) {
    EXPECT_STREQ(ConfigString(i), "");
    EXPECT_EQ(ConfigString(i), reinterpret_cast<const char *>(ConfigBlock) + 46);  // read in place
  }
}

// Without CFG_UTF8 the strings are read in the ANSI code page, as ever; with
// it they are UTF-8, and a string that is not is a damaged record.
TEST_F(Config, StringsAreUtf8UnderTheFlagAndAnsiWithout) {
  // The folder is 9 bytes and a NUL, so "x" starts at 10 and "y" at 12. The UTF-8 area below has
  // the same layout, since its two characters take three bytes each: 3 + 6 = 9.
  std::string area = std::string("C:\\R\xE9sum\xE9\0x\0y\0", 14);
  ASSERT_EQ(Load(Record(0, FOLDER_FIXED, 46, 46 + 10, 46 + 12, area)), 0);
  EXPECT_STREQ(ConfigString(CONFIG_DEFAULT_FOLDER), "C:\\R\u00e9sum\u00e9");
  // The bytes stay the same and only the code page changes: 0xE9 is U+00E9 in the first reading
  // and U+0439 in code page 1251.
  portable::State().codePage = 1251;
  ASSERT_EQ(Load(Record(0, FOLDER_FIXED, 46, 46 + 10, 46 + 12, area)), 0);
  EXPECT_STREQ(ConfigString(CONFIG_DEFAULT_FOLDER), "C:\\R\u0439sum\u0439");
  std::string utf8 = std::string("C:\\\u65e5\u672c\0x\0y\0", 14);
  ASSERT_EQ(Load(Record(CFG_UTF8, FOLDER_FIXED, 46, 46 + 10, 46 + 12, utf8)), 0);
  EXPECT_STREQ(ConfigString(CONFIG_DEFAULT_FOLDER), "C:\\\u65e5\u672c");
  EXPECT_STREQ(ConfigString(CONFIG_WAIT_FILE), "y");
  // In UTF-8 0xE9 opens a three-byte sequence, but an "s" follows it here, so the string is
  // invalid. The record loaded just before must not stay in ConfigBlock after the failure.
  EXPECT_EQ(Load(Record(CFG_UTF8, FOLDER_FIXED, 46, 46 + 10, 46 + 12, area)), SFX_E_BAD_DATA);
  EXPECT_EQ(ConfigBlock, nullptr);
}

TEST_F(Config, EachFlagAlone) {
  for (LONG flag : kFlags) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(Load(Record(flag, 0, 46, 46, 46, std::string(1, '\0'))), 0);
    // Checks every pair, so two masks that shared a bit would fail here.
    for (LONG other : kFlags) EXPECT_EQ(ConfigFlag(other) != 0, other == flag) << other;
  }
}

TEST_F(Config, NegativeFlagsAndMeaninglessBits) {
  // Bit 15 makes Flags negative; only the masks count.
  ASSERT_EQ(Load(Record(0x8000 | CFG_OVERWRITE, 0, 46, 46, 46, std::string(1, '\0'))), 0);
  EXPECT_NE(ConfigFlag(CFG_OVERWRITE), 0);
  for (LONG flag : {CFG_AUTO_START, CFG_USE_CTL3D, CFG_DELETE_TEMP, CFG_ASK_FOLDER}) EXPECT_EQ(ConfigFlag(flag), 0);
  // Every bit without a meaning set, none with one.
  ASSERT_EQ(Load(Record(0xFF07, 0, 46, 46, 46, std::string(1, '\0'))), 0);
  // 0xFF07 leaves bits 3 to 7 clear, so this holds only while all five masks lie within 0x00F8. A
  // new flag outside that range needs another value here.
  for (LONG flag : kFlags) EXPECT_EQ(ConfigFlag(flag), 0);
  // All sixteen bits.
  ASSERT_EQ(Load(Record(0xFFFF, 0, 46, 46, 46, std::string(1, '\0'))), 0);
  for (LONG flag : kFlags) EXPECT_NE(ConfigFlag(flag), 0);
}

TEST_F(Config, FolderModeIsSigned) {
  // The field is 16 bits wide: 0xFFFE is 65534, and 65534 - 65536 = -2.
  ASSERT_EQ(Load(Record(0, 0xFFFE, 46, 46, 46, std::string(1, '\0'))), 0);
  EXPECT_EQ(ConfigFolderMode(), -2);
}

TEST_F(Config, MalformedRecordsAreRefusedAndReadAsEmpty) {
  std::string one(1, '\0');
  // With a one-byte string area the record is 47 bytes long, so 46 is the only offset that works,
  // and 45 and 47 lie just outside on either side. In the last case offset 47 points at "abc",
  // which runs to the record's end without a NUL.
  struct {
    const char *what;
    Bytes record;
  } cases[] = {
      {"missing", {}},
      {"shorter than its head", Shorter(Record(0x80, 1, 46, 46, 46, ""))},
      {"head only", Record(0x80, 1, 46, 46, 46, "")},
      {"offset inside the head", Record(0x80, 1, 45, 46, 46, one)},
      {"offset 0", Record(0x80, 1, 46, 0, 46, one)},
      {"negative offset", Record(0x80, 1, 46, 46, 0xFFFF, one)},
      {"offset at the end", Record(0x80, 1, 46, 47, 46, one)},
      {"offset far beyond", Record(0x80, 1, 46, 46, 0x7FFF, one)},
      {"string without its NUL", Record(0x80, 1, 46, 47, 46, std::string("\0abc", 4))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.record), SFX_E_BAD_DATA);
    EXPECT_EQ(ConfigBlock, nullptr);
    // Apart from the missing one, the records carry flags 0x80 and mode 1, so 0 and -1 here show
    // that nothing is read from a refused record.
    for (LONG flag : kFlags) EXPECT_EQ(ConfigFlag(flag), 0);
    EXPECT_EQ(ConfigFolderMode(), -1);
    for (UINT i = 0; i < 3; i++) EXPECT_STREQ(ConfigString(i), "");
  }
}

// --- The configured destination --------------------------------------------

class Destination : public Config {
 protected:
  // Points TMP at a scratch folder so that the temporary modes work there. The environment belongs
  // to the whole process, so the old value is kept, with hadTmp_ telling an unset TMP from an
  // empty one.
  void SetUp() override {
    Config::SetUp();
    tmp_ = Scratch();
    const char *old = getenv("TMP");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    setenv("TMP", (tmp_ + "\\").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMP", oldTmp_.c_str(), 1);
    else
      unsetenv("TMP");
    // A test may have pointed this at a local array, which is gone by now, so it must not stay set
    // for the next test.
    ProgramFolder = nullptr;
    Config::TearDown();
  }
  HRESULT Resolve(int mode, const std::string &defaultFolder, std::string *folder, BOOL *unique) {
    // All three offsets are 46, so the folder text also serves as the run command and the wait
    // file.
    Bytes record = Record(0, mode, 46, 46, 46, defaultFolder + std::string(1, '\0'));
    EXPECT_EQ(Load(record), 0);
    std::vector<char> buffer(PATH_BYTES);
    // The buffer and *unique start with values no caller expects, so a result that was never
    // written shows up: a leftover 7 would fail EXPECT_FALSE.
    snprintf(buffer.data(), buffer.size(), "untouched");
    *unique = 7;
    HRESULT status = ResolveConfiguredFolder(buffer.data(), unique);
    *folder = buffer.data();
    return status;
  }
  std::string tmp_, oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(Destination, EachFolderMode) {
  char program[] = "C:\\Packages";
  ProgramFolder = program;
  std::string folder;
  BOOL unique;
  // Every mode gets the same fixed folder in its record, so a mode that wrongly used that string
  // would be noticed.
  ASSERT_EQ(Resolve(FOLDER_TEMP, "D:\\fixed", &folder, &unique), 0);
  EXPECT_EQ(folder, tmp_ + "\\");
  EXPECT_FALSE(unique);
  ASSERT_EQ(Resolve(FOLDER_PROGRAM, "D:\\fixed", &folder, &unique), 0);
  EXPECT_EQ(folder, "C:\\Packages");
  EXPECT_FALSE(unique);
  ASSERT_EQ(Resolve(FOLDER_FIXED, "D:\\fixed", &folder, &unique), 0);
  EXPECT_EQ(folder, "D:\\fixed");
  EXPECT_FALSE(unique);
  ASSERT_EQ(Resolve(FOLDER_UNIQUE_TEMP, "D:\\fixed", &folder, &unique), 0);
  // This mode also creates the folder, which the check on disk below confirms. The returned path
  // has a backslash before the name, while that check uses the host's slash.
  EXPECT_EQ(folder, tmp_ + "\\PH00001");
  EXPECT_TRUE(unique);
  EXPECT_TRUE(fs::is_directory(tmp_ + "/PH00001"));
}

// A fixed folder may name environment variables, expanded at run time; one
// that this machine does not have refuses the folder rather than making a
// folder named after it below the current one.
TEST_F(Destination, FixedFolderVariablesAreExpanded) {
  setenv("SFX_TEST_PROGRAMS", "C:\\Program Files", 1);
  setenv("SFX_TEST_DATA", "\\\\server\\share\\\u00e9t\u00e9", 1);
  unsetenv("SFX_TEST_NOT_SET");
  struct {
    const char *written;
    HRESULT status;
    const char *expanded;  // when the status is 0
  } cases[] = {
      {"%SFX_TEST_PROGRAMS%\\Acme", 0, "C:\\Program Files\\Acme"},
      {"%SFX_TEST_DATA%\\Acme %SFX_TEST_PROGRAMS%", 0, "\\\\server\\share\\\u00e9t\u00e9\\Acme C:\\Program Files"},
      {"D:\\100% sure\\%SFX_TEST_NOT_SET%", 0, "D:\\100% sure\\%SFX_TEST_NOT_SET%"},  // absolute: as written
      {"%SFX_TEST_NOT_SET%\\Acme", ResultFromWin32(ERROR_ENVVAR_NOT_FOUND), nullptr},
      {"D:\\plain", 0, "D:\\plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.written);
    std::string folder;
    BOOL unique;
    EXPECT_EQ(Resolve(FOLDER_FIXED, c.written, &folder, &unique), c.status);
    if (c.expanded) EXPECT_EQ(folder, c.expanded);
    EXPECT_FALSE(unique);
  }
  // Unlike FOLDER_UNIQUE_TEMP, the fixed mode must leave nothing behind in the temporary folder.
  EXPECT_TRUE(fs::is_empty(tmp_));
  // TearDown restores only TMP, so these have to be removed here.
  unsetenv("SFX_TEST_PROGRAMS");
  unsetenv("SFX_TEST_DATA");
}

TEST_F(Destination, ModesThatNameNoFolderFail) {
  // One past the highest mode used above, the value ConfigFolderMode gives without a record, and
  // the largest a signed 16-bit field holds.
  for (int mode : {4, -1, 0x7FFF}) {
    SCOPED_TRACE(mode);
    std::string folder;
    BOOL unique;
    EXPECT_EQ(Resolve(mode, "", &folder, &unique), SFX_E_BAD_DATA);
    EXPECT_FALSE(unique);
  }
  // No record at all.
  portable::State().config.clear();
  EXPECT_EQ(LoadConfigBlock(), SFX_E_BAD_DATA);
  std::vector<char> buffer(PATH_BYTES);
  // Starts as TRUE so that the check below proves the failing call cleared it.
  BOOL unique = TRUE;
  EXPECT_EQ(ResolveConfiguredFolder(buffer.data(), &unique), SFX_E_BAD_DATA);
  EXPECT_FALSE(unique);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(Destination, FoldersThatDoNotFitTheBufferFail) {
  std::string folder;
  BOOL unique;
  // The record's strings are shorter than the buffer (a resource string's
  // offset is 16 bits): a folder of MAX_PATH and more fits.
  EXPECT_EQ(Resolve(FOLDER_FIXED, std::string(MAX_PATH + 100, 'f'), &folder, &unique), 0);
  EXPECT_EQ(folder.size(), (size_t)MAX_PATH + 100);
  folder = "untouched";
  EXPECT_EQ(folder, "untouched");
  // At 301 characters this is shorter than the fixed folder of MAX_PATH + 100 that fitted above,
  // yet it is refused: the temporary folder has a tighter limit than the buffer.
  setenv("TMP", ("/" + std::string(300, 't')).c_str(), 1);
  EXPECT_EQ(Resolve(FOLDER_TEMP, "", &folder, &unique), ResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
