// The list of the package's switches and exit codes that its /? box shows
// (message 12). sfxpack writes it into every package; the stub's own string
// table leaves it empty.
#pragma once

#define SWITCHES_TEXT "Switches (upper or lower case):\n/S\tsilent: no dialog, no message box\n/D=FOLDER\tunpack into FOLDER (the rest of the line, so it comes last)\n/O\toverwrite existing files without asking\n/?\tthis list\n\nExit codes:\n0\tdone\n1\tcancelled\n2\tunpacking or the command failed\nother\tthe command's own exit code"
