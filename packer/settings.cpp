/*
 * Turns the command line, and the TOML package file it may name, into one Settings object, and
 * supplies the help and version texts. ParseArguments looks each long option up in the table
 * behind Options(), whose setters check a value before they store it. ApplyPackageFile then sends
 * the file's keys through the same table and skips options that the arguments named, so it has to
 * run after the last argument is read. Both steps add to one list of refusals, which
 * ParseArguments throws as a whole at its end.
 */
#include "packer/settings.h"

#include <toml++/toml.h>

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "packer/host_system.h"
#include "packer/icon_version.h"
#include "packer/pack_error.h"
#include "packer/stub_resources.h"

#ifndef SFXPACK_VERSION
#define SFXPACK_VERSION "0.0.0"
#endif
#ifndef SFXPACK_STUB_DIR
// Has to be a string literal, not a variable or an expression: HelpText pastes it between two
// neighbouring literals.
#define SFXPACK_STUB_DIR "/usr/local/share/sfxpack"
#endif

namespace sfxpack {
namespace {

// Decides how an option gets its value. A Flag takes none on the command line and true or false in
// the package file. Text and Number are handled alike on the command line; they differ only in the
// package file, where a Number has to be a TOML integer.
enum class Kind { Text, Flag, Number };

// One row of the option table. `name` is the long option without its dashes and also the key in
// the package file; the row keeps only the pointer, so the text must outlive the table. A Flag row
// has an empty `set`, the other kinds have a null `flag`, and the callers pick by `kind` without
// testing either, so a row with the wrong kind would call or write through nothing.
struct Option {
  const char *name;
  Kind kind;
  std::function<void(Settings &, const std::string &)> set;  // Text and Number
  // The member a Flag writes. --no-NAME stores false through the same pointer, so the negative
  // form needs no row of its own.
  bool Settings::*flag;
};

// Reads a decimal number and checks that it lies from `low` to `high`, both included. `name` only
// serves the message, which puts "--" before it.
int ToNumber(const std::string &name, const std::string &value, int low, int high) {
  char *end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  // strtol leaves `end` at the first character it could not use, so "12x" is refused at its "x".
  // An empty text has to be tested apart, as there `end` is already at the terminator and the
  // result is 0, which --level would accept. A number too large for a long comes back as the
  // largest or smallest long and fails the range test.
  if (value.empty() || *end || v < low || v > high)
    throw PackError("--" + name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
  return int(v);
}

// A --codepage value: a Windows code page other than UTF-8, which is what
// names are without the option.
unsigned CodePageNumber(const std::string &value) {
  unsigned codePage = unsigned(ToNumber("codepage", value, 1, 65535));
  // Tested after the range check because 65001 lies inside 1 to 65535 and would otherwise pass as
  // an ordinary code page.
  if (codePage == 65001)
    throw PackError("--codepage 65001 is refused: without --codepage names are UTF-8 and marked so, which every "
                    "tool reads; --codepage is only for packages that old tools must read");
  return codePage;
}

// The position of the name in kFolderModeNames is the mode's number, so the order of that array
// must match the mode constants. The comparison is exact, upper and lower case included.
int FolderModeFromText(const std::string &v) {
  for (int mode = 0; mode < FOLDER_MODE_COUNT; mode++)
    if (v == kFolderModeNames[mode]) return mode;
  throw PackError("--folder-mode is one of " + FolderModeList(", ") + " (not \"" + v + "\")");
}

// The one place here that stores a message, shared by --message, by the options with a key of
// their own and by the [messages] table. The text is stored only after both checks pass, so a
// refused text leaves an earlier one for the same number in place.
void SetMessage(Settings &s, unsigned id, const std::string &text) {
  if (!MessageRow(id)) throw PackError("message " + std::to_string(id) + " is not used by the stub");
  std::string why = MessageRefusal(id, text);
  if (!why.empty()) throw PackError("message " + std::to_string(id) + ": " + why);
  s.messages[id] = text;
}

void SetMessage(Settings &s, const std::string &idText, const std::string &text) {
  // The range check only keeps the number within 0 to the last message. A number inside that range
  // which has no row is refused by the other SetMessage.
  SetMessage(s, unsigned(ToNumber("message", idText, 0, int(LastMessageId()))), text);
}

// KEY=VALUE of --version and of the package file's [version] table.
void SetVersionField(Settings &s, const std::string &key, const std::string &value) {
  // The key is checked before the value, so a misspelt key is answered with the list of valid ones
  // instead of being stored where nothing would look for it.
  if (!VersionKeys().count(key)) {
    std::string keys;
    for (const auto &k : VersionKeys()) keys += (keys.empty() ? "" : ", ") + k.first;
    throw PackError("unknown version key \"" + key + "\" (the keys are " + keys + ")");
  }
  // Needed only because ParseVersionNumber writes its result somewhere. The numbers are dropped,
  // and the text as it was typed goes into the settings.
  uint16_t parts[4];
  if ((key == "file-version" || key == "product-version") && !ParseVersionNumber(value, parts))
    throw PackError("the " + key + " is one to four numbers from 0 to 65535 joined by dots, e.g. 1.2.0.7 (not \"" +
                    value + "\")");
  s.version[key] = value;
}

void SetVersionPair(Settings &s, const std::string &pair) {
  // Split at the first "=", so the value may hold more of them: "comments=a=b" gives the key
  // "comments" and the value "a=b".
  size_t eq = pair.find('=');
  if (eq == std::string::npos) throw PackError("--version takes KEY=VALUE, e.g. --version file-version=1.2.0.7");
  SetVersionField(s, pair.substr(0, eq), pair.substr(eq + 1));
}

// The options of the texts that have a key (--caption, --about, ...), one
// for each row of resources/texts.h that names one.
std::vector<Option> WithTextOptions(std::vector<Option> options) {
  // Counts the rows that are not messages, in table order; the count is the row's index in
  // Settings::dialogTexts. Moving such a row in the table therefore moves its index too.
  int dialogText = 0;
  for (const TextRow &row : TextRows()) {
    if (row.kind == TextKind::kMessage) {
      // Copied out of the row so that the setter can capture the number by value. The setters live
      // as long as the option table, long after the loop variable is gone.
      unsigned id = unsigned(row.id);
      if (*row.key)
        options.push_back({row.key, Kind::Text, [id](Settings &s, const std::string &v) { SetMessage(s, id, v); },
                           nullptr});
      continue;
    }
    // Advanced even when the row has no key. If rows without an option were not counted, each
    // later text would land one place too early in dialogTexts.
    int text = dialogText++;
    if (*row.key)
      options.push_back(
          {row.key, Kind::Text, [text](Settings &s, const std::string &v) { s.dialogTexts[size_t(text)] = v; },
           nullptr});
  }
  return options;
}

// The table is built on the first call and never changed afterwards, so the pointers that
// FindOption hands out stay valid. Rows written here come before those from the text table, and
// FindOption takes the first match, so a text row with the same key as one of these would never be
// reached.
const std::vector<Option> &Options() {
  static const std::vector<Option> options = WithTextOptions({
      {"output", Kind::Text, [](Settings &s, const std::string &v) { s.output = v; }, nullptr},
      {"stub", Kind::Text, [](Settings &s, const std::string &v) { s.stub = v; }, nullptr},
      {"arch", Kind::Text,
       [](Settings &s, const std::string &v) {
         if (v == "32" || v == "i686" || v == "x86")
           s.bits = 32;
         else if (v == "64" || v == "x86_64" || v == "x64")
           s.bits = 64;
         else
           throw PackError("--arch is 32 or 64");
         // Reached only for an accepted value, since the branch above throws. It records that the
         // architecture was chosen and did not just keep its default.
         s.bitsGiven = true;
       },
       nullptr},
      {"icon", Kind::Text, [](Settings &s, const std::string &v) { s.icon = v; }, nullptr},
      {"version", Kind::Text, SetVersionPair, nullptr},
      {"message", Kind::Text,
       [](Settings &s, const std::string &v) {
         // Only the first "=" separates, so a message text may contain the character itself:
         // "11=a=b" sets message 11 to "a=b".
         size_t eq = v.find('=');
         if (eq == std::string::npos) throw PackError("--message takes ID=TEXT");
         SetMessage(s, v.substr(0, eq), v.substr(eq + 1));
       },
       nullptr},
      {"auto-start", Kind::Flag, nullptr, &Settings::autoStart},
      {"overwrite", Kind::Flag, nullptr, &Settings::overwrite},
      {"delete-temp", Kind::Flag, nullptr, &Settings::deleteTemp},
      {"ask-folder", Kind::Flag, nullptr, &Settings::askFolder},
      {"ctl3d", Kind::Flag, nullptr, &Settings::ctl3d},
      {"summary", Kind::Flag, nullptr, &Settings::summary},
      {"licence", Kind::Text, [](Settings &s, const std::string &v) { s.licence = v; }, nullptr},
      {"quiet", Kind::Flag, nullptr, &Settings::quiet},
      {"follow-links", Kind::Flag, nullptr, &Settings::followLinks},
      {"exclude", Kind::Text,
       [](Settings &s, const std::string &v) {
         if (v.empty()) throw PackError("--exclude takes a pattern");
         // Adds to the list where most other setters overwrite, which is what makes the option
         // repeatable.
         s.excludes.push_back(v);
       },
       nullptr},
      {"folder-mode", Kind::Text, [](Settings &s, const std::string &v) { s.folderMode = FolderModeFromText(v); },
       nullptr},
      {"folder", Kind::Text, [](Settings &s, const std::string &v) { s.folder = v; }, nullptr},
      {"run", Kind::Text, [](Settings &s, const std::string &v) { s.run = v; }, nullptr},
      {"run-silent", Kind::Text, [](Settings &s, const std::string &v) { s.runSilent = v; }, nullptr},
      {"wait-file", Kind::Text, [](Settings &s, const std::string &v) { s.waitFile = v; }, nullptr},
      {"strict", Kind::Flag, nullptr, &Settings::strict},
      {"execution-level", Kind::Text,
       [](Settings &s, const std::string &v) {
         // These are the spellings that a Windows application manifest uses for its requested
         // execution level, so they are compared with their exact case.
         if (v != "asInvoker" && v != "requireAdministrator" && v != "highestAvailable")
           throw PackError("--execution-level is asInvoker, requireAdministrator or highestAvailable");
         s.executionLevel = v;
       },
       nullptr},
      {"level", Kind::Number, [](Settings &s, const std::string &v) { s.level = ToNumber("level", v, 0, 12); },
       nullptr},
      {"jobs", Kind::Number, [](Settings &s, const std::string &v) { s.jobs = unsigned(ToNumber("jobs", v, 1, 256)); },
       nullptr},
      {"codepage", Kind::Number,
       [](Settings &s, const std::string &v) { s.codePage = CodePageNumber(v); }, nullptr},
      {"identifier", Kind::Text,
       [](Settings &s, const std::string &v) {
         // Used only to test the text. The settings keep the text, so whoever needs the 16 bytes
         // has to call ParseIdentifier again.
         unsigned char id[16];
         if (!ParseIdentifier(v, id)) throw PackError("--identifier takes a GUID or 32 hexadecimal digits");
         s.identifier = v;
       },
       nullptr},
  });
  return options;
}

// Finds a row by its full name; abbreviations do not match. Returns null for an unknown name,
// which the callers turn into a refusal, or into a second look-up without "no-".
const Option *FindOption(const std::string &name) {
  for (const Option &o : Options())
    if (name == o.name) return &o;
  return nullptr;
}

// Makes a path from the package file relative to that file's folder: base "conf" and path
// "app.ico" give "conf/app.ico". An empty path stays empty, so a setting that was left blank does
// not turn into the name of the folder.
std::string Resolve(const std::string &base, const std::string &path) {
  if (path.empty() || host::IsAbsolute(path) || base.empty()) return path;
  return base + "/" + path;
}

}  // namespace

// Reads 32 hexadecimal digits, with dashes ignored wherever they stand, and returns false without
// touching `out` when the text does not fit. The braces, not the dashes, decide the byte order:
// with them the text is a GUID, without them the bytes are taken as written.
bool ParseIdentifier(const std::string &text, unsigned char out[16]) {
  std::string hex;
  bool guid = !text.empty() && text.front() == '{';
  // Takes off the first and last character before it is known that the last one is a brace; the
  // next line checks that. The size test covers a text that is only "{", where size() - 2 would
  // wrap round to a huge count.
  std::string body = guid ? text.substr(1, text.size() >= 2 ? text.size() - 2 : 0) : text;
  if (guid && text.back() != '}') return false;
  for (char c : body)
    if (c != '-') hex += c;
  // The length is checked here so that the loop below can cut exactly 16 pairs, and the digits so
  // that stoi has something to convert in each pair.
  if (hex.size() != 32 || !std::all_of(hex.begin(), hex.end(), ::isxdigit)) return false;
  unsigned char raw[16];
  for (int i = 0; i < 16; i++) raw[i] = (unsigned char)std::stoi(hex.substr(size_t(i) * 2, 2), nullptr, 16);
  if (guid) {
    // A GUID's first three groups are stored little-endian.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // For {00112233-4455-6677-8899-aabbccddeeff} this gives 33 22 11 00, 55 44, 77 66, and then 88
    // 99 and the rest unchanged. Without the braces the same digits would give 00 11 22 33 44 and
    // so on.
    for (int i = 0; i < 16; i++) out[i] = raw[order[i]];
  } else {
    std::copy(raw, raw + 16, out);
  }
  return true;
}

// Walks the text from "%" to "%" and returns the reason it cannot be used for this message, or an
// empty string when it can. The reasons are sentence ends: SetMessage puts the message's number in
// front of them.
std::string MessageRefusal(unsigned id, const std::string &text) {
  const TextRow *row = MessageRow(id);
  if (!row) return "the stub uses no message " + std::to_string(id);
  // How many inserts the stub passes when it formats the message; -1: it
  // shows the text as it is.
  int inserts = row->inserts;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    // A zero stands for "nothing follows", so a "%" at the very end can be told apart below from
    // one before a wrong character.
    char c = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c >= '1' && c <= '9') {
      int n = c - '0';
      size_t end = i + 2;
      // An insert has at most two digits: "%12" is insert 12, and "%123" is insert 12 followed by
      // the character 3. `end` is left just behind the number.
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') n = n * 10 + (text[end++] - '0');
      std::string insert = "%" + std::to_string(n);
      if (inserts < 0)
        return "it is shown as it is and takes no insert (" + insert + ")";
      // With two inserts "%3" is refused, because no third text is passed when the message is
      // formatted. Using fewer than are passed, or the same one twice, is accepted.
      if (n > inserts)
        return inserts == 0 ? "it takes no insert (" + insert + ")"
                            : "it takes " + std::string(inserts == 1 ? "only %1" : "%1 to %" + std::to_string(inserts)) +
                                  " (not " + insert + ")";
      if (end < text.size() && text[end] == '!')
        return "a format after an insert (" + insert + "!...!) is not allowed: the inserts are texts";
      // One less than `end`, because the loop adds one before it reads the next character.
      i = end - 1;
      continue;
    }
    if (inserts < 0) continue;  // shown as it is: a "%" is just a "%"
    if (c == '%' || c == 'n' || c == 't' || c == 'r' || c == '0' || c == '.' || c == '!' || c == ' ') {
      // Steps over the second character of the pair as well. Without this the second "%" of "%%1"
      // would be read as the start of insert 1.
      i++;
      continue;
    }
    if (c == '\0') return "it ends in a lone \"%\" (write %% for a percent sign)";
    return "\"%" + std::string(1, c) + "\" is not an insert or escape (write %% for a percent sign)";
  }
  return std::string();
}

