// Huffman decoding tables: from a list of code lengths (the canonical code of
// RFC 1951) to chained lookup tables that decode most symbols with one lookup
// of a fixed number of bits and longer codes through sub-tables.
#pragma once

#include "base/memory.h"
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
// Everything outside the builder reads an entry through EntryOp, EntryBits
// and EntryValue, which hide its layout (two layouts, below).
//
// The i686 layout: Op in bits 0-7, Bits in 8-15, Value in 16-31.
//
// The x86-64 layout (HUFFMAN_FUSED_ENTRIES), shaped for the fast loop, which
// takes a whole symbol off the bit count with one subtraction of the entry
// and shifts by the entry itself: bits 0-7 the bits the entry consumes at
// its level, extra bits included (a link: the bits of the table above);
// bits 8-11 the code's bits alone (a link: its sub-table's index bits);
// bit 15 a literal, bit 14 anything but a literal or a length/distance
// symbol, then bit 13 a link, bit 12 the end of block (neither: a code that
// stands for nothing, which consumes nothing); Value in bits 16-31. The
// native build of the i686 copy (SFX_I686_MATCH_COPY) keeps the i686 layout,
// so that the sameness tests check the i686 loop too.
#if defined(__x86_64__) && !defined(SFX_I686_MATCH_COPY)
#define HUFFMAN_FUSED_ENTRIES 1
#define ENTRY_LITERAL 0x8000u
#define ENTRY_EXCEPTIONAL 0x4000u
#define ENTRY_LINK 0x2000u
#define ENTRY_END 0x1000u
struct HuffmanEntry {
  DWORD Word;
};
#else
#define HUFFMAN_FUSED_ENTRIES 0
struct HuffmanEntry {
  BYTE Op;
  BYTE Bits;  // code bits this entry consumes at its table level
  WORD Value;
};
#endif
static_assert(sizeof(HuffmanEntry) == 4, "an entry is one 32-bit word");

// An entry as one word.
inline DWORD HuffmanWord(const HuffmanEntry *e) {
  DWORD w;
  __builtin_memcpy(&w, e, 4);
  return w;
}

// The word of an entry with operation `op` (as listed above), `bits` code
// bits at its level (a link: the bits of the table above) and `value`.
inline DWORD MakeHuffmanWord(DWORD op, DWORD bits, DWORD value) {
#if HUFFMAN_FUSED_ENTRIES
  if (op == OP_LITERAL) return bits | bits << 8 | ENTRY_LITERAL | value << 16;
  if (op == OP_INVALID) return ENTRY_EXCEPTIONAL;
  if (op == OP_END_OF_BLOCK) return bits | bits << 8 | ENTRY_EXCEPTIONAL | ENTRY_END | value << 16;
  if (op > OP_LITERAL) return bits | (op - OP_LITERAL) << 8 | ENTRY_EXCEPTIONAL | ENTRY_LINK | value << 16;
  return (bits + op) | bits << 8 | value << 16;  // op extra bits
#else
  return op | bits << 8 | value << 16;
#endif
}

// An entry's operation (Op), code bits at its level (Bits) and Value.
inline BYTE EntryOp(const HuffmanEntry *e) {
#if HUFFMAN_FUSED_ENTRIES
  DWORD w = e->Word;
  if (w & ENTRY_LITERAL) return OP_LITERAL;
  if (w & ENTRY_LINK) return (BYTE)(OP_LITERAL + ((w >> 8) & 15));
  if (w & ENTRY_END) return OP_END_OF_BLOCK;
  if (w & ENTRY_EXCEPTIONAL) return OP_INVALID;
  return (BYTE)((BYTE)w - ((w >> 8) & 15));
#else
  return e->Op;
#endif
}
inline BYTE EntryBits(const HuffmanEntry *e) {
#if HUFFMAN_FUSED_ENTRIES
  return (BYTE)((e->Word & ENTRY_LINK) ? e->Word : (e->Word >> 8) & 15);
#else
  return e->Bits;
#endif
}
inline WORD EntryValue(const HuffmanEntry *e) {
#if HUFFMAN_FUSED_ENTRIES
  return (WORD)(e->Word >> 16);
#else
  return e->Value;
#endif
}

// Most codes in one list, and the longest code length deflate sends.
#define HUFFMAN_MAX_CODES 288
#define HUFFMAN_MAX_LENGTH 15

// Builds the tables for `count` lengths (symbol 0 first, 0 = unused). Symbols
// below `plainCount` are plain (OP_LITERAL below 256, else OP_END_OF_BLOCK);
// the others take Op from extraBits (0 to 13, or OP_INVALID for a symbol that
// stands for nothing) and Value from baseValues, both indexed by
// symbol - plainCount. *lookupBits is clamped to the code's shortest and
// longest length and must be used with DecodeSymbol.
// Outcomes: success (complete code, tables built); SFX_E_BAD_DATA with *table
// set (incomplete code: codes without a symbol decode as OP_INVALID);
// SFX_E_BAD_DATA with *table null (all lengths 0, over-subscribed, or a length
// above 15); E_OUTOFMEMORY with *table null.
HRESULT BuildHuffmanTables(const WORD *lengths, WORD count, WORD plainCount, const WORD *baseValues,
                           const BYTE *extraBits, HuffmanEntry **table, WORD *lookupBits);

// Releases the tables headed by `table` (one allocation); null does nothing
// (MemFree ignores it).
inline void FreeHuffmanTables(HuffmanEntry *table) { MemFree(table); }

// Reads one symbol from the bit input; on success *entry is its entry (Op 0 to
// 16) and its code bits are consumed. An OP_INVALID entry gives SFX_E_BAD_DATA
// before its bits are dropped. Inline: it runs for every symbol.
inline HRESULT DecodeSymbol(WORD lookupBits, const HuffmanEntry *table, const HuffmanEntry **entry) {
  if (!NEED_BITS_TESTED_INLINE || BitCount < lookupBits) {
    HRESULT status = NeedBits(lookupBits);
    if (status) return status;
  }
  const HuffmanEntry *e = &table[BitBuffer & BitMask(lookupBits)];
  while (EntryOp(e) > OP_LITERAL) {
    if (EntryOp(e) == OP_INVALID) return SFX_BAD_DATA("a code that no symbol has");
    DropBits((WORD)EntryBits(e));
    WORD m = (WORD)(EntryOp(e) - OP_LITERAL);
    if (!NEED_BITS_TESTED_INLINE || BitCount < m) {
      HRESULT status = NeedBits(m);
      if (status) return status;
    }
    e = &table[EntryValue(e) + (BitBuffer & BitMask(m))];
  }
  DropBits((WORD)EntryBits(e));
  *entry = e;
  return 0;
}

}  // namespace sfx
