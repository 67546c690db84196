/*
 * Serves blocks from one private heap without serialization, so CreateProgramHeap must run first
 * and threads must not allocate concurrently.
 */
#include "base/memory.h"

namespace sfx {

HANDLE ProgramHeap;

void CreateProgramHeap() { ProgramHeap = HeapCreate(HEAP_NO_SERIALIZE, 4096, 0); }

void *MemAlloc(DWORD size) {
  if (size > 0xFFFFFFE0u) return nullptr;
  if (size == 0) size = 1;
  return HeapAlloc(ProgramHeap, 0, size);
}

void MemFree(void *block) {
  if (block) HeapFree(ProgramHeap, 0, block);
}

}  // namespace sfx
