#include "packer/package.h"

#include <libdeflate.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "packer/dialog_fit.h"
#include "packer/entry_names.h"
#include "packer/file_tree.h"
#include "packer/host_system.h"
#include "packer/icon_version.h"
#include "packer/output_file.h"
#include "packer/pack_error.h"
#include "packer/package_checks.h"
#include "packer/pe_resources.h"
#include "packer/stub_resources.h"
#include "packer/stub_walk.h"
#include "packer/text_table.h"
#include "packer/zip_writer.h"

#ifndef SFXPACK_STUB_DIR
#define SFXPACK_STUB_DIR "/usr/local/share/sfxpack"
#endif
#ifndef SFXPACK_STUB_DIR_FROM_BIN
#define SFXPACK_STUB_DIR_FROM_BIN "../share/sfxpack"
#endif

namespace sfxpack {
namespace {

const uint16_t kEnglishUs = 0x0409;

// A configuration text's length as the stub counts it: UTF-16 units for
// UTF-8 texts, bytes of the code page otherwise. Throws as ToCodePage does.
size_t TextLength(const std::string &utf8, unsigned codePage, const std::string &what) {
  std::string stored = ToCodePage(utf8, codePage, what);
  if (codePage != kUtf8Names) return stored.size();
  size_t units = 0;
  for (unsigned char c : stored) units += (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1;
  return units;
}
const uint16_t kImageFileMachineI386 = 0x014C;
const uint16_t kImageFileMachineAmd64 = 0x8664;

bool IsFile(const std::string &p) { return host::Inspect(p, true).kind == host::Kind::File; }

Bytes ReadAll(const std::string &path) {
  Bytes bytes;
  std::string error;
  if (!host::ReadWholeFile(path, &bytes, &error)) throw PackError("cannot read " + path + ": " + error);
  return bytes;
}

// Only a file: a pipe or a device would be read from forever, a folder
// opens like an empty file.
void CheckReadableFile(const std::string &path) {
  host::PathInfo info = host::Inspect(path, true);
  if (info.kind == host::Kind::Folder) throw CannotRun("cannot open " + path + ": it is a folder");
  if (info.kind == host::Kind::Other) throw CannotRun("cannot open " + path + ": it is not a file");
  std::string error;
  if (!host::CanRead(path, &error)) throw CannotRun("cannot open " + path + ": " + error);
}

// Progress on stderr when it is a terminal: a bar, redrawn at most ~20 times
// a second.
class ProgressBar {
 public:
  ProgressBar(bool enabled, uint64_t total) : enabled_(enabled && host::ErrorsToConsole()), total_(total) {}
  ~ProgressBar() {
    if (shown_) fprintf(stderr, "\r%*s\r", 60, "");
  }
  void Update(uint64_t done) {
    if (!enabled_ || total_ == 0) return;
    double t = host::MonotonicSeconds();
    if (t - last_ < 0.05 && done < total_) return;
    last_ = t;
    int width = 40, filled = int(width * done / total_);
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
            int(100 * done / total_));
    fflush(stderr);
    shown_ = true;
  }

 private:
  bool enabled_;
  uint64_t total_;
  double last_ = 0;
  bool shown_ = false;
};

// A package's caption when none is given: its file name without ".exe".
std::string DefaultCaption(const std::string &output) {
  size_t slash = host::LastSeparator(output);
  std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  if (name.size() > 4) {
    std::string ext = name.substr(name.size() - 4);
    for (char &c : ext) c = char(toupper((unsigned char)c));
    if (ext == ".EXE") name.resize(name.size() - 4);
  }
  return name;
}

// The licence box shows at most this many bytes of UTF-8 (a licence of
// several hundred kilobytes is no licence a user reads).
constexpr size_t kMaxLicenceBytes = 1 << 20;

Bytes LicenceResource(const std::string &path) {
  Bytes raw = ReadAll(path);
  std::string text(raw.begin(), raw.end());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte order mark
  std::string what = "the licence " + path;
  if (text.find('\0') != std::string::npos) throw PackError(what + " holds a NUL byte: it is not a text file");
  try {
    Utf16FromUtf8(text);
  } catch (const PackError &) {
    throw PackError(what + " is not valid UTF-8");
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw PackError(what + " is empty");
  Bytes out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') out.push_back('\r');
    out.push_back(uint8_t(text[i]));
  }
  if (out.size() > kMaxLicenceBytes)
    throw PackError(what + " is longer than " + std::to_string(kMaxLicenceBytes) + " bytes");
  out.push_back(0);
  return out;
}

ResourceTable PackageResources(const Settings &s, const IconResources &icon, const ResourceTable &stubResources,
                               std::vector<std::string> *warnings) {
  ResourceTable table = stubResources;
  // The configuration record, language neutral.
  ConfigRecord record;
  if (s.identifier) ParseIdentifier(*s.identifier, record.identifier);
  record.flags = uint16_t((s.autoStart ? CFG_AUTO_START : 0) | (s.ctl3d ? CFG_USE_CTL3D : 0) |
                          (s.overwrite ? CFG_OVERWRITE : 0) | (s.deleteTemp ? CFG_DELETE_TEMP : 0) |
                          (s.askFolder ? CFG_ASK_FOLDER : 0) | (s.codePage == kUtf8Names ? CFG_UTF8 : 0));
  record.folderMode = int16_t(s.folderMode);
  record.defaultFolder = ToCodePage(s.folder, s.codePage, "the fixed folder");
  record.runCommand = ToCodePage(s.run, s.codePage, "the command");
  record.waitFile = ToCodePage(s.waitFile, s.codePage, "the wait file");
  table.Replace(CONFIG_RESOURCE_TYPE, CONFIG_RESOURCE_NAME, 0, BuildConfigRecord(record));
  // The archive check: filled in once the archive is written.
  table.Replace(CONFIG_RESOURCE_TYPE, ARCHIVE_CHECK_RESOURCE_NAME, 0, Bytes(ARCHIVE_CHECK_SIZE, 0xA5));
  // The command under /S and /P: UTF-8 whatever the code page, with its NUL.
  if (!s.runSilent.empty()) {
    Bytes silent(s.runSilent.begin(), s.runSilent.end());
    silent.push_back(0);
    table.Replace(CONFIG_RESOURCE_TYPE, SILENT_COMMAND_RESOURCE_NAME, 0, silent);
  }

  // Dialog 1.
  const ResourceEntry *dialog = table.Find(RT_DIALOG_ID, 1);
  if (!dialog) throw PackError("the stub has no dialog 1");
  // No text of the stub's own placeholders reaches a package: what the
  // author did not set is the package's default of its row (the caption is
  // the package's name; the description and link are empty, so no link is
  // shown; the labels keep the stub's texts).
  DialogTexts texts;
  auto convert = [](const std::string &text, const std::string &what) {
    try {
      return Utf16FromUtf8(text);
    } catch (const PackError &e) {
      throw PackError(what + " " + e.what());
    }
  };
  for (int t = 0; t < kDialogTextCount; t++) {
    const TextRow &row = DialogRow(t);
    if (s.dialogTexts[size_t(t)])
      texts[t] = convert(*s.dialogTexts[size_t(t)], std::string("--") + row.key);
    else if (row.packageDefault == PackageDefault::kPackageName)
      texts[t] = convert(DefaultCaption(s.output), "the package's file name, its caption unless --" +
                                                       std::string(row.key) + " is given,");
    else if (row.packageDefault != PackageDefault::kStubText)
      texts[t] = convert(PackageDefaultText(row, ""), std::string("--") + row.key);
  }
  uint16_t dialogLanguage = dialog->language;
  Bytes patched = PatchDialog(dialog->data, texts);
  table.Replace(RT_DIALOG_ID, 1, dialogLanguage, patched);

  // A text wider than its control is cut off on screen: measured against
  // the controls of this stub's own template, in the font's widths for the
  // Western code page.
  DialogLayout layout = ReadDialogLayout(patched);
  std::array<std::u16string, kDialogTextCount> shown = ReadDialogTexts(patched);
  std::vector<FitText> fit;
  for (int t = 0; t < kDialogTextCount; t++) {
    const DialogControl &control = layout.controls[size_t(t)];
    if (!control.present) continue;
    FitText text;
    text.what = DialogRow(t).what;
    try {
      text.text = ToCodePage(Utf8FromUtf16(shown[t]), 1252, text.what);
    } catch (const PackError &) {
    }
    text.windowClass = control.windowClass;
    text.style = control.style;
    text.width = control.width;
    fit.push_back(text);
  }
  bool dialogFont = layout.typeface == u"MS Sans Serif" && layout.pointSize == 8;
  for (const std::string &w : FitWarnings(fit, (s.codePage == 1252 || s.codePage == kUtf8Names) && dialogFont)) warnings->push_back(w);

  // String table block 1 holds messages 0 to 15: the stub's, but for those
  // whose row gives a package its own default (the About text, the
  // greeting and the notice are empty, so there is no About button, no
  // greeting and no notice; the list that /? shows is sfxpack's), then the
  // author's.
  const ResourceEntry *block = table.Find(RT_STRING_ID, 1);
  std::map<unsigned, std::u16string> strings;
  uint16_t language = block ? block->language : kEnglishUs;
  if (block) strings = ParseStringBlock(block->data);
  for (const TextRow &row : TextRows())
    if (row.kind == TextKind::kMessage && row.packageDefault != PackageDefault::kStubText)
      strings[unsigned(row.id)] = Utf16FromUtf8(PackageDefaultText(row, ""));
  for (const auto &m : s.messages) strings[m.first] = convert(m.second, "message " + std::to_string(m.first));
  if (!s.summary) strings[IDS_DONE] = u"";  // no box after unpacking

  // The licence: UTF-8 with CR LF line ends (a multi-line box breaks lines
  // only there) and one NUL at its end, beside the record.
  if (!s.licence.empty()) table.Replace(CONFIG_RESOURCE_TYPE, LICENCE_RESOURCE_NAME, 0, LicenceResource(s.licence));
  table.Replace(RT_STRING_ID, 1, language, BuildStringBlock(strings));

  // The icon: every image of the file, and its group as icon 1 (the one
  // Explorer shows and the dialog puts in its title bar).
  if (!icon.images.empty()) {
    for (size_t i = 0; i < icon.images.size(); i++)
      table.Replace(RT_ICON_ID, uint16_t(i + 1), kEnglishUs, icon.images[i]);
    table.Replace(RT_GROUP_ICON_ID, 1, kEnglishUs, icon.group);
  }
  // Version information, named after the package unless told otherwise.
  if (!s.version.empty()) {
    std::map<std::string, std::string> fields = s.version;
    size_t slash = host::LastSeparator(s.output);
    fields.emplace("original-filename", slash == std::string::npos ? s.output : s.output.substr(slash + 1));
    table.Replace(RT_VERSION_ID, 1, kEnglishUs, BuildVersionResource(fields));
  }

  // The manifest with the requested execution level.
  std::string manifest = BuildManifest(s.executionLevel);
  table.Replace(RT_MANIFEST_ID, 1, table.LanguageOf(RT_MANIFEST_ID, 1, kEnglishUs),
                Bytes(manifest.begin(), manifest.end()));
  return table;
}

const char *FolderModeName(int mode) {
  return mode >= 0 && mode < FOLDER_MODE_COUNT ? kFolderModeNames[mode] : "unknown";
}

// A warning on standard error; under --strict a refusal.
void Warn(const Settings &s, Refusals &refusals, const std::string &text) {
  if (s.strict)
    refusals.Add(text + " (a warning; --strict refuses it)");
  else
    fprintf(stderr, "sfxpack: warning: %s\n", text.c_str());
}

std::string Lower(std::string text) {
  for (char &c : text) c = char(tolower((unsigned char)c));
  return text;
}

// Programs every Windows has in its system folders, which a command may
// name without packing them.
bool IsSystemProgram(const std::string &name) {
  static const std::set<std::string> programs = {
      "cmd.exe",      "msiexec.exe",  "rundll32.exe", "regsvr32.exe", "reg.exe",      "regedit.exe",
      "powershell.exe", "wscript.exe", "cscript.exe", "xcopy.exe",    "robocopy.exe", "schtasks.exe",
      "sc.exe",       "net.exe",      "netsh.exe",    "icacls.exe",   "expand.exe",   "dism.exe",
      "pnputil.exe",  "notepad.exe",  "explorer.exe", "wusa.exe",     "certutil.exe", "timeout.exe",
      "taskkill.exe", "mshta.exe",    "pwsh.exe",     "hh.exe",       "write.exe",    "setx.exe",
      "takeown.exe",  "bcdedit.exe",  "control.exe"};
  return programs.count(Lower(name)) != 0;
}

// The checks of a command line (--run, --run-silent) against the package's
// entry names (with "/"): a first token that is no program is refused with
// the line that would start it; an unquoted one that is a packed file only
// with the words behind it is refused with the quoted form; one found
// neither among the entries nor among the system's programs is warned about.
void CheckCommand(const Settings &s, const std::string &option, const std::string &command,
                  const std::vector<std::string> &entries, Refusals &refusals) {
  size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  bool quoted = command[start] == '"';
  size_t tokenStart = start + (quoted ? 1 : 0);
  size_t end = quoted ? command.find('"', tokenStart) : command.find_first_of(" \t", tokenStart);
  if (end == std::string::npos) end = command.size();
  std::string token = command.substr(tokenStart, end - tokenStart);
  std::string rest = command.substr(std::min(command.size(), end + (quoted ? 1 : 0)));
  std::set<std::string> files;  // lower case, with backslashes
  for (std::string name : entries) {
    std::replace(name.begin(), name.end(), '/', '\\');
    files.insert(Lower(name));
  }
  auto packed = [&](std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.compare(0, 2, ".\\") == 0) name = name.substr(2);
    return files.count(Lower(name)) != 0;
  };
  const std::string quote = "--" + option + " " + command;
  // An unquoted token that stops at a blank inside a packed file's name.
  if (!quoted) {
    for (size_t blank = command.find_first_of(" \t", tokenStart); blank != std::string::npos;
         blank = command.find_first_of(" \t", blank + 1)) {
      size_t next = command.find_first_of(" \t", blank + 1);
      std::string longer = command.substr(tokenStart, (next == std::string::npos ? command.size() : next) - tokenStart);
      if (packed(longer) || (packed(longer + ".exe") && longer.find('.') == std::string::npos)) {
        std::string after = next == std::string::npos ? "" : command.substr(next);
        refusals.Add(quote + ": the package holds \"" + longer + "\", but unquoted the command starts \"" + token +
                     "\"; quote it: --" + option + " '\"" + longer + "\"" + after + "'");
        return;
      }
    }
  }
  size_t slash = token.find_last_of("\\/");
  std::string file = slash == std::string::npos ? token : token.substr(slash + 1);
  size_t dot = file.rfind('.');
  std::string extension = dot == std::string::npos ? "" : Lower(file.substr(dot));
  if (!extension.empty() && extension != ".exe" && extension != ".com" && extension != ".bat" && extension != ".cmd") {
    std::string named = token.find(' ') != std::string::npos ? "\"" + token + "\"" : token;
    std::string works = extension == ".msi"   ? "msiexec /i " + named + rest
                        : extension == ".msp" ? "msiexec /p " + named + rest
                        : extension == ".ps1" ? "powershell -ExecutionPolicy Bypass -File " + named + rest
                        : extension == ".vbs" || extension == ".js" ? "wscript " + named + rest
                                                                   : "";
    refusals.Add(quote + ": \"" + token + "\" is not a program (" + extension +
                 "), which the package starts directly" +
                 (works.empty() ? std::string("; start the program that opens it") : "; write --" + option + " '" + works + "'"));
    return;
  }
  bool rooted = token.size() >= 2 && (token[1] == ':' || token[0] == '\\' || token[0] == '%');
  if (rooted) return;  // outside the package: nothing here can tell
  std::string withExe = extension.empty() ? token + ".exe" : token;
  bool bare = slash == std::string::npos;
  if (packed(token) || packed(withExe) || (bare && IsSystemProgram(withExe))) return;
  Warn(s, refusals, quote + ": \"" + token + "\" is neither in the package nor a program of the system: the package looks for a "
                    "bare name only among the files it wrote, then in the system folder, the Windows folder "
                    "and PATH, never beside the package, and would fail with \"file not found\" after "
                    "unpacking");
}

// Settings that cannot work together are refused; some that are legal but
// surprising get a warning.
void CheckSettings(const Settings &s, Refusals &refusals) {
  if (s.inputs.empty()) refusals.Add("nothing to pack: name a folder or files (see --help)");
  if (s.output.empty()) refusals.Add("no package named: use -o PACKAGE.exe");
  if (s.folderMode == FOLDER_FIXED && s.folder.empty()) refusals.Add("--folder-mode fixed needs --folder");
  if (s.folderMode != FOLDER_FIXED && !s.folder.empty())
    refusals.Add(std::string("--folder is the destination of --folder-mode fixed; with --folder-mode ") +
                 FolderModeName(s.folderMode) + " it would never be used");
  if (s.deleteTemp && (s.folderMode != FOLDER_UNIQUE_TEMP || s.askFolder))
    refusals.Add("--delete-temp removes the unique temporary folder, which the package makes only with "
                 "--folder-mode unique-temp and --no-ask-folder");
  if (s.askFolder && s.folderMode == FOLDER_UNIQUE_TEMP && !s.deleteTemp) {
    if (s.autoStart)
      refusals.Add("--auto-start with --folder-mode unique-temp and the folder box shown: the box opens empty, "
                   "so the automatic Extract stops at \"No folder specified\" (add --no-ask-folder)");
    else
      Warn(s, refusals,
           "with --folder-mode unique-temp and the folder box shown, the box opens empty and "
           "the user must type a folder; no unique folder is made (add --no-ask-folder to make one)");
  }
  if (!s.waitFile.empty() && s.run.empty()) refusals.Add("--wait-file needs --run");
  auto summary = s.messages.find(IDS_DONE);
  if (!s.summary && summary != s.messages.end() && !summary->second.empty())
    refusals.Add("--no-summary leaves message 11 empty, but --message 11 gives it a text");
  if (!CodePageAvailable(s.codePage)) {
    refusals.Add("code page " + std::to_string(s.codePage) + " is not known here");
    return;
  }
  refusals.Collect([&] {
    if (TextLength(s.folder, s.codePage, "the fixed folder") >= kMaxPath)
      throw PackError("--folder is longer than 259 characters");
  });
  refusals.Collect([&] {
    if (TextLength(s.waitFile, s.codePage, "the wait file") >= kMaxPath)
      throw PackError("--wait-file is longer than 259 characters");
  });
  refusals.Collect([&] { ToCodePage(s.run, s.codePage, "the command"); });
}

using host::RealPath;

// The output must not replace an input file or lie inside an input folder
// (a second run would pack the first package). Compared as real paths; an
// output that does not exist yet by its folder's real path.
void CheckOutputApart(const Settings &s, Refusals &refusals) {
  std::string why = OutputRefusal(s.output);
  if (!why.empty()) {
    refusals.Add(why);
    return;
  }
  std::string out = RealPath(s.output);
  if (out.empty()) {
    size_t slash = host::LastSeparator(s.output);
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : s.output.substr(0, slash);
    if (slash == 2 && s.output[1] == ':') folder = s.output.substr(0, 3);  // "C:\"
    std::string realFolder = RealPath(folder);
    if (realFolder.empty()) {
      refusals.Add("cannot write " + s.output + ": its folder " + folder + " does not exist");
      return;
    }
    out = (realFolder == "/" ? "" : realFolder) + "/" + s.output.substr(slash + 1);
  }
  for (const std::string &input : s.inputs) {
    std::string in = RealPath(input);
    if (in.empty()) continue;  // refused by the walk
    bool folder = host::Inspect(in, true).kind == host::Kind::Folder;
    if (out == in || (folder && out.compare(0, in.size() + 1, in == "/" ? "/" : in + "/") == 0)) {
      refusals.Add("the output " + s.output + (folder ? " lies inside the input folder " : " is the input ") + input +
                   ": it would " + (folder ? "be packed by the next run" : "replace it"));
      return;
    }
  }
}

}  // namespace

