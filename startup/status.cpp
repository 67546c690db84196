/*
 * Converts the thread's last error, so call it before other API calls.
 */
#include "startup/status.h"

HRESULT ResultFromLastError() { return ResultFromWin32(GetLastError()); }
