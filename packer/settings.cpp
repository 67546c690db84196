#include "packer/settings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "packer/pack_error.h"
#include "packer/stub_resources.h"

#ifndef SFXPACK_VERSION
#define SFXPACK_VERSION "0.0.0"
#endif
#ifndef SFXPACK_STUB_DIR
#define SFXPACK_STUB_DIR "/usr/local/share/sfxpack"
#endif

namespace sfxpack {
namespace {

enum class Kind { Text, Flag, Number };

struct Option {
  const char *name;
  Kind kind;
  std::function<void(Settings &, const std::string &)> set;  // Text and Number
  bool Settings::*flag;
};

int ToNumber(const std::string &name, const std::string &value, int low, int high) {
  char *end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end || v < low || v > high)
    throw PackError("--" + name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
  return int(v);
}

int FolderModeFromText(const std::string &v) {
  for (int mode = 0; mode < FOLDER_MODE_COUNT; mode++)
    if (v == kFolderModeNames[mode]) return mode;
  throw PackError("--folder-mode is one of " + FolderModeList(", ") + " (not \"" + v + "\")");
}

void SetMessage(Settings &s, const std::string &idText, const std::string &text) {
  unsigned id = unsigned(ToNumber("message", idText, 0, 11));
  if (id == 5) throw PackError("message 5 is not used by the stub");
  s.messages[id] = text;
}

const std::vector<Option> &Options() {
  static const std::vector<Option> options = {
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
       },
       nullptr},
      {"caption", Kind::Text, [](Settings &s, const std::string &v) { s.caption = v; }, nullptr},
      {"description", Kind::Text, [](Settings &s, const std::string &v) { s.description = v; }, nullptr},
      {"link", Kind::Text, [](Settings &s, const std::string &v) { s.link = v; }, nullptr},
      {"about", Kind::Text, [](Settings &s, const std::string &v) { s.messages[0] = v; }, nullptr},
      {"greeting", Kind::Text, [](Settings &s, const std::string &v) { s.messages[1] = v; }, nullptr},
      {"notice", Kind::Text, [](Settings &s, const std::string &v) { s.messages[2] = v; }, nullptr},
      {"message", Kind::Text,
       [](Settings &s, const std::string &v) {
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
      {"quiet", Kind::Flag, nullptr, &Settings::quiet},
      {"folder-mode", Kind::Text, [](Settings &s, const std::string &v) { s.folderMode = FolderModeFromText(v); },
       nullptr},
      {"folder", Kind::Text, [](Settings &s, const std::string &v) { s.folder = v; }, nullptr},
      {"run", Kind::Text, [](Settings &s, const std::string &v) { s.run = v; }, nullptr},
      {"wait-file", Kind::Text, [](Settings &s, const std::string &v) { s.waitFile = v; }, nullptr},
      {"execution-level", Kind::Text,
       [](Settings &s, const std::string &v) {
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
       [](Settings &s, const std::string &v) { s.codePage = unsigned(ToNumber("codepage", v, 1, 65535)); }, nullptr},
      {"identifier", Kind::Text,
       [](Settings &s, const std::string &v) {
         unsigned char id[16];
         if (!ParseIdentifier(v, id)) throw PackError("--identifier takes a GUID or 32 hexadecimal digits");
         s.identifier = v;
       },
       nullptr},
  };
  return options;
}

const Option *FindOption(const std::string &name) {
  for (const Option &o : Options())
    if (name == o.name) return &o;
  return nullptr;
}

std::string Resolve(const std::string &base, const std::string &path) {
  if (path.empty() || path[0] == '/' || base.empty()) return path;
  return base + "/" + path;
}

}  // namespace

bool ParseIdentifier(const std::string &text, unsigned char out[16]) {
  std::string hex;
  bool guid = !text.empty() && text.front() == '{';
  std::string body = guid ? text.substr(1, text.size() >= 2 ? text.size() - 2 : 0) : text;
  if (guid && text.back() != '}') return false;
  for (char c : body)
    if (c != '-') hex += c;
  if (hex.size() != 32 || !std::all_of(hex.begin(), hex.end(), ::isxdigit)) return false;
  unsigned char raw[16];
  for (int i = 0; i < 16; i++) raw[i] = (unsigned char)std::stoi(hex.substr(size_t(i) * 2, 2), nullptr, 16);
  if (guid) {
    // A GUID's first three groups are stored little-endian.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; i++) out[i] = raw[order[i]];
  } else {
    std::copy(raw, raw + 16, out);
  }
  return true;
}

Settings ParseArguments(const std::vector<std::string> &args) {
  Settings s;
  std::vector<std::string> setHere;
  std::string packageFile;
  size_t i = 0;
  if (!args.empty() && (args[0] == "list" || args[0] == "verify")) {
    s.command = args[0] == "list" ? Command::List : Command::Verify;
    if (args.size() != 2) throw PackError("usage: sfxpack " + args[0] + " PACKAGE");
    s.package = args[1];
    return s;
  }
  for (; i < args.size(); i++) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      s.command = Command::Help;
      return s;
    }
    if (a == "--version") {
      s.command = Command::Version;
      return s;
    }
    if (a == "--") {
      for (i++; i < args.size(); i++) s.inputs.push_back(args[i]);
      break;
    }
    if (a == "-o") a = "--output";
    if (a == "-q") a = "--quiet";
    if (a == "-c") a = "--config";
    if (a == "--best") a = "--level=12";
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      if (!a.empty() && a[0] == '-') throw PackError("unknown option " + a + " (see --help)");
      s.inputs.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    bool hasValue = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "config") {
      if (!hasValue) {
        if (++i >= args.size()) throw PackError("--config needs a file");
        value = args[i];
      }
      packageFile = value;
      continue;
    }
    bool negated = false;
    const Option *o = FindOption(name);
    if (!o && name.compare(0, 3, "no-") == 0) {
      o = FindOption(name.substr(3));
      negated = o && o->kind == Kind::Flag;
      if (!negated) o = nullptr;
    }
    if (!o) throw PackError("unknown option --" + name + " (see --help)");
    if (o->kind == Kind::Flag) {
      if (hasValue) throw PackError("--" + name + " takes no value");
      s.*(o->flag) = !negated;
    } else {
      if (!hasValue) {
        if (++i >= args.size()) throw PackError("--" + name + " needs a value");
        value = args[i];
      }
      o->set(s, value);
    }
    setHere.push_back(o->name);
  }
  if (!packageFile.empty()) ApplyPackageFile(packageFile, s, setHere);
  return s;
}