std::string FindStub(const Settings &s, const std::string &selfPath) {
  if (!s.stub.empty()) {
    host::Kind kind = host::Inspect(s.stub, true).kind;
    if (kind == host::Kind::Missing) throw PackError("the stub " + s.stub + " does not exist");
    if (kind != host::Kind::File) throw PackError("the stub " + s.stub + " is not a file");
    return s.stub;
  }
  std::string name = s.bits == 64 ? "sfxstub64.exe" : "sfxstub.exe";
  std::vector<std::string> places;
  size_t slash = host::LastSeparator(selfPath);
  if (slash != std::string::npos) {
    places.push_back(selfPath.substr(0, slash) + "/" + name);
    // An installed sfxpack: <prefix>/bin/sfxpack and <prefix>/share/sfxpack/.
    places.push_back(selfPath.substr(0, slash) + "/" SFXPACK_STUB_DIR_FROM_BIN "/" + name);
    // Run from the build tree (build/native/sfxpack): the stubs built beside it.
    places.push_back(selfPath.substr(0, slash) + (s.bits == 64 ? "/../win64/" : "/../win32/") + name);
  }
#ifndef _WIN32
  places.push_back(std::string(SFXPACK_STUB_DIR) + "/" + name);
#endif
  for (const std::string &p : places)
    if (IsFile(p)) return p;
  std::string tried;
  for (const std::string &p : places) tried += "\n  " + p;
  throw PackError("no stub found (use --stub FILE); looked for:" + tried);
}

