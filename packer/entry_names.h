// Entry names as the package stores them: UTF-8 (with general-purpose flag
// bit 11 where a name is not plain ASCII), or for packages that old tools
// must read, converted to one ANSI code page (--codepage); "/" between
// components, and held to the same rules by which the stub's archive walk
// refuses a name, plus the names that Windows cannot create at all. A name
// that breaks a rule is refused here, before anything is written.
#pragma once

#include <cstddef>
#include <string>

namespace sfxpack {

// The code page value that stands for UTF-8 names (the default): 0, which no
// --codepage can give.
constexpr unsigned kUtf8Names = 0;

// Windows' MAX_PATH: the longest name of a code page, with its NUL.
constexpr size_t kMaxPath = 260;
// The longest UTF-8 name the stub reads, with its NUL (ENTRY_NAME_BYTES).
constexpr size_t kMaxNameBytes = 1024;
// Windows' longest component, in UTF-16 units.
constexpr size_t kMaxComponent = 255;
// The longest path the stub's long form takes, in UTF-16 units with the NUL
// (PATH_LIMIT less the long form's prefix).
constexpr size_t kMaxPathUnits = 32767 - 8;

// Why a name is refused, or an empty text when it is acceptable. `utf8Name`
// is the name as the author wrote it ("/" separators, a directory entry ends
// with "/"). The forbidden characters, device names and components are
// checked on its code points, once; the name as stored (UTF-8 for
// kUtf8Names, else converted to `codePage`; returned in `stored`) is then
// checked as the stub reads it: for a code page stepping over its double-byte
// characters, whose second byte may be 0x5C. A name the code page cannot hold
// is refused too. Lengths: a component of at most 255 UTF-16 units, a stored
// name below kMaxNameBytes (UTF-8) or kMaxPath (a code page). `folderLength`
// is the length in UTF-16 units of the destination folder with its trailing
// backslash when the package knows it (fixed folder mode), else 0, in which
// case only the name's own length counts.
std::string NameRefusal(const std::string &utf8Name, unsigned codePage, size_t folderLength,
                        std::string *stored = nullptr);

// The form under which Windows compares a stored name with others: the name
// read back from its code page and every character mapped to its simple
// uppercase form, over the whole Unicode range. Two names with the same key
// would be one file on Windows.
std::string CaseKey(const std::string &stored, unsigned codePage);

// Converts a UTF-8 text to the given Windows code page (1252, 932 ...); for
// kUtf8Names it checks the text and gives it back.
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
