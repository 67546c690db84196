// InflateEntry over arbitrary input, as the archive walk would call it: the
// input is the entry's data in a real file, the budget its size plus 4. It
// runs twice, with the fast loop off and on, and aborts on any difference in
// status, output, CRC register, flushes or file calls.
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

#include "base/status.h"
#include "fuzz_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/output_window.h"
#include "platform/portable/portable_doubles.h"

using namespace sfx;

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

// One decode of the open input in one mode; the window starts with the same
// bytes in both modes (a distance reaching before the entry copies them).
struct Run {
  HRESULT status;
  const char *cause;  // the refusal's cause, or null
  std::string output;
  DWORD crcRegister;
  std::vector<portable::FileIo> io;
  std::vector<DWORD> flushes;  // what each flush handed on
};

// The sink: each flush recorded, then written to the output file.
struct Output {
  HANDLE file;
  std::vector<DWORD> flushes;
};
static HRESULT WriteFlush(void *context, const BYTE *bytes, DWORD count) {
  Output *out = static_cast<Output *>(context);
  out->flushes.push_back(count);
  DWORD written;
  return WriteFile(out->file, bytes, count, &written, nullptr) ? 0 : ResultFromLastError();
}

static Run Decode(const uint8_t *data, size_t size, bool fast) {
  portable::Reset();
  // The ring's bytes, where a linear window keeps them (output_window.h):
  // all in the history, none below WindowFill.
  WindowFill = 0;
  for (DWORD k = 0; k < WINDOW_SIZE; k++) (Window - WINDOW_HISTORY)[k] = (BYTE)(k * 7 + (k >> 8));
  DecoderFastLoopOff = !fast;
  fuzz::OpenInput(data, size);
  std::string outPath = fuzz::ScratchPath("-out");
  Output out = {CreateFileA(outPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), {}};
  if (out.file == INVALID_HANDLE_VALUE) abort();
  OutputSink = {WriteFlush, &out};
  portable::State().recordFileIo = true;
  Run r;
  BadDataCause = nullptr;
  r.status = InflateEntry();
  r.cause = BadDataCause;
  portable::State().recordFileIo = false;
  CloseHandle(out.file);
  fuzz::CloseInput();
  DecoderFastLoopOff = false;
  // Every failure is one of the decoder's own.
  if (r.status != S_OK && r.status != SFX_E_BAD_DATA) abort();
  if (WindowFill > WINDOW_SIZE || BitCount > 23) abort();
  r.output = ReadAll(outPath);
  r.crcRegister = RunningCrc;
  r.io = portable::State().fileIo;
  r.flushes = out.flushes;
  return r;
}

static bool SameIo(const std::vector<portable::FileIo> &a, const std::vector<portable::FileIo> &b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (a[k].kind != b[k].kind || a[k].requested != b[k].requested || a[k].done != b[k].done ||
        a[k].afterCalls != b[k].afterCalls || a[k].ok != b[k].ok)
      return false;
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::PrepareOnce();
  // The fast loop and the careful path must agree on everything observable.
  Run careful = Decode(data, size, false);
  Run fast = Decode(data, size, true);
  if (fast.status != careful.status || fast.output != careful.output || fast.crcRegister != careful.crcRegister ||
      fast.flushes != careful.flushes || !SameIo(fast.io, careful.io)) {
    fprintf(stderr, "fast loop and careful path differ: status 0x%08X (%s) against 0x%08X (%s)\n",
            (unsigned)fast.status, fast.cause ? fast.cause : "-", (unsigned)careful.status,
            careful.cause ? careful.cause : "-");
    abort();
  }

  std::vector<uint8_t> expected;
  if (fast.status == S_OK && ZlibInflate(data, size, &expected)) {
    const std::string &ours = fast.output;
    if (ours.size() != expected.size() || (ours.size() && memcmp(ours.data(), expected.data(), ours.size()) != 0))
      abort();
    uLong crc = crc32(0, expected.data(), (uInt)expected.size());
    if ((~fast.crcRegister) != (DWORD)crc) abort();
  }
  return 0;
}