namespace {

// The largest of the icon and the texts a package puts into the stub's
// resources, named for a message; empty when there are none.
std::string LargestResourceInput(const Settings &s, const IconResources &icon) {
  uint64_t iconBytes = icon.group.size();
  for (const Bytes &image : icon.images) iconBytes += image.size();
  std::string name;
  uint64_t most = 0;
  if (!s.icon.empty()) {
    name = "the icon " + s.icon + " (" + std::to_string(iconBytes) + " bytes)";
    most = iconBytes;
  }
  auto consider = [&](const std::string &what, const std::string &text) {
    if (text.size() <= most) return;
    most = text.size();
    name = what + " (" + std::to_string(text.size()) + " bytes)";
  };
  for (int t = 0; t < kDialogTextCount; t++)
    if (s.dialogTexts[size_t(t)]) consider("the text --" + std::string(DialogRow(t).key), *s.dialogTexts[size_t(t)]);
  for (const auto &m : s.messages) {
    const TextRow *row = MessageRow(m.first);
    consider(row && *row->key ? "the text --" + std::string(row->key) : "the text of message " + std::to_string(m.first),
             m.second);
  }
  for (const auto &v : s.version) consider("the version's " + v.first, v.second);
  return name;
}

}  // namespace

PackResult BuildPackage(const Settings &s, const std::string &selfPath) {
  // Every refusal of the run is gathered before anything is written, so
  // that one run tells them all.
  Refusals refusals;
  CheckSettings(s, refusals);
  if (!s.output.empty()) CheckOutputApart(s, refusals);

  IconResources icon;
  if (!s.icon.empty()) refusals.Collect([&] { icon = ReadIconFile(s.icon); });

  PeImage stub;
  Bytes stubPart;
  refusals.Collect([&] {
    std::string stubPath = FindStub(s, selfPath);
    stub = PeImage::Parse(ReadAll(stubPath));
    uint16_t want = s.bits == 64 ? kImageFileMachineAmd64 : kImageFileMachineI386;
    if ((s.stub.empty() || s.bitsGiven) && stub.Machine() != want)
      throw PackError(stubPath + " is not the " + std::to_string(s.bits) + "-bit stub" +
                      (s.stub.empty() ? "" : " that --arch " + std::to_string(s.bits) + " asks for"));
    if (!CodePageAvailable(s.codePage)) return;  // already refused
    std::vector<std::string> warnings;
    ResourceTable resources = PackageResources(s, icon, stub.ReadResources(), &warnings);
    try {
      stubPart = stub.WithResources(resources);
    } catch (const PackError &e) {
      // What cannot fit is too large for a resource section: name it.
      std::string largest = LargestResourceInput(s, icon);
      if (largest.empty() || std::string(e.what()).find("beyond 2 GiB") == std::string::npos) throw;
      throw PackError(largest + " is too large: the stub's resources would not fit below 2 GiB, what a "
                      "program's resource section can hold");
    }
    for (const std::string &w : warnings) Warn(s, refusals, w);
  });

  // Every entry, converted and checked, before anything is written.
  GatherOptions gather;
  gather.excludes = s.excludes;
  gather.followLinks = s.followLinks;
  gather.maxEntries = ZipWriter::kMaxEntries;
  std::vector<InputEntry> inputs = GatherInputs(s.inputs, gather, refusals);
  int64_t clamp = -1;
  if (const char *sde = getenv("SOURCE_DATE_EPOCH")) {
    char *end = nullptr;
    long long v = strtoll(sde, &end, 10);
    if (!*sde || *end || v < 0)
      refusals.Add("SOURCE_DATE_EPOCH is not a number of seconds");
    else
      clamp = v;
  }
  size_t folderLength = 0;
  if (!s.askFolder && s.folderMode == FOLDER_FIXED) {
    refusals.Collect([&] {
      std::string f = ToCodePage(s.folder, s.codePage, "the fixed folder");
      folderLength = TextLength(s.folder, kUtf8Names, "") + ((f.empty() || f.back() == '\\') ? 0 : 1);
      if (!s.waitFile.empty() && folderLength + TextLength(s.waitFile, s.codePage, "") >= kMaxPath)
        throw PackError("the wait file's path below the fixed folder would be longer than 259 characters");
    });
  }
  std::vector<std::string> names;
  std::map<std::string, std::string> seen;  // case key -> the first name with it
  PackResult result;
  bool codePageKnown = CodePageAvailable(s.codePage);
  for (const InputEntry &in : inputs) {
    std::string name;
    if (codePageKnown) {
      std::string why = NameRefusal(in.utf8Name, s.codePage, folderLength, &name);
      if (!why.empty()) {
        refusals.Add("cannot pack " + PrintablePath(in.source) + " as \"" + Printable(in.utf8Name) + "\": " + why);
      } else {
        std::string key = CaseKey(name, s.codePage);
        if (!key.empty() && key.back() == '/') key.pop_back();
        auto inserted = seen.emplace(key, in.utf8Name);
        if (!inserted.second)
          refusals.Add("\"" + Printable(in.utf8Name) + "\" and \"" + Printable(inserted.first->second) +
                       "\" would be one file on Windows, which ignores case in names");
      }
    }
    names.push_back(name);
    result.inputBytes += in.size;
    in.directory ? result.folders++ : result.files++;
  }
  // Stored as they are (--level 0), the files alone tell that the package
  // would be too large: refused before gigabytes are written.
  if (s.level == 0) {
    uint64_t least = stubPart.size();
    for (size_t i = 0; i < inputs.size(); i++) least += ZipWriter::kLocalHeaderSize + names[i].size() + inputs[i].size;
    if (least > ZipWriter::kMaxPackageSize)
      refusals.Add("the package would reach 4 GiB; Windows does not start a program file that large (" +
                   std::to_string(least) +
                   " bytes of stored files and their headers)");
  }
  if (inputs.size() > ZipWriter::kMaxEntries)
    refusals.Add("the inputs hold more than " + std::to_string(ZipWriter::kMaxEntries) +
                 " files and folders; a package holds at most " +
                 std::to_string(ZipWriter::kMaxEntries) + " (every folder is an entry too)");
  if (inputs.empty() && !s.inputs.empty() && refusals.Count() == 0)
    refusals.Add("nothing to pack: the inputs hold no files or folders" +
                 std::string(s.excludes.empty() ? "" : " that --exclude leaves") +
                 ", and the package would find no archive");
  std::vector<std::string> utf8Names;
  for (const InputEntry &in : inputs) utf8Names.push_back(in.utf8Name);
  if (!s.run.empty()) CheckCommand(s, "run", s.run, utf8Names, refusals);
  if (!s.runSilent.empty()) CheckCommand(s, "run-silent", s.runSilent, utf8Names, refusals);
  refusals.Throw();

  OutputFile out(s.output);
  out.Write(stubPart.data(), stubPart.size());
  const std::string tempPath = out.TempPath();
  unsigned workers = s.jobs;
  if (workers == 0) {
    workers = std::min(host::ProcessorCount(), 64u);
  }
  ZipWriter zip(
      out, s.level,
      [&tempPath](uint64_t offset, uint32_t compressedSize, uint32_t crc, uint64_t size) {
        return CheckDeflatedEntry(tempPath, offset, compressedSize, crc, size);
      },
      workers);
  ProgressBar bar(!s.quiet, result.inputBytes);
  zip.SetProgress([&bar](uint64_t done) { bar.Update(done); });
  for (size_t i = 0; i < inputs.size(); i++) {
    const InputEntry &in = inputs[i];
    uint16_t date, time;
    DosDateTime(clamp >= 0 && in.mtime > clamp ? clamp : in.mtime, &date, &time);
    if (in.directory)
      zip.AddDirectory(names[i], in.utf8Name, date, time);
    else
      zip.AddFile(in.source, names[i], in.utf8Name, date, time, in.size);
  }
  zip.Finish();

  // The archive check: the CRC-32 and size of the archive's bytes, which
  // the stub checks before it creates anything.
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t size = out.Position();
  {
    uint32_t crc = 0;
    for (uint64_t at = stubPart.size(); at < size; at += chunk.size()) {
      size_t n = size_t(std::min<uint64_t>(chunk.size(), size - at));
      out.ReadAt(at, chunk.data(), n);
      crc = libdeflate_crc32(crc, chunk.data(), n);
    }
    const ResourceTable written = PeImage::Parse(stubPart).ReadResources();
    const ResourceEntry *check = written.Find(CONFIG_RESOURCE_TYPE, ARCHIVE_CHECK_RESOURCE_NAME);
    if (!check || check->fileOffset == 0 || check->data.size() != ARCHIVE_CHECK_SIZE)
      throw PackError("the stub's resources lost the archive check");
    uint8_t record[ARCHIVE_CHECK_SIZE];
    SetU32(record, crc);
    SetU32(record + 4, uint32_t(size - stubPart.size()));
    out.WriteAt(check->fileOffset, record, sizeof record);
  }
  // The checksum covers the whole package, archive included.
  PeChecksum sum;
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    size_t n = size_t(std::min<uint64_t>(chunk.size(), size - at));
    out.ReadAt(at, chunk.data(), n);
    sum.Add(chunk.data(), n);
  }
  uint8_t field[4];
  SetU32(field, sum.Finish());
  out.WriteAt(stub.ChecksumOffset(), field, 4);
  out.Commit();

  result.packageSize = size;
  result.archiveStart = stubPart.size();
  result.stats = zip.Stats();
  return result;
}

