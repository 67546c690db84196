// The one place that decides which Win32 header a module sees.
// On Windows: the real <windows.h>. Elsewhere: the project's portable layer,
// which supplies only the subset that the GUI-free modules call.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "portable/portable_win32.h"
#endif