// Builds the settings in one pass over the arguments and applies the package file last. Mistakes
// are collected while the pass goes on, so one run shows several of them. A request for help
// returns at once and leaves the refusals gathered so far unreported.
Settings ParseArguments(const std::vector<std::string> &args) {
  // Every usage error of the command line and the package file is gathered
  // and told at once; the run stops before it reads any input.
  Refusals refusals;
  Settings s;
  // The table names of the options met on the command line. ApplyPackageFile uses the list to
  // leave those keys of the file alone.
  std::vector<std::string> setHere;
  std::string packageFile;
  size_t i = 0;
  auto isHelp = [](const std::string &a) { return a == "--help" || a == "-h" || a == "help"; };
  // "help", "list" and "verify" are commands only as the first argument. Further along in a
  // packing run the same words are ordinary inputs.
  if (!args.empty() && args[0] == "help") {
    s.command = Command::Help;
    return s;
  }
  if (!args.empty() && (args[0] == "list" || args[0] == "verify")) {
    s.command = args[0] == "list" ? Command::List : Command::Verify;
    std::string usage = "usage: sfxpack " + args[0] + " [--codepage N] PACKAGE";
    for (i = 1; i < args.size(); i++) {
      const std::string &a = args[i];
      if (isHelp(a)) {
        s.command = Command::Help;
        return s;
      }
      if (a == "--codepage" || a.compare(0, 11, "--codepage=") == 0) {
        // "--codepage" has 10 characters, so a longer text has its value after the "=", from
        // character 11 on. When the value is a separate argument and none follows, the empty
        // string goes on to CodePageNumber, which refuses it like any other bad number.
        std::string v = a.size() > 10 ? a.substr(11) : (++i < args.size() ? args[i] : std::string());
        refusals.Collect([&] { s.codePage = CodePageNumber(v); });
      } else if (!a.empty() && a[0] == '-' && a != "-") {
        // A lone "-" is not taken for an option here and goes on as a package name.
        refusals.Add("unknown option " + a + " for " + args[0] + " (" + usage + ")");
      } else if (s.package.empty()) {
        s.package = a;
      } else {
        refusals.Add("one package at a time, not also " + a + " (" + usage + ")");
      }
    }
    if (s.package.empty()) refusals.Add(usage);
    refusals.Throw();
    return s;
  }
  // Short options, also bundled or with their value attached: -q, -h,
  // -o FILE (-oFILE), -c FILE (-cFILE); "-qo FILE" is -q -o FILE. A group is
  // spelt out in long options where it stands, so the value of a long option
  // ("--level -1") is never taken for one.
  std::vector<std::string> expanded = args;
  auto spellOut = [&](size_t at) {
    // A copy, not a reference: the string it comes from is erased from the vector below.
    const std::string a = expanded[at];
    std::vector<std::string> longForm;
    for (size_t k = 1; k < a.size(); k++) {
      char c = a[k];
      if (c == 'q' || c == 'h') {
        longForm.push_back(c == 'q' ? "--quiet" : "--help");
      } else if (c == 'o' || c == 'c') {
        longForm.push_back(c == 'o' ? "--output" : "--config");
        // What stands behind "o" or "c" in the group is its value, even if it looks like more
        // letters: "-qoout.exe" becomes --quiet, --output, out.exe. When nothing stands behind,
        // the argument after the group takes that role by its position.
        if (k + 1 < a.size()) longForm.push_back(a.substr(k + 1));
        break;
      } else {
        // The loop goes on after an unknown letter, so the valid letters of the group still count
        // and a second unknown one is reported too.
        refusals.Add("unknown option -" + std::string(1, c) + " (see --help)");
      }
    }
    expanded.erase(expanded.begin() + long(at));
    // The long forms take the group's own place, which keeps the order of the arguments and puts
    // "--output" directly before the value that follows it.
    expanded.insert(expanded.begin() + long(at), longForm.begin(), longForm.end());
  };
  // Groups are spelt out only when the loop reaches them as options. Values are skipped with ++i
  // further down, so they never come to this point.
  for (i = 0; i < expanded.size(); i++) {
    // A group of unknown letters spells out as nothing: the next argument
    // moves into its place and may be a group itself.
    while (i < expanded.size() && expanded[i].size() >= 2 && expanded[i][0] == '-' && expanded[i][1] != '-')
      spellOut(i);
    // An unknown group at the very end spells out as nothing and leaves no argument at `i`.
    if (i >= expanded.size()) break;
    std::string a = expanded[i];
    if (a == "--help") {
      s.command = Command::Help;
      return s;
    }
    if (a == "--version") {
      // Alone, sfxpack's version; otherwise a version field, KEY=VALUE. A
      // run that asked for a package never ends with only the version.
      if (expanded.size() == 1) {
        s.command = Command::Version;
        return s;
      }
      // The next argument counts as a field only when it has a "=" and does not begin with "-", so
      // "--version --level=3" is refused and --level is still read as an option of its own.
      if (i + 1 < expanded.size() && expanded[i + 1].find('=') != std::string::npos && expanded[i + 1][0] != '-') {
        const std::string pair = expanded[++i];
        refusals.Collect([&] { SetVersionPair(s, pair); });
      } else {
        refusals.Add("--version takes KEY=VALUE (a version field" +
                     (i + 1 < expanded.size() ? ", not \"" + expanded[i + 1] + "\"" : std::string()) +
                     "); alone, sfxpack --version prints sfxpack's version");
        // Steps over the wrong word so that it is not packed as an input as well. One that begins
        // with "-" is left to be read as an option.
        if (i + 1 < expanded.size() && expanded[i + 1][0] != '-') ++i;
      }
      continue;
    }
    if (a == "--") {
      // Everything behind "--" is an input as it stands, groups of short options included, so a
      // file whose name begins with a dash can be packed.
      for (i++; i < expanded.size(); i++) s.inputs.push_back(expanded[i]);
      break;
    }
    // Rewritten before the name is split, so it takes the same way as --level: the same check, and
    // the same entry in `setHere`, which keeps a "level" key of the package file from replacing
    // it.
    if (a == "--best") a = "--level=12";
    // Short options are gone by now, so what lacks the two dashes is an input; the length test
    // also lets "-" and an empty argument through to the inputs.
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      s.inputs.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    bool hasValue = false;
    // The first "=" ends the name, so "--caption=a=b" sets the caption to "a=b". With a value
    // attached, the next argument is not touched.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Not a row of Options(), so a package file cannot name another one. The path is only
    // remembered here: the file has to wait until `setHere` is complete, wherever --config stands.
    // When it is given twice, the last one counts.
    if (name == "config") {
      if (!hasValue) {
        if (++i >= expanded.size()) {
          refusals.Add("--config needs a file");
          continue;
        }
        value = expanded[i];
      }
      packageFile = value;
      continue;
    }
    bool negated = false;
    // The full name is tried first and "no-" is taken off only when that fails, so an option whose
    // own name began with "no-" would keep its meaning. Only flags can be negated; "--no-output"
    // is an unknown option.
    const Option *o = FindOption(name);
    if (!o && name.compare(0, 3, "no-") == 0) {
      o = FindOption(name.substr(3));
      negated = o && o->kind == Kind::Flag;
      if (!negated) o = nullptr;
    }
    if (!o) {
      refusals.Add("unknown option --" + name + " (see --help)");
      continue;
    }
    if (o->kind == Kind::Flag) {
      if (hasValue)
        refusals.Add("--" + name + " takes no value");
      else
        s.*(o->flag) = !negated;
    } else {
      if (!hasValue) {
        if (++i >= expanded.size()) {
          refusals.Add("--" + name + " needs a value");
          continue;
        }
        // The next argument is the value whatever it looks like. In "--level -1" the text "-1"
        // reaches ToNumber and is refused for its range, not as an unknown short option.
        value = expanded[i];
      }
      refusals.Collect([&] { o->set(s, value); });
    }
    // Records the table's name, not the spelling used, so "--no-overwrite" also keeps the file's
    // "overwrite" from being applied. A refused value is recorded too, as the option was given all
    // the same.
    setHere.push_back(o->name);
  }
  // Its refusals join those of the arguments, and the next line throws them together.
  if (!packageFile.empty()) ApplyPackageFile(packageFile, s, setHere, refusals);
  refusals.Throw();
  return s;
}

