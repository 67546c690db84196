// The configuration record: resource type 50, name 1, language neutral. The
// one description of it: the stub reads it in place (workflow/config_block.h),
// sfxpack writes and reads it (packer/stub_resources.h), the resource script
// carries the default one. Plain #defines only: the resource script includes
// this header as well.
//
// Layout (little-endian): 16 marker bytes, 16 identifier bytes, 4 reserved
// bytes, then Flags (int16 at 36), FolderMode (int16 at 38) and the offsets of
// the three strings (int16 at 40, 42, 44), counted from the record's start.
// The string area begins at byte 46; each string ends with a NUL byte.
#pragma once

#define CONFIG_RESOURCE_TYPE 50
#define CONFIG_RESOURCE_NAME 1
// The archive check beside it (same type): 8 bytes, the CRC-32 and then the
// size (little-endian) of the archive's bytes, which end where the archive
// ends (before a certificate table added by signing). A package without it
// is extracted unchecked.
#define ARCHIVE_CHECK_RESOURCE_NAME 2
#define ARCHIVE_CHECK_SIZE 8
// Beside the record, same type: the command line used instead of the
// record's under /S and /P (UTF-8, NUL-terminated; optional).
#define SILENT_COMMAND_RESOURCE_NAME 3
// Beside the record, type 50 too: the licence the user must accept before
// anything is written (UTF-8 ending in one NUL byte). A package without it
// shows none.
#define LICENCE_RESOURCE_NAME 4

#define CONFIG_IDENTIFIER_AT 16
#define CONFIG_IDENTIFIER_SIZE 16
#define CONFIG_FLAGS_AT 36
#define CONFIG_FOLDER_MODE_AT 38
#define CONFIG_OFFSETS_AT 40
#define CONFIG_STRING_COUNT 3
#define CONFIG_HEAD_SIZE 46

// Flag bits (Flags AND mask, nonzero = set).
#define CFG_AUTO_START 0x0008
#define CFG_USE_CTL3D 0x0010
#define CFG_OVERWRITE 0x0020
#define CFG_DELETE_TEMP 0x0040
#define CFG_ASK_FOLDER 0x0080
// The three strings are UTF-8; without it they are read in the ANSI code page.
#define CFG_UTF8 0x0100

// FolderMode values: 0 to FOLDER_MODE_COUNT - 1 name a folder.
#define FOLDER_TEMP 0
#define FOLDER_PROGRAM 1
#define FOLDER_UNIQUE_TEMP 2
#define FOLDER_FIXED 3
#define FOLDER_MODE_COUNT 4

// The strings, in the order of their offsets.
#define CONFIG_DEFAULT_FOLDER 0
#define CONFIG_RUN_COMMAND 1
#define CONFIG_WAIT_FILE 2

// The default record, 49 bytes: marker, our identifier
// {C2519A3F-047D-4B8E-9A16-2CE35B70D841}, four reserved zero bytes,
// Flags = 0x0080 (ask for the folder), FolderMode = 1 (program folder), string
// offsets 48, 46, 47, and three NUL bytes. The resource script carries the
// same bytes; the stub checks compare the two.
#define DEFAULT_CONFIG_RECORD_BYTES                                                           \
  0xCE, 0xFA, 0xED, 0xFE, 'H', 'A', 'L', 'B', 0xBE, 0xBA, 0xFE, 0xCA, 'A', 'V', 'A', 'J',     \
      0x3F, 0x9A, 0x51, 0xC2, 0x7D, 0x04, 0x8E, 0x4B, 0x9A, 0x16, 0x2C, 0xE3, 0x5B, 0x70, 0xD8, \
      0x41, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 48, 0x00, 46, 0x00, 47, 0x00, 0x00,  \
      0x00, 0x00
