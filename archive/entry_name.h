// Entry names come from a downloaded archive: every one is treated as
// hostile. A name is accepted only when the path built from it stays below
// the destination folder on Windows, whatever Windows makes of it.
#pragma once

#include "platform/win32.h"

namespace sfx {

// Whether `name` (terminated, as read from a local header) may be written
// below the destination folder. Components are separated by "/" and "\"
// (stepped with CharNextA, so a trail byte is never a separator). Refused:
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
//    ("nul.txt", "Com1 .log"); checked on the component converted to wide
//    characters with the ANSI code page (MultiByteToWideChar, CP_ACP), as
//    Windows reads it.
// Accepted: ordinary names with dots ("a.b", ".config", "x..y"), empty
// components after the first ("a//b", a directory entry "docs/"), and "."
// followed by a separator ("./a.txt", "a/./b.txt"), which resolves in place.
BOOL IsSafeEntryName(const char *name);

}  // namespace sfx