void ApplyPackageFile(const std::string &path, Settings &s, const std::vector<std::string> &setOnCommandLine) {
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error &e) {
    throw PackError("package file " + path + ": " + std::string(e.description()) + " (line " +
                    std::to_string(e.source().begin.line) + ")");
  }
  std::string base;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) base = path.substr(0, slash);
  auto onCommandLine = [&](const std::string &k) {
    return std::find(setOnCommandLine.begin(), setOnCommandLine.end(), k) != setOnCommandLine.end();
  };
  for (auto &&[key, node] : table) {
    std::string k(key.str());
    std::string where = "package file " + path + ", key " + k;
    if (k == "inputs") {
      const toml::array *list = node.as_array();
      if (!list) throw PackError(where + ": a list of paths is expected");
      if (!s.inputs.empty()) continue;  // inputs on the command line replace the file's
      for (const toml::node &item : *list) {
        auto v = item.value<std::string>();
        if (!v) throw PackError(where + ": a list of paths is expected");
        s.inputs.push_back(Resolve(base, *v));
      }
      continue;
    }
    if (k == "messages") {
      const toml::table *messages = node.as_table();
      if (!messages) throw PackError(where + ": a table of ID = text is expected");
      for (auto &&[id, text] : *messages) {
        auto v = text.value<std::string>();
        if (!v) throw PackError(where + "." + std::string(id.str()) + ": a text is expected");
        unsigned n = unsigned(ToNumber("message", std::string(id.str()), 0, 11));
        if (!s.messages.count(n)) SetMessage(s, std::string(id.str()), *v);
      }
      continue;
    }
    const Option *o = FindOption(k);
    if (!o || k == "message") throw PackError(where + ": unknown key");
    if (onCommandLine(k)) continue;
    if (o->kind == Kind::Flag) {
      auto v = node.value<bool>();
      if (!v) throw PackError(where + ": true or false is expected");
      s.*(o->flag) = *v;
    } else if (o->kind == Kind::Number) {
      auto v = node.value<int64_t>();
      if (!v) throw PackError(where + ": a number is expected");
      o->set(s, std::to_string(*v));
    } else {
      std::optional<std::string> v = node.value<std::string>();
      if (!v && k == "arch") {
        if (auto n = node.value<int64_t>()) v = std::to_string(*n);
      }
      if (!v) throw PackError(where + ": a text is expected");
      if (k == "output" || k == "stub") *v = Resolve(base, *v);
      o->set(s, *v);
    }
  }
}

std::string VersionText() { return std::string("sfxpack ") + SFXPACK_VERSION + "\n"; }

