// The package's own resources in the forms the stub reads: the
// configuration record (type 50, name 1), the texts of dialog 1, string
// table block 1 (messages 0 to 15) and the application manifest.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "packer/bytes.h"
#include "packer/text_table.h"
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

// The texts of dialog 1 (DialogText, packer/text_table.h). Each text's
// control is found by its id; controls without one (IDC_STATIC) are taken in
// template order.
// An absent value keeps the stub's text.
using DialogTexts = std::array<std::optional<std::u16string>, kDialogTextCount>;
// Rewrites a DIALOG or DIALOGEX template with the given texts.
Bytes PatchDialog(const Bytes &dialog, const DialogTexts &texts);
// Every text of a template (empty where a control is missing).
std::array<std::u16string, kDialogTextCount> ReadDialogTexts(const Bytes &dialog);

// Where a template shows each text, for the fit check.
struct DialogControl {
  bool present = false;  // false for the caption and a missing control
  std::string windowClass;  // lower case: "button", "static", ...
  uint32_t style = 0;
  int width = 0;  // dialog units
};
struct DialogLayout {
  std::u16string typeface;  // empty without DS_SETFONT
  int pointSize = 0;
  std::array<DialogControl, kDialogTextCount> controls;
};
DialogLayout ReadDialogLayout(const Bytes &dialog);

// A string table block (16 counted UTF-16 strings) and back.
std::map<unsigned, std::u16string> ParseStringBlock(const Bytes &block);
Bytes BuildStringBlock(const std::map<unsigned, std::u16string> &strings);

// The application manifest for an execution level: "asInvoker",
// "requireAdministrator" or "highestAvailable".
std::string BuildManifest(const std::string &level);

// Strict: throws PackError with the rest of a sentence whose subject the
// caller names ("is not valid UTF-8 (a surrogate)") for bytes that are not
// UTF-8, overlong forms, surrogates, code points past U+10FFFF and NUL.
std::u16string Utf16FromUtf8(const std::string &utf8);
std::string Utf8FromUtf16(const std::u16string &text);

}  // namespace sfxpack
