// InflateEntry over arbitrary input, as the archive walk would call it: the
// input is the entry's data in a real file, the budget its size plus 4.
// Besides the sanitizers, zlib is the oracle: whenever both decoders accept a
// stream, the bytes and the CRC-32 must be the same. (Ours accepts a little
// more than zlib: incomplete distance codes and distances reaching before the
// entry; zlib accepts literal-only blocks without distance codes, which ours
// refuses; so only agreement on success is checked.)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "startup/status.h"

static bool ZlibInflate(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = const_cast<uint8_t *>(data);
  z.avail_in = (uInt)size;
  uint8_t chunk[65536];
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (rc == Z_OK && out->size() < (64u << 20));
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

static std::string ReadAll(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) abort();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::PrepareOnce();
  fuzz::OpenInput(data, size);
  std::string outPath = fuzz::ScratchPath("-out");
  OutputFile = CreateFileA(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (OutputFile == INVALID_HANDLE_VALUE) abort();
  HRESULT status = InflateEntry();
  CloseHandle(OutputFile);
  fuzz::CloseInput();

  // Every failure is one of the decoder's own.
  if (status != S_OK && status != SFX_E_BAD_DATA) abort();
  if (WindowFill > WINDOW_SIZE || BitCount > 23) abort();

  std::vector<uint8_t> expected;
  if (status == S_OK && ZlibInflate(data, size, &expected)) {
    std::string ours = ReadAll(outPath);
    if (ours.size() != expected.size() || (ours.size() && memcmp(ours.data(), expected.data(), ours.size()) != 0))
      abort();
    uLong crc = crc32(0, expected.data(), (uInt)expected.size());
    if ((~RunningCrc) != (DWORD)crc) abort();
  }
  return 0;
}
