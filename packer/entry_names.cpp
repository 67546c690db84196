#include "packer/entry_names.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/entry_name.h"
#include "packer/pack_error.h"
#include "platform/portable/portable_doubles.h"

namespace sfxpack {
namespace {

// UTF-8 to code points; false when the text is not valid UTF-8.
bool DecodeUtf8(const std::string &s, std::u32string *out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || i + extra + 1 > s.size()) return false;
    char32_t cp = extra ? char32_t(c & (0x3F >> extra)) : c;
    for (size_t k = 1; k <= extra; k++) {
      unsigned char t = (unsigned char)s[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    out->push_back(cp);
    i += extra + 1;
  }
  return true;
}


std::string Hex2(unsigned char b) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("\\x") + digits[b >> 4] + digits[b & 15];
}

std::string IconvName(unsigned codePage) {
  return codePage == 65001 || codePage == kUtf8Names ? "UTF-8" : "CP" + std::to_string(codePage);
}

// UTF-16 units of a code point sequence.
size_t Utf16Units(const std::u32string &text) {
  size_t units = 0;
  for (char32_t c : text) units += c >= 0x10000 ? 2 : 1;
  return units;
}

// Device names, on characters: Windows maps them to devices in any folder,
// with any extension, in any case.
bool IsDeviceName(const std::u32string &component) {
  std::u32string base = component.substr(0, component.find(U'.'));
  while (!base.empty() && base.back() == U' ') base.pop_back();
  std::string ascii;
  for (char32_t c : base) ascii += c < 0x80 ? char(c >= 'a' && c <= 'z' ? c - 32 : c) : '\x01';
  for (const char *d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (ascii == d) return true;
  if (base.size() != 4 || (ascii.compare(0, 3, "COM") != 0 && ascii.compare(0, 3, "LPT") != 0)) return false;
  char32_t digit = base[3];
  // '0' to '9', and the superscripts one, two and three.
  return (digit >= U'0' && digit <= U'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

std::string ComponentRefusal(const std::u32string &c, const std::string &shown) {
  if (c.empty()) return "it has an empty path component";
  // Windows drops trailing dots and spaces: "...", ". ." and ".. " all
  // become "." or ".." (or nothing) and would leave the destination.
  size_t kept = c.size();
  while (kept > 0 && (c[kept - 1] == U'.' || c[kept - 1] == U' ')) kept--;
  if (kept == 0) return "the component \"" + shown + "\" would name the folder itself or its parent";
  if (IsDeviceName(c)) return "the component \"" + shown + "\" is a reserved device name on Windows";
  if (kept != c.size()) return "the component \"" + shown + "\" ends in a dot or space, which Windows drops";
  return std::string();
}

// The rules on the author's characters.
std::string CharacterRefusal(const std::string &utf8) {
  std::u32string name;
  if (!DecodeUtf8(utf8, &name)) return "it is not valid UTF-8";
  if (name.empty()) return "the name is empty";
  if (name[0] == U'/' || name[0] == U'\\') return "the name starts with a separator";
  for (char32_t ch : name) {
    if (ch == U':') return "it contains \":\"";
    if (ch == U'\\') return "it contains a backslash, which Windows takes for a separator";
    if (ch < 0x20 || ch == U'<' || ch == U'>' || ch == U'"' || ch == U'|' || ch == U'?' || ch == U'*')
      return "it contains a character that Windows does not allow in file names";
  }
  if (name.back() == U'/') name.pop_back();  // a directory entry
  size_t start = 0;
  for (;;) {
    size_t slash = name.find(U'/', start);
    std::u32string component = name.substr(start, slash == std::u32string::npos ? std::u32string::npos : slash - start);
    std::string shown;
    for (char32_t c : component) AppendUtf8(shown, c);
    std::string why = ComponentRefusal(component, shown);
    if (!why.empty()) return why;
    if (slash == std::u32string::npos) break;
    start = slash + 1;
  }
  return std::string();
}

// The rules on the stored bytes, stepped as the stub steps them.
std::string StoredRefusal(const std::string &stored, unsigned codePage, size_t folderLength) {
  bool utf8 = codePage == kUtf8Names;
  std::string where = utf8 ? "in UTF-8" : "in code page " + std::to_string(codePage);
  size_t limit = utf8 ? kMaxNameBytes : kMaxPath;
  if (stored.size() >= limit)
    return "the name is " + std::to_string(stored.size()) + " bytes long " + where + " (at most " +
           std::to_string(limit - 1) + ")";
  // What the stub writes: the name as UTF-8 (a name of a code page read in
  // it, on a Windows whose ANSI code page is the package's).
  char text[ENTRY_TEXT_BYTES];
  UINT saved = portable::State().codePage;
  if (!utf8) portable::State().codePage = codePage;
  HRESULT read = sfx::EntryText(utf8 ? ENTRY_FLAG_UTF8 : 0, stored.data(), (DWORD)stored.size(), nullptr, 0, text);
  portable::State().codePage = saved;
  if (read != 0) return where + " the stub cannot read it";
  std::u32string chars;
  DecodeUtf8(text, &chars);
  // Windows takes at most 255 characters (UTF-16 units) in one component.
  size_t start = 0;
  for (size_t i = 0; i <= chars.size(); i++) {
    if (i < chars.size() && chars[i] != U'/') continue;
    if (Utf16Units(chars.substr(start, i - start)) > kMaxComponent)
      return "a component is longer than " + std::to_string(kMaxComponent) + " characters, Windows' limit";
    start = i + 1;
  }
  if (folderLength && folderLength + Utf16Units(chars) >= kMaxPathUnits)
    return "the path below the destination folder would be longer than " + std::to_string(kMaxPathUnits - 1) +
           " characters";
  std::string component;  // single-byte characters as they are, others as 'x'
  auto componentRefusal = [&]() -> std::string {
    if (component.empty()) return std::string();  // behind a directory entry's "/"
    std::u32string c;
    for (unsigned char b : component) c += char32_t(b);
    std::string why = ComponentRefusal(c, component);
    return why.empty() ? why : where + " the stub would read it otherwise: " + why;
  };
  for (size_t i = 0; !utf8 && i < stored.size(); i++) {
    unsigned char b = (unsigned char)stored[i];
    if (IsDBCSLeadByteEx(codePage, b)) {
      if (i + 1 >= stored.size() || stored[i + 1] == 0) return where + " it ends in half a character";
      component += "xx";
      i++;
      continue;
    }
    if (b == ':' || b == '\\' || b < 0x20)
      return where + " it holds a character the stub takes for \"" +
             std::string(b < 0x20 ? "control" : std::string(1, char(b))) + "\"";
    if (b == '/') {
      std::string why = componentRefusal();
      if (!why.empty()) return why;
      component.clear();
    } else {
      component += char(b);
    }
  }
  std::string why = componentRefusal();
  if (!why.empty()) return why;
  // The stub's own rule, as a last word: a name it refuses never goes into a
  // package.
  if (!sfx::IsSafeEntryName(text)) return "the stub's archive walk refuses it";
  return std::string();
}

locale_t UnicodeLocale() {
  static locale_t l = [] {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t found = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return found;
    return locale_t(0);
  }();
  return l;
}

// An iconv descriptor in its initial state, opened once per pair of
// encodings and thread and kept until the thread ends: opening one loads the
// code page's conversion module, which took longer than converting a name,
// and a package converts thousands. (iconv_t)-1 when iconv does not know the
// pair.
iconv_t Converter(const std::string &to, const std::string &from) {
  struct Descriptor {
    iconv_t cd;
    explicit Descriptor(iconv_t opened) : cd(opened) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
      if (cd != (iconv_t)-1) iconv_close(cd);
    }
  };
  thread_local std::map<std::pair<std::string, std::string>, Descriptor> opened;
  auto key = std::make_pair(to, from);
  auto it = opened.find(key);
  if (it == opened.end())
    it = opened.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(iconv_open(to.c_str(), from.c_str())))
             .first;
  if (it->second.cd != (iconv_t)-1) iconv(it->second.cd, nullptr, nullptr, nullptr, nullptr);
  return it->second.cd;
}

// Converts from a code page to UTF-8, piece by piece: `text` gets each run
// that converts, `byte` each byte the code page does not map.
template <class Text, class Byte>
void FromCodePage(const std::string &bytes, unsigned codePage, Text text, Byte byte) {
  iconv_t cd = Converter("UTF-8", IconvName(codePage));
  if (cd == (iconv_t)-1) {
    for (unsigned char b : bytes) b < 0x80 ? text(std::string(1, char(b))) : byte(b);
    return;
  }
  char *in = const_cast<char *>(bytes.data());
  size_t left = bytes.size();
  std::vector<char> buffer(bytes.size() * 4 + 16);
  while (left > 0) {
    char *o = buffer.data();
    size_t room = buffer.size();
    size_t r = iconv(cd, &in, &left, &o, &room);
    if (o != buffer.data()) text(std::string(buffer.data(), o));
    if (r == (size_t)-1 && left > 0 && errno != E2BIG) {
      byte((unsigned char)*in);
      in++;
      left--;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

}  // namespace

void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string NameRefusal(const std::string &utf8Name, unsigned codePage, size_t folderLength, std::string *stored) {
  std::string why = CharacterRefusal(utf8Name);
  if (!why.empty()) return why;
  std::string bytes;
  try {
    bytes = ToCodePage(utf8Name, codePage, "it");
  } catch (const PackError &e) {
    return e.what();
  }
  why = StoredRefusal(bytes, codePage, folderLength);
  if (stored) *stored = bytes;
  return why;
}

std::string CaseKey(const std::string &stored, unsigned codePage) {
  std::string utf8;
  FromCodePage(stored, codePage, [&](const std::string &t) { utf8 += t; }, [&](unsigned char b) { utf8 += Hex2(b); });
  std::u32string chars;
  if (!DecodeUtf8(utf8, &chars)) return utf8;
  std::string key;
  locale_t l = UnicodeLocale();
  for (char32_t c : chars) {
    if (l)
      c = char32_t(towupper_l(wint_t(c), l));
    else if (c >= U'a' && c <= U'z')
      c -= 32;
    AppendUtf8(key, c);
  }
  return key;
}

std::string Printable(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    // One character at a time, so an invalid byte costs only itself.
    unsigned char c = (unsigned char)utf8[i];
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    std::u32string one;
    if (length == 0 || i + length > utf8.size() || !DecodeUtf8(utf8.substr(i, length), &one)) {
      out += Hex2(c);
      i++;
      continue;
    }
    char32_t cp = one[0];
    if (cp == U'\n')
      out += "\\n";
    else if (cp == U'\r')
      out += "\\r";
    else if (cp == U'\t')
      out += "\\t";
    else if (cp == U'\\')
      out += "\\\\";
    else if (cp < 0x20 || cp == 0x7F)
      out += Hex2((unsigned char)cp);
    else if (cp >= 0x80 && cp < 0xA0) {
      char text[16];
      snprintf(text, sizeof text, "\\u%04X", unsigned(cp));
      out += text;
    } else
      out += utf8.substr(i, length);
    i += length;
  }
  return out;
}

std::string PrintableFromCodePage(const std::string &bytes, unsigned codePage) {
  std::string out;
  FromCodePage(bytes, codePage, [&](const std::string &t) { out += Printable(t); },
               [&](unsigned char b) { out += Hex2(b); });
  return out;
}

bool CodePageAvailable(unsigned codePage) {
  if (codePage == 65001 || codePage == kUtf8Names) return true;
  return Converter(IconvName(codePage), "UTF-8") != (iconv_t)-1;
}

std::string ToCodePage(const std::string &utf8, unsigned codePage, const std::string &what) {
  // For 65001 iconv still checks that the text is valid UTF-8.
  iconv_t cd = Converter(IconvName(codePage), "UTF-8");
  if (cd == (iconv_t)-1) throw PackError("code page " + std::to_string(codePage) + " is not known");
  std::vector<char> out(utf8.size() * 4 + 16);
  char *in = const_cast<char *>(utf8.data());
  size_t inLeft = utf8.size();
  char *o = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  if (r != (size_t)-1) r = iconv(cd, nullptr, nullptr, &o, &outLeft);
  if (r == (size_t)-1 || r > 0)
    throw PackError(codePage == kUtf8Names ? what + " is not valid UTF-8"
                                           : what + " cannot be written in code page " + std::to_string(codePage) +
                                                 " (leave --codepage out: names are then UTF-8)");
  return std::string(out.data(), o);
}

}  // namespace sfxpack
