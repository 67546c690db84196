// The bottom of the decoder's input: a budgeted bit reader over InputFile
// through InputBuffer. All state is module-level and describes the one entry
// being decoded.
#pragma once

#include "platform/win32.h"

namespace sfx {

// 64 KiB a read: fewer system calls, and fewer trips out of the fast loop
// at a buffer's end, than 4 KiB (measured in docs/decoder.md).
#define INPUT_BUFFER_SIZE 0x10000u

// The file the entry's data is read from, positioned at its first byte: set
// by the caller before each entry (the walk hands over ArchiveFile).
extern HANDLE InputFile;
extern DWORD InputBudget;  // fetch allowance of the current entry: B pays for B - 1 bytes
extern DWORD BitBuffer;    // bits fetched, not yet consumed; next bit is bit 0
extern DWORD BitCount;     // valid bits in BitBuffer
extern DWORD InputAvail;   // bytes of InputBuffer not yet taken
extern BYTE *InputPos;     // next byte to take
extern BYTE *InputBuffer;  // INPUT_BUFFER_SIZE-byte read buffer on InputFile (PrepareDecoder)

// NeedBits makes BitCount at least n (0 to 16), one byte at a time: budget,
// refill, end of file. One function, not inline: the fast loops take nearly
// every bit themselves, so an inline copy would cost the stub code and save
// no time.
HRESULT NeedBits(WORD n);

// The careful path's requests test the count in line on x86-64, where they
// are inlined into their callers; the i686 stub hands every request to
// NeedBits, whose loop tests it first anyway (the native build of the
// i686 copy, SFX_I686_MATCH_COPY, does the same).
#if defined(__x86_64__) && !defined(SFX_I686_MATCH_COPY)
#define NEED_BITS_TESTED_INLINE 1
#else
#define NEED_BITS_TESTED_INLINE 0
#endif

// The small bit operations are inline: the decoder runs them for every
// symbol.
inline DWORD BitMask(WORD n) { return ((DWORD)1 << n) - 1; }
inline void DropBits(WORD n) {
  BitBuffer >>= n;
  BitCount -= n;
}
inline HRESULT GetBits(WORD n, DWORD *value) {
  if (!NEED_BITS_TESTED_INLINE || BitCount < n) {
    HRESULT status = NeedBits(n);
    if (status) return status;
  }
  *value = BitBuffer & BitMask(n);
  DropBits(n);
  return 0;
}

// The input's part of the per-entry reset: no bits held, and the bytes left
// in InputBuffer by the previous entry discarded (the entry's first fetch
// reads afresh from InputFile's position).
inline void ResetBitInput() {
  BitCount = 0;
  BitBuffer = 0;
  InputAvail = 0;
}

}  // namespace sfx
