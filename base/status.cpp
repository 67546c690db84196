/*
 * Converts the thread's last error, which a later system call may overwrite.
 */
#include "base/status.h"

namespace sfx {

HRESULT ResultFromLastError() { return ResultFromWin32(GetLastError()); }

#if !defined(_WIN32) || defined(SFX_BAD_DATA_CAUSES)
const char *BadDataCause;
#endif

}  // namespace sfx
