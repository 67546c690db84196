// The block decoder: one deflate stream (RFC 1951, ZIP method 8) into the
// output window. Stored blocks are copied, dynamic blocks decoded through
// Huffman tables built for the block, fixed blocks through tables built once;
// matches copy out of the window.
#pragma once

#include "inflate/huffman.h"
#include "platform/win32.h"

namespace sfx {

// Decodes the current entry. The caller has opened OutputFile, set
// InputBudget and positioned ArchiveFile at the entry's data. On success every
// byte is flushed and RunningCrc covers them. Damaged data: SFX_E_BAD_DATA;
// a table that cannot be allocated: E_OUTOFMEMORY; input and write failures
// pass through unchanged.
HRESULT InflateEntry();

// Copies a stored entry of `count` bytes (ZIP method 0) through the window,
// with the same budget, flushes and outcomes as a stored block of that size.
HRESULT CopyStoredEntry(DWORD count);

// The parts of InflateEntry, one per block type, and the shared paths.
HRESULT CopyStoredBlock();
// The stored bytes of an entry or a block: `count` bytes from the bit input
// (which holds whole bytes or none) into the window. Runs are copied straight
// from InputBuffer while no bits are held (a switch for tests takes every
// byte through GetBits(8) instead: tests/unit/support/decoder_switches.h).
HRESULT CopyStoredBytes(DWORD count);
HRESULT DecodeFixedBlock();
HRESULT DecodeDynamicBlock();
HRESULT DecodeWithLengths(WORD literalBits, const WORD *lengths, WORD literalCount, WORD distanceBits,
                          WORD distanceCount);
HRESULT DecodeCodes(const HuffmanEntry *literalTable, const HuffmanEntry *distanceTable, WORD literalBits,
                    WORD distanceBits);

// RFC 1951's tables in this program's shape. Length symbols 286 and 287 carry
// the extra-bit count OP_INVALID, so they decode as codes for nothing.
extern const BYTE CodeLengthOrder[19];
extern const WORD LengthBase[31];
extern const BYTE LengthExtraBits[31];
extern const WORD DistanceBase[30];
extern const BYTE DistanceExtraBits[30];

}  // namespace sfx
