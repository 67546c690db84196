#include "archive/extra_field.h"

#include "archive/archive_file.h"
#include "base/status.h"

namespace sfx {

const BYTE *FindExtraField(const BYTE *extra, DWORD length, DWORD id, DWORD *size) {
  DWORD at = 0;
  while (length - at >= 4) {
    DWORD fieldSize = Read16(extra + at + 2);
    if (fieldSize > length - at - 4) return nullptr;
    if (Read16(extra + at) == id) {
      *size = fieldSize;
      return extra + at + 4;
    }
    at += 4 + fieldSize;
  }
  return nullptr;
}

HRESULT ReadZip64Values(const BYTE *extra, DWORD length, DWORD *values[], DWORD count, DWORD *uncompressedHigh) {
  DWORD size = 0;
  const BYTE *field = FindExtraField(extra, length, EXTRA_ZIP64, &size);
  DWORD used = 0;
  *uncompressedHigh = 0;
  for (DWORD i = 0; i < count; i++) {
    if (*values[i] != 0xFFFFFFFFu) continue;
    if (!field || size - used < 8) return SFX_BAD_DATA("a ZIP64 size or offset without its extra field");
    DWORD low = Read32(field + used);
    DWORD high = Read32(field + used + 4);
    used += 8;
    // The first value is the uncompressed size, the only one that may reach
    // 4 GiB: the others lie inside a package below 4 GiB.
    if (i == 0)
      *uncompressedHigh = high;
    else if (high != 0)
      return SFX_BAD_DATA("a ZIP64 size or offset past 4 GiB");
    *values[i] = low;
  }
  return 0;
}

}  // namespace sfx
