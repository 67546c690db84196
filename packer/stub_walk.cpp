#include "packer/stub_walk.h"

#include <cstdio>

#include "archive/archive_file.h"
#include "archive/extract.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "platform/native/native_doubles.h"
#include "startup/memory.h"
#include "startup/status.h"

namespace sfxpack {
namespace {

void Prepare() {
  static bool prepared = false;
  if (prepared) return;
  native::Reset();
  if (!ProgramHeap) CreateProgramHeap();
  PrepareDecoder();
  prepared = true;
}

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string StatusText(HRESULT status) {
  uint32_t s = uint32_t(status);
  if (s == uint32_t(SFX_E_BAD_DATA)) {
    std::string text = "SFX_E_BAD_DATA (" + Hex(s) + "): \"Internal error. Bad download?\"";
    return BadDataCause ? text + ": " + BadDataCause : text;
  }
  if (s == uint32_t(SFX_E_CRC_MISMATCH)) return "SFX_E_CRC_MISMATCH (" + Hex(s) + ")";
  if (s == uint32_t(E_OUTOFMEMORY)) return "E_OUTOFMEMORY (" + Hex(s) + ")";
  if ((s & 0xFFFF0000u) == 0x80070000u) return "Windows error " + std::to_string(s & 0xFFFF) + " (" + Hex(s) + ")";
  return Hex(s);
}

}  // namespace

std::string CheckDeflatedEntry(const std::string &path, uint64_t offset, uint32_t compressedSize, uint32_t crc) {
  Prepare();
  if (offset > ARCHIVE_OFFSET_LIMIT) return "the entry lies beyond 2 GiB";
  HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return "cannot open " + path;
  HANDLE out = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return "cannot open /dev/null";
  }
  HANDLE savedArchive = ArchiveFile;
  ArchiveFile = in;
  OutputFile = out;
  std::string failure;
  if (SetFilePointer(in, LONG(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    failure = "cannot seek in " + path;
  } else {
    InputBudget = compressedSize + 4;
    BadDataCause = nullptr;
    OutputLeft = 0xFFFFFFFFu;  // the data was just deflated here; its CRC is what counts
    HRESULT status = InflateEntry();
    if (status)
      failure = "the stub's decoder fails with " + StatusText(status);
    else if (RunningCrc != ~crc)
      failure = "the stub's decoder gives CRC " + Hex(~RunningCrc) + " instead of " + Hex(crc);
  }
  CloseHandle(in);
  CloseHandle(out);
  ArchiveFile = savedArchive;
  OutputFile = nullptr;
  native::State().calls.clear();  // the progress repaints of the flushes
  return failure;
}

WalkResult RunStubWalk(const std::string &package, const std::string &folder) {
  Prepare();
  native::State().boxes.clear();
  OpenArchiveFile(package.c_str());
  char buffer[MAX_PATH];
  WalkResult result;
  if (folder.size() + 2 > sizeof buffer) {
    result.status = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  } else {
    snprintf(buffer, sizeof buffer, "%s", folder.c_str());
    BadDataCause = nullptr;
    result.status = ExtractArchive(buffer, TRUE);
  }
  if (ArchiveFile != INVALID_HANDLE_VALUE) CloseHandle(ArchiveFile);
  ArchiveFile = nullptr;
  result.statusText = result.status ? StatusText(result.status) : "success";
  for (const native::ShownBox &box : native::State().boxes) result.messages.push_back(box.text);
  native::State().boxes.clear();
  native::State().calls.clear();
  return result;
}

}  // namespace sfxpack
