// Texts the user sees: loading and formatting string-table messages, and the
// fatal exit. Message boxes have owner MainDialog and caption MessageTitle.
// Texts are UTF-8 here and UTF-16 at the system (LoadStringW, FormatMessageW,
// MessageBoxW), so any language shows whatever the system's code page.
#pragma once

#include "platform/win32.h"
#include "resources/texts.h"

namespace sfx {

// String `id` of the program's string table in a new block from MemAlloc,
// whole, whatever its length. A missing ID gives an empty text; only a failed
// allocation gives null. The caller frees it with MemFree.
char *LoadMessageText(UINT id);

// String `id` with its inserts %1 to %3 expanded by FormatMessageA from the
// texts given (null or missing ones are empty), in a new block from MemAlloc;
// null only when no block could be had. FormatMessageW always gets an array
// of three texts, so a translated text can never make it read further: a
// text with an insert above %3, an insert with a format ("%1!p!") or one the
// system refuses is given back unformatted. An empty text stays empty.
char *FormatMessageText(UINT id, const char *first = nullptr, const char *second = nullptr,
                        const char *third = nullptr);

// Every message box of the program: owner MainDialog, caption MessageTitle.
// Keys and clicks still queued from before the box are dropped first, so
// none of them answers it.
// In a silent run (SilentRun) nothing is shown and the answer is IDNO (a replace
// prompt then keeps the existing file); in a passive run (PassiveRun) every
// box but an MB_ICONERROR one gets that answer without being shown.
int ShowMessageBox(const char *text, UINT style);

// Dispatches every message waiting in the thread's queue, then returns.
// `toDialog`: each is first offered to IsDialogMessageW for MainDialog (the
// dialog's keyboard: Escape, Tab), and dispatched only when it declines.
void PumpPendingMessages(BOOL toDialog = FALSE);

// Shows string `id` in a box of `style`. A text that is empty (or cannot be
// loaded) shows nothing unless `evenEmpty` is set.
void ShowMessageId(UINT id, UINT style, BOOL evenEmpty);

// Shows `text` in a box of `style` (or `fallback` when `text` is null: a
// message that could not be loaded), frees `text` with MemFree and returns
// the box's answer.
int ShowAndFree(char *text, const char *fallback, UINT style);

// Shows `text` (if not null) with MB_ICONWARNING, then ends the process with
// exit code 1. Never returns.
[[noreturn]] void ExitWithMessage(const char *text);
[[noreturn]] void ExitWithMessageId(UINT id);

}  // namespace sfx
