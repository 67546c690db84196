#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/memory.h"
#include "base/status.h"
#include "inflate/bit_input.h"

using namespace sfx;

namespace fuzz {

std::string ScratchPath(const char *suffix) {
  const char *dir = getenv("TMPDIR");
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
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  ArchiveFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (ArchiveFile == INVALID_HANDLE_VALUE) abort();
  InputBudget = (DWORD)size + 4;
  OutputLeft = 0xFFFFFFFFu;  // no declared size to hold it to
}

void Fail(const char *what) {
  fprintf(stderr, "%s (latest bad-data cause: %s)\n", what, BadDataCause ? BadDataCause : "none");
  abort();
}

void CloseInput() {
  CloseHandle(ArchiveFile);
  ArchiveFile = nullptr;
}

}  // namespace fuzz
