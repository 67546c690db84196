// The bottom of the decoder: budgeted bit input over ArchiveFile through
// InputBuffer, and the 32 KiB output window with CRC-32 and progress
// accounting on every flush. All state is module-level and describes the one
// entry being extracted.
#pragma once

#include "platform/win32.h"

namespace sfx {

#define WINDOW_SIZE 0x8000u
#define INPUT_BUFFER_SIZE 0x1000u

extern HANDLE ArchiveFile;     // the program's own file, opened at start-up
extern HANDLE OutputFile;      // the current entry's file (opened/closed by the walk)
extern DWORD InputBudget;      // fetch allowance of the current entry
extern DWORD OutputLeft;       // bytes the current entry may still write (its declared size)
extern DWORD RunningCrc;       // CRC register over the bytes flushed (not complemented)
extern DWORD BitBuffer;        // bits fetched, not yet consumed; next bit is bit 0
extern WORD BitCount;          // valid bits in BitBuffer
extern DWORD InputAvail;       // bytes of InputBuffer not yet taken
extern BYTE *InputPos;         // next byte to take
extern WORD WindowFill;        // bytes in Window not yet flushed
extern BYTE *Window;           // 32768-byte output window and match history
extern BYTE *InputBuffer;      // 4096-byte read buffer on ArchiveFile
extern DWORD CrcTable[256];    // reflected CRC-32, polynomial 0xEDB88320

void PrepareDecoder();
DWORD UpdateCrc(DWORD crc, const BYTE *bytes, WORD count);
// Set by PrepareDecoder on x86-64 processors with carry-less multiplication:
// UpdateCrc then folds runs of 64 bytes or more with it (tests clear it to
// check the table path).
extern bool CrcFoldAvailable;
// Set by PrepareDecoder on x86-64 processors with BMI1 and BMI2: the Huffman
// blocks' fast loop then runs its copy compiled for them (the same steps;
// tests clear it to run the plain copy).
extern bool DecoderBmi2Available;
// Writes the window's WindowFill bytes out. A flush that would take the
// entry past OutputLeft fails with SFX_E_BAD_DATA before it counts or writes
// anything: no byte beyond the header's uncompressed size reaches the file,
// whichever loop decoded it (every output goes through here).
HRESULT FlushWindow();
// NeedBits' careful path: budget, refill, end of file, one byte at a time.
HRESULT FetchBits(WORD n);

// The small bit operations are inline: the decoder runs them for every
// symbol.
// NeedBits makes BitCount at least n (0 to 16), one byte at a time. Bytes
// already in InputBuffer with budget to spare are taken here; everything
// else goes through FetchBits, which behaves the same way byte for byte.
inline HRESULT NeedBits(WORD n) {
  while (BitCount < n) {
    if (InputAvail == 0 || InputBudget <= 1) return FetchBits(n);
    InputBudget--;
    BitBuffer |= (DWORD)*InputPos << BitCount;
    InputPos++;
    InputAvail--;
    BitCount = (WORD)(BitCount + 8);
  }
  return 0;
}
inline DWORD BitMask(WORD n) { return ((DWORD)1 << n) - 1; }
inline void DropBits(WORD n) {
  BitBuffer >>= n;
  BitCount = (WORD)(BitCount - n);
}
inline HRESULT GetBits(WORD n, DWORD *value) {
  if (BitCount < n) {
    HRESULT status = NeedBits(n);
    if (status) return status;
  }
  *value = BitBuffer & BitMask(n);
  DropBits(n);
  return 0;
}
// The per-entry reset that CopyStoredEntry and InflateEntry begin with.
void ResetEntryState();

}  // namespace sfx
