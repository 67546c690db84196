// CRC-32 of ZIP: CrcTable, the standard table, and seven more tables that
// let the register take eight bytes per step (slicing-by-8); on x86-64
// processors with carry-less multiplication, runs of 64 bytes or more are
// folded instead.
#include "inflate/crc32.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace sfx {

DWORD CrcTable[256];
// CrcTable advanced by 1 to 7 further zero bytes: the CRC then takes eight
// bytes per step (slicing-by-8), with the same register after every 8 bytes.
static DWORD CrcSlices[7][256];
bool CrcFoldAvailable;
bool CrcWideFoldAvailable;

void PrepareCrc() {
  for (DWORD n = 0; n < 256; n++) {
    DWORD v = n;
    for (int k = 0; k < 8; k++) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    CrcTable[n] = v;
  }
  for (DWORD n = 0; n < 256; n++) {
    DWORD v = CrcTable[n];
    for (int k = 0; k < 7; k++) {
      v = (v >> 8) ^ CrcTable[v & 0xFF];
      CrcSlices[k][n] = v;
    }
  }
#if defined(__x86_64__)
  unsigned a, b, c, d;
  CrcFoldAvailable = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL);
  // The 512-bit fold: AVX-512F and VPCLMULQDQ, and an operating system that
  // saves the ZMM registers (XCR0: SSE, AVX, opmask and both ZMM halves).
  bool osSavesZmm = false;
  if (CrcFoldAvailable && (c & bit_OSXSAVE)) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    osSavesZmm = (lo & 0xE6) == 0xE6;
  }
  CrcWideFoldAvailable = osSavesZmm && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX512F) &&
                         (c & bit_VPCLMULQDQ);
#endif
}

static inline DWORD LoadLe32(const BYTE *p) {
  return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}

#if defined(__x86_64__)
// The CRC of 64 or more bytes (a multiple of 16) by folding with carry-less
// multiplication, as in Intel's "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ": four 128-bit lanes are folded 64 bytes ahead at a time,
// then into one lane, then reduced to 32 bits (Barrett). The constants are
// powers of x modulo the CRC-32 polynomial, bit-reflected (x^n here is the
// reflected x^n mod P shifted left by one, as the paper gives them).
// One lane folded 16 bytes on, with the next 16 bytes added.
__attribute__((target("pclmul,sse2"), always_inline)) static inline __m128i Fold128(__m128i x, __m128i next) {
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // x^96, x^160
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x00), _mm_clmulepi64_si128(x, k3k4, 0x11)),
                       next);
}

// The last lane: the remaining 16-byte pieces of `n` folded in, then 128
// bits to 64 (with 32 zero bits appended), to 32, then Barrett.
__attribute__((target("pclmul,sse2"), always_inline)) static inline DWORD FinishFold(__m128i x1, const BYTE *p,
                                                                                       DWORD n) {
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);  // mu, P
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  for (; n >= 16; n -= 16, p += 16) x1 = Fold128(x1, _mm_loadu_si128((const __m128i *)p));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return (DWORD)_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(t, x1), 4));
}

__attribute__((target("pclmul,sse2"))) static DWORD FoldCrc(DWORD crc, const BYTE *p, DWORD n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // x^480, x^544
  __m128i x1 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)p), _mm_cvtsi32_si128((int)crc));
  __m128i x2 = _mm_loadu_si128((const __m128i *)(p + 16));
  __m128i x3 = _mm_loadu_si128((const __m128i *)(p + 32));
  __m128i x4 = _mm_loadu_si128((const __m128i *)(p + 48));
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    __m128i h1 = _mm_clmulepi64_si128(x1, k1k2, 0x11), h2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    __m128i h3 = _mm_clmulepi64_si128(x3, k1k2, 0x11), h4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k1k2, 0x00), h1), _mm_loadu_si128((const __m128i *)p));
    x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k1k2, 0x00), h2),
                       _mm_loadu_si128((const __m128i *)(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k1k2, 0x00), h3),
                       _mm_loadu_si128((const __m128i *)(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k1k2, 0x00), h4),
                       _mm_loadu_si128((const __m128i *)(p + 48)));
  }
  // Four lanes into one, then the remaining 16-byte pieces.
  x1 = Fold128(Fold128(Fold128(x1, x2), x3), x4);
  return FinishFold(x1, p, n);
}

