// Huffman decoding tables: from a list of code lengths (the canonical code of
// RFC 1951) to chained lookup tables that decode most symbols with one lookup
// of a fixed number of bits and longer codes through sub-tables.
#pragma once

#include "base/status.h"
#include "inflate/bit_input.h"
#include "platform/win32.h"

namespace sfx {

// Entry operations: 0..13 a length/distance symbol with that many extra bits
// (Value = base), OP_END_OF_BLOCK, OP_LITERAL (Value = symbol), 16 + n a link
// to a sub-table indexed by n bits (Value = where it starts, in entries from
// the first-level table), OP_INVALID a code that stands for nothing.
#define OP_END_OF_BLOCK 15
#define OP_LITERAL 16
#define OP_INVALID 99

// Four bytes, so that the fast loop reads a whole entry with one load
// (HuffmanWord) and indexes the tables with a scaled address. All tables of
// one code (the first level, then its sub-tables) are one allocation.
struct HuffmanEntry {
  BYTE Op;
  BYTE Bits;  // code bits this entry consumes at its table level
  WORD Value;
};
static_assert(sizeof(HuffmanEntry) == 4, "an entry is one 32-bit word");

// An entry as one word: Op in bits 0-7, Bits in 8-15, Value in 16-31.
inline DWORD HuffmanWord(const HuffmanEntry *e) {
  DWORD w;
  __builtin_memcpy(&w, e, 4);
  return w;
}

// Most codes in one list, and the longest code length deflate sends.
#define HUFFMAN_MAX_CODES 288
#define HUFFMAN_MAX_LENGTH 15

// Builds the tables for `count` lengths (symbol 0 first, 0 = unused). Symbols
// below `plainCount` are plain (OP_LITERAL below 256, else OP_END_OF_BLOCK);
// the others take Op from extraBits and Value from baseValues, both indexed by
// symbol - plainCount. *lookupBits is clamped to the code's shortest and
// longest length and must be used with DecodeSymbol.
// Outcomes: success (complete code, tables built); SFX_E_BAD_DATA with *table
// set (incomplete code: codes without a symbol decode as OP_INVALID);
// SFX_E_BAD_DATA with *table null (all lengths 0, over-subscribed, or a length
// above 15); E_OUTOFMEMORY with *table null.
HRESULT BuildHuffmanTables(const WORD *lengths, WORD count, WORD plainCount, const WORD *baseValues,
                           const BYTE *extraBits, HuffmanEntry **table, WORD *lookupBits);

// Releases the tables headed by `table` (one allocation); null does nothing.
void FreeHuffmanTables(HuffmanEntry *table);

// Reads one symbol from the bit input; on success *entry is its entry (Op 0 to
// 16) and its code bits are consumed. An OP_INVALID entry gives SFX_E_BAD_DATA
// before its bits are dropped. Inline: it runs for every symbol.
inline HRESULT DecodeSymbol(WORD lookupBits, const HuffmanEntry *table, const HuffmanEntry **entry) {
  if (BitCount < lookupBits) {
    HRESULT status = NeedBits(lookupBits);
    if (status) return status;
  }
  const HuffmanEntry *e = &table[BitBuffer & BitMask(lookupBits)];
  while (e->Op > OP_LITERAL) {
    if (e->Op == OP_INVALID) return SFX_BAD_DATA("a code that no symbol has");
    DropBits(e->Bits);
    WORD m = (WORD)(e->Op - OP_LITERAL);
    if (BitCount < m) {
      HRESULT status = NeedBits(m);
      if (status) return status;
    }
    e = &table[e->Value + (BitBuffer & BitMask(m))];
  }
  DropBits(e->Bits);
  *entry = e;
  return 0;
}

}  // namespace sfx
