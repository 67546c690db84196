#include "base/status.h"

namespace sfx {

HRESULT ResultFromLastError() { return ResultFromWin32(GetLastError()); }

#ifndef _WIN32
const char *BadDataCause;
#endif

}  // namespace sfx
