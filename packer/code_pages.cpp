/*
 * Converts text between UTF-8 and numbered code pages, with one implementation for Windows and one
 * for other systems behind the same functions. Conversion to a code page is all or nothing: one
 * character without a form there fails the whole text. Conversion back goes on past bad input and
 * hands the pieces to two callbacks in input order. Outside Windows the conversions and the code
 * page test share cached iconv descriptors, one set per thread.
 */
#include "packer/code_pages.h"

#include <vector>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <tuple>
#include <utility>
#endif

namespace sfxpack {

#ifdef _WIN32

// Measures first, then converts into a string of exactly that size, so both calls need the same
// input and flags. Empty text returns early because the API treats a length of 0 as an error.
std::wstring WideFromUtf8(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &w[0], n);
  return w;
}

std::string Utf8FromWide(const std::wstring &wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &s[0], n, nullptr, nullptr);
  return s;
}

bool CodePageKnown(unsigned codePage) {
  CPINFO info;
  return codePage == CP_UTF8 || GetCPInfo(codePage, &info);
}

bool ConvertFromUtf8(const std::string &utf8, unsigned codePage, std::string *out) {
  out->clear();
  // A count of 0 means invalid UTF-8 below, so empty text has to be settled before it: it converts
  // wherever the code page is known.
  if (utf8.empty()) return CodePageKnown(codePage);
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n == 0) return false;
  if (codePage == CP_UTF8) {
    *out = utf8;
    return true;
  }
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &w[0], n);
  // No best fit: a character without its own form is refused, never
  // replaced by a look-alike ("ł" by "l") or by "?".
  BOOL defaulted = FALSE;
  int m = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, w.data(), n, nullptr, 0, nullptr, &defaulted);
  if (m == 0 || defaulted) return false;
  out->resize(size_t(m));
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, w.data(), n, &(*out)[0], m, nullptr, &defaulted);
  return !defaulted;
}

void ConvertToUtf8(const std::string &bytes, unsigned codePage, const std::function<void(const std::string &)> &text,
                   const std::function<void(unsigned char)> &byte) {
  bool known = CodePageKnown(codePage);
  // One character at a time, so an unmapped byte costs only itself.
  for (size_t i = 0; i < bytes.size();) {
    unsigned char b = (unsigned char)bytes[i];
    size_t length = 1;
    if (codePage == CP_UTF8)
      length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    else if (known && IsDBCSLeadByteEx(codePage, b))
      length = 2;
    // A character cut off by the end of the text is tried as a single byte, which keeps the call
    // from reading past the end.
    if (i + length > bytes.size()) length = 1;
    wchar_t w[4];
    int n = known ? MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data() + i, int(length), w, 4) : 0;
    if (n > 0) {
      text(Utf8FromWide(std::wstring(w, size_t(n))));
    } else if (!known && b < 0x80) {
      text(std::string(1, char(b)));
    } else {
      // Only the first byte is given up, whatever length was tried. For UTF-8 bytes E2 41 42 the
      // three-byte attempt fails, E2 goes to `byte`, and the next rounds still convert "A" and
      // "B".
      byte(b);
      length = 1;
    }
    i += length;
  }
}

char32_t UpperCase(char32_t c) {
  // Such a character takes two UTF-16 units and would not fit the single wchar_t below, so it
  // comes back unchanged.
  if (c >= 0x10000) return c;
  wchar_t w = wchar_t(c);
  CharUpperBuffW(&w, 1);
  return char32_t(w);
}

#else

namespace {

std::string IconvName(unsigned codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }

// An iconv descriptor in its initial state, opened once per pair of
// encodings and thread and kept until the thread ends: opening one loads the
// code page's conversion module, which took longer than converting a name,
// and a package converts thousands. (iconv_t)-1 when iconv does not know the
// pair.
iconv_t Converter(const std::string &to, const std::string &from) {
  // Owns one descriptor. Copying is off because two copies would close the same descriptor twice.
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
  // A failed open is stored too, so an unknown code page is looked up only once per thread.
  // Descriptor can't be copied or moved, hence the construction in place.
  if (it == opened.end())
    it = opened.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(iconv_open(to.c_str(), from.c_str())))
             .first;
  // Clears any shift state left by a conversion that stopped midway. Callers using the same pair
  // share this descriptor, so a callback of ConvertToUtf8 must not start a conversion of that
  // pair.
  if (it->second.cd != (iconv_t)-1) iconv(it->second.cd, nullptr, nullptr, nullptr, nullptr);
  return it->second.cd;
}

locale_t UnicodeLocale() {
  static locale_t l = [] {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t found = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return found;
    return locale_t(0);
  }();
  return l;
}

}  // namespace

bool CodePageKnown(unsigned codePage) {
  return codePage == 65001 || Converter(IconvName(codePage), "UTF-8") != (iconv_t)-1;
}

bool ConvertFromUtf8(const std::string &utf8, unsigned codePage, std::string *out) {
  // For 65001 iconv still checks that the text is valid UTF-8.
  iconv_t cd = Converter(IconvName(codePage), "UTF-8");
  if (cd == (iconv_t)-1) return false;
  std::vector<char> buffer(utf8.size() * 4 + 16);
  char *in = const_cast<char *>(utf8.data());
  size_t inLeft = utf8.size();
  char *o = buffer.data();
  size_t outLeft = buffer.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  // Writes whatever closing sequence a stateful encoding needs to return to its initial state.
  if (r != (size_t)-1) r = iconv(cd, nullptr, nullptr, &o, &outLeft);
  // A positive count means iconv replaced characters by approximations, which is refused like an
  // outright failure. `out` is then left as it was.
  if (r == (size_t)-1 || r > 0) return false;
  out->assign(buffer.data(), o);
  return true;
}

void ConvertToUtf8(const std::string &bytes, unsigned codePage, const std::function<void(const std::string &)> &text,
                   const std::function<void(unsigned char)> &byte) {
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
    // On an error iconv leaves `in` at the sequence it could not convert. One byte is skipped and
    // the state reset before going on, while a full buffer (E2BIG) just takes another round.
    if (r == (size_t)-1 && left > 0 && errno != E2BIG) {
      byte((unsigned char)*in);
      in++;
      left--;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

char32_t UpperCase(char32_t c) {
  if (locale_t l = UnicodeLocale()) return char32_t(towupper_l(wint_t(c), l));
  // Without a UTF-8 locale only ASCII letters change, such as "a" (0x61) to "A" (0x41).
  return c >= U'a' && c <= U'z' ? c - 32 : c;
}

#endif

}  // namespace sfxpack
