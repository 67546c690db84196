// Every block the program allocates comes from one private heap, ProgramHeap,
// created by start-up before WinMain runs.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern HANDLE ProgramHeap;

// Creates ProgramHeap (HEAP_NO_SERIALIZE, 4096 bytes initially, growing).
// Start-up calls it first; native tests call it once before using the heap.
void CreateProgramHeap();

// A block of at least size bytes, uninitialised, or null. 0 is raised to 1;
// sizes above 0xFFFFFFE0 give null without touching the heap. Never exits.
void *MemAlloc(DWORD size);
// Returns a block to ProgramHeap; null is ignored.
void MemFree(void *block);

}  // namespace sfx
