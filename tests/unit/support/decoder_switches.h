// The decoder's two switches for tests. They live in inflate/block_decoder.cpp,
// but only tests turn them, so only tests see them.
#pragma once

namespace sfx {

// Set: every Huffman symbol goes through the careful path instead of the fast
// loop, and every stored byte through GetBits(8) instead of the run copy.
// Both ways give the same outcomes; the sameness tests compare them.
extern bool DecoderFastLoopOff;

// Frees the fixed code's kept tables; the next fixed block builds them again.
// The stub never needs it (the tables live as long as the program); tests
// that count allocations or live heap blocks do.
void ReleaseFixedTables();

}  // namespace sfx
