#include "base/status.h"

HRESULT ResultFromLastError() { return ResultFromWin32(GetLastError()); }

#ifndef _WIN32
const char *BadDataCause;
#endif
