// Stored, fixed and dynamic deflate blocks. All input comes through the bit
// reader and all output through the window append rule and FlushWindow of
// the output window. A dynamic block's tables are built for it and released
// before it returns; the fixed code's tables are built once and kept.
#include "inflate/block_decoder.h"

#include "base/memory.h"
#include "base/status.h"
#include "inflate/bit_input.h"
#include "inflate/crc32.h"
#include "inflate/output_window.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#endif

namespace sfx {

const BYTE CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const WORD LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const BYTE LengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
const WORD DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const BYTE DistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

#define LITERAL_CODES 286
#define DISTANCE_CODES 30
#define CODE_LENGTH_CODES 19
#define REPEAT_PAST_LENGTHS "a code-length repeat runs past the block's code lengths"
#define MAX_MATCH_LENGTH 258u
#define MAX_LENGTH_EXTRA_BITS 5u
#define MAX_DISTANCE_EXTRA_BITS 13u
// First-level table bits asked for a dynamic block's two codes.
// (11 on x86-64, where it saves about 1% of the instructions with the x86-64
// layout; 10 in the i686 stub.)
#if HUFFMAN_FUSED_ENTRIES
#define LITERAL_LOOKUP_BITS 11
#else
#define LITERAL_LOOKUP_BITS 10
#endif
#define DISTANCE_LOOKUP_BITS 6

// The window append rule: store, and flush a full window.
static inline HRESULT AppendByte(BYTE b) {
  Window[WindowFill++] = b;
  if (WindowFill == WINDOW_SIZE) {
    HRESULT status = FlushWindow();
    if (status) return status;
    StartNextLap();
  }
  return S_OK;
}

// Zero-initialised: no writable data section in the stub.
bool DecoderFastLoopOff;
bool DecoderBmi2Available;

void PrepareDecoder() {
  PrepareCrc();
#if defined(__x86_64__)
  unsigned a, b, c, d;
  DecoderBmi2Available = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
#endif
  // Allocated once for the whole run; a second call keeps what it has.
#if LINEAR_WINDOW
  if (!Window) {
    WindowAllocation = (BYTE *)MemAlloc(WINDOW_ALLOCATION);
    if (WindowAllocation) Window = WindowAllocation + WINDOW_HISTORY;
  }
#else
  if (!Window) Window = (BYTE *)MemAlloc(WINDOW_SIZE);
#endif
  if (!InputBuffer) InputBuffer = (BYTE *)MemAlloc(INPUT_BUFFER_SIZE);
}

// How CopyStoredEntry and InflateEntry begin: without the buffers that
// PrepareDecoder could not allocate, E_OUTOFMEMORY; otherwise the per-entry
// reset. Kept out of both: the stub decodes both kinds of entry in one
// place, which would hold two copies.
OUT_OF_LINE static HRESULT BeginEntry() {
  if (!Window || !InputBuffer) return E_OUTOFMEMORY;
  ResetBitInput();
  ResetWindow();
  return S_OK;
}

// The stored bytes of an entry or a block: `count` bytes from the bit input
// (which holds whole bytes or none) into the window. Runs are copied
// straight from InputBuffer while no bits are held; with DecoderFastLoopOff
// every byte goes through GetBits(8) instead.
static HRESULT CopyStoredBytes(DWORD count) {
  while (count) {
    if (BitCount == 0 && InputAvail && InputBudget > 1 && !DecoderFastLoopOff) {
      // Whole bytes straight from InputBuffer into the window: the same
      // fetches, and the same budget, as a GetBits(8) for each of them.
      DWORD n = count;
      if (n > InputAvail) n = InputAvail;
      if (n > InputBudget - 1) n = InputBudget - 1;
      if (n > WINDOW_SIZE - WindowFill) n = WINDOW_SIZE - WindowFill;
      InputAvail -= n;
      InputBudget -= n;
      count -= n;
      BYTE *to = Window + WindowFill;
      const BYTE *from = InputPos;
      InputPos += n;
      WindowFill += n;
      for (; n >= 8; n -= 8, to += 8, from += 8) __builtin_memcpy(to, from, 8);
      while (n--) *to++ = *from++;
      if (WindowFill == WINDOW_SIZE) {
        HRESULT status = FlushWindow();
        if (status) return status;
        StartNextLap();
      }
      continue;
    }
    DWORD value;
    HRESULT status = GetBits(8, &value);
    if (status) return status;
    status = AppendByte((BYTE)value);
    if (status) return status;
    count--;
  }
  return S_OK;
}

HRESULT CopyStoredEntry(DWORD count) {
  HRESULT status = BeginEntry();
  if (status) return status;
  status = CopyStoredBytes(count);
  if (status) return status;
  return FlushWindow();
}

static HRESULT CopyStoredBlock() {
  DropBits((WORD)(BitCount & 7));  // to the next byte boundary
  DWORD len, nlen;
  HRESULT status = GetBits(16, &len);
  if (status) return status;
  status = GetBits(16, &nlen);
  if (status) return status;
  if (len != (~nlen & 0xFFFF)) return SFX_BAD_DATA("a stored block's length and its complement differ");
  return CopyStoredBytes(len);
}

// The fast loop's bit buffer and its margins, each derived from its parts.
// Each step first tops the buffer up with one load of FAST_LOAD_BYTES bytes,
// the buffer's whole width, of which it keeps the bytes whose bits fit in
// whole: a top-up takes at most FAST_TOPUP_BYTES bytes and leaves at least
// FAST_TOPPED_UP_BITS held. A symbol with its extra bits and its distance
// needs at most FAST_SYMBOL_BITS, and every request the careful path would
// make for it lies within those bits (with them held, the next symbol is
// decoded without a top-up). So while the last top-up's load stays within
// the buffered bytes (FAST_INPUT_MARGIN) and the budget pays for every byte
// a top-up takes (FAST_BUDGET_MARGIN: a budget of B pays for B - 1
// fetches), the careful path would meet neither a refill, nor the end of the
// budget, nor the end of the file in that symbol. A window filled below
// FAST_WINDOW_LIMIT takes a longest match without reaching its end, so no
// flush falls inside.
typedef unsigned long long FastBits;
#define FAST_LOAD_BYTES ((unsigned)sizeof(FastBits))
#define FAST_BUFFER_BITS (8 * FAST_LOAD_BYTES)
#define FAST_TOPUP_BYTES ((FAST_BUFFER_BITS - 1) / 8)  // whole bytes into the free bits, none held
#define FAST_TOPPED_UP_BITS (FAST_BUFFER_BITS - 8)     // fewer than 8 bits stay free
#define FAST_INPUT_MARGIN FAST_LOAD_BYTES
#define FAST_BUDGET_MARGIN (FAST_TOPUP_BYTES + 1)
#define FAST_SYMBOL_BITS (2 * HUFFMAN_MAX_LENGTH + MAX_LENGTH_EXTRA_BITS + MAX_DISTANCE_EXTRA_BITS)
#define FAST_EXTRA_LITERALS 2  // literals decoded after a literal without a top-up
#if LINEAR_WINDOW
// The fast loop starts rounds up to the window's end and writes past it into
// the slack (a match, a literal and the extra literals, pieces past a
// match's end); DecodeCodes then flushes the window and moves what lies past
// it to the next lap.
#define FAST_WINDOW_LIMIT WINDOW_SIZE
#define FAST_PIECE_OVERRUN 32u  // bytes past a match's end its pieces may write (the first two pieces)
static_assert(FAST_WINDOW_LIMIT - 1 + MAX_MATCH_LENGTH + FAST_PIECE_OVERRUN <= WINDOW_SIZE + WINDOW_SLACK,
              "a round started below the window's end writes inside the slack");
#else
#define FAST_WINDOW_LIMIT (WINDOW_SIZE - MAX_MATCH_LENGTH)
#endif
#define FAST_END_OF_BLOCK ((HRESULT)1)

static_assert(FAST_TOPPED_UP_BITS >= FAST_SYMBOL_BITS,
              "a top-up leaves a length symbol, its extra bits, a distance symbol and its extra bits held");
static_assert((FAST_BUFFER_BITS & (FAST_BUFFER_BITS - 1)) == 0,
              "the count after a top-up, the count plus the bits of the bytes taken, is the count OR "
              "FAST_TOPPED_UP_BITS");
#if LINEAR_WINDOW
// A top-up fills the whole buffer with the stream's bits, more than it
// counts (the bits above the count are the next ones, TopUp), so after a
// length, a distance and their extra bits at least this many of the held
// bits are the stream's: enough for the next lookup before the next top-up.
#define FAST_REAL_BITS_AFTER_MATCH (FAST_BUFFER_BITS - FAST_SYMBOL_BITS)
static_assert(FAST_REAL_BITS_AFTER_MATCH >= HUFFMAN_MAX_LENGTH,
              "a match's round leaves the bits of any first-level lookup (at most the longest code)");
#endif
static_assert(FAST_SYMBOL_BITS - HUFFMAN_MAX_LENGTH >= (FAST_EXTRA_LITERALS + 1) * LITERAL_LOOKUP_BITS,
              "after a literal, the bits still held cover the extra literals' first-level codes and the lookup "
              "after them");
static_assert(LINEAR_WINDOW || (FAST_WINDOW_LIMIT + MAX_MATCH_LENGTH <= WINDOW_SIZE && 1 + FAST_EXTRA_LITERALS <= MAX_MATCH_LENGTH),
              "258 bytes of room: a longest match, or a literal and the extra literals, reach no flush");
static_assert(LINEAR_WINDOW == HUFFMAN_FUSED_ENTRIES, "the x86-64 loop has both, the i686 loop neither");

// The buffer's width of input at `p` (little-endian targets only: x86).
static inline FastBits LoadFastBits(const BYTE *p) {
  FastBits v;
  __builtin_memcpy(&v, p, FAST_LOAD_BYTES);
  return v;
}

// The match copy's pieces, each read whole before it is stored.
template <class P>
static inline P LoadPiece(const BYTE *p) {
  P v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class P>
static inline void StorePiece(BYTE *p, P v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Where both fast loops stop taking input: the last top-up starts at the
// returned place, so its load stays within the buffered bytes, and the
// budget left after it (InputBudget less the bytes taken from InputPos on)
// still pays for a whole top-up. One limit for both.
static inline __attribute__((always_inline)) const BYTE *FastInputEnd() {
  DWORD room = InputAvail - FAST_INPUT_MARGIN;
  if (InputBudget - FAST_BUDGET_MARGIN < room) room = InputBudget - FAST_BUDGET_MARGIN;
  return InputPos + room;
}

// Both fast loops leave through here: the whole bytes not consumed go back,
// as far as they came from this buffer (what stays was fetched by the
// careful path before), and the bit input is the careful path's again.
static inline __attribute__((always_inline)) void LeaveFastInput(const BYTE *in, FastBits bitBuffer,
                                                                  unsigned bitCount) {
  DWORD back = bitCount >> 3;
  DWORD inBuffer = (DWORD)(in - InputBuffer);
  if (back > inBuffer) back = inBuffer;
  in -= back;
  bitCount -= back * 8;
  InputAvail -= (DWORD)(in - InputPos);
  InputBudget -= (DWORD)(in - InputPos);
  InputPos = (BYTE *)in;
  BitCount = bitCount;
  BitBuffer = (DWORD)(bitBuffer & BitMask((WORD)bitCount));
}

// Decodes symbols while the margins hold. Returns S_OK when they ran out (the
// careful path goes on), FAST_END_OF_BLOCK, or SFX_E_BAD_DATA for a code that
// stands for nothing, at the same symbol where the careful path would fail.
// On return the bit input is back in the careful path's terms: the whole
// bytes not consumed go back to InputBuffer and the budget, and BitBuffer
// holds only the bits of a partly consumed byte (or the bytes held on entry
// that came from an earlier refill), zero above BitCount.
// Inlined into DecodeFast and, on x86-64, DecodeFastBmi2. Two loops: one
// over the x86-64 entries and linear window, one over the i686 entries and
// ring (which a native build compiled with SFX_I686_MATCH_COPY runs too).
#if HUFFMAN_FUSED_ENTRIES
// The fast loop over entries in the x86-64 layout (huffman.h). An entry's
// low byte is all the bits its step consumes, extra bits included, so one
// shift by the entry and one subtraction of the whole entry take a symbol
// off: the count's bits above its low byte are left unclean in the loop
// (a subtraction that borrows nothing from the low byte leaves it exact)
// and only its low byte is read.
static inline __attribute__((always_inline)) void Consume(DWORD entry, FastBits *bitBuffer, unsigned *bitCount) {
  *bitBuffer >>= entry & 63;  // the low byte is at most 28
  *bitCount -= entry;
}

// A length's or a distance's value: the entry's base plus the extra bits
// behind its code in `saved`, the bit buffer before Consume.
// With BMI2 one BZHI, which reads the count from the entry's low byte (an
// instruction of its own: the compiler's BZHI would mask the count first,
// and its intrinsic cannot go into a loop compiled for both targets).
template <bool Bmi2>
static inline __attribute__((always_inline)) unsigned FusedValue(DWORD entry, FastBits saved) {
  FastBits all;  // code and extra bits
  if constexpr (Bmi2)
    __asm__("bzhi %q2, %1, %0" : "=r"(all) : "r"(saved), "r"(entry));
  else
    all = saved & (((FastBits)1 << (entry & 63)) - 1);
  return (entry >> 16) + (unsigned)(all >> ((entry >> 8) & 63));  // bits 12-15 are 0 in such an entry
}

// Follows links from `word` to the symbol's entry, consuming each link's
// bits. An entry that stands for nothing consumes nothing, so the loop's
// test after this one fails at the same symbol as DecodeSymbol.
static inline __attribute__((always_inline)) void FollowLinks(const HuffmanEntry *table, DWORD *word,
                                                              FastBits *bitBuffer, unsigned *bitCount) {
  DWORD w = *word;
  while (w & ENTRY_LINK) {
    Consume(w, bitBuffer, bitCount);
    w = HuffmanWord(&table[(w >> 16) + ((DWORD)*bitBuffer & BitMask((WORD)((w >> 8) & 15)))]);
  }
  *word = w;
}

// Tops the buffer up to 56..63 bits without a branch: the load's bits above
// the counted ones are the stream's next bits, so OR-ing them in again later
// does no harm. The count's low byte is below 64.
static inline __attribute__((always_inline)) void TopUp(const BYTE **in, FastBits *bitBuffer, unsigned *bitCount) {
  *bitBuffer |= LoadFastBits(*in) << (*bitCount & 63);
  *in += (~*bitCount >> 3) & 7;  // (63 - count) / 8
  *bitCount |= FAST_TOPPED_UP_BITS;
}

// A match in the linear window: its source is the `distance` bytes before
// `to` (in the history when it reaches back past index 0). Whole pieces,
// past the match's end too (up to FAST_PIECE_OVERRUN bytes, or to the next
// piece's boundary): nothing there is history, the ring's bytes from
// WindowFill on are the older lap's. Each piece reads only bytes already
// final: a source at least a piece behind.
static inline __attribute__((always_inline)) void CopyLinearMatch(BYTE *to, unsigned length, unsigned distance) {
  const BYTE *src = to - distance;
  BYTE *end = to + length;
  if (distance >= 16) {
    StorePiece(to, LoadPiece<__m128i>(src));
    StorePiece(to + 16, LoadPiece<__m128i>(src + 16));
    for (to += 32, src += 32; to < end; to += 16, src += 16) StorePiece(to, LoadPiece<__m128i>(src));
    return;
  }
  if (distance >= 8) {
    do {
      StorePiece(to, LoadPiece<unsigned long long>(src));
      to += 8;
      src += 8;
    } while (to < end);
    return;
  }
  if (distance == 1) {
    __m128i run = _mm_set1_epi8((char)*src);
    do {
      StorePiece(to, run);
      to += 16;
    } while (to < end);
    return;
  }
  do *to++ = *src++;  // 2 to 7 back: byte by byte
  while (to < end);
}

template <bool Bmi2>
static inline __attribute__((always_inline)) HRESULT DecodeFastLoop(const HuffmanEntry *literalTable,
                                                                    const HuffmanEntry *distanceTable,
                                                                    WORD literalBits, WORD distanceBits) {
  const BYTE *in = InputPos;
  const BYTE *const inEnd = FastInputEnd();
  FastBits bitBuffer = BitBuffer;
  unsigned bitCount = BitCount;
  BYTE *out = Window + WindowFill;  // the next byte's place
  BYTE *const outEnd = Window + FAST_WINDOW_LIMIT;
  const DWORD literalMask = BitMask(literalBits), distanceMask = BitMask(distanceBits);
  HRESULT status = S_OK;
  DWORD entry;

  // `entry` is looked up one step ahead, as soon as the bits of the symbol
  // before it are consumed, and with at least the first-level bits held: a
  // literal leaves more held, a match is followed by a top-up. A top-up only
  // adds bits above the held ones, so the lookup stays right.
  // Every top-up, this first one too, follows a test of the limits.
  if (out >= outEnd || in > inEnd) goto done;
  TopUp(&in, &bitBuffer, &bitCount);
  entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
  if (in > inEnd) goto done;
  for (;;) {
    if (!(entry & ENTRY_LITERAL) && (entry & ENTRY_EXCEPTIONAL)) {
      FollowLinks(literalTable, &entry, &bitBuffer, &bitCount);
      if ((entry & (ENTRY_LITERAL | ENTRY_EXCEPTIONAL)) == ENTRY_EXCEPTIONAL) {
        if (entry & ENTRY_END) {
          Consume(entry, &bitBuffer, &bitCount);
          status = FAST_END_OF_BLOCK;
          break;
        }
        status = SFX_BAD_DATA("a code that no symbol has");
        break;
      }
    }
    if (entry & ENTRY_LITERAL) {
      Consume(entry, &bitBuffer, &bitCount);
      *out++ = (BYTE)(entry >> 16);
      entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
      // 56 bits were held and that literal used at most 15: two more
      // literals whose codes end in the first-level table need no top-up,
      // and leave the first-level bits held for the lookup after them.
#pragma GCC unroll 2
      for (int more = 0; more < FAST_EXTRA_LITERALS; more++) {
        if (!(entry & ENTRY_LITERAL)) break;
        Consume(entry, &bitBuffer, &bitCount);
        *out++ = (BYTE)(entry >> 16);
        entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
      }
      TopUp(&in, &bitBuffer, &bitCount);
    } else {
      FastBits saved = bitBuffer;
      Consume(entry, &bitBuffer, &bitCount);
      unsigned length = FusedValue<Bmi2>(entry, saved);

      entry = HuffmanWord(&distanceTable[(DWORD)bitBuffer & distanceMask]);
      if (entry & ENTRY_EXCEPTIONAL) {
        FollowLinks(distanceTable, &entry, &bitBuffer, &bitCount);
        if (entry & ENTRY_EXCEPTIONAL) {
          status = SFX_BAD_DATA("a code that no symbol has");
          break;
        }
      }
      saved = bitBuffer;
      Consume(entry, &bitBuffer, &bitCount);
      unsigned distance = FusedValue<Bmi2>(entry, saved);
      // The next entry before the top-up, so that its load does not wait
      // for the top-up's: the round began with all 64 bits of the buffer
      // the stream's (FAST_REAL_BITS_AFTER_MATCH).
      entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
      TopUp(&in, &bitBuffer, &bitCount);
      CopyLinearMatch(out, length, distance);
      out += length;
    }
    // Each path topped up once, after the last test: from inEnd on, one
    // more top-up stays inside the limits.
    if (out >= outEnd || in > inEnd) break;
  }

done:
  bitCount &= 0xFF;
  LeaveFastInput(in, bitBuffer, bitCount);
  WindowFill = (WORD)(out - Window);
  return status;
}

#else
// The buffer without its `n` lowest bits, `n` below 32 (a step drops at most
// a code's bits and its extra bits, 28). On i686 the count taken to its 5
// bits lets the shift of the two words leave out its case of 32 and more;
// on x86-64 (SFX_I686_MATCH_COPY) the mask would be one instruction more.
static inline FastBits DropFastBits(FastBits bits, unsigned n) {
#if defined(__i386__)
  return bits >> (n & 31);
#else
  return bits >> n;
#endif
}

// Follows links from a first-level entry `word` (Op above OP_LITERAL) to the
// symbol's entry, dropping each link's bits; false for a code that stands for
// nothing, before that entry's own bits are dropped (as DecodeSymbol does).
static inline __attribute__((always_inline)) bool FollowLinks(const HuffmanEntry *table, DWORD *word,
                                                              FastBits *bitBuffer, unsigned *bitCount) {
  DWORD w = *word;
  do {
    if ((BYTE)w == OP_INVALID) return false;
    unsigned bits = (BYTE)(w >> 8);
    *bitBuffer = DropFastBits(*bitBuffer, bits);
    *bitCount -= bits;
    w = HuffmanWord(&table[(w >> 16) + ((DWORD)*bitBuffer & BitMask((WORD)((BYTE)w - OP_LITERAL)))]);
  } while ((BYTE)w > OP_LITERAL);
  *word = w;
  return true;
}

// The ring's pieces are 4 bytes (on i686, 8 bytes take two registers and
// twice the code).
typedef DWORD Piece;
#define PIECE_BYTES ((unsigned)sizeof(Piece))

// A match's bytes by pieces of P, its source at least a piece away (behind
// or ahead) and every piece of source and destination inside the window:
// each piece reads only bytes already final. Nothing past the match is
// changed (the window beyond it is history that later matches read): a
// match shorter than a piece is the shortest, 3 bytes, copied as two
// overlapping 2-byte pieces; a longer one ends with a piece that may overlap
// the one before.
template <class P>
static inline __attribute__((always_inline)) void CopyByPieces(BYTE *to, const BYTE *src, unsigned length) {
  const unsigned size = sizeof(P);
  static_assert(sizeof(P) == 4, "below a piece, only the 3-byte match");
  if (length < size) {
    StorePiece(to, LoadPiece<WORD>(src));
    StorePiece(to + 1, LoadPiece<WORD>(src + 1));
    return;
  }
  StorePiece(to, LoadPiece<P>(src));
  for (unsigned k = size; k + size < length; k += size) StorePiece(to + k, LoadPiece<P>(src + k));
  StorePiece(to + length - size, LoadPiece<P>(src + length - size));
}

// A match of `length` bytes written at window + fill, `distance` back. The
// match ends before the window's end (fill < FAST_WINDOW_LIMIT). Its
// source lies behind, in this lap of the window, or (reaching back past
// index 0) ahead, in the older lap, where it may run past the window's
// end and go on at index 0.
static inline __attribute__((always_inline)) void CopyMatch(BYTE *window, unsigned fill, unsigned length,
                                                            unsigned distance) {
  unsigned from = (fill - distance) & (WINDOW_SIZE - 1);
  BYTE *to = window + fill;
  const BYTE *src = window + from;
  // Piece by piece when the source is at least a piece away, behind or
  // ahead, and its pieces stay inside the window (a source behind always
  // does; from <= FAST_WINDOW_LIMIT leaves room for any piece ahead).
  if (distance - PIECE_BYTES <= WINDOW_SIZE - 2 * PIECE_BYTES && from <= FAST_WINDOW_LIMIT) {
    CopyByPieces<Piece>(to, src, length);
    return;
  }
  if (length >= PIECE_BYTES && distance == 1) {
    // A run of one byte, a piece at a time, the last piece as above.
    Piece w = *src * (Piece)0x0101010101010101ull;
    BYTE *lastTo = to + length - PIECE_BYTES;
    for (; to < lastTo; to += PIECE_BYTES) StorePiece(to, w);
    StorePiece(lastTo, w);
    return;
  }
  // Closer than a piece, or near the window's end: byte by byte.
  while (length--) {
    *to++ = window[from];
    from = (from + 1) & (WINDOW_SIZE - 1);
  }
}

template <bool Bmi2>
static inline __attribute__((always_inline)) HRESULT DecodeFastLoop(const HuffmanEntry *literalTable,
                                                                    const HuffmanEntry *distanceTable,
                                                                    WORD literalBits, WORD distanceBits) {
  const BYTE *in = InputPos;
  const BYTE *const inEnd = FastInputEnd();
  FastBits bitBuffer = BitBuffer;
  unsigned bitCount = BitCount;
  BYTE *window = Window;
  unsigned fill = WindowFill;
  const DWORD literalMask = BitMask(literalBits), distanceMask = BitMask(distanceBits);
  HRESULT status = S_OK;

  // `entry` is looked up one step ahead, as soon as the bits of the symbol
  // before it are consumed, so that its load overlaps the work in between
  // (a literal's store, a match copy). A lookup is right once the bits it
  // indexes with are held: a top-up only adds bits above the held ones. After
  // a match fewer may be held; the top-up then looks it up again.
  DWORD entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
  while (fill < FAST_WINDOW_LIMIT) {
    // Top up to 56..63 bits (at least the 48 any symbol needs), every round
    // and without a branch: with 48 or more held it takes nothing or one
    // byte. The load's bits above the counted ones are the stream's next
    // bits, so OR-ing them in again later does no harm.
    if (in > inEnd) break;
    bool early = bitCount < literalBits;
    bitBuffer |= LoadFastBits(in) << bitCount;
    in += (FAST_BUFFER_BITS - 1 - bitCount) / 8;
    bitCount |= FAST_TOPPED_UP_BITS;
    if (early) entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);

    if ((BYTE)entry > OP_LITERAL && !FollowLinks(literalTable, &entry, &bitBuffer, &bitCount)) {
      status = SFX_BAD_DATA("a code that no symbol has");
      goto done;
    }
    bitBuffer = DropFastBits(bitBuffer, (BYTE)(entry >> 8));
    bitCount -= (BYTE)(entry >> 8);
    if ((BYTE)entry == OP_LITERAL) {
      window[fill++] = (BYTE)(entry >> 16);
      entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
      // 48 bits were held and that symbol used at most 15: two more literals
      // whose codes end in the first-level table (at most 10 bits each) need
      // no top-up, leave enough bits held for the lookup after them, and the
      // window keeps far more room than they take. Any other symbol waits
      // for the next round.
#pragma GCC unroll 2
      for (int more = 0; more < FAST_EXTRA_LITERALS; more++) {
        if ((BYTE)entry != OP_LITERAL) break;
        bitBuffer = DropFastBits(bitBuffer, (BYTE)(entry >> 8));
        bitCount -= (BYTE)(entry >> 8);
        window[fill++] = (BYTE)(entry >> 16);
        entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);
      }
      continue;
    }
    if ((BYTE)entry == OP_END_OF_BLOCK) {
      status = FAST_END_OF_BLOCK;
      break;
    }
    unsigned length = (entry >> 16) + ((DWORD)bitBuffer & BitMask((BYTE)entry));
    bitBuffer = DropFastBits(bitBuffer, (BYTE)entry);
    bitCount -= (BYTE)entry;

    entry = HuffmanWord(&distanceTable[(DWORD)bitBuffer & distanceMask]);
    if ((BYTE)entry > OP_LITERAL && !FollowLinks(distanceTable, &entry, &bitBuffer, &bitCount)) {
      status = SFX_BAD_DATA("a code that no symbol has");
      goto done;
    }
    // The code's bits and its extra bits in one shift of the buffer: both
    // together are at most 28 bits, so the extra bits lie in its low word.
    unsigned codeBits = (BYTE)(entry >> 8), extraBits = (BYTE)entry;
    unsigned distance = (entry >> 16) + (((DWORD)bitBuffer >> codeBits) & BitMask((WORD)extraBits));
    bitBuffer = DropFastBits(bitBuffer, codeBits + extraBits);
    bitCount -= codeBits + extraBits;
    entry = HuffmanWord(&literalTable[(DWORD)bitBuffer & literalMask]);

    CopyMatch(window, fill, length, distance);
    fill += length;
  }

done:
  LeaveFastInput(in, bitBuffer, bitCount);
  WindowFill = fill;
  return status;
}

#endif

// Out of line on x86-64, so that the loop keeps its values in registers,
// apart from the careful path's. The i686 stub keeps it inline: its loads of
// the bit input's state are then shared with DecodeCodes' test (fewer base
// relocations).
#if defined(__x86_64__)
#define FAST_LOOP_PLACEMENT noinline
#else
#define FAST_LOOP_PLACEMENT always_inline
#endif
static inline __attribute__((FAST_LOOP_PLACEMENT)) HRESULT DecodeFast(const HuffmanEntry *literalTable,
                                                    const HuffmanEntry *distanceTable, WORD literalBits,
                                                    WORD distanceBits) {
  return DecodeFastLoop<false>(literalTable, distanceTable, literalBits, distanceBits);
}

#if defined(__x86_64__)
// The same loop compiled for processors with BMI1 and BMI2 (Haswell and
// later): shifts by a register without the CL register, and masks in one
// instruction (BZHI), about 10% fewer instructions. PrepareDecoder sets
// DecoderBmi2Available from CPUID.
static __attribute__((noinline, target("bmi,bmi2"))) HRESULT DecodeFastBmi2(const HuffmanEntry *literalTable,
                                                                          const HuffmanEntry *distanceTable,
                                                                          WORD literalBits, WORD distanceBits) {
  return DecodeFastLoop<true>(literalTable, distanceTable, literalBits, distanceBits);
}
#endif

// Decodes a Huffman block's symbols up to and including the end of block.
static HRESULT DecodeCodes(const HuffmanEntry *literalTable, const HuffmanEntry *distanceTable, unsigned literalBits,
                           unsigned distanceBits) {
  for (;;) {
    HRESULT status;
    if (!DecoderFastLoopOff && InputAvail >= FAST_INPUT_MARGIN && InputBudget >= FAST_BUDGET_MARGIN &&
        WindowFill < FAST_WINDOW_LIMIT) {
#if defined(__x86_64__)
      if (DecoderBmi2Available)
        status = DecodeFastBmi2(literalTable, distanceTable, literalBits, distanceBits);
      else
#endif
        status = DecodeFast(literalTable, distanceTable, literalBits, distanceBits);
#if LINEAR_WINDOW
      if (WindowFill >= WINDOW_SIZE) {
        // The loop ran past the window's end: the full window is flushed as
        // the careful path would have flushed it, before any symbol that
        // could fail or end the block (the loop starts none at or past the
        // end), and the bytes past it start the next lap.
        WORD over = (WORD)(WindowFill - WINDOW_SIZE);
        WindowFill = WINDOW_SIZE;
        HRESULT flushed = FlushWindow();
        if (flushed) return flushed;
        MoveWindowLap(over);
      }
#endif
      if (status == FAST_END_OF_BLOCK) return S_OK;
      if (status) return status;
    }

    // The careful path: one symbol, every bit through NeedBits.
    const HuffmanEntry *e;
    status = DecodeSymbol(literalBits, literalTable, &e);
    if (status) return status;
    if (EntryOp(e) == OP_LITERAL) {
      status = AppendByte((BYTE)EntryValue(e));
      if (status) return status;
      continue;
    }
    if (EntryOp(e) == OP_END_OF_BLOCK) return S_OK;

    DWORD extra;
    status = GetBits((WORD)EntryOp(e), &extra);
    if (status) return status;
    DWORD length = EntryValue(e) + extra;
    status = DecodeSymbol(distanceBits, distanceTable, &e);
    if (status) return status;
    status = GetBits((WORD)EntryOp(e), &extra);
    if (status) return status;
    DWORD distance = EntryValue(e) + extra;

#if LINEAR_WINDOW
    // The source is the `distance` bytes before, in one line (the history
    // in front of the window); after a flush the lap just flushed is the
    // history, the source a window further back. A distance beyond this
    // entry's output copies what the window holds.
    // Copied in runs up to the window's end, forward and byte by byte (a
    // source that overlaps the run repeats it).
    while (length) {
      DWORD run = WINDOW_SIZE - WindowFill;
      if (run > length) run = length;
      length -= run;
      BYTE *to = Window + WindowFill;
      const BYTE *from = to - distance;
      WindowFill = (WORD)(WindowFill + run);
      do *to++ = *from++;
      while (--run);
      if (WindowFill == WINDOW_SIZE) {
        status = FlushWindow();
        if (status) return status;
        StartNextLap();
      }
    }
#else
    // Byte by byte through the append rule, the source `distance` behind in
    // the ring (the older lap's bytes lie from WindowFill on, and stay there
    // after a flush). A distance beyond this entry's output copies what the
    // window holds. The careful path takes only the symbols near the ends of
    // the input and the window: one copy loop less in the stub outweighs
    // their speed.
    DWORD d = WindowFill - distance;
    while (length--) {
      status = AppendByte(Window[d++ & (WINDOW_SIZE - 1)]);
      if (status) return status;
    }
#endif
  }
}

// Builds a block's literal/length and distance tables from one list of
// lengths; on failure nothing is left allocated and both are null.
// *literalBits and *distanceBits come in as the lookup bits wanted and leave
// clamped.
static HRESULT BuildBlockTables(const WORD *lengths, WORD literalCount, WORD distanceCount,
                                HuffmanEntry **literalTable, WORD *literalBits, HuffmanEntry **distanceTable,
                                WORD *distanceBits) {
  HRESULT status = BuildHuffmanTables(lengths, literalCount, 257, LengthBase, LengthExtraBits, literalTable,
                                      literalBits);
  *distanceTable = nullptr;
  if (!status) {
    // An incomplete distance code is accepted: its codes without a symbol
    // fail only when the data uses them.
    status = BuildHuffmanTables(lengths + literalCount, distanceCount, 0, DistanceBase, DistanceExtraBits,
                                distanceTable, distanceBits);
    if (*distanceTable) return S_OK;
  }
  FreeHuffmanTables(*literalTable);
  *literalTable = nullptr;
  return status;
}

// Builds both codes' tables from one list of lengths, decodes the block's
// symbols, releases the tables.
static HRESULT DecodeWithLengths(WORD literalBits, const WORD *lengths, WORD literalCount, WORD distanceBits,
                                 WORD distanceCount) {
  HuffmanEntry *literalTable, *distanceTable;
  HRESULT status =
      BuildBlockTables(lengths, literalCount, distanceCount, &literalTable, &literalBits, &distanceTable, &distanceBits);
  if (status) return status;
  status = DecodeCodes(literalTable, distanceTable, literalBits, distanceBits);
  FreeHuffmanTables(literalTable);
  FreeHuffmanTables(distanceTable);
  return status;
}

// The fixed code's tables, built by the first fixed block that needs them and
// kept for the rest of the run: rebuilding them (one allocation per code, and
// every entry of their tables stored) cost about 80,000 instructions per
// block, more than decoding a small file takes. A
// failed build keeps nothing, so the next fixed block tries again.
static HuffmanEntry *FixedLiteralTable;
static HuffmanEntry *FixedDistanceTable;
static WORD FixedLiteralBits;
static WORD FixedDistanceBits;

static HRESULT BuildFixedTables() {
  // Runs of one length: symbols 0-143 8 bits, 144-255 9, 256-279 7,
  // 280-287 8, then the 30 distance codes 5 (the end of each run, halved, and
  // its length).
  static const BYTE runs[5][2] = {{144 / 2, 8}, {256 / 2, 9}, {280 / 2, 7}, {288 / 2, 8}, {(288 + DISTANCE_CODES) / 2, 5}};
  WORD lengths[288 + DISTANCE_CODES];
  int k = 0;
  for (int r = 0; r < 5; r++)
    for (; k < 2 * runs[r][0]; k++) lengths[k] = runs[r][1];
  // The distance code (30 codes of 5 bits) is incomplete, which is accepted.
  FixedLiteralBits = 7;
  FixedDistanceBits = 5;
  return BuildBlockTables(lengths, 288, DISTANCE_CODES, &FixedLiteralTable, &FixedLiteralBits, &FixedDistanceTable,
                          &FixedDistanceBits);
}

void ReleaseFixedTables() {
  FreeHuffmanTables(FixedLiteralTable);
  FreeHuffmanTables(FixedDistanceTable);
  FixedLiteralTable = nullptr;
  FixedDistanceTable = nullptr;
}

static HRESULT DecodeFixedBlock() {
  if (!FixedLiteralTable) {
    HRESULT status = BuildFixedTables();
    if (status) return status;
  }
  return DecodeCodes(FixedLiteralTable, FixedDistanceTable, FixedLiteralBits, FixedDistanceBits);
}

#if HUFFMAN_FUSED_ENTRIES
// A dynamic block's code lengths while the fast loop's margins hold, three
// symbols per top-up (a code-length code and its repeat count take at most
// 7 + 7 bits). Same rule as the fast loop: every request the careful path
// would make for these symbols lies within bytes already buffered and paid
// for, so its fetches and failures happen where they would; on leaving, the
// whole bytes not consumed go back. The code-length code is complete (the
// builder refuses it otherwise), so every entry is a symbol, and its lookup
// bits are its longest code: no links.
#define CODE_LENGTH_SYMBOL_BITS (7u + 7u)
#define FAST_LENGTHS_PER_TOPUP 3
static_assert(FAST_TOPPED_UP_BITS >= FAST_LENGTHS_PER_TOPUP * CODE_LENGTH_SYMBOL_BITS,
              "a top-up holds three code-length symbols with their repeat counts");
static HRESULT DecodeLengthsFast(const HuffmanEntry *table, WORD lookupBits, WORD *lengths, WORD total, WORD *at,
                                 WORD *previous) {
  // Repeat symbols 16, 17, 18: extra bits and the shortest run.
  static const BYTE repeatBits[3] = {2, 3, 7};
  static const BYTE repeatBase[3] = {3, 3, 11};
  const BYTE *in = InputPos;
  const BYTE *const inEnd = FastInputEnd();
  FastBits bitBuffer = BitBuffer;
  unsigned bitCount = BitCount;
  const DWORD mask = BitMask(lookupBits);
  unsigned i = *at;
  WORD last = *previous;
  HRESULT status = S_OK;
  while (i < total && in <= inEnd) {
    TopUp(&in, &bitBuffer, &bitCount);
    for (int k = 0; k < FAST_LENGTHS_PER_TOPUP && i < total; k++) {
      DWORD entry = HuffmanWord(&table[(DWORD)bitBuffer & mask]);
      Consume(entry, &bitBuffer, &bitCount);
      unsigned symbol = entry >> 16;
      if (symbol < 16) {
        lengths[i++] = last = (WORD)symbol;
        continue;
      }
      unsigned extra = repeatBits[symbol - 16];
      unsigned count = repeatBase[symbol - 16] + ((DWORD)bitBuffer & BitMask((WORD)extra));
      bitBuffer >>= extra;
      bitCount -= extra;
      if (i + count > total) {
        status = SFX_BAD_DATA(REPEAT_PAST_LENGTHS);
        goto done;
      }
      if (symbol != 16) last = 0;
      do lengths[i++] = last;
      while (--count);
    }
  }
done:
  LeaveFastInput(in, bitBuffer, bitCount & 0xFF);
  *at = (WORD)i;
  *previous = last;
  return status;
}
#endif

// A dynamic block's counts and lengths as the decoder holds them: 16-bit on
// x86-64 (the fast code-length loop takes their addresses), 32-bit on i686,
// where each 16-bit operation takes an operand-size prefix.
#if HUFFMAN_FUSED_ENTRIES
typedef WORD LengthCount;
#else
typedef unsigned LengthCount;
#endif

static HRESULT DecodeDynamicBlock() {
  // HLIT (5 bits), HDIST (5) and HCLEN (4) in one request: the same bytes
  // fetched, and the same failure, as three.
  DWORD counts;
  HRESULT status = GetBits(14, &counts);
  if (status) return status;
  LengthCount literalCount = (counts & 31) + 257;
  LengthCount distanceCount = (counts >> 5 & 31) + 1;
  LengthCount codeLengthCount = (counts >> 10) + 4;
  if (literalCount > LITERAL_CODES || distanceCount > DISTANCE_CODES)
    return SFX_BAD_DATA("a dynamic block with more than 286 literal/length or 30 distance codes");

  WORD codeLengths[CODE_LENGTH_CODES];
  for (LengthCount k = 0; k < CODE_LENGTH_CODES; k++) {
    DWORD value = 0;
    if (k < codeLengthCount) {
      status = GetBits(3, &value);
      if (status) return status;
    }
    codeLengths[CodeLengthOrder[k]] = (WORD)value;
  }
  HuffmanEntry *table;
  WORD bits = 7;
  status = BuildHuffmanTables(codeLengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr, &table, &bits);
  if (status) {
    FreeHuffmanTables(table);
    return status;
  }

  // The literal/length and distance lengths are one sequence; a repeat may
  // run from one into the other but not past their total.
  WORD lengths[LITERAL_CODES + DISTANCE_CODES];
  LengthCount total = literalCount + distanceCount;
  LengthCount previous = 0;
  LengthCount i = 0;
  while (i < total) {
#if HUFFMAN_FUSED_ENTRIES
    if (!DecoderFastLoopOff && InputAvail >= FAST_INPUT_MARGIN && InputBudget >= FAST_BUDGET_MARGIN) {
      status = DecodeLengthsFast(table, bits, lengths, total, &i, &previous);
      if (status || i == total) break;
    }
#endif
    // The code-length code is complete and its lookup bits are its longest
    // code: every entry is a symbol.
    const HuffmanEntry *e;
    status = DecodeSymbol(bits, table, &e);
    if (status) break;
    LengthCount symbol = EntryValue(e);
    if (symbol < 16) {
      lengths[i++] = symbol;
      previous = symbol;
      continue;
    }
    // 16 repeats the previous length 3-6 times, 17 a zero 3-10 times, 18 a
    // zero 11-138 times.
    LengthCount value = 0, extraBits = 7, base = 11;
    if (symbol == 16) {
      extraBits = 2;
      base = 3;
      value = previous;
    } else if (symbol == 17) {
      extraBits = 3;
      base = 3;
    }
    DWORD count;
    status = GetBits(extraBits, &count);
    if (status) break;
    count += base;
    if (i + count > total) {
      status = SFX_BAD_DATA(REPEAT_PAST_LENGTHS);
      break;
    }
    while (count--) lengths[i++] = value;
    previous = value;
  }
  FreeHuffmanTables(table);
  if (status) return status;
  return DecodeWithLengths(LITERAL_LOOKUP_BITS, lengths, literalCount, DISTANCE_LOOKUP_BITS, distanceCount);
}

HRESULT InflateEntry() {
  HRESULT status = BeginEntry();
  if (status) return status;
  for (;;) {
    DWORD last, type;
    status = GetBits(1, &last);
    if (status) return status;
    status = GetBits(2, &type);
    if (status) return status;
    if (type == 0)
      status = CopyStoredBlock();
    else if (type == 1)
      status = DecodeFixedBlock();
    else if (type == 2)
      status = DecodeDynamicBlock();
    else
      return SFX_BAD_DATA("block type 3");
    if (status) return status;
    if (last) return FlushWindow();
  }
}

}  // namespace sfx
