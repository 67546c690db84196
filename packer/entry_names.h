// Entry names as the package stores them: converted from UTF-8 to the ANSI
// code page that the stub's file calls use, "/" between components, and held
// to the same rules by which the stub's archive walk refuses a name, plus the
// names that Windows cannot create at all. A name that breaks a rule is
// refused here, before anything is written.
#pragma once

#include <cstddef>
#include <string>

namespace sfxpack {

// Windows' MAX_PATH: the longest path the stub's file calls take, with its NUL.
constexpr size_t kMaxPath = 260;

// Why a name is refused, or an empty text when it is acceptable. `name` is
// the stored (already converted) name; a directory entry ends with "/".
// `folderLength` is the length of the destination folder with its trailing
// backslash when the package knows it (fixed folder mode), else 0, in which
// case only the name's own length is checked.
std::string NameRefusal(const std::string &name, size_t folderLength);

// Converts a UTF-8 text to the given Windows code page (1252, 932, 65001 ...).
// Throws PackError naming `what` when a character has no form there.
std::string ToCodePage(const std::string &utf8, unsigned codePage, const std::string &what);

// True when iconv knows the code page.
bool CodePageAvailable(unsigned codePage);

}  // namespace sfxpack
