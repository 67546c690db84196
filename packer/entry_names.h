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

// Why a name is refused, or an empty text when it is acceptable. `utf8Name`
// is the name as the author wrote it ("/" separators, a directory entry ends
// with "/"). The forbidden characters, device names and components are
// checked on its characters; the name converted to `codePage` (returned in
// `stored`) is then checked as the stub reads it, stepping over the code
// page's double-byte characters, whose second byte may be 0x5C. A name the
// code page cannot hold is refused too. `folderLength` is the length of the
// destination folder with its trailing backslash when the package knows it
// (fixed folder mode), else 0, in which case only the name's own length
// counts.
std::string NameRefusal(const std::string &utf8Name, unsigned codePage, size_t folderLength,
                        std::string *stored = nullptr);

// The form under which Windows compares a stored name with others: the name
// read back from its code page and every character mapped to its simple
// uppercase form, over the whole Unicode range. Two names with the same key
// would be one file on Windows.
std::string CaseKey(const std::string &stored, unsigned codePage);

// Converts a UTF-8 text to the given Windows code page (1252, 932, 65001 ...).
// Throws PackError naming `what` when a character has no form there.
std::string ToCodePage(const std::string &utf8, unsigned codePage, const std::string &what);

// Text from a package, in code page `codePage`, as UTF-8 fit for a terminal:
// bytes the code page does not map are written \xNN, control characters
// (C0, DEL, C1) and the backslash are escaped, so a name can neither forge a
// line nor send a terminal command.
std::string PrintableFromCodePage(const std::string &bytes, unsigned codePage);
// The same escaping for a text that is already UTF-8 (invalid bytes as \xNN).
std::string Printable(const std::string &utf8);
// The same for a path on this machine: on Windows its backslashes are
// separators and are shown as they are.
std::string PrintablePath(const std::string &path);

// True when the system can convert the code page.
bool CodePageAvailable(unsigned codePage);

// Appends the UTF-8 bytes of one character.
void AppendUtf8(std::string &out, char32_t c);

}  // namespace sfxpack
