#include "workflow/config_block.h"

#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "base/memory.h"
#include "base/path_text.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "workflow/temp_folder.h"

namespace sfx {

const BYTE *ConfigBlock;
// The three strings as UTF-8: in the record under CFG_UTF8, else copies read
// in the ANSI code page.
static const char *ConfigTexts[CONFIG_STRING_COUNT];
// The copies among them, owned here: loading the record again frees them.
static char *ConfigCopies[CONFIG_STRING_COUNT];

// A 16-bit little-endian field, sign-extended as every reader of the record
// takes it. Always inlined: one sign-extending load, smaller than a call.
static inline __attribute__((always_inline)) LONG Field16(const BYTE *record, DWORD at) {
  return (LONG)(short)(WORD)(record[at] | (record[at + 1] << 8));
}

BOOL FindPackageResource(WORD name, const BYTE **data, DWORD *size) {
  HRSRC resource = FindResourceA(ProgramInstance, MAKEINTRESOURCEA(name), MAKEINTRESOURCEA(CONFIG_RESOURCE_TYPE));
  if (!resource) return FALSE;
  *size = SizeofResource(ProgramInstance, resource);
  HGLOBAL loaded = LoadResource(ProgramInstance, resource);
  *data = loaded ? static_cast<const BYTE *>(LockResource(loaded)) : nullptr;
  return TRUE;
}

HRESULT LoadConfigBlock() {
  ConfigBlock = nullptr;
  for (DWORD index = 0; index < CONFIG_STRING_COUNT; index++) {
    MemFree(ConfigCopies[index]);  // null does nothing
    ConfigCopies[index] = nullptr;
  }
  const BYTE *record;
  DWORD size;
  if (!FindPackageResource(CONFIG_RESOURCE_NAME, &record, &size)) return SFX_BAD_DATA("no configuration record");
  if (!record || size < CONFIG_HEAD_SIZE) return SFX_BAD_DATA("the configuration record is cut short");
  for (DWORD index = 0; index < CONFIG_STRING_COUNT; index++) {
    LONG offset = Field16(record, CONFIG_OFFSETS_AT + 2 * index);
    if (offset < CONFIG_HEAD_SIZE || (DWORD)offset >= size)
      return SFX_BAD_DATA("a configuration string's offset lies outside the record");
    DWORD at = (DWORD)offset;
    while (at < size && record[at] != 0) at++;
    if (at == size) return SFX_BAD_DATA("a configuration string runs to the record's end");
  }
  for (DWORD index = 0; index < CONFIG_STRING_COUNT; index++) {
    const char *text = reinterpret_cast<const char *>(record) + Field16(record, CONFIG_OFFSETS_AT + 2 * index);
    if (!(Field16(record, CONFIG_FLAGS_AT) & CFG_UTF8)) {
      // Each byte takes at most three in UTF-8.
      int length = lstrlenA(text);
      char *copy = static_cast<char *>(MemAlloc((DWORD)length * 3 + 1));
      if (!copy) return E_OUTOFMEMORY;
      Utf8FromAnsi(text, length, copy, length * 3 + 1);
      ConfigCopies[index] = copy;
      text = copy;
    } else if (Utf16Length(text) < 0) {
      return SFX_BAD_DATA("a configuration string that is not UTF-8");
    }
    ConfigTexts[index] = text;
  }
  ConfigBlock = record;
  return 0;
}

LONG ConfigFlag(LONG mask) {
  if (!ConfigBlock) return 0;
  return Field16(ConfigBlock, CONFIG_FLAGS_AT) & mask;
}

OUT_OF_LINE LONG ConfigFolderMode() {
  if (!ConfigBlock) return -1;
  return Field16(ConfigBlock, CONFIG_FOLDER_MODE_AT);
}

const char *ConfigString(UINT index) {
  if (!ConfigBlock || index >= CONFIG_STRING_COUNT) return "";
  return ConfigTexts[index];
}

const char *SilentCommand() {
  const BYTE *data;
  DWORD size;
  if (!FindPackageResource(SILENT_COMMAND_RESOURCE_NAME, &data, &size)) return "";
  const char *text = reinterpret_cast<const char *>(data);
  if (!text || size == 0 || text[size - 1] != 0 || Utf16Length(text) < 0) return "";
  return text;
}

OUT_OF_LINE static BOOL StringHasPercent(const char *text) {
  for (; *text; text++)
    if (*text == '%') return TRUE;
  return FALSE;
}

// Copies `text` into a PATH_BYTES buffer, or fails when it does not fit.
OUT_OF_LINE static HRESULT CopyFolder(char *folder, const char *text) {
  return AppendText(folder, 0, text) < 0 ? ResultFromWin32(ERROR_FILENAME_EXCED_RANGE) : 0;
}

HRESULT ExpandFixedFolder(char *folder) {
  static WCHAR expanded[PATH_LIMIT + 1];
  const char *text = ConfigString(CONFIG_DEFAULT_FOLDER);
  const WCHAR *wide = WideText(text);
  if (!wide) return ResultFromLastError();
  DWORD units = ExpandEnvironmentStringsW(wide, expanded, PATH_LIMIT + 1);
  if (units == 0) return ResultFromLastError();
  // The count includes the NUL, so PATH_LIMIT + 1 units just fit and more means the buffer was too
  // small. The UTF-8 form has its own limit.
  if (units > PATH_LIMIT + 1 || Utf8FromWide(expanded, folder, PATH_BYTES) < 0)
    return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  // A variable this machine does not have stays as written, and the folder
  // would be made below the current one: refused instead.
  BOOL absolute = (folder[0] == '\\' && folder[1] == '\\') || (folder[0] && folder[1] == ':' && folder[2] == '\\');
  // An unknown %NOSUCH%\App stays as written, begins with neither two backslashes nor a drive, and
  // is refused; a relative folder written without a percent sign passes.
  if (StringHasPercent(text) && !absolute) return ResultFromWin32(ERROR_ENVVAR_NOT_FOUND);
  return 0;
}

HRESULT ResolveConfiguredFolder(char *folder, BOOL *uniqueCreated) {
  *uniqueCreated = FALSE;
  switch (ConfigFolderMode()) {
    case FOLDER_TEMP:
      return TempFolderPath(folder);
    case FOLDER_PROGRAM:
      return CopyFolder(folder, ProgramFolder ? ProgramFolder : "");
    case FOLDER_UNIQUE_TEMP: {
      HRESULT status = CreateUniqueTempFolder(folder);
      // Set only on success, so a failed creation never reports a folder as made.
      if (status == 0) *uniqueCreated = TRUE;
      return status;
    }
    case FOLDER_FIXED:
      return ExpandFixedFolder(folder);
    default:
      // The record names no folder: a package that was built wrong.
      return SFX_BAD_DATA("the configuration record's folder mode names no folder");
  }
}

HRESULT CheckWholeArchive() {
  const BYTE *check;
  DWORD size;
  if (!FindPackageResource(ARCHIVE_CHECK_RESOURCE_NAME, &check, &size)) return 0;
  if (!check || size < ARCHIVE_CHECK_SIZE)
    return SFX_BAD_DATA("the archive check is cut short");
  return CheckArchiveBytes(Read32(check), Read32(check + 4));
}

}  // namespace sfx
