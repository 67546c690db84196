// The package's own resources in the forms the stub reads: the
// configuration record (type 50, name 1), the texts of dialog 1, string
// table block 1 (messages 0 to 15) and the application manifest.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "packer/bytes.h"
#include "resources/config_record.h"

namespace sfxpack {

// The folder modes' names in options, package files and `list`, indexed by
// FOLDER_TEMP to FOLDER_FIXED.
extern const char *const kFolderModeNames[FOLDER_MODE_COUNT];
// The names joined by `separator`; the mode `markDefault` (if any) followed by
// " (default)".
std::string FolderModeList(const std::string &separator, int markDefault = -1);

// The configuration record (flags, folder modes and layout:
// resources/config_record.h).
struct ConfigRecord {
  uint8_t identifier[CONFIG_IDENTIFIER_SIZE];
  uint16_t flags = CFG_ASK_FOLDER;
  int16_t folderMode = FOLDER_PROGRAM;
  std::string defaultFolder, runCommand, waitFile;  // already in the ANSI code page
  ConfigRecord();  // the identifier of the default record
};

// The record's bytes: the head, then the three strings with their NULs.
Bytes BuildConfigRecord(const ConfigRecord &record);
// Reads a record back (for `list`); throws PackError when it is malformed.
ConfigRecord ParseConfigRecord(const Bytes &bytes);

// Texts of dialog 1 that a package changes; an absent value keeps the stub's.
struct DialogTexts {
  const std::u16string *caption = nullptr;
  const std::u16string *description = nullptr;  // the first control
  const std::u16string *link = nullptr;         // control IDC_LINK (1011)
};
// Rewrites a DIALOG or DIALOGEX template with the given texts.
Bytes PatchDialog(const Bytes &dialog, const DialogTexts &texts);
// Caption, first control's text and the link's text of a template.
void ReadDialogTexts(const Bytes &dialog, std::u16string *caption, std::u16string *description,
                     std::u16string *link);

// A string table block (16 counted UTF-16 strings) and back.
std::map<unsigned, std::u16string> ParseStringBlock(const Bytes &block);
Bytes BuildStringBlock(const std::map<unsigned, std::u16string> &strings);

// The application manifest for an execution level: "asInvoker",
// "requireAdministrator" or "highestAvailable".
std::string BuildManifest(const std::string &level);

std::u16string Utf16FromUtf8(const std::string &utf8);
std::string Utf8FromUtf16(const std::u16string &text);

}  // namespace sfxpack
