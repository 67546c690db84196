// Huffman decoding tables: the builder's outcomes, the table layout of the
// fixed codes, lookup-bit clamping, and DecodeSymbol over every bit pattern
// against the canonical code. Portable: no doubles.
#include <algorithm>
#include <map>

#include "base/status.h"
#include "decoder_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/huffman.h"

using namespace sfx;

namespace {

using namespace inflate_test;

std::vector<WORD> Words(const std::vector<int> &lengths) { return std::vector<WORD>(lengths.begin(), lengths.end()); }

std::vector<int> FixedLiteralLengths() {
  std::vector<int> l(288);
  for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

// Where the tables of one code start (in entries from the first-level
// table) and how many entries each has: the first-level table, then every
// sub-table a link names, followed down through the levels.
std::map<int, int> Tables(const HuffmanEntry *table, int bits) {
  std::map<int, int> tables;
  std::vector<std::pair<int, int>> open{{0, bits}};
  while (!open.empty()) {
    auto [start, n] = open.back();
    open.pop_back();
    tables[start] = 1 << n;
    for (int k = 0; k < (1 << n); k++) {
      const HuffmanEntry &e = table[start + k];
      if (EntryOp(&e) > OP_LITERAL && EntryOp(&e) != OP_INVALID) open.push_back({EntryValue(&e), EntryOp(&e) - OP_LITERAL});
    }
  }
  return tables;
}

struct Built {
  HRESULT status;
  HuffmanEntry *table;
  WORD bits;
};

Built Build(const std::vector<int> &lengths, WORD bits, WORD plain, const WORD *base = nullptr,
            const BYTE *extra = nullptr) {
  std::vector<WORD> w = Words(lengths);
  Built b{0, (HuffmanEntry *)1, bits};
  b.status = BuildHuffmanTables(w.data(), (WORD)w.size(), plain, base, extra, &b.table, &b.bits);
  return b;
}

class HuffmanTables : public DecoderTest {};

TEST_F(HuffmanTables, Outcomes) {
  struct {
    const char *name;
    std::vector<int> lengths;
    WORD requested;
    HRESULT status;
    bool tables;
    WORD bits;
  } cases[] = {
      {"complete", {2, 2, 2, 3, 4, 5, 5}, 7, S_OK, true, 5},  // clamped down to the longest length
      {"shortest 8", std::vector<int>(256, 8), 6, S_OK, true, 8},  // raised to the shortest
      {"single one-bit code", {1}, 6, SFX_E_BAD_DATA, true, 1},
      {"incomplete", {0, 2, 0, 2, 2}, 6, SFX_E_BAD_DATA, true, 2},
      {"over-subscribed", {1, 1, 1}, 6, SFX_E_BAD_DATA, false, 1},
      {"over-subscribed deep", {1, 2, 3, 3, 3}, 9, SFX_E_BAD_DATA, false, 3},
      {"all zero", {0, 0, 0, 0}, 6, SFX_E_BAD_DATA, false, 6},
      {"length above 15", {1, 16}, 6, SFX_E_BAD_DATA, false, 6},
      {"request 0", {1, 2, 2}, 0, S_OK, true, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.lengths, c.requested, (WORD)c.lengths.size());
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.table != nullptr, c.tables);
    if (c.tables || c.status == S_OK) EXPECT_EQ(b.bits, c.bits);
    FreeHuffmanTables(b.table);
  }
  FreeHuffmanTables(nullptr);
}

// Fixed literal/length code requested with 7 bits: one first-level table of
// 128 entries (24 symbols, 104 links), 76 two-entry and 28 four-entry
// sub-tables, laid end to end behind it: 392 entries.
TEST_F(HuffmanTables, FixedLiteralCodeLayout) {
  Built b = Build(FixedLiteralLengths(), 7, 257, LengthBase, LengthExtraBits);
  ASSERT_EQ(b.status, S_OK);
  EXPECT_EQ(b.bits, 7);
  std::map<int, int> tables = Tables(b.table, 7);
  EXPECT_EQ(tables.size(), 105u);
  int end = 0;  // each table starts where the one before it ends
  for (const auto &[start, entries] : tables) {
    EXPECT_EQ(start, end);
    end = start + entries;
  }
  EXPECT_EQ(end, 392);
  int symbols = 0, links = 0;
  std::map<int, int> subTableSizes;
  for (int k = 0; k < 128; k++) {
    const HuffmanEntry &e = b.table[k];
    if (EntryOp(&e) > OP_LITERAL && EntryOp(&e) != OP_INVALID) {
      links++;
      EXPECT_EQ(EntryBits(&e), 7);
      subTableSizes[1 << (EntryOp(&e) - OP_LITERAL)]++;
    } else {
      symbols++;
      EXPECT_EQ(EntryBits(&e), 7);
    }
  }
  EXPECT_EQ(symbols, 24);
  EXPECT_EQ(links, 104);
  EXPECT_EQ(subTableSizes[2], 76);
  EXPECT_EQ(subTableSizes[4], 28);
  EXPECT_EQ(subTableSizes.size(), 2u);
  FreeHuffmanTables(b.table);
}

TEST_F(HuffmanTables, FixedDistanceCodeIsIncomplete) {
  std::vector<int> lengths(30, 5);
  Built b = Build(lengths, 5, 0, DistanceBase, DistanceExtraBits);
  EXPECT_EQ(b.status, SFX_E_BAD_DATA);
  ASSERT_NE(b.table, nullptr);
  EXPECT_EQ(Tables(b.table, 5).size(), 1u);
  // Codes 11110 and 11111 (reversed: 01111, 11111) stand for nothing.
  EXPECT_EQ(EntryOp(&b.table[0x0F]), OP_INVALID);
  EXPECT_EQ(EntryOp(&b.table[0x1F]), OP_INVALID);
  // Code 00000 is distance symbol 0; 11101 (reversed 10111) is symbol 29.
  EXPECT_EQ(EntryValue(&b.table[0]), 1);
  EXPECT_EQ(EntryOp(&b.table[0x17]), 13);
  EXPECT_EQ(EntryValue(&b.table[0x17]), 24577);
  FreeHuffmanTables(b.table);
}

// A complete code of n lengths (n above maxLen), at most maxLen bits, in
// ascending order: a leaf of the code tree split at a time until there are
// n, first the newest maxLen times (lengths 1 to maxLen), then ones from a
// fixed sequence of choices.
std::vector<int> CompleteLengths(int n, int maxLen, uint32_t seed) {
  std::vector<int> leaves{0};
  while ((int)leaves.size() < n) {
    seed = seed * 1103515245u + 12345u;
    size_t k = (int)leaves.size() <= maxLen ? leaves.size() - 1 : (seed >> 8) % leaves.size();
    for (size_t tries = 0; leaves[k] >= maxLen && tries < leaves.size(); tries++) k = (k + 1) % leaves.size();
    int depth = leaves[k] + 1;
    leaves[k] = depth;
    leaves.push_back(depth);
  }
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

// Every symbol's entry, and each copy of it in its table, is the word
// MakeHuffmanWord gives for the symbol's operation and value and the code
// bits left at its table level (OP_INVALID included: symbols 286 and 287 of
// the length list, and two made up). The cases put every symbol at short codes (first-level
// table) and long ones (sub-tables), with the lookup bits the decoder asks
// for and others.
TEST_F(HuffmanTables, EveryEntryIsTheWordOfItsSymbol) {
  struct Alphabet {
    const char *name;
    int count;
    WORD plain;
    const WORD *base;
    const BYTE *extra;
    std::vector<int> longest;  // the longest lengths to try
  };
  // Distance symbols, the last two standing for nothing: with 6 lookup
  // bits their long codes lie two sub-table levels down.
  BYTE extraOrNothing[30];
  for (int s = 0; s < 30; s++) extraOrNothing[s] = s < 28 ? DistanceExtraBits[s] : (BYTE)OP_INVALID;
  const Alphabet alphabets[] = {
      {"literal/length", 288, 257, LengthBase, LengthExtraBits, {9, 12, 15}},
      {"distance", 30, 0, DistanceBase, DistanceExtraBits, {5, 9, 15}},
      {"distance, two for nothing", 30, 0, DistanceBase, extraOrNothing, {9, 15}},
      {"plain", 19, 19, nullptr, nullptr, {5, 7}},
  };
  for (const Alphabet &a : alphabets) {
    for (int maxLen : a.longest) {
      std::vector<int> sorted = CompleteLengths(a.count, maxLen, (uint32_t)(a.count * 31 + maxLen));
      // Symbol s gets the (s - rotation)-th shortest length: the last
      // symbols get the shortest with rotation count - 1, the longest with 0.
      for (int rotation : {0, a.count - 1, a.count / 2, a.count / 3}) {
        std::vector<int> lengths(a.count);
        for (int s = 0; s < a.count; s++) lengths[s] = sorted[(s - rotation + a.count) % a.count];
        std::vector<uint32_t> codes = CanonicalCodes(lengths);
        for (WORD requested : {5, 6, 7, 9, 11}) {
          SCOPED_TRACE(testing::Message() << a.name << ", longest " << maxLen << ", rotation " << rotation
                                          << ", lookup bits " << requested);
          Built b = Build(lengths, requested, a.plain, a.base, a.extra);
          ASSERT_EQ(b.status, S_OK);
          // Only where the layout is exact (see the table builder fuzz
          // target): every code at most two levels deep, or a short list
          // with 6 or more lookup bits.
          if (maxLen > 2 * b.bits && !(a.count <= 30 && b.bits >= 6)) {
            FreeHuffmanTables(b.table);
            continue;
          }
          for (int s = 0; s < a.count; s++) {
            int length = lengths[s];
            uint32_t reversed = 0;
            for (int k = 0; k < length; k++) reversed |= ((codes[s] >> (length - 1 - k)) & 1) << k;
            // Follow the links as DecodeSymbol does.
            int start = 0, bits = b.bits, consumed = 0;
            const HuffmanEntry *e = &b.table[reversed & ((1u << bits) - 1)];
            while (EntryOp(e) > OP_LITERAL && EntryOp(e) != OP_INVALID) {
              consumed += EntryBits(e);
              start = EntryValue(e);
              bits = EntryOp(e) - OP_LITERAL;
              e = &b.table[start + ((reversed >> consumed) & ((1u << bits) - 1))];
            }
            ASSERT_LT(consumed, length) << "symbol " << s;
            DWORD op = s < a.plain ? (s < 256 ? OP_LITERAL : OP_END_OF_BLOCK) : a.extra[s - a.plain];
            DWORD value = s < a.plain ? (DWORD)s : a.base[s - a.plain];
            DWORD want = MakeHuffmanWord(op, (DWORD)(length - consumed), value);
            // Every index of its table whose low bits are the code's rest.
            int rest = length - consumed;
            uint32_t low = (reversed >> consumed) & ((1u << rest) - 1);
            int copies = 0;
            for (uint32_t index = low; index < (1u << bits); index += 1u << rest, copies++)
              ASSERT_EQ(HuffmanWord(&b.table[start + index]), want) << "symbol " << s << ", index " << index;
            EXPECT_EQ(copies, 1 << (bits - rest)) << "symbol " << s;
          }
          FreeHuffmanTables(b.table);
        }
      }
    }
  }
}

// Decodes every 16-bit pattern (as its own little-endian word of a file)
// with DecodeSymbol and compares with the canonical code bit by bit.
struct PatternResult {
  HRESULT status;
  int symbol;    // -1 when status fails
  int consumed;  // code bits consumed
};

class SymbolDecoding : public DecoderTest {
 protected:
  // Decodes `patterns` (each 16 bits) one after the other.
  std::vector<PatternResult> DecodeAll(const std::vector<uint16_t> &patterns, const HuffmanEntry *table, WORD bits,
                                       WORD plain) {
    std::string file;
    for (uint16_t p : patterns) file += std::string{(char)(p & 0xFF), (char)(p >> 8)};
    file += std::string(4, '\0');
    OpenInput(file);
    ResetBitInput();
    InputBudget = (DWORD)file.size() + 4;
    DWORD start = InputBudget;
    std::vector<PatternResult> results;
    size_t used = 0;  // bits consumed so far
    for (size_t k = 0; k < patterns.size(); k++) {
      const HuffmanEntry *e = nullptr;
      PatternResult r{DecodeSymbol(bits, table, &e), -1, 0};
      size_t now = (size_t)(start - InputBudget) * 8 - BitCount;
      r.consumed = (int)(now - used);
      if (r.status == S_OK) r.symbol = (EntryOp(e) == OP_LITERAL || EntryOp(e) == OP_END_OF_BLOCK) ? EntryValue(e) : EntryValue(e) - 1000 + plain;
      results.push_back(r);
      // Skip to the next pattern.
      size_t skip = (k + 1) * 16 - now;
      while (skip) {
        WORD n = (WORD)(skip > 16 ? 16 : skip);
        DWORD v;
        EXPECT_EQ(GetBits(n, &v), S_OK);
        skip -= n;
      }
      used = (k + 1) * 16;
    }
    CloseInput();
    return results;
  }

  // Decodes every pattern of the code's longest length and checks each
  // against the canonical code.
  void CheckAgainstCanonical(const std::vector<int> &lengths, WORD requested, WORD plain, bool complete) {
    std::vector<WORD> base(HUFFMAN_MAX_CODES);
    std::vector<BYTE> extra(HUFFMAN_MAX_CODES);
    for (int k = 0; k < HUFFMAN_MAX_CODES; k++) {
      base[k] = (WORD)(1000 + k);
      extra[k] = (BYTE)(k % 14);
    }
    Built b = Build(lengths, requested, plain, base.data(), extra.data());
    ASSERT_EQ(b.status, complete ? S_OK : SFX_E_BAD_DATA);
    ASSERT_NE(b.table, nullptr);
    std::vector<uint32_t> codes = CanonicalCodes(lengths);
    int maxLen = 0;
    for (int l : lengths) maxLen = std::max(maxLen, l);
    std::vector<uint16_t> patterns;
    for (uint32_t p = 0; p < (1u << maxLen); p++) patterns.push_back((uint16_t)p);
    std::vector<PatternResult> results = DecodeAll(patterns, b.table, b.bits, plain);
    for (uint32_t p = 0; p < patterns.size(); p++) {
      int want = -1, wantLength = 0;
      for (size_t s = 0; s < lengths.size() && want < 0; s++) {
        int l = lengths[s];
        if (!l) continue;
        uint32_t reversed = 0;
        for (int k = 0; k < l; k++) reversed |= ((codes[s] >> (l - 1 - k)) & 1) << k;
        if ((p & ((1u << l) - 1)) == reversed) want = (int)s, wantLength = l;
      }
      SCOPED_TRACE(testing::Message() << "pattern " << p);
      if (want < 0) {
        EXPECT_EQ(results[p].status, SFX_E_BAD_DATA);
      } else {
        ASSERT_EQ(results[p].status, S_OK);
        EXPECT_EQ(results[p].symbol, want);
        EXPECT_EQ(results[p].consumed, wantLength);
      }
    }
    FreeHuffmanTables(b.table);
  }
};

TEST_F(SymbolDecoding, EveryPatternMatchesTheCanonicalCode) {
  struct {
    const char *name;
    std::vector<int> lengths;
    WORD requested;
    WORD plain;
    bool complete;
  } cases[] = {
      {"fixed literal/length", FixedLiteralLengths(), 7, 257, true},
      {"fixed literal/length, 9 bits", FixedLiteralLengths(), 9, 257, true},
      {"fixed distance", std::vector<int>(30, 5), 5, 0, false},
      {"single one-bit code", {0, 1}, 6, 0, false},
      {"long codes through two sub-table levels", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 6, 4, true},
      {"long codes, literal lookup", {3, 15, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}, 9, 16, true},
      {"incomplete, plain and based symbols", {2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 8}, 5, 10, false},
      // The first-level table is filled length by length, doubling what it
      // holds: lengths it has no code of must double all the same.
      {"no codes of 2 bits, first level doubled past it", {4, 1, 3, 4, 3, 4, 4}, 4, 7, true},
      {"no codes of the lookup bits' length, sub-tables after", {4, 1, 6, 4, 2, 5, 6, 4}, 3, 2, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CheckAgainstCanonical(c.lengths, c.requested, c.plain, c.complete);
  }
}

TEST_F(SymbolDecoding, FixedCodeReservedSymbolsAreInvalid) {
  // Symbols 286 and 287 get OP_INVALID through the extra-bit list: decoding
  // them succeeds at table level, and the block decoder refuses them.
  Built b = Build(FixedLiteralLengths(), 7, 257, LengthBase, LengthExtraBits);
  ASSERT_EQ(b.status, S_OK);
  for (int symbol : {285, 286, 287}) {
    BitWriter w;
    FixedLiteral(w, symbol);
    w.Put(0, 16);
    OpenInput(w.Finish());
    ResetBitInput();
    InputBudget = 100;
    const HuffmanEntry *e = nullptr;
    HRESULT status = DecodeSymbol(b.bits, b.table, &e);
    if (symbol == 285) {
      ASSERT_EQ(status, S_OK);
      EXPECT_EQ(EntryValue(e), 258);
      EXPECT_EQ(EntryOp(e), 0);
    } else {
      EXPECT_EQ(status, SFX_E_BAD_DATA) << symbol;
    }
  }
  FreeHuffmanTables(b.table);
}

// An incomplete code whose first long code lies more than two table levels
// below (first-level 1 bit, next code 3 bits): the layout leaves entries that
// input can reach unwritten. They read as OP_INVALID, never as garbage.
TEST_F(SymbolDecoding, UnwrittenEntriesReadAsInvalid) {
  std::vector<int> lengths = {1, 3, 3, 3};  // 1/2 + 3/8: incomplete
  Built b = Build(lengths, 1, 4);
  ASSERT_EQ(b.status, SFX_E_BAD_DATA);
  ASSERT_NE(b.table, nullptr);
  std::vector<uint16_t> patterns;
  for (uint16_t p = 0; p < 8; p++) patterns.push_back(p);
  std::vector<PatternResult> results = DecodeAll(patterns, b.table, b.bits, 4);
  int decoded = 0;
  for (uint16_t p = 0; p < 8; p++) {
    if (results[p].status == S_OK) {
      decoded++;
      // What decodes, decodes right.
      std::vector<uint32_t> codes = CanonicalCodes(lengths);
      int s = results[p].symbol;
      int l = lengths[s];
      uint32_t reversed = 0;
      for (int k = 0; k < l; k++) reversed |= ((codes[s] >> (l - 1 - k)) & 1) << k;
      EXPECT_EQ(p & ((1u << l) - 1), reversed);
    } else {
      EXPECT_EQ(results[p].status, SFX_E_BAD_DATA);
    }
  }
  EXPECT_GE(decoded, 4);  // symbol 0 on every even pattern
  FreeHuffmanTables(b.table);
}

}  // namespace
