#include "packer/entry_names.h"

#include <vector>

#include "archive/entry_name.h"
#include "packer/code_pages.h"
#include "packer/pack_error.h"
#ifdef _WIN32
#include "platform/win32.h"
#else
#include "platform/portable/portable_doubles.h"
#endif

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
  std::string text;
  if (utf8) {
    text = stored;
  } else {
    // A byte the code page does not map would not reach the file system as written.
    ConvertToUtf8(stored, codePage, [&](const std::string &t) { text += t; }, [&](unsigned char) { text += '?'; });
  }
  std::u32string chars;
  if (!DecodeUtf8(text, &chars)) return where + " the stub cannot read it";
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
  // package. It reads the name as UTF-8, whatever the code page.
  if (!sfx::IsSafeEntryName(text.c_str())) return "the stub's archive walk refuses it";
  return std::string();
}

// Converts from a code page to UTF-8, piece by piece: `text` gets each run
// that converts, `byte` each byte the code page does not map.
template <class Text, class Byte>
void FromCodePage(const std::string &bytes, unsigned codePage, Text text, Byte byte) {
  ConvertToUtf8(bytes, codePage == kUtf8Names ? 65001 : codePage, text, byte);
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
  for (char32_t c : chars) AppendUtf8(key, UpperCase(c));
  return key;
}

namespace {
std::string Escaped(const std::string &utf8, bool keepBackslash);
}  // namespace

std::string Printable(const std::string &utf8) { return Escaped(utf8, false); }

std::string PrintablePath(const std::string &path) {
#ifdef _WIN32
  return Escaped(path, true);  // a separator there
#else
  return Escaped(path, false);
#endif
}

namespace {

std::string Escaped(const std::string &utf8, bool keepBackslash) {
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
    else if (cp == U'\\' && !keepBackslash)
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

}  // namespace

std::string PrintableFromCodePage(const std::string &bytes, unsigned codePage) {
  std::string out;
  FromCodePage(bytes, codePage, [&](const std::string &t) { out += Printable(t); },
               [&](unsigned char b) { out += Hex2(b); });
  return out;
}

bool CodePageAvailable(unsigned codePage) { return codePage == kUtf8Names || CodePageKnown(codePage); }

std::string ToCodePage(const std::string &utf8, unsigned codePage, const std::string &what) {
  // The stub reads each of these texts up to its first NUL.
  if (utf8.find('\0') != std::string::npos) throw PackError(what + " holds a NUL character, which would end it early");
  if (codePage == kUtf8Names) {
    std::u32string chars;
    if (!DecodeUtf8(utf8, &chars)) throw PackError(what + " is not valid UTF-8");
    return utf8;
  }
  if (!CodePageKnown(codePage)) throw PackError("code page " + std::to_string(codePage) + " is not known");
  std::string out;
  if (!ConvertFromUtf8(utf8, codePage, &out))
    throw PackError(what + " cannot be written in code page " + std::to_string(codePage) +
                    " (leave --codepage out: names are then UTF-8)");
  return out;
}

}  // namespace sfxpack
