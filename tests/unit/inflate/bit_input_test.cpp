// Bit input, budget, CRC-32 and output window: reads through a real
// InputFile and writes through a sink to a real file. Portable: no doubles.
#include "base/status.h"
#include "decoder_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/crc32.h"
#include "inflate/output_window.h"

using namespace sfx;

namespace {

using namespace inflate_test;

TEST(BitInput, MaskAndCrcTable) {
  PrepareDecoder();
  struct {
    WORD n;
    DWORD mask;
  } masks[] = {{0, 0}, {1, 1}, {7, 0x7F}, {13, 0x1FFF}, {16, 0xFFFF}};
  for (const auto &m : masks) EXPECT_EQ(BitMask(m.n), m.mask) << m.n;

  EXPECT_EQ(CrcTable[0], 0u);
  EXPECT_EQ(CrcTable[1], 0x77073096u);
  EXPECT_EQ(CrcTable[128], 0xEDB88320u);
  EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
  const BYTE check[] = "123456789";
  EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, check, 9), 0xCBF43926u);
  // The register runs on across calls.
  DWORD split = UpdateCrc(UpdateCrc(0xFFFFFFFFu, check, 4), check + 4, 5);
  EXPECT_EQ(~split, 0xCBF43926u);
  EXPECT_EQ(UpdateCrc(0x12345678u, check, 0), 0x12345678u);
}