// Applies the keys of one TOML file to settings that already hold the command line's choices. A
// file that cannot be read or parsed adds a single refusal and changes nothing; after that each
// key is handled on its own, so a bad one does not stop the others.
void ApplyPackageFile(const std::string &path, Settings &s, const std::vector<std::string> &setOnCommandLine,
                      Refusals &refusals) {
  {
    // A folder opens like a file here and would read as an empty table.
    if (host::Inspect(path, true).kind == host::Kind::Folder) {
      refusals.Add("the package file " + path + " is a folder");
      return;
    }
  }
  // Read here, not by the parser: the path is UTF-8, which Windows' narrow
  // file calls would take for the ANSI code page.
  std::vector<uint8_t> bytes;
  std::string error;
  if (!host::ReadWholeFile(path, &bytes, &error)) {
    refusals.Add("cannot read the package file " + path + ": " + error);
    return;
  }
  toml::table table;
  try {
    table = toml::parse(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), path);
  } catch (const toml::parse_error &e) {
    // Parsing failed, so there is no table to go through: a syntax error is reported alone,
    // without checks of the file's keys.
    refusals.Add("package file " + path + ", line " + std::to_string(e.source().begin.line) + ": " +
                 std::string(e.description()));
    return;
  }
  std::string base;
  size_t slash = host::LastSeparator(path);
  if (slash != std::string::npos) base = path.substr(0, slash);
  auto onCommandLine = [&](const std::string &k) {
    return std::find(setOnCommandLine.begin(), setOnCommandLine.end(), k) != setOnCommandLine.end();
  };
  auto where = [&](const toml::node &node, const std::string &key) {
    return "package file " + path + ", line " + std::to_string(node.source().begin.line) + ", key " + key;
  };
  // Runs a setter; its refusal is kept with the file, line and key.
  auto apply = [&](const toml::node &node, const std::string &key, const std::function<void()> &set) {
    // The setters know nothing of the file, so their message is caught here and given the line and
    // key. Exceptions of another type pass through.
    try {
      set();
    } catch (const PackError &e) {
      refusals.Add(where(node, key) + ": " + e.what());
    }
  };
  // Reads a whole list or throws: one item that is no text refuses all of it, and the message
  // gives that item's line.
  auto stringList = [&](const toml::node &node, const std::string &key) {
    std::vector<std::string> out;
    const toml::array *list = node.as_array();
    if (!list) throw PackError(where(node, key) + ": a list of texts is expected");
    for (const toml::node &item : *list) {
      const toml::value<std::string> *v = item.as_string();
      if (!v) throw PackError(where(item, key) + ": a list of texts is expected");
      out.push_back(v->get());
    }
    return out;
  };
  // One key; a refusal thrown here names it and does not hide another key's.
  auto applyKey = [&](const std::string &k, const toml::node &node) {
    if (k == "inputs") {
      // Read before the test below, so a list of the wrong type is reported even when inputs on
      // the command line take its place.
      std::vector<std::string> list = stringList(node, k);
      if (!s.inputs.empty()) return;  // inputs on the command line replace the file's
      for (const std::string &v : list) s.inputs.push_back(Resolve(base, v));
      return;
    }
    if (k == "exclude") {
      // Accepts a single text as well as a list, as one pattern is common: exclude = "*.log"
      // equals exclude = ["*.log"].
      std::vector<std::string> list = node.is_string() ? std::vector<std::string>{node.as_string()->get()}
                                                       : stringList(node, k);
      if (onCommandLine(k)) return;
      // Each pattern goes through the option's own setter, so an empty one is refused here as on
      // the command line, and the patterns beside it are still added.
      for (const std::string &v : list) apply(node, k, [&] { FindOption("exclude")->set(s, v); });
      return;
    }
    // [messages] and [version]: tables of texts, each key set on its own
    // unless the command line gave it.
    auto textTable = [&](const toml::node &node, const std::string &what,
                         const std::function<void(const std::string &key, const std::string &text)> &set) {
      const toml::table *table = node.as_table();
      if (!table) throw PackError(where(node, k) + ": a table of " + what + " = text is expected");
      for (auto &&[key, text] : *table) {
        std::string name(key.str());
        const toml::value<std::string> *v = text.as_string();
        if (!v) {
          refusals.Add(where(text, k + "." + name) + ": a text is expected");
          // Goes on with the next entry, so several wrong ones in a table are each reported.
          continue;
        }
        apply(text, k + "." + name, [&] { set(name, v->get()); });
      }
    };
    if (k == "messages") {
      textTable(node, "ID", [&](const std::string &id, const std::string &text) {
        // The key is turned into its number before the look-up, because the settings are keyed by
        // number: "3" and "03" are the same message, and the one that is set first stays.
        unsigned n = unsigned(ToNumber("message", id, 0, int(LastMessageId())));
        if (!s.messages.count(n)) SetMessage(s, n, text);
      });
      return;
    }
    if (k == "version") {
      textTable(node, "key", [&](const std::string &name, const std::string &text) {
        // Looked up by field, not by option, so a company given on the command line leaves the
        // other fields of the [version] table in force.
        if (!s.version.count(name)) SetVersionField(s, name, text);
      });
      return;
    }
    const Option *o = FindOption(k);
    // "message" is a row of the table but takes ID=TEXT, a form meant for the command line; the
    // file has the [messages] table for it.
    if (!o || k == "message") throw PackError(where(node, k) + ": unknown key");
    if (onCommandLine(k)) return;
    if (o->kind == Kind::Flag) {
      const toml::value<bool> *v = node.as_boolean();
      if (!v) throw PackError(where(node, k) + ": true or false is expected");
      s.*(o->flag) = v->get();
    } else if (o->kind == Kind::Number) {
      const toml::value<int64_t> *v = node.as_integer();
      if (!v) throw PackError(where(node, k) + ": a number is expected");
      // Turned back into text so that the file's numbers pass the same range checks as the command
      // line's: level = 13 is refused by the same ToNumber call.
      apply(node, k, [&] { o->set(s, std::to_string(v->get())); });
    } else {
      std::string v;
      if (const toml::value<std::string> *t = node.as_string())
        v = t->get();
      else if (k == "arch" && node.as_integer())
        v = std::to_string(node.as_integer()->get());
      else
        throw PackError(where(node, k) + ": a text is expected");
      // Only these options name files on the machine that makes the package. "folder", "run" and
      // "wait-file" concern the machine where the package runs and stay as written.
      if (k == "output" || k == "stub" || k == "icon" || k == "licence") v = Resolve(base, v);
      apply(node, k, [&] { o->set(s, v); });
    }
  };
  for (auto &&[key, node] : table) {
    // Copies: a lambda may not capture a structured binding before C++20.
    const std::string k(key.str());
    const toml::node &value = node;
    // Collect is called for each key, so an exception thrown while one is handled ends that key
    // and not the loop.
    refusals.Collect([&] { applyKey(k, value); });
  }
}

