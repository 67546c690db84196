// Texts the user sees: loading and formatting string-table messages, and the
// fatal exit. Message boxes have owner MainDialog and caption MessageTitle.
#pragma once

#include "platform/win32.h"
#include "resources/message_texts.h"

// String `id` of the program's string table in a new block from MemAlloc
// (at most 999 characters). A missing ID gives an empty text; only a failed
// allocation gives null. The caller frees it with MemFree.
char *LoadMessageText(UINT id);

// String `id` with its %1..%n inserts (texts, passed as further arguments)
// expanded by FormatMessageA; a new block from MemAlloc, or null.
char *FormatMessageText(UINT id, ...);

// Shows `text` in a box of `style` (or `fallback` when `text` is null: a
// message that could not be loaded), frees `text` with MemFree and returns
// the box's answer.
int ShowAndFree(char *text, const char *fallback, UINT style);

// Shows `text` (if not null) with MB_ICONWARNING, then ends the process with
// exit code 1. Never returns.
[[noreturn]] void ExitWithMessage(const char *text);
[[noreturn]] void ExitWithMessageId(UINT id);
