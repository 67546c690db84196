// Budgeted bit input over ArchiveFile and the 32 KiB output window.
//
// Input: bytes come from ArchiveFile through InputBuffer, one at a time and
// only when a request needs more bits than BitBuffer holds, so at most 23 bits
// are ever held. Every fetched byte costs one unit of InputBudget; a request
// that meets a spent budget with too few bits held fails, which ends every
// damaged entry and keeps all reads inside InputBuffer and the entry's data.
//
// Output: decoded bytes gather in Window, which is also the match history.
// A flush runs the CRC over the window, counts the bytes as done, repaints the
// progress bar and writes the bytes to OutputFile, in that order.
#include "inflate/bit_input.h"

#include "startup/memory.h"
#include "startup/progress_state.h"
#include "startup/status.h"

HANDLE ArchiveFile;
HANDLE OutputFile;
DWORD InputBudget;
DWORD RunningCrc;
DWORD BitBuffer;
WORD BitCount;
DWORD InputAvail;
BYTE *InputPos;
WORD WindowFill;
BYTE *Window;
BYTE *InputBuffer;
DWORD CrcTable[256];
// CrcTable advanced by 1 to 7 further zero bytes: the CRC then takes eight
// bytes per step (slicing-by-8), with the same register after every 8 bytes.
static DWORD CrcSlices[7][256];

void PrepareDecoder() {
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
  // Allocated once for the whole run; a second call keeps what it has.
  if (!Window) Window = (BYTE *)MemAlloc(WINDOW_SIZE);
  if (!InputBuffer) InputBuffer = (BYTE *)MemAlloc(INPUT_BUFFER_SIZE);
}

static inline DWORD LoadLe32(const BYTE *p) {
  return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}

DWORD UpdateCrc(DWORD crc, const BYTE *bytes, WORD count) {
  DWORD k = 0;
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

HRESULT FetchBits(WORD n) {
  while (BitCount < n) {
    // The budget is tested after its decrement and before the fetch: an
    // entry granted B fetches at most B - 1 bytes. A spent budget with bits
    // still missing means damaged data; the budget stays at 0 so that any
    // further request fails the same way instead of wrapping the count.
    if (InputBudget <= 1) {
      InputBudget = 0;
      return SFX_BAD_DATA("the deflate stream runs past the entry's compressed size");
    }
    InputBudget--;
    if (InputAvail == 0) {
      DWORD got = 0;
      if (!ReadFile(ArchiveFile, InputBuffer, INPUT_BUFFER_SIZE, &got, nullptr)) return ResultFromLastError();
      if (got == 0) return SFX_BAD_DATA("the file ends inside an entry's data");
      InputAvail = got;
      InputPos = InputBuffer;
    }
    BitBuffer |= (DWORD)*InputPos << BitCount;
    InputPos++;
    InputAvail--;
    BitCount = (WORD)(BitCount + 8);
  }
  return S_OK;
}

HRESULT FlushWindow() {
  RunningCrc = UpdateCrc(RunningCrc, Window, WindowFill);
  BytesDone += WindowFill;
  RepaintProgress();
  DWORD written;
  if (!WriteFile(OutputFile, Window, WindowFill, &written, nullptr)) return ResultFromLastError();
  return S_OK;
}

void ResetEntryState() {
  WindowFill = 0;
  BitCount = 0;
  BitBuffer = 0;
  InputAvail = 0;
  RunningCrc = 0xFFFFFFFFu;
}
