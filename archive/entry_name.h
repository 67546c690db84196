// Entry names come from a downloaded archive: every one is treated as
// hostile. A name is accepted only when the path built from it stays below
// the destination folder on Windows, whatever Windows makes of it.
#pragma once

#include "platform/win32.h"

namespace sfx {

// General purpose flag bit 11: the entry's name is UTF-8.
#define ENTRY_FLAG_UTF8 0x0800
// The Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the raw
// name, then the name in UTF-8.
#define EXTRA_UNICODE_PATH 0x7075
// The longest raw name, with its terminator (a name of the ANSI code page,
// without flag bit 11, has fewer than MAX_PATH bytes, as ever), and the
// longest name text in UTF-8: the same, for three bytes per byte of the ANSI
// code page stay below it.
#define ENTRY_NAME_BYTES 1024
#define ENTRY_TEXT_BYTES ENTRY_NAME_BYTES

// The name an entry is written under, as UTF-8 into `text` (ENTRY_TEXT_BYTES):
//  - the name of an Info-ZIP Unicode Path field in `extra` whose CRC-32 is
//    that of the raw name: unzip, 7-Zip and bsdtar show that name, so the
//    walk writes it (a field whose CRC-32 differs is ignored, as they do);
//  - else, with flag bit 11, the raw name, which must be UTF-8;
//  - else the raw name, of fewer than MAX_PATH bytes, read in the ANSI code
//    page, as the ...A calls read the names of old packages.
// SFX_E_BAD_DATA, `text` empty, for a raw name that holds a NUL byte, a name
// that must be UTF-8 and is not, or one that does not fit. No name ever goes through the ANSI code page on its
// way to the file system: the system's best-fit mapping would turn U+FF0F,
// U+FF3C, U+2215, U+2216, the yen and won signs into separators.
HRESULT EntryText(WORD flags, const char *raw, DWORD rawLength, const BYTE *extra, DWORD extraLength, char *text);

// Whether `name` (terminated UTF-8, as EntryText gives it) may be written
// below the destination folder. Components are separated by "/" and "\"
// (no byte of a UTF-8 character other than ASCII is either). Refused:
//  - a name that begins with a separator (it would leave the folder);
//  - any ":" (drive letters, alternate data streams), and the characters
//    Windows refuses in a file name, which would fail half-way through the
//    walk: control characters (bytes 0x01 to 0x1F) and < > " | ? *;
//  - a component made only of dots and spaces ("..", "...", ". .", ".. ."),
//    and "." as the last component: Windows drops trailing dots and spaces,
//    so each of these would mean "." or "..";
//  - a component that names a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
//    COM0 to COM9 and LPT0 to LPT9 (also with a superscript 1, 2 or 3), in
//    any case, also with an extension or trailing dots and spaces
//    ("nul.txt", "Com1 .log"); checked on the component's code points, as
//    Windows reads it.
// Accepted: ordinary names with dots ("a.b", ".config", "x..y"), empty
// components after the first ("a//b", a directory entry "docs/"), and "."
// followed by a separator ("./a.txt", "a/./b.txt"), which resolves in place.
BOOL IsSafeEntryName(const char *name);

}  // namespace sfx
