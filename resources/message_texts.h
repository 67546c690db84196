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
// Message 12, the list that /? shows, is empty in the stub itself: sfxpack
// writes it into every package (resources/switches_text.h), which keeps the
// stub half a kilobyte smaller.
#define TEXT_SWITCHES ""
