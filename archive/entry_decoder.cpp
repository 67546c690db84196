#include "archive/entry_decoder.h"

#include "base/status.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"

namespace sfx {

HRESULT DecodeEntry(HANDLE input, const LocalHeader *header, const WindowSink *sink, DWORD *crcFound) {
  InputFile = input;
  InputBudget = header->compressedSize + ENTRY_BUDGET_MARGIN;
  // No byte beyond the declared size leaves the decoder (a flush that would
  // pass it fails), and an entry that ends short of it is damaged too.
  OutputLeft = (unsigned long long)header->uncompressedHigh << 32 | header->uncompressedSize;
  OutputSink = *sink;
  HRESULT status = header->method == METHOD_STORED ? CopyStoredEntry(header->uncompressedSize) : InflateEntry();
  if (status != 0) return status;
  if (OutputLeft != 0) return SFX_BAD_DATA("an entry shorter than its declared size");
  *crcFound = ~RunningCrc;
  return *crcFound == header->crc ? 0 : SFX_E_CRC_MISMATCH;
}

}  // namespace sfx