namespace {

// The words of `text` in lines of at most 79 characters, each begun with
// `indent` spaces (the first with `first`).
std::string Wrap(const std::string &first, const std::string &text, size_t indent) {
  // `first` should be as long as `indent`, as MessageList passes it. The tests below take a line
  // no longer than `indent` for one that holds no word yet.
  std::string out, line = first;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // The 1 is the space before the word: a line of 70 characters takes a word of 8 (79 in all)
    // but not one of 9. A line without a word is never ended here, so a word longer than the whole
    // width gets a line to itself and no empty line before it. Lengths are in bytes.
    if (line.size() > indent && line.size() + 1 + word.size() > 79) {
      out += line + "\n";
      line = std::string(indent, ' ');
    }
    line += (line.size() > indent && line.back() != ' ' ? " " : "") + word;
  }
  return out + line + "\n";
}

// Every message of the stub, from its row in resources/texts.h.
std::string MessageList() {
  std::string list;
  // Numbers without a row are skipped, so the list follows the text table by itself when messages
  // are added or dropped.
  for (unsigned id = 0; id <= LastMessageId(); id++) {
    const TextRow *row = MessageRow(id);
    if (!row) continue;
    std::string text = row->what;
    if (*row->key) text += std::string(" (--") + row->key + ")";
    // A negative count adds nothing: such a message is shown as it is, and "%" needs no care
    // there.
    if (row->inserts == 0) text += "; formatted, no inserts";
    if (row->inserts > 0) text += std::string("; formatted: ") + row->insertsWhat;
    std::string number = std::to_string(id);
    // Right-aligns the number in 8 columns and adds two spaces, 10 in all, the same as the indent
    // of the following lines. The subtraction needs a number of at most 8 digits.
    list += Wrap(std::string(8 - number.size(), ' ') + number + "  ", text, 10);
  }
  return list;
}

}  // namespace

