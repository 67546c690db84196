// Status codes: every operation that can fail returns one HRESULT; 0 is success.
// Our own codes have the two top bits set, facility FACILITY_SFX (4) and a code
// field of 0x0200 plus the ID of the message that describes them.
#pragma once

#include "platform/win32.h"

namespace sfx {

#define FACILITY_SFX 4
#define SFX_E_CRC_MISMATCH ((HRESULT)0xC0040200L)  // already reported where it was found
#define SFX_E_BAD_DATA ((HRESULT)0xC0040204L)      // malformed or cut-short archive, or none found
// The user cancelled (Cancel in the replace prompt): HRESULT_FROM_WIN32 of
// ERROR_CANCELLED (1223). It ends the run with exit code 1 and no message.
#define SFX_E_CANCELLED ((HRESULT)0x800704C7L)

// Every place that finds damaged data returns SFX_BAD_DATA("what is wrong").
// In the stub it is the plain SFX_E_BAD_DATA: the text is not compiled in.
// In native builds and sfxpack.exe (SFX_BAD_DATA_CAUSES) it also leaves the
// text in BadDataCause, for sfxpack verify, the fuzz targets and failing
// tests to print.
#if defined(_WIN32) && !defined(SFX_BAD_DATA_CAUSES)
#define SFX_BAD_DATA(cause) SFX_E_BAD_DATA
#else
#define SFX_BAD_DATA(cause) (BadDataCause = (cause), SFX_E_BAD_DATA)
extern const char *BadDataCause;  // the cause of the latest SFX_BAD_DATA; null before the first
#endif

// The facility of a code: bits 16 to 28.
inline unsigned FacilityOf(HRESULT status) { return ((DWORD)status >> 16) & 0x1FFF; }

// HRESULT_FROM_WIN32 of a system error number: e > 0 (signed) becomes
// 0x80070000 | (e & 0xFFFF); 0 and values with the top bit set pass unchanged.
inline HRESULT ResultFromWin32(DWORD error) {
  return (LONG)error > 0 ? (HRESULT)(0x80070000u | (error & 0xFFFF)) : (HRESULT)error;
}

// The conversion applied to the thread's last error, right after a failing call.
HRESULT ResultFromLastError();

}  // namespace sfx
