// CRC-32 of ZIP: the reflected CRC with polynomial 0xEDB88320. The register
// starts at 0xFFFFFFFF and is never complemented here; an entry's CRC-32 is
// its complement.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern DWORD CrcTable[256];  // reflected CRC-32, polynomial 0xEDB88320

// Fills CrcTable and the tables of the eight-byte steps; on x86-64 sets
// CrcFoldAvailable from CPUID. Called once, by PrepareDecoder.
void PrepareCrc();

// The register after `count` bytes.
DWORD UpdateCrc(DWORD crc, const BYTE *bytes, WORD count);

// Set by PrepareCrc on x86-64 processors with carry-less multiplication:
// UpdateCrc then folds runs of 64 bytes or more with it (tests clear it to
// check the table path).
extern bool CrcFoldAvailable;
// Set by PrepareCrc on x86-64 processors with AVX-512F and VPCLMULQDQ whose
// system saves the ZMM registers: runs of 256 bytes or more are then folded
// 256 bytes at a time (tests clear it to check the 128-bit fold).
extern bool CrcWideFoldAvailable;

}  // namespace sfx