// Every length up to 600 and a whole window, at every alignment, from a
// running register, against the CRC one bit at a time; through the 512-bit
// and the 128-bit folds where the processor has them and through the tables.
TEST(BitInput, CrcOfEveryLengthAndAlignment) {
  PrepareDecoder();
  bool fold = CrcFoldAvailable, wide = CrcWideFoldAvailable;
  static BYTE data[WINDOW_SIZE + 16];
  DWORD x = 2463534242u;
  for (BYTE &b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = (BYTE)x;
  }
  auto bitwise = [](DWORD crc, const BYTE *p, DWORD n) {
    while (n--) {
      crc ^= *p++;
      for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
  };
  struct Mode {
    bool fold, wide;
    const char *name;
  } modes[] = {{fold, wide, "the widest fold"}, {fold, false, "the 128-bit fold"}, {false, false, "tables"}};
  for (const Mode &mode : modes) {
    CrcFoldAvailable = mode.fold;
    CrcWideFoldAvailable = mode.wide;
    for (DWORD offset = 0; offset < 16; offset++) {
      DWORD start = 0x9E3779B9u * (offset + 1);
      for (DWORD n = 0; n <= 600; n++)
        ASSERT_EQ(UpdateCrc(start, data + offset, (WORD)n), bitwise(start, data + offset, n))
            << n << " bytes at " << offset << ", " << mode.name;
      ASSERT_EQ(UpdateCrc(start, data + offset, WINDOW_SIZE), bitwise(start, data + offset, WINDOW_SIZE))
          << mode.name;
    }
  }
  CrcFoldAvailable = fold;
  CrcWideFoldAvailable = wide;
}

class BitReader : public DecoderTest {};

TEST_F(BitReader, BitsComeLeastSignificantFirstAndOnlyWhenNeeded) {
  OpenInput(std::string("\xA5\x3C\xFF\x01", 4));
  ResetBitInput();
  InputBudget = 100;
  DWORD v = 7;
  // Zero bits: success, value 0, nothing fetched, budget untouched.
  ASSERT_EQ(GetBits(0, &v), S_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(NeedBits(0), S_OK);
  EXPECT_EQ(BitCount, 0);
  EXPECT_EQ(InputBudget, 100u);

  ASSERT_EQ(GetBits(1, &v), S_OK);  // 0xA5 = 1010 0101
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(BitCount, 7);
  EXPECT_EQ(InputBudget, 99u);
  // 16 bits while 7 are held: two more bytes, 23 held.
  ASSERT_EQ(NeedBits(16), S_OK);
  EXPECT_EQ(BitCount, 23);
  EXPECT_EQ(InputBudget, 97u);
  EXPECT_EQ(BitBuffer, 0xFF3CA5u >> 1);
  ASSERT_EQ(GetBits(16, &v), S_OK);
  EXPECT_EQ(v, (0xFF3CA5u >> 1) & 0xFFFF);
  EXPECT_EQ(BitCount, 7);
  EXPECT_EQ(BitBuffer, 0x7Fu);  // bits above BitCount stay zero
  DropBits(3);
  EXPECT_EQ(BitBuffer, 0xFu);
  EXPECT_EQ(BitCount, 4);
}

// An entry granted budget B fetches at most B - 1 bytes; the request that
// meets the spent budget with too few bits fails, and so does every later one.
TEST_F(BitReader, BudgetBoundsTheFetches) {
  struct {
    DWORD budget;
    int bytesInFile;
    int bytesAsked;  // asked one at a time with GetBits(8)
    int bytesGot;
    HRESULT status;
  } cases[] = {
      {1, 10, 1, 0, SFX_E_BAD_DATA},    // the very first fetch is refused
      {2, 10, 2, 1, SFX_E_BAD_DATA},
      {5, 10, 4, 4, S_OK},              // B - 1 bytes are fine
      {5, 10, 5, 4, SFX_E_BAD_DATA},
      {14, 10, 11, 10, SFX_E_BAD_DATA},  // the file ends first
      {0, 10, 1, 0, SFX_E_BAD_DATA},     // no budget at all: nothing wraps
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget << " asked " << c.bytesAsked);
    OpenInput(RandomBytes(c.bytesInFile, 3));
    ResetBitInput();
    InputBudget = c.budget;
    HRESULT status = S_OK;
    int got = 0;
    for (int k = 0; k < c.bytesAsked && status == S_OK; k++) {
      DWORD v;
      status = GetBits(8, &v);
      if (status == S_OK) got++;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(got, c.bytesGot);
    if (status == SFX_E_BAD_DATA && c.bytesInFile > got && c.budget <= (DWORD)c.bytesInFile + 1) {
      EXPECT_EQ(InputBudget, 0u);
      // A spent budget stays spent; bits held are still handed out.
      EXPECT_EQ(NeedBits(8), SFX_E_BAD_DATA);
      EXPECT_EQ(InputBudget, 0u);
      EXPECT_EQ(NeedBits(0), S_OK);
    }
  }
}

TEST_F(BitReader, SpentBudgetStillServesBitsHeld) {
  OpenInput("\x0F\xF0");
  ResetBitInput();
  InputBudget = 2;  // one byte
  DWORD v;
  ASSERT_EQ(GetBits(4, &v), S_OK);
  EXPECT_EQ(v, 0xFu);
  ASSERT_EQ(GetBits(4, &v), S_OK);  // held, no fetch needed
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(GetBits(1, &v), SFX_E_BAD_DATA);
}

TEST_F(BitReader, EachEntryStartsWithAnEmptyBuffer) {
  // Bytes that a refill read past the first entry's data are never taken
  // for the next entry: it reads afresh from the position the walk sets.
  std::string file = RandomBytes(9000, 11);
  OpenInput(file);
  Outcome first = Decode(5 + 4, 5);
  ASSERT_EQ(first.status, S_OK);
  EXPECT_EQ(first.output, file.substr(0, 5));
  // The refill read no more than the budget let the entry take (9 pays
  // for 8 bytes), not a whole buffer.
  EXPECT_EQ(SetFilePointer(InputFile, 0, nullptr, FILE_CURRENT), 8u);
  ASSERT_EQ(SetFilePointer(InputFile, 100, nullptr, FILE_BEGIN), 100u);
  Outcome second = Decode(8000 + 4, 8000);
  ASSERT_EQ(second.status, S_OK);
  EXPECT_EQ(second.output, file.substr(100, 8000));
  EXPECT_EQ(second.crc, Crc32(file.substr(100, 8000)));
}

class StoredEntry : public DecoderTest {};

TEST_F(StoredEntry, CopiesBytesWithCrcAndProgress) {
  struct {
    size_t size;
  } cases[] = {{0}, {1}, {4095}, {4096}, {4097}, {32767}, {32768}, {32769}, {100000}};
  DWORD done = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::string data = RandomBytes(c.size, (uint32_t)c.size);
    Outcome r = Stored(data + "trailing bytes", (DWORD)c.size);
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(r.crc, Crc32(data));
    done += (DWORD)c.size;
    EXPECT_EQ(r.bytesDone, done);  // the sink's count runs on across entries
    EXPECT_EQ(WindowFill, c.size % WINDOW_SIZE);
  }
}

TEST_F(StoredEntry, EmptyEntryFetchesNothing) {
  Outcome r = Stored("abc", 0, 1);  // even a budget of 1 is enough for no bytes
  EXPECT_EQ(r.status, S_OK);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.budgetLeft, 1u);
  EXPECT_EQ(r.crc, 0u);  // the register stayed 0xFFFFFFFF
}

