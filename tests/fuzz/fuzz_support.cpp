/*
 * Hands fuzz bytes to the decoder through a real file and the decoder's own globals. OpenInput
 * replaces InputFile without closing the old handle, so each call needs its CloseInput before the
 * next.
 */
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "archive/entry_decoder.h"
#include "base/memory.h"
#include "base/status.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/output_window.h"

using namespace sfx;

namespace fuzz {

std::string ScratchPath(const char *suffix) {
  const char *dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and the process id keeps parallel fuzz processes off each
  // other's files.
  return std::string(dir && *dir ? dir : "/tmp") + "/sfx-fuzz-" + std::to_string(getpid()) + suffix;
}

static void RemoveScratch() {
  unlink(ScratchPath("-in").c_str());
  unlink(ScratchPath("-out").c_str());
}

void PrepareOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  CreateProgramHeap();
  PrepareDecoder();
  atexit(RemoveScratch);
}

void OpenInput(const uint8_t *data, size_t size) {
  std::string path = ScratchPath("-in");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  // Empty input skips the write but still leaves an empty file to open.
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  InputFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (InputFile == INVALID_HANDLE_VALUE) abort();
  // The Huffman target counts consumed bytes by how far this falls.
  InputBudget = (DWORD)size + ENTRY_BUDGET_MARGIN;
  OutputLeft = 0xFFFFFFFFu;  // no declared size to hold it to
}

void Fail(const char *what) {
  fprintf(stderr, "%s (latest bad-data cause: %s)\n", what, BadDataCause ? BadDataCause : "none");
  abort();
}

void CloseInput() {
  CloseHandle(InputFile);
  InputFile = nullptr;
}

}  // namespace fuzz
