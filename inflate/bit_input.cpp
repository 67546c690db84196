// Budgeted bit input over InputFile. Bytes come through InputBuffer, one at
// a time and only when a request needs more bits than BitBuffer holds, so at
// most 23 bits are ever held. Every fetched byte costs one unit of
// InputBudget; a request that meets a spent budget with too few bits held
// fails, which ends every damaged entry and keeps all reads inside
// InputBuffer and the entry's data.
#include "inflate/bit_input.h"

#include "base/status.h"

namespace sfx {

HANDLE InputFile;
DWORD InputBudget;
DWORD BitBuffer;
DWORD BitCount;
DWORD InputAvail;
BYTE *InputPos;
BYTE *InputBuffer;

HRESULT NeedBits(WORD n) {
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
      // No more than the budget still lets the entry take: a small entry
      // reads its own bytes, not a whole buffer.
      DWORD want = InputBudget < INPUT_BUFFER_SIZE ? InputBudget : INPUT_BUFFER_SIZE;
      DWORD got = 0;
      if (!ReadFile(InputFile, InputBuffer, want, &got, nullptr)) return ResultFromLastError();
      if (got == 0) return SFX_BAD_DATA("the file ends inside an entry's data");
      InputAvail = got;
      InputPos = InputBuffer;
    }
    BitBuffer |= (DWORD)*InputPos << BitCount;
    InputPos++;
    InputAvail--;
    BitCount += 8;
  }
  return S_OK;
}

}  // namespace sfx
