#include "packer/entry_names.h"

#include <errno.h>
#include <iconv.h>

#include <cctype>
#include <vector>

#include "archive/entry_name.h"
#include "packer/pack_error.h"

namespace sfxpack {
namespace {

bool IsDeviceName(const std::string &component) {
  // Windows maps these names to devices in any folder, with any extension.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char &c : base) c = char(std::toupper((unsigned char)c));
  static const char *const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *d : kPlain)
    if (base == d) return true;
  unsigned char digit = base.size() == 4 ? (unsigned char)base[3] : 0;
  // '0' to '9', and the superscripts 1, 2, 3 of the ANSI code page.
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3))
    return true;
  return false;
}

std::string ComponentRefusal(const std::string &c) {
  if (c.empty()) return "it has an empty path component";
  // Windows drops trailing dots and spaces: "...", ". ." and ".. " all
  // become "." or ".." (or nothing) and would leave the destination.
  std::string trimmed = c;
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
  if (trimmed.empty()) return "the component \"" + c + "\" would name the folder itself or its parent";
  if (IsDeviceName(c)) return "the component \"" + c + "\" is a reserved device name on Windows";
  if (trimmed.size() != c.size())
    return "the component \"" + c + "\" ends in a dot or space, which Windows drops";
  return std::string();
}

}  // namespace

std::string NameRefusal(const std::string &name, size_t folderLength) {
  if (name.empty()) return "the name is empty";
  if (name[0] == '/' || name[0] == '\\') return "the name starts with a separator";
  if (name.size() >= kMaxPath) return "the name is " + std::to_string(name.size()) + " bytes long (at most 259)";
  if (folderLength && folderLength + name.size() >= kMaxPath)
    return "the path below the destination folder would be longer than 259 characters";
  for (unsigned char ch : name) {
    if (ch == ':') return "it contains \":\"";
    if (ch == '\\') return "it contains a backslash, which Windows takes for a separator";
    if (ch < 0x20 || ch == '<' || ch == '>' || ch == '"' || ch == '|' || ch == '?' || ch == '*')
      return "it contains a character that Windows does not allow in file names";
  }
  std::string body = name;
  if (body.back() == '/') body.pop_back();  // a directory entry
  size_t start = 0;
  for (;;) {
    size_t slash = body.find('/', start);
    std::string why = ComponentRefusal(body.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (!why.empty()) return why;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The stub's own rule, as a last word: a name it refuses never goes into a package.
  if (!IsSafeEntryName(name.c_str())) return "the stub's archive walk refuses it";
  return std::string();
}

bool CodePageAvailable(unsigned codePage) {
  if (codePage == 65001) return true;
  std::string target = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open(target.c_str(), "UTF-8");
  if (cd == (iconv_t)-1) return false;
  iconv_close(cd);
  return true;
}

std::string ToCodePage(const std::string &utf8, unsigned codePage, const std::string &what) {
  std::string target = "CP" + std::to_string(codePage);
  if (codePage == 65001) target = "UTF-8";  // still checks that the text is valid UTF-8
  iconv_t cd = iconv_open(target.c_str(), "UTF-8");
  if (cd == (iconv_t)-1) throw PackError("code page " + std::to_string(codePage) + " is not known");
  std::vector<char> out(utf8.size() * 4 + 16);
  char *in = const_cast<char *>(utf8.data());
  size_t inLeft = utf8.size();
  char *o = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  int err = errno;
  if (r != (size_t)-1) r = iconv(cd, nullptr, nullptr, &o, &outLeft);
  iconv_close(cd);
  if (r == (size_t)-1 || r > 0) {
    (void)err;
    throw PackError(what + " cannot be written in code page " + std::to_string(codePage) +
                    " (choose another with --codepage)");
  }
  return std::string(out.data(), o);
}

}  // namespace sfxpack
