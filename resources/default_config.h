// The default configuration record (resource type 50, name 1), 49 bytes:
// marker, our identifier {C2519A3F-047D-4B8E-9A16-2CE35B70D841}, four reserved
// zero bytes, Flags = 0x0080 (ask for the folder), FolderMode = 1 (program
// folder), string offsets 48, 46, 47, and three NUL bytes. The resource script
// carries the same bytes; a test compares the two.
#pragma once

#define DEFAULT_CONFIG_RECORD_BYTES                                                           \
  0xCE, 0xFA, 0xED, 0xFE, 'H', 'A', 'L', 'B', 0xBE, 0xBA, 0xFE, 0xCA, 'A', 'V', 'A', 'J',     \
      0x3F, 0x9A, 0x51, 0xC2, 0x7D, 0x04, 0x8E, 0x4B, 0x9A, 0x16, 0x2C, 0xE3, 0x5B, 0x70, 0xD8, \
      0x41, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 48, 0x00, 46, 0x00, 47, 0x00, 0x00,  \
      0x00, 0x00
