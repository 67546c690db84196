// One entry's data decoded through the stub's decoder: the one place that
// sets the decoder's input budget and output cap, chooses between the stored
// copy and the deflate decoder, and holds the result to the entry's declared
// size and CRC-32. The archive walk, sfxpack's checks and `verify`, the
// benchmarks and the tests all decode entries through it.
#pragma once

#include "archive/archive_file.h"
#include "inflate/output_window.h"
#include "platform/win32.h"

namespace sfx {

// What an entry's input budget grants beyond its compressed size. A budget
// of B pays for B - 1 fetches, so the decoder may read up to 3 bytes past
// the entry's data. A well-formed deflate stream needs at most one of them
// (the table lookup after its last code reads ahead), so it never meets the
// end of its budget; a damaged one is stopped within those 3 bytes.
#define ENTRY_BUDGET_MARGIN 4u

// Decodes the entry described by `header` (METHOD_STORED or METHOD_DEFLATED)
// whose data begins at the current position of `input`, handing every flush
// of the window to `sink`. Returns 0 when the data decodes to exactly the
// declared size with the declared CRC-32; SFX_E_CRC_MISMATCH when only the
// CRC-32 differs (nothing is shown); SFX_E_BAD_DATA for damaged data or a
// size other than the declared one (no byte past it reaches the sink);
// E_OUTOFMEMORY; or the status of a failed read or of the sink. `crcFound`
// receives the CRC-32 of the decoded bytes (set on 0 and on
// SFX_E_CRC_MISMATCH). The input's position afterwards is anywhere up to a
// buffer's worth past the entry's data.
HRESULT DecodeEntry(HANDLE input, const LocalHeader *header, const WindowSink *sink, DWORD *crcFound);

}  // namespace sfx
