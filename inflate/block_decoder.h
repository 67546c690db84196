// The block decoder: one deflate stream (RFC 1951, ZIP method 8) into the
// output window. Stored blocks are copied, dynamic blocks decoded through
// Huffman tables built for the block, fixed blocks through tables built once;
// matches copy out of the window. Entries are decoded through the archive's
// entry decoder (archive/entry_decoder.h), which sets what these two expect.
#pragma once

#include "inflate/huffman.h"
#include "platform/win32.h"

namespace sfx {

// Prepares the decoder once per run: the CRC-32 tables, and the window and
// the input buffer (from MemAlloc, never released). Without either buffer
// every entry fails with E_OUTOFMEMORY; a later call allocates what is
// missing.
void PrepareDecoder();

// Decodes the current entry. The caller has set InputFile (positioned at the
// entry's data), InputBudget, OutputLeft and OutputSink. On success every
// byte has been flushed and RunningCrc covers them. Damaged data:
// SFX_E_BAD_DATA; a table that cannot be allocated: E_OUTOFMEMORY; input and
// sink failures pass through unchanged.
HRESULT InflateEntry();

// Copies a stored entry of `count` bytes (ZIP method 0) through the window,
// with the same budget, flushes and outcomes as a stored block of that size.
HRESULT CopyStoredEntry(DWORD count);

// RFC 1951's tables in this program's shape. Length symbols 286 and 287 carry
// the extra-bit count OP_INVALID, so they decode as codes for nothing.
extern const BYTE CodeLengthOrder[19];
extern const WORD LengthBase[31];
extern const BYTE LengthExtraBits[31];
extern const WORD DistanceBase[30];
extern const BYTE DistanceExtraBits[30];

// Set by PrepareDecoder on x86-64 processors with BMI1 and BMI2: the Huffman
// blocks' fast loop then runs its copy compiled for them (the same steps).
extern bool DecoderBmi2Available;

// --- For tests ---------------------------------------------------------------
// The stub never turns these; tests do, to compare the paths or count heap
// blocks.

// Set: every Huffman symbol goes through the careful path instead of the fast
// loop, and every stored byte through GetBits(8) instead of the run copy.
// Both ways give the same outcomes; the sameness tests compare them. (Tests
// clear DecoderBmi2Available to run the fast loop's plain copy.)
extern bool DecoderFastLoopOff;

// Frees the fixed code's kept tables; the next fixed block builds them again.
// The stub never needs it (the tables live as long as the program); tests
// that count allocations or live heap blocks do.
void ReleaseFixedTables();

}  // namespace sfx
