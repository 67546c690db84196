// The extra-field area of a local header or directory record: a sequence of
// fields, each a 16-bit id, a 16-bit length and that many bytes. The ZIP64
// field (id 0x0001) lives here; other readers of extra fields (the Unicode
// path field, say) look theirs up with the same iterator.
#pragma once

#include "platform/win32.h"

namespace sfx {

#define EXTRA_ZIP64 0x0001u

// The data of the first field with `id` in the `length` bytes at `extra`, its
// length in `*size`; null when no whole field with that id lies there (a
// field whose length runs past the area ends the search).
const BYTE *FindExtraField(const BYTE *extra, DWORD length, DWORD id, DWORD *size);

// The 32-bit values of a header that hold 0xFFFFFFFF, replaced from the ZIP64
// field in `extra`: in the field's order, an 8-byte value for each marked one
// of `values` (uncompressed size, compressed size, local header offset; the
// caller passes the ones its header has). A value's low half goes into its
// slot; the uncompressed size's high half into `*uncompressedHigh`. A value
// other than the uncompressed size must fit 32 bits (a package is below
// 4 GiB). SFX_E_BAD_DATA when a value is marked and the field is missing,
// too short, or a value is too large; 0 otherwise (also with no marks).
HRESULT ReadZip64Values(const BYTE *extra, DWORD length, DWORD *values[], DWORD count, DWORD *uncompressedHigh);

}  // namespace sfx
