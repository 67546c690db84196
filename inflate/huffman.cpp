// Huffman table builder and symbol decoder.
//
// The tables are indexed by the stream's bits in the order they are read, so
// codes are walked with their bits reversed (first code bit in bit 0). The
// first-level table covers exactly l bits; a code longer than the bits its
// table level covers continues in a sub-table, sized to the codes it holds.
// All tables of a code are one allocation, the first-level table first and
// the sub-tables behind it in the order the walk opens them; a link names
// its sub-table by where it starts. The walk runs twice: once to size the
// allocation, once to fill it. Every entry starts as OP_INVALID, so input
// that reaches an entry no code wrote ends with SFX_E_BAD_DATA instead of
// reading garbage.
#include "inflate/huffman.h"

#include "base/memory.h"
#include "base/status.h"

namespace sfx {

// 8.1's step down: opens the table one level below for `remaining` codes
// of k bits, after the tables from the next free entry on. Too few codes of
// this length to fill a (k - w)-bit table grow it while the longer codes
// still fill the space it leaves (never past l bits, or the longest code).
// Records its start and bits at the new level and returns the start.
static inline __attribute__((always_inline)) DWORD OpenLevel(const WORD *counts, int k, int l, int maxLen,
                                                            int remaining, int *level, int *w, DWORD *next,
                                                            DWORD *levelStart, int *levelBits, bool *oddLayout) {
  ++*level;
  *w += l;
  int z = maxLen - *w < l ? maxLen - *w : l;
  int j = k - *w;
  if ((1 << j) > remaining && j < z) {
    int spare = (1 << j) - remaining;
    for (;;) {
      j++;
      if (j >= z) break;
      spare <<= 1;
      if (spare <= counts[*w + j]) break;
      spare -= counts[*w + j];
    }
  }
  DWORD start = *next;
  *next += 1u << j;
  levelStart[*level] = start;
  levelBits[*level] = j;
  if (j > l) *oddLayout = true;
  return start;
}

#if defined(__x86_64__)
// On x86-64 every used symbol's entry is made before the walk, without its
// code bits (its "result": MakeHuffmanWord(op, 0, value)), so that a code's
// entry is its result plus its bits once per field that holds them (the
// code's bits and, in the fused layout, the bits it consumes).
#if HUFFMAN_FUSED_ENTRIES
#define ENTRY_BITS_UNIT 0x101u
#else
#define ENTRY_BITS_UNIT 0x100u
#endif
static inline DWORD CodeEntry(DWORD result, int bits) { return result + (DWORD)bits * ENTRY_BITS_UNIT; }

// The code after reversed code i of k bits (end = 2^k), still reversed: the
// highest bit of i that is 0 is set and the ones above it cleared. After
// the last code (all k bits set) it is 0.
static inline DWORD NextReversedCode(DWORD i, DWORD end) {
  DWORD bit = 1u << (31 ^ __builtin_clz((i ^ (end - 1)) | 1));
  return i ^ (end - bit);
}

// 8.1-8.5 below for the codes longer than l, from the first of them (reversed
// in i) with the first-level table open: Fill false only sizes the tables
// (and sets *oddLayout), Fill true stores the links and entries, from
// results[placed] on. Returns where the next table would start: the tables'
// size. A function of its own on x86-64, so that each walk is compiled for
// what it does.
template <bool Fill>
static DWORD WalkLongCodes(const WORD *counts, int l, int maxLen, DWORD i, HuffmanEntry *base, const DWORD *results,
                           int placed, int used, bool *oddLayout) {
  DWORD levelStart[HUFFMAN_MAX_LENGTH + 1];
  int levelBits[HUFFMAN_MAX_LENGTH + 1];
  DWORD prefix[HUFFMAN_MAX_LENGTH + 1];
  int level = 0, w = 0;
  levelStart[0] = 0;
  levelBits[0] = l;
  prefix[0] = 0;
  DWORD next = 1u << l;
  DWORD mask = 0;  // the low w bits
  HuffmanEntry *t = base;  // the current level's table and its size
  DWORD size = next;
  for (int k = l + 1; k <= maxLen; k++) {
    DWORD end = 1u << k;
    for (int remaining = counts[k]; remaining > 0; remaining--) {
      while (k > w + l) {
        DWORD start = OpenLevel(counts, k, l, maxLen, remaining, &level, &w, &next, levelStart, levelBits, oddLayout);
        int j = levelBits[level];
        prefix[level] = i;
        mask = (1u << w) - 1;
        if (Fill) {
          t = base + start;
          size = 1u << j;
        }
        DWORD index = i >> (w - l);  // the link: see 8.1 on where it fits
        if (index < (1u << levelBits[level - 1]) && start <= 0xFFFF) {
          if (Fill) {
            DWORD link = MakeHuffmanWord(OP_LITERAL + j, l, start);
            __builtin_memcpy(&base[levelStart[level - 1] + index], &link, 4);
          }
        } else {
          *oddLayout = true;
        }
      }
      if (Fill) {
        DWORD entry = MakeHuffmanWord(OP_INVALID, k - w, 0);  // a filler code
        if (placed < used) entry = CodeEntry(results[placed++], k - w);
        DWORD step = 1u << (k - w);
        for (DWORD index = i >> w; index < size; index += step) __builtin_memcpy(&t[index], &entry, 4);
      }
      i = NextReversedCode(i, end);
      if ((i & mask) != prefix[level]) {
        do {
          level--;
          w -= l;
        } while (level && (i & ((1u << w) - 1)) != prefix[level]);
        mask = (1u << w) - 1;
        if (Fill) {
          t = base + levelStart[level];
          size = 1u << levelBits[level];
        }
      }
    }
  }
  return next;
}
#endif

HRESULT BuildHuffmanTables(const WORD *lengths, WORD count, WORD plainCount, const WORD *baseValues,
                           const BYTE *extraBits, HuffmanEntry **table, WORD *lookupBits) {
  *table = nullptr;
  if (count == 0 || count > HUFFMAN_MAX_CODES) return SFX_BAD_DATA("a Huffman code with no or too many symbols");

  // 1-2. Count the codes of each length.
  WORD counts[HUFFMAN_MAX_LENGTH + 1];
  for (int k = 0; k <= HUFFMAN_MAX_LENGTH; k++) counts[k] = 0;
#if defined(__x86_64__)
  // The longest length checked once, on all lengths ORed four at a time.
  {
    unsigned long long any = 0;
    WORD s = 0;
    for (; s + 4 <= count; s += 4) {
      unsigned long long four;
      __builtin_memcpy(&four, lengths + s, 8);
      any |= four;
    }
    for (; s < count; s++) any |= lengths[s];
    if (any & ~0x000F000F000F000Full) return SFX_BAD_DATA("a Huffman code length above 15");
  }
#pragma GCC unroll 4
  for (WORD s = 0; s < count; s++) counts[lengths[s]]++;
#else
  for (WORD s = 0; s < count; s++) {
    if (lengths[s] > HUFFMAN_MAX_LENGTH) return SFX_BAD_DATA("a Huffman code length above 15");
    counts[lengths[s]]++;
  }
#endif
  if (counts[0] == count) return SFX_BAD_DATA("a Huffman code whose lengths are all 0");
  int used = count - counts[0];

  // 3-4. Shortest and longest length; clamp the lookup bits between them.
  int minLen = 1;
  while (counts[minLen] == 0) minLen++;
  int maxLen = HUFFMAN_MAX_LENGTH;
  while (counts[maxLen] == 0) maxLen--;
  int l = *lookupBits;
  if (l < minLen) l = minLen;
  if (l > maxLen) l = maxLen;
  *lookupBits = (WORD)l;

  // 5. Check the code space. What is left over at the longest length are
  // filler codes that no symbol uses; counting them makes the code complete.
  int left = 1 << minLen;
  for (int k = minLen; k < maxLen; k++) {
    left -= counts[k];
    if (left < 0) return SFX_BAD_DATA("an over-subscribed Huffman code");
    left <<= 1;
  }
  left -= counts[maxLen];
  if (left < 0) return SFX_BAD_DATA("an over-subscribed Huffman code");
  int fillers = left;
  counts[maxLen] = (WORD)(counts[maxLen] + fillers);

  // 6-7. The used symbols in code order: by length, then by symbol.
  WORD offset[HUFFMAN_MAX_LENGTH + 2];
  offset[1] = 0;
  for (int k = 1; k < maxLen; k++) offset[k + 1] = (WORD)(offset[k] + counts[k]);
#if defined(__x86_64__)
  // Their results (see CodeEntry), without a test per symbol: the symbols
  // of length 0 go behind the used ones, where nothing reads them.
  DWORD results[HUFFMAN_MAX_CODES];
  offset[0] = (WORD)used;
  {
    WORD plainEnd = plainCount < count ? plainCount : count;
    WORD literalEnd = plainEnd < 256 ? plainEnd : 256;
    WORD s = 0;
    DWORD result = MakeHuffmanWord(OP_LITERAL, 0, 0);
#pragma GCC unroll 2
    for (; s < literalEnd; s++, result += 1u << 16) results[offset[lengths[s]]++] = result;
    for (; s < plainEnd; s++) results[offset[lengths[s]]++] = MakeHuffmanWord(OP_END_OF_BLOCK, 0, s);
    for (; s < count; s++) {
      DWORD op = extraBits[s - plainCount];
      result = op | (DWORD)baseValues[s - plainCount] << 16;
      if (op > 13) {  // not a length or distance symbol
        result = MakeHuffmanWord(op, 0, baseValues[s - plainCount]);
#if HUFFMAN_FUSED_ENTRIES
        // An OP_INVALID entry consumes nothing, whatever its code's length:
        // its result takes off the bits CodeEntry adds. A code of k bits
        // lies at the level whose table covers bit k - 1 (w, a multiple of
        // l, below k, and k at most w + l), so it has (k - 1) % l + 1 bits
        // there.
        if (op == OP_INVALID && lengths[s]) result -= (DWORD)((lengths[s] - 1) % l + 1) * ENTRY_BITS_UNIT;
#endif
      }
      results[offset[lengths[s]]++] = result;
    }
  }
#else
  WORD values[HUFFMAN_MAX_CODES];
  for (WORD s = 0; s < count; s++)
    if (lengths[s]) values[offset[lengths[s]]++] = s;
#endif

  // 8. Walk every code, fillers last, keeping the code reversed in i: the
  // first pass only adds up the tables' sizes, the second stores the entries.
#if !defined(__x86_64__)
  DWORD levelStart[HUFFMAN_MAX_LENGTH + 1];
  int levelBits[HUFFMAN_MAX_LENGTH + 1];
  DWORD prefix[HUFFMAN_MAX_LENGTH + 1];
#endif
  HuffmanEntry *base = nullptr;
  DWORD total = 0;
  bool oddLayout = false;  // set by the sizing pass: see 8.1
  for (int pass = 0; pass < 2; pass++) {
    if (pass) {
      base = (HuffmanEntry *)MemAlloc(total * sizeof(HuffmanEntry));
      if (!base) return E_OUTOFMEMORY;
      // A complete code writes every entry of the tables it opens as long
      // as no sub-table is wider than the lookup bits. Fillers make an
      // incomplete code complete too, and a wider sub-table or a link that
      // does not fit (8.1) leaves entries unwritten: those tables start as
      // OP_INVALID throughout.
      if (fillers || oddLayout) {
        const DWORD invalid = MakeHuffmanWord(OP_INVALID, 0, 0);
        for (DWORD e = 0; e < total; e++) __builtin_memcpy(&base[e], &invalid, 4);
      }
    }
    DWORD next = 0;  // where the next table starts
#if defined(__x86_64__)
    WORD i = 0;
#else
    DWORD i = 0;  // 32-bit on i686: no operand-size prefixes
#endif
#if !defined(__x86_64__)
    int level = -1;
    int w = -l;  // code bits consumed by the tables above the current level
#endif
    int placed = 0;
#if !defined(__x86_64__)
    prefix[0] = 0;
#endif
    // The first-level table is filled by doubling: while k is at most l, only
    // its first 2^k entries are kept up to date, every code shorter than k
    // at each k-bit index its code matches. Copied up, they are the same for
    // k + 1 bits, and a code of k + 1 bits then takes one store, at an index
    // no shorter code took (a prefix code). Longer codes never store into it.
    DWORD filled = 1u << minLen;
#if defined(__x86_64__)
    // The sizing walk starts at the first code longer than l: the shorter
    // ones open only the first-level table, of 2^l entries. (Not in the i686
    // stub, where the separate start costs 128 bytes of code.)
    if (!pass) {
      DWORD code = 0;  // canonical: the first code of length k + 1 is (first of k + codes of k) << 1
      for (int k = minLen; k <= l; k++) code = (code + counts[k]) << 1;
      // Its l + 1 bits reversed: reversed as 16 bits, then shifted down.
      code = ((code >> 1) & 0x5555) | ((code & 0x5555) << 1);
      code = ((code >> 2) & 0x3333) | ((code & 0x3333) << 2);
      code = ((code >> 4) & 0x0F0F) | ((code & 0x0F0F) << 4);
      code = ((code >> 8) & 0x00FF) | ((code & 0x00FF) << 8);
      i = (WORD)(code >> (15 - l));
    } else {
      // The filling walk's codes of at most l bits, by doubling: one store
      // each, from their results, and the fillers (all at the longest
      // length) after the used codes of that length.
      for (int k = minLen; k <= l; k++) {
        if (k > minLen) {
          __builtin_memcpy(base + filled, base, filled * sizeof(HuffmanEntry));
          filled <<= 1;
        }
        DWORD end = 1u << k, half = end >> 1, quarter = end >> 2;
        int fill = k == maxLen ? fillers : 0;
        DWORD r = i;
        int n = counts[k] - fill;
        // Four codes at a time from one whose last two bits (bits k - 1 and
        // k - 2 of r) are clear: the three after it are r + half,
        // r + quarter and r + half + quarter. Single codes up to the first
        // such code and after the last group of four.
        for (; n && (r & (half | quarter)); n--) {
          DWORD entry = CodeEntry(results[placed++], k);
          __builtin_memcpy(&base[r], &entry, 4);
          r = NextReversedCode(r, end);
        }
        for (; n >= 4; n -= 4) {
          DWORD e0 = CodeEntry(results[placed], k), e1 = CodeEntry(results[placed + 1], k);
          DWORD e2 = CodeEntry(results[placed + 2], k), e3 = CodeEntry(results[placed + 3], k);
          placed += 4;
          __builtin_memcpy(&base[r], &e0, 4);
          __builtin_memcpy(&base[r + half], &e1, 4);
          __builtin_memcpy(&base[r + quarter], &e2, 4);
          __builtin_memcpy(&base[r + half + quarter], &e3, 4);
          r = NextReversedCode(r + half + quarter, end);
        }
        for (; n; n--) {
          DWORD entry = CodeEntry(results[placed++], k);
          __builtin_memcpy(&base[r], &entry, 4);
          r = NextReversedCode(r, end);
        }
        for (; fill > 0; fill--) {
          DWORD entry = MakeHuffmanWord(OP_INVALID, k, 0);
          __builtin_memcpy(&base[r], &entry, 4);
          r = NextReversedCode(r, end);
        }
        i = (WORD)r;
      }
    }
    next = pass ? WalkLongCodes<true>(counts, l, maxLen, i, base, results, placed, used, &oddLayout)
                : WalkLongCodes<false>(counts, l, maxLen, i, base, results, placed, used, &oddLayout);
#else
    for (int k = minLen; k <= maxLen; k++) {
      if (pass && k > minLen && k <= l) {
        __builtin_memcpy(base + filled, base, filled * sizeof(HuffmanEntry));
        filled <<= 1;
      }
      for (int remaining = counts[k]; remaining > 0; remaining--) {
        // 8.1 Open tables down to the level that holds this code.
        while (k > w + l) {
          DWORD start =
              OpenLevel(counts, k, l, maxLen, remaining, &level, &w, &next, levelStart, levelBits, &oddLayout);
          int j = levelBits[level];
          if (level > 0) {
            prefix[level] = i;
            // The link goes into the table one level up. For the codes
            // deflate uses it always lies inside that table, and with 5 or
            // more lookup bits a code's tables stay below 50,000 entries;
            // the tests keep odd incomplete codes with very small lookup
            // bits from writing past the table or storing a start that does
            // not fit in 16 bits (their entry stays invalid).
            int index = i >> (w - l);
            if (index < (1 << levelBits[level - 1]) && start <= 0xFFFF) {
              DWORD link = MakeHuffmanWord(OP_LITERAL + j, l, start);
              if (pass) __builtin_memcpy(&base[levelStart[level - 1] + index], &link, 4);
            } else {
              oddLayout = true;
            }
          }
        }

        if (pass) {
          // 8.2 The entry for this code.
          // Built as one word (HuffmanWord's layout), stored with one move.
          DWORD op = OP_INVALID, value = 0;  // a filler code
          if (placed < used) {
            WORD symbol = values[placed++];
            if (symbol < plainCount) {
              op = symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
              value = symbol;
            } else {
              op = extraBits[symbol - plainCount];
              value = baseValues[symbol - plainCount];
            }
          }
          DWORD entry = MakeHuffmanWord(op, k - w, value);

          // 8.3 Store it at every index whose low k - w bits are the code's
          // bits w to k - 1 (in the first-level table, of the first 2^k).
          HuffmanEntry *t = base + levelStart[level];
          int size = level ? 1 << levelBits[level] : (int)filled;
          for (int index = i >> w; index < size; index += 1 << (k - w)) __builtin_memcpy(&t[index], &entry, 4);
        }

        // 8.4 Next code of length k, in reversed counting.
        DWORD bit = 1u << (k - 1);
        while (i & bit) {
          i ^= bit;
          bit >>= 1;
        }
        i |= bit;

        // 8.5 Back up while the code has left the current table's prefix.
        while (level && (i & ((1u << w) - 1)) != prefix[level]) {
          level--;
          w -= l;
        }
      }
    }
#endif
    total = next;
  }
  *table = base;

  // 9. A code with fillers is incomplete: the tables stay with the caller.
  return fillers ? SFX_BAD_DATA("an incomplete Huffman code") : S_OK;
}

}  // namespace sfx
