// The list of the package's switches and exit codes that its /? box shows
// (message 12). sfxpack writes it into every package; the stub's own string
// table leaves it empty.
#pragma once

#define SWITCHES_TEXT "Switches (upper or lower case):\n/S\tsilent: no dialog, no message box\n/P\tpassive: the progress only, no question; failures are shown\n/X\textract only: no command, nothing removed\n/D=FOLDER\tunpack into FOLDER (the rest of the line, unless quoted: \"/D=C:\\My Dir\")\n/LOG=FILE\twrite a UTF-8 log of the run into FILE (quoted or last, as /D=)\n/O\toverwrite existing files without asking\n/?\tthis list\n--\tthe rest of the line goes to the package's command\n\nExit codes:\n0\tdone\n1\tcancelled\n2\tunpacking or the command failed, or an unknown switch\nother\tthe command's own exit code"
