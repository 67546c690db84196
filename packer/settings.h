// What a package author sets: from the command line and, optionally, a TOML
// package file whose keys are the long option names (auto-start = true,
// folder-mode = "unique-temp", [messages] 3 = "..."). The command line wins
// over the file. Paths in the file are relative to the file's folder.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packer/pack_error.h"
#include "packer/text_table.h"
#include "resources/config_record.h"

namespace sfxpack {

enum class Command { Pack, List, Verify, Help, Version };

struct Settings {
  Command command = Command::Pack;
  std::vector<std::string> inputs;  // folders (their contents) and files
  std::string output;
  std::string stub;  // empty: looked up by architecture
  int bits = 32;     // which stub: 32 (i686) or 64 (x86_64)
  bool bitsGiven = false;  // --arch was given: a --stub must match it
  // Dialog texts by DialogText; unset: the package's default of each
  // (packer/text_table.h).
  std::array<std::optional<std::string>, kDialogTextCount> dialogTexts;
  std::string icon;                          // a .ico file; empty: no icon
  std::map<std::string, std::string> version;  // version resource fields by key (VersionKeys)
  std::map<unsigned, std::string> messages;  // string table texts by ID, UTF-8 (about, greeting, notice too)
  bool autoStart = false, overwrite = false, deleteTemp = false, askFolder = true, ctl3d = false;
  bool summary = true;  // --no-summary: message 11 empty, no box after unpacking
  std::string licence;  // a UTF-8 text file the user must accept; empty: none
  int folderMode = FOLDER_PROGRAM;
  std::string folder, run, waitFile;
  std::string runSilent;  // the command under /S and /P; empty: --run's
  bool strict = false;    // every warning is a refusal
  std::string executionLevel = "asInvoker";
  int level = 6;     // measured: below zip -9's size on documentation and binaries, several times faster
  unsigned jobs = 0;  // deflating threads; 0: one per processor
  unsigned codePage = 0;  // kUtf8Names: names and texts in UTF-8; else a --codepage
  std::optional<std::string> identifier;  // 32 hex digits or a GUID in braces
  bool quiet = false;
  std::vector<std::string> excludes;  // --exclude patterns
  bool followLinks = false;
  std::string package;  // for list and verify
};

// Why message `id` cannot hold `text`, or an empty text. A message the stub
// does not use is refused. The ones it formats (FORMATTED in
// resources/texts.h) may hold only their own inserts and FormatMessage's
// escapes (%%, %n, %t, %r, %0, %., %!, "% "); the others are shown as they
// are and may hold no insert.
std::string MessageRefusal(unsigned id, const std::string &text);

// Parses the arguments (without the program name). Throws PackError naming
// every usage error of the command line and the package file at once.
Settings ParseArguments(const std::vector<std::string> &args);

// Reads a TOML package file into `settings` (keys already set on the command
// line are kept). A file that cannot be read or parsed, an unknown key and a
// value that does not fit its key are added to `refusals`, each with the
// file, line and key; the other keys are still read.
void ApplyPackageFile(const std::string &path, Settings &settings, const std::vector<std::string> &setOnCommandLine,
                      Refusals &refusals);

// The 16 identifier bytes from their text form.
bool ParseIdentifier(const std::string &text, unsigned char out[16]);

std::string HelpText();
std::string VersionText();

}  // namespace sfxpack
