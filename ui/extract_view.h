// The stub's view of an extraction: the hooks through which the archive walk
// paints the progress bar and asks before replacing a file, the CRC-32
// message, and what is shown once the walk has ended. The dialog and the
// silent run (where SilentRun keeps every box away) both hand it to the
// Extract sequence.
#pragma once

#include "platform/win32.h"
#include "workflow/extract_sequence.h"

namespace sfx {

// The hooks (no context):
//  - the walk begins: BytesTotal = the total, BytesDone = 0;
//  - an entry begins: ShowProgressName;
//  - progress: BytesDone grows, the bar is repainted at once, and the
//    messages waiting for the program are handled (the dialog's Cancel
//    sets CancelRequested); SFX_E_CANCELLED once CancelRequested is set;
//  - confirm replace: "<name> exists. Replace?" (message 8, Yes/No/Cancel,
//    MB_ICONWARNING), then the dialog is repainted where the box was; No
//    keeps the file, Cancel ends the walk; silent: No;
//  - CRC mismatch: message 3 (CrcMismatchText, MB_ICONWARNING);
//  - the walk ended: ProgressName = null whatever the status; after success
//    the bar is hidden and the count of files shown (message 11,
//    MB_ICONWARNING); an empty message 11 shows no box.
extern const ExtractView StubExtractView;

// Set by the dialog when the user cancels during the walk; the next
// progress hook then ends the walk.
extern BOOL CancelRequested;

// Message 3 for the entry `name` whose CRC-32 is `found` instead of
// `expected`: the two registers (the complements of the CRC-32 values) as
// eight upper-case hexadecimal digits each. A new block from MemAlloc, null
// when none could be had.
char *CrcMismatchText(const char *name, DWORD found, DWORD expected);

// Message 11 with the count of files written, in a new block from MemAlloc;
// null when none could be had. `count` receives the count as text.
char *SummaryText(DWORD filesWritten, char *count);

}  // namespace sfx