// GCC 12's AVX-512 headers warn of their own undefined vectors under -Wall.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// `x` folded on over the four 16-byte lanes of `v`, in order.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"), always_inline)) static inline __m128i FoldFourLanes(
    __m128i x, __m512i v) {
  x = Fold128(x, _mm512_castsi512_si128(v));
  x = Fold128(x, _mm512_extracti32x4_epi32(v, 1));
  x = Fold128(x, _mm512_extracti32x4_epi32(v, 2));
  return Fold128(x, _mm512_extracti32x4_epi32(v, 3));
}

// Four lanes folded 256 bytes on (by the constants in `k`), with the 64
// bytes at `p` added: a ^ b ^ c in one ternary step.
__attribute__((target("avx512f,vpclmulqdq"), always_inline)) static inline __m512i Fold512(__m512i x, __m512i k,
                                                                                          const BYTE *p) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   _mm512_loadu_si512(p), 0x96);
}

// The register after the 512-bit fold of `n` bytes (at least 256, a multiple
// of 16): sixteen 16-byte lanes in four ZMM registers, each folded 256 bytes
// on per step, then the lanes into one in order, as consecutive pieces.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) static DWORD WideFoldCrc(DWORD crc, const BYTE *p,
                                                                                    DWORD n) {
  const __m512i k = _mm512_broadcast_i32x4(_mm_set_epi64x(0x1322d1430, 0x11542778a));  // x^2016, x^2080
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)crc)));
  __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; n -= 256, p += 256) {
    x0 = Fold512(x0, k, p);
    x1 = Fold512(x1, k, p + 64);
    x2 = Fold512(x2, k, p + 128);
    x3 = Fold512(x3, k, p + 192);
  }
  __m128i x = _mm512_castsi512_si128(x0);
  x = Fold128(x, _mm512_extracti32x4_epi32(x0, 1));
  x = Fold128(x, _mm512_extracti32x4_epi32(x0, 2));
  x = Fold128(x, _mm512_extracti32x4_epi32(x0, 3));
  x = FoldFourLanes(x, x1);  // (no array of ZMM values: mingw-w64's GCC
  x = FoldFourLanes(x, x2);  // cannot align the stack for one)
  x = FoldFourLanes(x, x3);
  return FinishFold(x, p, n);
}
#pragma GCC diagnostic pop
#endif

DWORD UpdateCrc(DWORD crc, const BYTE *bytes, WORD count) {
  DWORD k = 0;
#if defined(__x86_64__)
  if (CrcFoldAvailable && count >= 64) {
    k = count & ~15u;
    crc = CrcWideFoldAvailable && k >= 256 ? WideFoldCrc(crc, bytes, k) : FoldCrc(crc, bytes, k);
  }
#endif
  for (; k + 8 <= count; k += 8) {
    DWORD a = LoadLe32(bytes + k) ^ crc;
    DWORD b = LoadLe32(bytes + k + 4);
    crc = CrcSlices[6][a & 0xFF] ^ CrcSlices[5][(a >> 8) & 0xFF] ^ CrcSlices[4][(a >> 16) & 0xFF] ^
          CrcSlices[3][a >> 24] ^ CrcSlices[2][b & 0xFF] ^ CrcSlices[1][(b >> 8) & 0xFF] ^
          CrcSlices[0][(b >> 16) & 0xFF] ^ CrcTable[b >> 24];
  }
  for (; k < count; k++) crc = CrcTable[(crc ^ bytes[k]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace sfx
