// The decoder's dealings with the rest of the program, seen through the
// native doubles: failed table allocations, failed reads, and the causes it
// names for its refusals. Native only.
#ifndef _WIN32

#include "base/memory.h"
#include "base/status.h"
#include "decoder_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/huffman.h"
#include "inflate/output_window.h"
#include "platform/portable/portable_doubles.h"

using namespace sfx;

namespace {

using namespace inflate_test;

class DecoderWithDoubles : public DecoderTest {
 protected:
  void SetUp() override {
    portable::Reset();
    DecoderTest::SetUp();
  }
  void TearDown() override {
    portable::State().heapFailAfter = -1;
    DecoderTest::TearDown();
  }
};

std::string StoredStream(const std::string &bytes) {
  BitWriter w;
  w.Put(1, 1).Put(0, 2).Align().Put((uint32_t)bytes.size(), 16).Put(~(uint32_t)bytes.size() & 0xFFFF, 16).Bytes(bytes);
  return w.Finish();
}

TEST_F(DecoderWithDoubles, TableAllocationFailure) {
  const std::vector<int> fixed = [] {
    std::vector<int> l(288);
    for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
  }();
  std::vector<WORD> lengths(fixed.begin(), fixed.end());
  // The tables of a code are one allocation; when it fails nothing is kept.
  long live = portable::State().heapLive;
  portable::State().heapFailAfter = 0;
  HuffmanEntry *failed = (HuffmanEntry *)1;
  WORD failedBits = 7;
  EXPECT_EQ(BuildHuffmanTables(lengths.data(), 288, 257, LengthBase, LengthExtraBits, &failed, &failedBits),
            E_OUTOFMEMORY);
  EXPECT_EQ(failed, nullptr);
  portable::State().heapFailAfter = -1;
  EXPECT_EQ(portable::State().heapLive, live);
  // One allocation is enough: the first-level table and its 104 sub-tables
  // share it.
  portable::State().heapFailAfter = 1;
  HuffmanEntry *table = nullptr;
  WORD bits = 7;
  EXPECT_EQ(BuildHuffmanTables(lengths.data(), 288, 257, LengthBase, LengthExtraBits, &table, &bits), S_OK);
  portable::State().heapFailAfter = -1;
  FreeHuffmanTables(table);
}

// InflateEntry passes E_OUTOFMEMORY on, whichever table fails, and leaves no
// table of a failed build behind.
TEST_F(DecoderWithDoubles, InflateReportsOutOfMemory) {
  BitWriter fixedBlock;
  fixedBlock.Put(1, 1).Put(1, 2);
  FixedLiteral(fixedBlock, 'a');
  FixedLiteral(fixedBlock, 256);
  BitWriter dynamicBlock;
  DynamicBlock b;
  b.literalLengths = CompleteLengths(265, SymbolRange(0, 265));
  b.distanceLengths = {1, 1};
  WriteDynamicHeader(dynamicBlock, true, b);
  WriteSymbol(dynamicBlock, b.literalLengths, 'a');
  WriteSymbol(dynamicBlock, b.literalLengths, 256);
  struct {
    const char *name;
    std::string stream;
    long allocations;  // that the block needs
  } cases[] = {
      {"fixed", fixedBlock.Finish(), 2},
      {"dynamic", dynamicBlock.Finish(), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseFixedTables();
    long before = portable::State().heapAllocs;
    ASSERT_EQ(Inflate(c.stream).output, "a");
    long needed = portable::State().heapAllocs - before;
    if (c.allocations) EXPECT_EQ(needed, c.allocations);  // literal/length, distance
    ReleaseFixedTables();
    for (long failAfter = 0; failAfter < needed; failAfter++) {
      long live = portable::State().heapLive;
      portable::State().heapFailAfter = failAfter;
      Outcome r = Inflate(c.stream);
      portable::State().heapFailAfter = -1;
      EXPECT_EQ(r.status, E_OUTOFMEMORY) << failAfter;
      EXPECT_EQ(portable::State().heapLive, live) << failAfter;
    }
  }
  ReleaseFixedTables();
}

// The fixed code's tables are built by the first fixed block and kept: later
// fixed blocks, in the same entry or the next, allocate nothing and decode the
// same; a build that ran out of memory is tried again by the next block.
TEST_F(DecoderWithDoubles, FixedTablesAreBuiltOnce) {
  BitWriter twoBlocks;
  twoBlocks.Put(0, 1).Put(1, 2);
  FixedLiteral(twoBlocks, 'x');
  FixedLiteral(twoBlocks, 256);
  twoBlocks.Put(1, 1).Put(1, 2);
  FixedLiteral(twoBlocks, 'y');
  FixedMatch(twoBlocks, 5, 1);
  FixedLiteral(twoBlocks, 256);
  const std::string stream = twoBlocks.Finish();
  ReleaseFixedTables();

  portable::State().heapFailAfter = 1;  // the literal/length tables, not the distance tables
  EXPECT_EQ(Inflate(stream).status, E_OUTOFMEMORY);
  portable::State().heapFailAfter = -1;

  long allocs = portable::State().heapAllocs;
  long live = portable::State().heapLive;
  Outcome first = Inflate(stream);
  ASSERT_EQ(first.status, S_OK);
  EXPECT_EQ(first.output, "xyyyyyy");
  EXPECT_EQ(portable::State().heapAllocs - allocs, 2) << "one build for both blocks";
  EXPECT_EQ(portable::State().heapLive - live, 2) << "the tables are kept";

  allocs = portable::State().heapAllocs;
  Outcome again = Inflate(stream);
  EXPECT_EQ(again.status, S_OK);
  EXPECT_EQ(again.output, first.output);
  EXPECT_EQ(again.crc, first.crc);
  EXPECT_EQ(portable::State().heapAllocs, allocs);

  ReleaseFixedTables();
  EXPECT_EQ(portable::State().heapLive, live);
}

// PrepareDecoder cannot allocate the window or the input buffer: the
// decoder then refuses every entry instead of writing through null.
TEST_F(DecoderWithDoubles, NoWindowMeansOutOfMemory) {
  BYTE *window = Window, *buffer = InputBuffer;
#if LINEAR_WINDOW
  BYTE *allocation = WindowAllocation;
#endif
  Window = nullptr;
  InputBuffer = nullptr;
  portable::State().heapFailAfter = 0;
  PrepareDecoder();
  portable::State().heapFailAfter = -1;
  EXPECT_EQ(Window, nullptr);
  OpenInput(StoredStream("abc"));
  InputBudget = 100;
  EXPECT_EQ(InflateEntry(), E_OUTOFMEMORY);
  EXPECT_EQ(CopyStoredEntry(3), E_OUTOFMEMORY);
  // A later call allocates them; the test puts the old ones back.
  PrepareDecoder();
  EXPECT_NE(Window, nullptr);
  EXPECT_NE(InputBuffer, nullptr);
  MemFree(Window - WINDOW_HISTORY);  // the allocation's start: nothing decoded since
  MemFree(InputBuffer);
  Window = window;
  InputBuffer = buffer;
#if LINEAR_WINDOW
  WindowAllocation = allocation;
#endif
}

// A read that fails (the handle is no file) ends the entry with the
// system's error, whichever copy asked for the bytes.
TEST_F(DecoderWithDoubles, ReadFailuresPassThrough) {
  InputFile = nullptr;
  sink_.file = nullptr;
  OutputSink = {FileSink::Write, &sink_};
  InputBudget = 100;
  OutputLeft = 100;
  EXPECT_EQ(InflateEntry(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  InputBudget = 100;
  EXPECT_EQ(CopyStoredEntry(10), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(sink_.flushes.empty());
}

// Each refusal names its cause (native builds keep it in BadDataCause), and
// the fast loop names the same cause as the careful path.
TEST_F(DecoderWithDoubles, RefusalsNameTheirCause) {
  std::string fixedCode287, overSubscribed, cutShort = StoredStream(RandomBytes(100, 3));
  {
    BitWriter w;
    w.Put(1, 1).Put(1, 2);
    for (int k = 0; k < 40; k++) FixedLiteral(w, 'a');
    FixedLiteral(w, 287);
    fixedCode287 = w.Finish();
  }
  {
    DynamicBlock b;
    b.literalLengths = std::vector<int>(265, 8);
    b.distanceLengths = {1, 1};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    overSubscribed = w.Finish();
  }
  struct {
    std::string stream;
    long budget;
    const char *cause;
  } cases[] = {
      {std::string("\x07", 1), -1, "block type 3"},
      {std::string("\x01\x03\x00\xFF\xFF" "abc", 8), -1, "a stored block's length and its complement differ"},
      {fixedCode287, -1, "a code that no symbol has"},
      {overSubscribed, -1, "an over-subscribed Huffman code"},
      {cutShort.substr(0, 50), 200, "the file ends inside an entry's data"},
      {cutShort, 50, "the deflate stream runs past the entry's compressed size"},
  };
  for (const auto &c : cases) {
    for (bool fastLoopOff : {true, false}) {
      DecoderFastLoopOff = fastLoopOff;
      BadDataCause = "none";
      Outcome r = Inflate(c.stream, c.budget);
      DecoderFastLoopOff = false;
      EXPECT_EQ(r.status, SFX_E_BAD_DATA) << c.cause;
      EXPECT_STREQ(BadDataCause, c.cause) << (fastLoopOff ? "careful path" : "fast loop");
    }
  }
}

}  // namespace

#endif  // _WIN32
