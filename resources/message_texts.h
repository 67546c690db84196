// The texts of the string table, IDs 0 to 11. Included by the resource script
// (so the Windows stubs carry them) and by the portable layer (so native
// builds load the very same table).
#pragma once

#define IDS_ABOUT 0
#define IDS_GREETING 1
#define IDS_NOTICE 2
#define IDS_CRC_MISMATCH 3
#define IDS_BAD_DATA 4
#define IDS_INSTALL_FAILED 6
#define IDS_UNZIPPING 7
#define IDS_REPLACE 8
#define IDS_BAD_DRIVE 9
#define IDS_NO_FOLDER 10
#define IDS_DONE 11
#define IDS_SWITCHES 12

#define TEXT_ABOUT "This is text to help the user."
#define TEXT_GREETING "This is text that greets the user when the self extractor starts up."
#define TEXT_NOTICE ""
#define TEXT_CRC_MISMATCH "Couldn't verify %1. CRC is %2 (should be %3)."
#define TEXT_BAD_DATA "Internal error. Bad download?"
#define TEXT_INSTALL_FAILED "Install Failed. Bad download?"
#define TEXT_UNZIPPING "Unzipping %1"
#define TEXT_REPLACE "%1 exists. Replace?"
#define TEXT_BAD_DRIVE "The drive is invalid"
#define TEXT_NO_FOLDER "No folder specified"
#define TEXT_DONE "%1 file(s) unzipped successfully."
#define TEXT_SWITCHES "Switches (upper or lower case):\n/S\tsilent: no dialog, no message box\n/D=FOLDER\tunpack into FOLDER (the rest of the line, so it comes last)\n/O\toverwrite existing files without asking\n/?\tthis list\n\nExit codes:\n0\tdone\n1\tcancelled\n2\tunpacking or the command failed\nother\tthe command's own exit code"
