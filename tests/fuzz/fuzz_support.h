// Shared ground for the fuzz targets: the program heap and decoder prepared
// once, and a per-process scratch file that is the decoder's InputFile.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

// Creates the heap and prepares the decoder (once per process).
void PrepareOnce();

// Writes `size` bytes to this process's input file, opens it as InputFile,
// and sets InputBudget to size + ENTRY_BUDGET_MARGIN, as the entry decoder
// does, and OutputLeft to no limit.
void OpenInput(const uint8_t *data, size_t size);
void CloseInput();

// A per-process scratch path with the given suffix.
std::string ScratchPath(const char *suffix);

// Prints `what` and the cause of the latest refusal of bad data (if any) to
// stderr, then aborts: a fault about a status says which check gave it.
[[noreturn]] void Fail(const char *what);

}  // namespace fuzz