TEST_F(StoredEntry, CutShortEntriesFail) {
  // The file ends inside the entry; the budget runs out inside the entry.
  Outcome ended = Stored(RandomBytes(40000, 5), 50000, 60000);
  EXPECT_EQ(ended.status, SFX_E_BAD_DATA);
  // Only the full window flushed before the failure reached the file.
  EXPECT_EQ(ended.output, RandomBytes(40000, 5).substr(0, WINDOW_SIZE));
  Outcome spent = Stored(RandomBytes(100, 6), 100, 100);  // needs a budget of 101
  EXPECT_EQ(spent.status, SFX_E_BAD_DATA);
  EXPECT_EQ(spent.output, "");
  Outcome exact = Stored(RandomBytes(100, 6), 100, 101);
  EXPECT_EQ(exact.status, S_OK);
}

// OutputLeft bounds every flush: one that would pass it fails before it
// hands anything to the sink, so no byte beyond the allowance reaches the
// file; the flushes before it went out whole.
TEST_F(StoredEntry, FlushesNeverPassTheOutputAllowance) {
  std::string data = RandomBytes(70000, 8);
  struct {
    DWORD allowance;
    HRESULT status;
    size_t written;  // bytes that reached the file
  } cases[] = {
      {70000, S_OK, 70000},   {70001, S_OK, 70000},          {69999, SFX_E_BAD_DATA, 65536},
      {65536, SFX_E_BAD_DATA, 65536}, {32767, SFX_E_BAD_DATA, 0}, {0, SFX_E_BAD_DATA, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.allowance);
    OpenInput(data);
    DWORD before = sink_.total;
    Outcome r = Decode((DWORD)data.size() + 4, (long)data.size(), c.allowance);
    CloseInput();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, data.substr(0, c.written));
    EXPECT_EQ(r.bytesDone - before, c.written);  // nothing counted past the allowance
    EXPECT_EQ(r.outputLeft, c.allowance - c.written);
  }
}

// Every flush goes to the sink once, in order: the full windows, then the
// rest; an entry ends with one flush even when nothing is left.
TEST_F(StoredEntry, OneSinkCallPerFlush) {
  struct {
    const char *name;
    size_t size;
    bool stored;  // CopyStoredEntry, else InflateEntry on stored blocks
    std::vector<DWORD> flushes;
  } cases[] = {
      {"empty stored entry", 0, true, {0}},
      {"stored entry of one window", 32768, true, {32768, 0}},
      {"stored entry of a window and a byte", 32769, true, {32768, 1}},
      {"deflated, empty", 0, false, {0}},
      {"deflated, two windows less a byte", 65535, false, {32768, 32767}},
      {"deflated, exactly two windows", 65536, false, {32768, 32768, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = RandomBytes(c.size, 21);
    BitWriter w;
    for (size_t at = 0; !c.stored && (at < data.size() || at == 0); at += 65535) {
      std::string part = data.substr(at, 65535);
      bool last = at + 65535 >= data.size();
      w.Put(last, 1).Put(0, 2).Align().Put((uint32_t)part.size(), 16).Put(~(uint32_t)part.size() & 0xFFFF, 16).Bytes(part);
    }
    Outcome r = c.stored ? Stored(data, (DWORD)c.size) : Inflate(w.Finish());
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(r.flushes, c.flushes);
  }
}

// A failed entry stops without the final flush: the sink has had only the
// full windows before the failure.
TEST_F(StoredEntry, FailedEntryFlushesOnlyFullWindows) {
  Outcome r = Stored(RandomBytes(40000, 22), 50000, 60000);
  EXPECT_EQ(r.status, SFX_E_BAD_DATA);
  EXPECT_EQ(r.flushes, std::vector<DWORD>{32768});
}

// A sink that fails ends the entry with its status, after the bytes of that
// flush were counted into the CRC register; nothing more is decoded.
TEST_F(StoredEntry, SinkFailureEndsTheEntry) {
  const HRESULT refused = ResultFromWin32(ERROR_DISK_FULL);
  std::string data = RandomBytes(70000, 23);
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored entry" : "stored blocks");
    BitWriter w;
    w.Put(0, 1).Put(0, 2).Align().Put(65535, 16).Put(0, 16).Bytes(data.substr(0, 65535));
    std::string tail = data.substr(65535);
    w.Put(1, 1).Put(0, 2).Align().Put((uint32_t)tail.size(), 16).Put(~(uint32_t)tail.size() & 0xFFFF, 16).Bytes(tail);
    sink_.fails = refused;
    Outcome r = stored ? Stored(data, (DWORD)data.size()) : Inflate(w.Finish());
    sink_.fails = 0;
    EXPECT_EQ(r.status, refused);
    EXPECT_EQ(r.flushes, std::vector<DWORD>{32768});
    EXPECT_EQ(r.crc, Crc32(data.substr(0, 32768)));
    EXPECT_EQ(r.output, "");
  }
}

}  // namespace
