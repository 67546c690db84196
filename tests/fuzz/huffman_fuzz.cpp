// BuildHuffmanTables on its own, then DecodeSymbol over the rest of the input,
// checked against a bit-by-bit canonical decoder (RFC 1951, 3.2.2).
//
// Input layout: count (2 bytes, 1 to 288), requested lookup bits (1 byte:
// 5, 6, 7 or 9 when its top bit is clear, else 0 to 16), plain count (2 bytes, up to count), then the code lengths as
// nibbles (two per byte), then the bit stream to decode.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/status.h"
#include "fuzz_support.h"
#include "inflate/bit_input.h"
#include "inflate/huffman.h"

using namespace sfx;

namespace {

// The canonical code by the RFC's construction: the codes of one length are
// consecutive numbers, handed to the symbols of that length in order.
struct Reference {
  int firstCode[16] = {0}, lengthCount[16] = {0}, firstIndex[16] = {0};
  std::vector<int> symbols;  // used symbols in code order
  bool complete = false, overSubscribed = false, empty = false;
  int maxLen = 0;
};

Reference MakeReference(const WORD *lengths, int count) {
  Reference r;
  for (int s = 0; s < count; s++) r.lengthCount[lengths[s]]++;
  r.empty = r.lengthCount[0] == count;
  long left = 1;
  for (int len = 1; len <= 15; len++) {
    left = left * 2 - r.lengthCount[len];
    if (left < 0) r.overSubscribed = true;
    if (r.lengthCount[len]) r.maxLen = len;
  }
  r.complete = left == 0;
  int code = 0, index = 0;
  for (int len = 1; len <= 15; len++) {
    code = (code + r.lengthCount[len - 1] * (len > 1)) << 1;
    r.firstCode[len] = code;
    r.firstIndex[len] = index;
    index += r.lengthCount[len];
  }
  for (int len = 1; len <= 15; len++)
    for (int s = 0; s < count; s++)
      if (lengths[s] == len) r.symbols.push_back(s);
  return r;
}

// Reads code bits (first code bit = next stream bit, stream bits LSB first)
// until they form a code. Returns the symbol, -1 for a code without a symbol,
// -2 at the end of the input.
int ReferenceDecode(const Reference &r, const uint8_t *bits, size_t nbits, size_t *pos, int *length) {
  int code = 0;
  for (int len = 1; len <= 15; len++) {
    if (*pos >= nbits) return -2;
    code = (code << 1) | ((bits[*pos >> 3] >> (*pos & 7)) & 1);
    ++*pos;
    int k = code - r.firstCode[len];
    if (k >= 0 && k < r.lengthCount[len]) {
      *length = len;
      return r.symbols[r.firstIndex[len] + k];
    }
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::PrepareOnce();
  if (size < 5) return 0;
  int count = 1 + (data[0] | data[1] << 8) % HUFFMAN_MAX_CODES;
  // Half the inputs ask for the lookup bits the decoder uses (5, 6, 7, 9),
  // the others for any count from 0 to 16.
  static const WORD kDecoderBits[4] = {5, 6, 7, 9};
  WORD lookup = (data[2] & 0x80) ? data[2] % 17 : kDecoderBits[data[2] & 3];
  int plain = (data[3] | data[4] << 8) % (count + 1);
  data += 5;
  size -= 5;
  WORD lengths[HUFFMAN_MAX_CODES];
  for (int s = 0; s < count; s++) {
    size_t byte = (size_t)s / 2;
    lengths[s] = byte < size ? ((s & 1) ? data[byte] >> 4 : data[byte] & 15) : 0;
  }
  size_t used = ((size_t)count + 1) / 2;
  if (used > size) used = size;
  data += used;
  size -= used;

  WORD bases[HUFFMAN_MAX_CODES];
  BYTE extras[HUFFMAN_MAX_CODES];
  for (int k = 0; k < HUFFMAN_MAX_CODES; k++) {
    bases[k] = (WORD)(1000 + k);
    extras[k] = (BYTE)(k % 14);
  }
  Reference ref = MakeReference(lengths, count);
  HuffmanEntry *table = (HuffmanEntry *)1;
  WORD bits = lookup;
  BadDataCause = nullptr;
  HRESULT status = BuildHuffmanTables(lengths, (WORD)count, (WORD)plain, bases, extras, &table, &bits);

  // The outcome agrees with the reference's view of the code.
  if (ref.empty || ref.overSubscribed) {
    if (status != SFX_E_BAD_DATA || table) fuzz::Fail("an empty or over-subscribed code was accepted");
    return 0;
  }
  if (ref.complete ? status != S_OK : status != SFX_E_BAD_DATA)
    fuzz::Fail(ref.complete ? "a complete code was refused" : "an incomplete code was accepted");
  if (!table) abort();
  int minLen = 16, maxLen = 0;
  for (int s = 0; s < count; s++)
    if (lengths[s]) {
      if (lengths[s] < minLen) minLen = lengths[s];
      if (lengths[s] > maxLen) maxLen = lengths[s];
    }
  int expectedBits = lookup < minLen ? minLen : lookup > maxLen ? maxLen : lookup;
  if (bits != expectedBits) abort();

  // Decode the rest of the input symbol by symbol, side by side.
  fuzz::OpenInput(data, size);
  ResetBitInput();
  DWORD startBudget = InputBudget;
  size_t pos = 0;
  for (int n = 0; n < 4096; n++) {
    const HuffmanEntry *e = nullptr;
    size_t before = pos;
    int wantLength = 0;
    int want = ReferenceDecode(ref, data, size * 8, &pos, &wantLength);
    HRESULT got = DecodeSymbol(bits, table, &e);
    if (got == S_OK) {
      int symbol;
      if (EntryOp(e) == OP_LITERAL || EntryOp(e) == OP_END_OF_BLOCK) {
        symbol = EntryValue(e);
        if (symbol >= plain) abort();
        if ((EntryOp(e) == OP_LITERAL) != (symbol < 256)) abort();
      } else {
        symbol = EntryValue(e) - 1000 + plain;
        if (symbol < plain || EntryOp(e) != (symbol - plain) % 14) abort();
      }
      if (symbol != want) abort();
      size_t consumed = (size_t)(startBudget - InputBudget) * 8 - BitCount;
      if (consumed != pos) abort();
    } else {
      if (got != SFX_E_BAD_DATA) abort();
      // Either the input ran out (the lookahead may ask for more bits than
      // the code has) or the code stands for no symbol.
      // Any other refusal of a valid code is allowed only where the table
      // layout is not exact: incomplete codes, and codes whose first code
      // below a table level is more than two levels deeper (j > l). Codes
      // the decoder builds (complete, l >= 9, or at most 30 codes with
      // l >= 6) are never among them.
      bool exact = ref.complete && (maxLen <= 2 * bits || (count <= 30 && bits >= 6));
      if (want >= 0 && before + maxLen <= size * 8 && exact) fuzz::Fail("a valid code was refused");
      break;
    }
  }
  fuzz::CloseInput();
  FreeHuffmanTables(table);
  return 0;
}