std::string DescribePackage(const std::string &path, unsigned codePage) {
  PackageScan scan = ScanPackage(path, codePage);
  if (!scan.found)
    throw PackError(path + " is not a package: the stub finds no archive (" +
                    scan.verdict + ")");
  std::string text;
  char line[512];
  Bytes head(size_t(scan.archiveStart));
  {
    host::File f;
    size_t got = 0;
    if (!f.OpenRead(path) || !f.Read(head.data(), head.size(), &got)) throw CannotRun("cannot read " + path + ": " + f.Error());
    head.resize(got);
  }
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z')
    throw PackError(path + " is not a package: " +
                    (scan.archiveStart == 0 ? std::string("it is a plain ZIP archive, with no stub in front of it")
                                         : "what comes before its archive is not a Windows program"));
  PeImage pe = PeImage::Parse(head);
  ResourceTable res = pe.ReadResources();
  size_t local = 0;
  for (const ScannedEntry &e : scan.entries) local += e.hasLocal;
  snprintf(line, sizeof line, "stub: %s, %lu bytes; archive at %lu, %zu local entries, %u in the central directory\n",
           pe.Is64() ? "x86_64" : "i686", (unsigned long)scan.archiveStart, (unsigned long)scan.archiveStart, local,
           scan.listedEntries);
  text += line;
  text += "names marked UTF-8 (flag bit 11) read as UTF-8, others in code page " +
          std::to_string(LegacyCodePage(codePage)) + "\n";
  // Every text, and which of them were left at their defaults.
  auto mark = [&](const TextRow &row, const std::string &value) -> const char * {
    if (value != PackageDefaultText(row, DefaultCaption(path))) return "";
    if (row.packageDefault == PackageDefault::kPackageName) return " (default: the package's name)";
    return value.empty() ? " (default: none)" : " (default)";
  };
  if (const ResourceEntry *d = res.Find(RT_DIALOG_ID, 1)) {
    std::array<std::u16string, kDialogTextCount> texts = ReadDialogTexts(d->data);
    for (int t = 0; t < kDialogTextCount; t++) {
      std::string value = Utf8FromUtf16(texts[t]);
      text += std::string(DialogRow(t).key) + ": " + Printable(value) + mark(DialogRow(t), value) + "\n";
    }
  }
  if (const ResourceEntry *b = res.Find(RT_STRING_ID, 1)) {
    std::map<unsigned, std::u16string> messages = ParseStringBlock(b->data);
    for (unsigned id = 0; id <= LastMessageId(); id++) {
      const TextRow *row = MessageRow(id);
      if (!row) continue;  // not used
      std::string value = Utf8FromUtf16(messages[id]);
      text += "message " + std::to_string(id) + ": " + Printable(value) + mark(*row, value) + "\n";
    }
  }
  if (const ResourceEntry *r = res.Find(CONFIG_RESOURCE_TYPE, CONFIG_RESOURCE_NAME)) {
    ConfigRecord rec = ParseConfigRecord(r->data);
    std::string flags;
    if (rec.flags & CFG_AUTO_START) flags += " auto-start";
    if (rec.flags & CFG_USE_CTL3D) flags += " ctl3d";
    if (rec.flags & CFG_OVERWRITE) flags += " overwrite";
    if (rec.flags & CFG_DELETE_TEMP) flags += " delete-temp";
    if (rec.flags & CFG_ASK_FOLDER) flags += " ask-folder";
    if (rec.flags & CFG_UTF8) flags += " utf-8";
    text += "flags:" + (flags.empty() ? std::string(" none") : flags) + "\n";
    text += std::string("folder-mode: ") + FolderModeName(rec.folderMode) + "\n";
    // UTF-8 under CFG_UTF8, else the ANSI code page.
    unsigned texts = (rec.flags & CFG_UTF8) ? kUtf8Names : LegacyCodePage(codePage);
    text += "folder: " + PrintableFromCodePage(rec.defaultFolder, texts) +
            "\nrun: " + PrintableFromCodePage(rec.runCommand, texts) +
            "\nwait-file: " + PrintableFromCodePage(rec.waitFile, texts) + "\n";
  }
  if (const ResourceEntry *r = res.Find(CONFIG_RESOURCE_TYPE, SILENT_COMMAND_RESOURCE_NAME)) {
    std::string silent(r->data.begin(), r->data.end());
    silent = silent.substr(0, silent.find('\0'));
    text += "run-silent: " + Printable(silent) + "\n";
  }
  if (const ResourceEntry *m = res.Find(RT_MANIFEST_ID, 1)) {
    std::string xml(m->data.begin(), m->data.end());
    size_t at = xml.find("level=\"");
    if (at != std::string::npos)
      text += "execution-level: " + Printable(xml.substr(at + 7, xml.find('"', at + 7) - at - 7)) + "\n";
  }
  // The local headers, which are what the stub's walk writes; every
  // disagreement with the central directory on a line of its own below the
  // entry, beginning with "!".
  text += "\n    size  packed  method   date       time   name (from the local headers)\n";
  for (const ScannedEntry &e : scan.entries) {
    snprintf(line, sizeof line, "%8llu %7u  %-7s  %04u-%02u-%02u %02u:%02u  ", (unsigned long long)e.size, e.compressedSize,
             e.method == 0 ? "stored" : e.method == 8 ? "deflate" : "other", 1980u + (e.date >> 9),
             (e.date >> 5) & 15u, e.date & 31u, e.time >> 11, (e.time >> 5) & 63u);
    text += line + (e.text.empty() ? PrintableFromCodePage(e.name, LegacyCodePage(codePage)) : Printable(e.text)) +
            "\n";
    for (const std::string &m : e.marks) text += "  ! " + PrintableFromCodePage(m, codePage) + "\n";
  }
  for (const std::string &m : scan.marks) text += "  ! " + PrintableFromCodePage(m, codePage) + "\n";
  if (!scan.archiveCheck.empty()) text += "  ! " + scan.archiveCheck + "\n";
  if (scan.agrees)
    text += "local headers and central directory agree\n";
  else
    text += "! local headers and central directory DISAGREE: the stub refuses this archive (" +
            PrintableFromCodePage(scan.verdict, codePage) + ")\n";
  return text;
}