std::string HelpText() {
  return std::string(
             "Usage: sfxpack [OPTIONS] INPUT... -o PACKAGE.exe\n"
             "       sfxpack list PACKAGE.exe\n"
             "       sfxpack verify PACKAGE.exe\n"
             "\n"
             "Makes a self-extracting package: the stub program with its dialog texts,\n"
             "messages, configuration record and manifest set, followed by a ZIP of the\n"
             "inputs. A folder given as INPUT contributes its contents (recursively, empty\n"
             "folders included); a file contributes itself under its own name.\n"
             "Symbolic links are refused, not followed: a link could reach outside the\n"
             "folder being packed. Replace them by the files they point to.\n"
             "\n"
             "  list PACKAGE     show the package's settings and entries\n"
             "  verify PACKAGE   check the archive's headers against its central directory,\n"
             "                   then run the stub's own archive walk (built natively) into a\n"
             "                   temporary folder; prints success or the exact failure\n"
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
             "                           next to sfxpack, then in " SFXPACK_STUB_DIR "\n"
             "  --level N                0 stores everything; 1-12 deflate with libdeflate at\n"
             "                           that level (default 6: smaller than zip -9 and several\n"
             "                           times faster; 12 is the smallest and slowest). Files\n"
             "                           above 64 MiB go through zlib at min(N, 9) to keep\n"
             "                           memory bounded. Each file is stored when deflate does\n"
             "                           not make it smaller or the stub's decoder does not\n"
             "                           reproduce it\n"
             "  --best                   the same as --level 12\n"
             "  --jobs N                 files deflated at once (default: one per processor);\n"
             "                           the package is the same for any N\n"
             "  --codepage N             the Windows ANSI code page that names and the\n"
             "                           configuration texts are converted to (default 1252)\n"
             "  -q, --quiet              no progress bar and no summary\n"
             "\n"
             "Dialog and messages (UTF-8 texts):\n"
             "  --caption TEXT           the dialog's caption (also every message box's)\n"
             "  --description TEXT       the line at the top of the dialog\n"
             "  --link URL               the web address shown at the bottom and opened on click\n"
             "  --about TEXT             message 0, shown by the About button\n"
             "  --greeting TEXT          message 1, shown at start; empty for none\n"
             "  --notice TEXT            message 2, shown before the dialog opens; empty for none\n"
             "  --message ID=TEXT        any message 0-11 (for translated packages), e.g.\n"
             "                           --message '11=%1 Datei(en) entpackt.'\n"
             "\n"
             "Behaviour (each flag also as --no-FLAG):\n"
             "  --auto-start             press Extract by itself after the greeting\n"
             "  --overwrite              replace existing files without asking\n"
             "  --delete-temp            remove the unique temporary folder after the run\n"
             "  --ask-folder             the user's folder box and checkbox decide (default on;\n"
             "                           --no-ask-folder uses the folder mode below)\n"
             "  --ctl3d                  use the 3-D controls library when it is present\n"
             "  --folder-mode MODE       " + FolderModeList(" | ", FOLDER_PROGRAM) + "\n"
             "  --folder PATH            the destination for --folder-mode fixed\n"
             "  --run COMMAND            command line started in the destination afterwards\n"
             "  --wait-file NAME         after the command ends, wait until this file (relative\n"
             "                           to the destination) is released; needs --run\n"
             "  --identifier GUID        the record's 16 identifier bytes (default: the stub's)\n"
             "\n"
             "Execution level (written as the package's application manifest):\n"
             "  --execution-level LEVEL\n"
             "      asInvoker             (default) runs with the rights of whoever starts it.\n"
             "                            Without a manifest Windows guesses from the file name:\n"
             "                            a package called setup.exe or install.exe would ask\n"
             "                            for administrator rights; the manifest stops that.\n"
             "      requireAdministrator  always asks for administrator rights (UAC prompt);\n"
             "                            for packages that install into protected folders\n"
             "      highestAvailable      an administrator is asked to elevate, a standard user\n"
             "                            runs it with his own rights\n"
             "\n"
             "Refused with exit code 2 (nothing is written): an archive that would start past\n"
             "byte 119996; the bytes 50 4B 03 04 anywhere in the stub part; names the stub\n"
             "refuses or Windows cannot create (\"..\", \":\", device names like NUL or com1.txt,\n"
             "259 bytes or more, too long below a fixed folder, two names differing only in\n"
             "case); names or texts the code page cannot hold; files of 4 GiB or more; a\n"
             "package of 2 GiB or more; symbolic links and special files.\n"
             "\n"
             "SOURCE_DATE_EPOCH: file times later than it are written as it, so the same\n"
             "inputs give the same bytes. Times are converted in local time (set TZ for\n"
             "output that is the same on every machine).\n"
             "\n"
             "Exit codes: 0 success, 1 unexpected failure, 2 refusal or usage error.\n");
}

}  // namespace sfxpack
