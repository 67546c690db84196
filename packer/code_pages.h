// Conversions between UTF-8 and the Windows code pages that a package's
// names and texts are stored in, in one place: iconv on Linux, the system's
// own MultiByteToWideChar and WideCharToMultiByte on Windows.
#pragma once

#include <functional>
#include <string>

namespace sfxpack {

// True when the system can convert to and from the code page.
bool CodePageKnown(unsigned codePage);

// `utf8` in code page `codePage`; false when the text is not valid UTF-8,
// a character has no form there, or the code page is not known.
bool ConvertFromUtf8(const std::string &utf8, unsigned codePage, std::string *out);

// `bytes` of code page `codePage` as UTF-8, run by run: `text` gets each run
// that converts, `byte` each byte that the code page does not map. Bytes
// below 0x80 of an unknown code page are taken as ASCII.
void ConvertToUtf8(const std::string &bytes, unsigned codePage, const std::function<void(const std::string &)> &text,
                   const std::function<void(unsigned char)> &byte);

// The simple uppercase form of a character, as file names compare.
char32_t UpperCase(char32_t c);

#ifdef _WIN32
// UTF-8 and UTF-16 for the wide calls; invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(const std::string &utf8);
std::string Utf8FromWide(const std::wstring &wide);
#endif

}  // namespace sfxpack