std::string VersionText() { return std::string("sfxpack ") + SFXPACK_VERSION + "\n"; }

// Fixed text around the generated MessageList(). Options() is not consulted, so a new option, a
// changed range or a changed default has to be entered here by hand. The platform branches only
// choose between neighbouring literals, so each must hold complete lines with their "\n".
std::string HelpText() {
  return std::string(
             "Usage: sfxpack [OPTIONS] INPUT... -o PACKAGE.exe\n"
             "       sfxpack list [--codepage N] PACKAGE.exe\n"
             "       sfxpack verify [--codepage N] PACKAGE.exe\n"
             "       sfxpack help\n"
             "\n"
             "Makes a self-extracting package: the stub program with its dialog texts,\n"
             "messages, configuration record and manifest set, followed by a ZIP of the\n"
             "inputs. A folder given as INPUT contributes its contents (recursively, empty\n"
             "folders included); a file contributes itself under its own name.\n"
             "Symbolic links are refused by default, not followed: a link could reach\n"
             "outside the folder being packed. With --follow-links the package holds what\n"
             "a link points to. Every refusal of a run is reported, then sfxpack exits.\n"
             "\n"
             "  list PACKAGE     show the package's settings and entries; names and texts\n"
             "                   are UTF-8 where marked so (flag bit 11), else read in\n"
             "                   --codepage N (default 1252); shown as UTF-8\n"
             "                   with control characters escaped\n"
             "  verify PACKAGE   check the archive's headers against its central directory,\n"
             "                   then run the stub's own archive walk (built natively) into\n"
#ifdef _WIN32
             "                   a temporary folder with this Windows' own file calls, in\n"
             "                   its ANSI code page; prints success or the exact failure\n"
#else
             "                   a temporary folder, as on a Windows whose code page is\n"
             "                   --codepage N; prints success or the exact failure\n"
#endif
             "\n"
             "Package:\n"
             "  -o, --output FILE        the package to write (written to a temporary file\n"
             "                           beside it and renamed at the end)\n"
             "  -c, --config FILE        read settings from a TOML package file; its keys are\n"
             "                           the long option names below (auto-start = true,\n"
             "                           inputs = [\"dir\"], [messages] 3 = \"...\"); paths in it\n"
             "                           are relative to the file; the command line wins\n"
             "  --arch 32|64             which stub: sfxstub.exe (i686, default) or\n"
             "                           sfxstub64.exe (x86_64)\n"
             "  --stub FILE              the stub to use; without it the stub is looked up\n"
#ifdef _WIN32
             "                           next to sfxpack.exe, then in ..\\share\\sfxpack beside\n"
             "                           the folder sfxpack.exe is in\n"
#else
             "                           next to sfxpack, then in ../share/sfxpack beside the\n"
             "                           folder sfxpack is in (an installed sfxpack), then in\n"
             "                           " SFXPACK_STUB_DIR "\n"
#endif
             "  --level N                0 stores everything; 1-12 deflate with libdeflate at\n"
             "                           that level (default 6: smaller than zip -9 and\n"
             "                           several times faster; 12 is the smallest and\n"
             "                           slowest). Files above 64 MiB go through zlib at\n"
             "                           min(N, 9) to keep memory bounded. Each file is\n"
             "                           stored when deflate does not make it smaller or the\n"
             "                           stub's decoder does not reproduce it\n"
             "  --best                   the same as --level 12\n"
             "  --jobs N                 files deflated at once (default: one per processor);\n"
             "                           the package is the same for any N\n"
             "  --codepage N             store names and the configuration texts in this\n"
             "                           Windows ANSI code page, for old tools that cannot\n"
             "                           read UTF-8 names (default: UTF-8, marked with\n"
             "                           flag bit 11; 65001 is refused, leave the option out)\n"
             "  -q, --quiet              no progress bar and no summary (warnings are shown)\n"
             "  --strict                 every warning is a refusal (for CI)\n"
             "  -h, --help               this text (also: sfxpack help, sfxpack list --help)\n"
             "  --exclude PATTERN        leave out what matches PATTERN, a glob on the path\n"
             "                           inside the package (a folder's without its \"/\");\n"
             "                           * and ? match \"/\" too, so '*.log' leaves out every\n"
             "                           .log file; a folder left out goes with its contents.\n"
             "                           Repeatable\n"
             "  --follow-links           pack what symbolic links point to; a link that leads\n"
             "                           outside its input folder, nowhere, or into a folder\n"
             "                           that holds it is refused\n"
             "\n"
             "Dialog and messages (UTF-8 texts; each left out is listed as a default by\n"
             "sfxpack list):\n"
             "  --caption TEXT           the dialog's caption (also every message box's);\n"
             "                           default: the package's file name without .exe\n"
             "  --description TEXT       the line at the top of the dialog (default empty)\n"
             "  --link URL               the web address shown at the bottom and opened on\n"
             "                           click; default none, and the link is not shown\n"
             "  --about TEXT             message 0, shown by the About button; default empty,\n"
             "                           and the About button is not shown\n"
             "  --greeting TEXT          message 1, shown at start (default empty: none)\n"
             "  --notice TEXT            message 2, shown before the dialog opens; default\n"
             "                           none\n"
             "  --question TEXT          message 13, a Yes/No question asked before anything\n"
             "                           is written (No ends the run, exit 1); default none\n"
             "  --folder-label TEXT      the folder box's label (default \"&Unzip To\n"
             "                           Directory:\")\n"
             "  --overwrite-label TEXT   the check box            (default \"&Overwrite Files\n"
             "                                                     Without Prompting\")\n"
             "  --extract-label TEXT     the buttons              (defaults \"&Extract\",\n"
             "  --cancel-label TEXT                                \"Cancel\", \"&About\")\n"
             "  --about-label TEXT\n"
             "  --message ID=TEXT        a message by its number, for translated packages,\n"
             "                           e.g. --message '11=%1 Datei(en) entpackt.'. A\n"
             "                           formatted one takes the inserts listed and %% for\n"
             "                           a percent sign; the others are shown as written:\n") +
         MessageList() +
         "  --icon FILE.ico          the package's icon, for Explorer, the taskbar and the\n"
             "                           dialog's title bar (every image of the file; PNG\n"
             "                           images allowed)\n"
             "  --version KEY=VALUE      version information shown in the file's properties;\n"
             "                           keys: file-version, product-version (1 to 4 numbers\n"
             "                           0-65535 joined by dots), company, product,\n"
             "                           description, copyright, original-filename (default:\n"
             "                           the package's name), internal-name, comments,\n"
             "                           trademarks. In the package file: a [version] table.\n"
             "                           --version alone prints sfxpack's version; with\n"
             "                           anything but KEY=VALUE it is refused\n"
             "  A text wider than its control in the dialog's font (MS Sans Serif 8) gives\n"
             "  a warning; the description is one line of 249 pixels.\n"
             "\n"
             "Behaviour (each flag also as --no-FLAG):\n"
             "  --auto-start             press Extract by itself after the greeting\n"
             "  --overwrite              replace existing files without asking\n"
             "  --ask-folder             show the folder box and the overwrite checkbox and\n"
             "                           extract where the user says (default on)\n"
             "  --folder-mode MODE       where the files go. With the folder box shown, MODE\n"
             "                           is what the box holds when the dialog opens; with\n"
             "                           --no-ask-folder it is where the files go, unasked:\n"
             "      temp                  the user's temporary folder\n"
             "      program (default)     the folder the package was started from\n"
             "      unique-temp           a new folder PHnnnnn (a free number from a start\n"
             "                            no one can guess) under the\n"
             "                            temporary folder (--no-ask-folder only: with the\n"
             "                            box shown, the box opens empty)\n"
             "      fixed                 the folder given by --folder\n"
             "  --folder PATH            the destination for --folder-mode fixed; may name\n"
             "                           environment variables (%ProgramFiles%\\Acme),\n"
             "                           expanded when the package runs\n"
             "  --delete-temp            remove the unique temporary folder after the run\n"
             "                           (--folder-mode unique-temp and --no-ask-folder only)\n"
             "  --ctl3d                  use the 3-D controls library when it is present\n"
             "  --summary                show \"N file(s) unzipped successfully.\" after\n"
             "                           unpacking (default on); --no-summary: no box, for\n"
             "                           auto-start packages that run a command\n"
             "  --licence FILE           a UTF-8 text file shown in a scrolling box before\n"
             "                           anything is written; Decline ends the run (exit 1)\n"
                          "  --run COMMAND            command line started in the destination afterwards;\n"
             "                           its program is a file of the package or Windows' own.\n"
             "                           Refused when its program is no program (product.msi:\n"
             "                           write msiexec /i product.msi) or is a packed name\n"
             "                           with spaces left unquoted; a warning when it is\n"
             "                           neither packed nor a program of the system\n"
             "  --run-silent COMMAND     the command line started instead under the\n"
             "                           package's /S and /P switches (e.g. setup.exe /quiet)\n"
             "  --wait-file NAME         after the command ends, wait until this file\n"
             "                           (relative to the destination) is released;\n"
             "                           needs --run\n"
             "  --identifier GUID        the record's 16 identifier bytes (default: the stub's\n"
             "                           own)\n"
             "\n"
             "Execution level (written as the package's application manifest):\n"
             "  --execution-level LEVEL\n"
             "      asInvoker             (default) runs with the rights of whoever starts it.\n"
             "                            Without a manifest Windows guesses from the file\n"
             "                            name: a package called setup.exe or install.exe\n"
             "                            would ask for administrator rights; the manifest\n"
             "                            stops that.\n"
             "      requireAdministrator  always asks for administrator rights (UAC prompt);\n"
             "                            for packages that install into protected folders\n"
             "      highestAvailable      an administrator is asked to elevate, a standard\n"
             "                            user runs it with his own rights\n"
             "\n"
             "Refused with exit code 2 (nothing is written, an existing package is kept):\n"
             "an icon or text too large for a program's resources (below 2 GiB); a stub\n"
             "that is not a sound Windows program; names the stub\n"
             "refuses or Windows cannot create (\"..\", \":\", device names like NUL or\n"
             "com1.txt, 260 bytes or more, too long below a fixed folder, two names that\n"
             "differ only in case); names or texts the code page cannot hold; files of\n"
             "a package of 4 GiB or more (Windows starts no larger program; a file of\n"
             "4 GiB or more is packed with ZIP64 fields when it deflates to less); more\n"
             "than 65534 files and folders;\n"
             "no files or folders at all; an output that is an input or lies in an input\n"
             "folder; symbolic links (unless followed) and special files; settings that\n"
             "cannot work together.\n"
             "\n"
             "SOURCE_DATE_EPOCH: file times later than it are written as it, so the same\n"
             "inputs give the same bytes. Times are converted in local time (set TZ for\n"
             "output that is the same on every machine).\n"
             "\n"
             "Exit codes: 0 success, 1 could not run (unexpected failure), 2 refusal or\n"
             "usage error, 3 verify: the package fails a check.\n";
}

}  // namespace sfxpack