int VerifyPackage(const std::string &path, unsigned codePage, std::string *report) {
  report->clear();
  CheckReadableFile(path);
  PackageScan scan;
  std::vector<std::string> problems = CheckPackage(path, &scan, codePage);
  for (const std::string &p : problems) *report += "problem: " + Printable(p) + "\n";
  if (!problems.empty()) {
    // The walk would write what failed a check: it is not run.
    *report += "stub's archive walk: not run, a check failed\nverification FAILED\n";
    return kVerifyFailed;
  }

  std::string error;
  std::string folder = host::MakeTemporaryFolder("sfxpack-verify", &error);
  if (folder.empty()) throw CannotRun("cannot create a temporary folder: " + error);
  WalkResult walk = RunStubWalk(path, folder, codePage);
  // Every file the archive holds must now exist with its size.
  unsigned written = 0;
  if (walk.status == 0) {
    for (const ScannedEntry &e : scan.entries) {
      if (!e.name.empty() && e.name.back() == '/') continue;
      uint32_t size = 0;
      if (!WrittenSize(folder, e.text, &size) || size != e.size) {
        problems.push_back("entry " + e.text + " was not written as its headers say");
        *report += "problem: " + Printable(problems.back()) + "\n";
      } else {
        written++;
      }
    }
  }
  host::RemoveTree(folder);
  *report += "stub's archive walk: " + walk.statusText + "\n";
  for (const std::string &m : walk.messages) *report += "  message: " + Printable(m) + "\n";
  bool ok = walk.status == 0 && problems.empty();
  *report += ok ? "verified: " + std::to_string(written) + " file(s), " + std::to_string(scan.entries.size()) +
                      " entries\n"
                : std::string("verification FAILED\n");
  return ok ? 0 : kVerifyFailed;
}

}  // namespace sfxpack
