// The entry decoder (archive/entry_decoder.h), the one way an entry's data
// is decoded outside the decoder's own tests: the budget it grants, the cap,
// stored or deflate by the header's method, and the size and CRC-32 checks.
// Portable: no doubles.
#include "archive/entry_decoder.h"
#include "base/status.h"
#include "decoder_support.h"

using namespace sfx;

namespace {

using namespace inflate_test;

class EntryDecoder : public DecoderTest {
 protected:
  // `data` as an entry of `method` with the header's fields as given
  // (-1: the true value), its bytes followed by the next local header.
  Outcome Entry(const std::string &data, WORD method, long declaredSize = -1, long long declaredCrc = -1,
                std::string stream = "") {
    if (stream.empty()) stream = method == METHOD_STORED ? data : StoredBlocks(data);
    LocalHeader header = {};
    header.method = method;
    header.crc = declaredCrc >= 0 ? (DWORD)declaredCrc : Crc32(data);
    header.compressedSize = (DWORD)stream.size();
    header.uncompressedSize = declaredSize >= 0 ? (DWORD)declaredSize : (DWORD)data.size();
    OpenInput(stream + std::string("PK\x03\x04\x14\x00\x00\x00", 8));
    Outcome r = DecodeAsEntry(header);
    CloseInput();
    return r;
  }
  // A deflate stream of stored blocks holding `data`.
  static std::string StoredBlocks(const std::string &data) {
    BitWriter w;
    size_t at = 0;
    do {
      std::string part = data.substr(at, 65535);
      at += part.size();
      w.Put(at >= data.size(), 1).Put(0, 2).Align();
      w.Put((uint32_t)part.size(), 16).Put(~(uint32_t)part.size() & 0xFFFF, 16).Bytes(part);
    } while (at < data.size());
    return w.Finish();
  }
};

// The header's method chooses the copy: the same bytes come out of a stored
// entry and of a deflated one, with the CRC-32 checked, and the budget the
// entry decoder grants (its compressed size plus the margin) leaves a
// well-formed entry at least 3 bytes to spare.
TEST_F(EntryDecoder, StoredAndDeflatedEntriesDecodeAsDeclared) {
  for (size_t size : {0u, 1u, 32768u, 70000u}) {
    std::string data = RandomBytes(size, (uint32_t)size + 5);
    for (WORD method : {(WORD)METHOD_STORED, (WORD)METHOD_DEFLATED}) {
      SCOPED_TRACE(std::to_string(size) + (method == METHOD_STORED ? " stored" : " deflated"));
      Outcome r = Entry(data, method);
      EXPECT_EQ(r.status, S_OK);
      EXPECT_EQ(r.output, data);
      EXPECT_EQ(r.crc, Crc32(data));
      EXPECT_GE(r.budgetLeft, ENTRY_BUDGET_MARGIN - 1);
    }
  }
}

// Every way an entry can differ from its header.
TEST_F(EntryDecoder, EntriesThatDifferFromTheirHeaderFail) {
  std::string data = RandomBytes(40000, 9);
  struct {
    const char *what;
    WORD method;
    long declaredSize;
    long long declaredCrc;
    HRESULT status;
    size_t written;  // what reached the sink
  } cases[] = {
      {"another CRC-32", METHOD_DEFLATED, -1, Crc32(data) ^ 1, SFX_E_CRC_MISMATCH, 40000},
      {"another CRC-32, stored", METHOD_STORED, -1, Crc32(data) ^ 0x80000000u, SFX_E_CRC_MISMATCH, 40000},
      {"a byte longer than declared", METHOD_DEFLATED, 39999, -1, SFX_E_BAD_DATA, 32768},
      {"a byte shorter than declared", METHOD_DEFLATED, 40001, -1, SFX_E_BAD_DATA, 40000},
      {"declared empty", METHOD_DEFLATED, 0, -1, SFX_E_BAD_DATA, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Entry(data, c.method, c.declaredSize, c.declaredCrc);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, data.substr(0, c.written));
  }
}

// A deflate stream that runs past its compressed size is stopped by the
// budget within the margin: the next header's bytes are never decoded as
// part of the entry.
TEST_F(EntryDecoder, TheBudgetEndsAStreamThatRunsOn) {
  std::string data = RandomBytes(100, 4);
  std::string stream = StoredBlocks(data);
  LocalHeader header = {};
  header.method = METHOD_DEFLATED;
  header.crc = Crc32(data);
  header.compressedSize = (DWORD)stream.size() - 10;  // the header says less than the stream holds
  header.uncompressedSize = (DWORD)data.size();
  OpenInput(stream + std::string(100, '\0'));
  Outcome r = DecodeAsEntry(header);
  CloseInput();
  EXPECT_EQ(r.status, SFX_E_BAD_DATA);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.budgetLeft, 0u);
}

}  // namespace
