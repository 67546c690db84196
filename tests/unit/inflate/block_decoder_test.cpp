// The block decoder on hand-made deflate streams: stored, fixed and dynamic
// blocks, matches across the window's end, and every class of damaged data.
// Portable: no doubles.
#include "base/status.h"
#include "decoder_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/output_window.h"

using namespace sfx;

namespace {

using namespace inflate_test;

// Block headers.
void FixedHeader(BitWriter &w, bool last) { w.Put(last, 1).Put(1, 2); }
void StoredBlock(BitWriter &w, bool last, const std::string &bytes) {
  w.Put(last, 1).Put(0, 2).Align().Put((uint32_t)bytes.size(), 16).Put(~(uint32_t)bytes.size() & 0xFFFF, 16).Bytes(bytes);
}

// A fixed block holding `literals` and the end-of-block code.
std::string FixedBlock(const std::string &literals) {
  BitWriter w;
  FixedHeader(w, true);
  for (unsigned char c : literals) FixedLiteral(w, c);
  FixedLiteral(w, 256);
  return w.Finish();
}

// Literal/length lengths: a complete code over every byte, end of block and
// the length symbols 257 to 264 (lengths 3 to 10).
std::vector<int> LiteralLengths() { return CompleteLengths(265, SymbolRange(0, 265)); }

void DynamicLiterals(BitWriter &w, const std::vector<int> &lit, const std::string &bytes) {
  for (unsigned char c : bytes) WriteSymbol(w, lit, c);
}

struct Case {
  std::string name;
  std::string stream;
  HRESULT status;
  std::string output;  // checked when the status is S_OK
};

class BlockDecoder : public DecoderTest {
 protected:
  void Check(const Case &c) {
    SCOPED_TRACE(c.name);
    Outcome r = Inflate(c.stream);
    EXPECT_EQ(r.status, c.status);
    if (c.status == S_OK) {
      EXPECT_EQ(r.output, c.output);
      EXPECT_EQ(r.crc, Crc32(c.output));
      // A well-formed entry needs at most one byte more than its size.
      EXPECT_GE(r.budgetLeft, 3u);
    }
  }
};

TEST_F(BlockDecoder, WellFormedStreams) {
  std::vector<Case> cases;
  cases.push_back({"final stored block of length 0", std::string("\x01\x00\x00\xFF\xFF", 5), S_OK, ""});
  cases.push_back({"fixed block with only the end-of-block code", std::string("\x03\x00", 2), S_OK, ""});
  cases.push_back({"fixed literals", FixedBlock("Hello, \xFF\x90\x8F world"), S_OK, "Hello, \xFF\x90\x8F world"});
  {
    BitWriter w;
    FixedHeader(w, true);
    FixedLiteral(w, 'z');
    FixedMatch(w, 258, 1);
    FixedLiteral(w, 256);
    cases.push_back({"length 258 at distance 1 repeats the last byte", w.Finish(), S_OK, std::string(259, 'z')});
  }
  {
    BitWriter w;
    FixedHeader(w, true);
    for (char c : std::string("abc")) FixedLiteral(w, c);
    FixedMatch(w, 10, 3);   // shorter distance than length: repeats what it writes
    FixedMatch(w, 3, 13);   // back to the start
    FixedMatch(w, 227, 7);  // length with extra bits
    FixedLiteral(w, 256);
    std::string out = "abcabcabcabca" "abc";
    for (int k = 0; k < 227; k++) out += out[out.size() - 7];
    cases.push_back({"overlapping matches", w.Finish(), S_OK, out});
  }
  {
    // The second stored block starts at the next byte boundary, whatever
    // bits of the current byte are left.
    BitWriter w;
    StoredBlock(w, false, "abc");
    FixedHeader(w, false);
    FixedLiteral(w, 'd');
    FixedLiteral(w, 256);
    w.Put(1, 1).Put(0, 2);
    while (w.BitLength() % 8) w.Put(1, 1);  // the rest of the byte: skipped, whatever it holds
    w.Put(2, 16).Put(0xFFFD, 16).Bytes("ef");
    cases.push_back({"stored between Huffman blocks", w.Finish(), S_OK, "abcdef"});
  }
  cases.push_back({"whatever follows the final block is ignored", FixedBlock("xy") + "\xFF\xFF garbage", S_OK, "xy"});
  {
    BitWriter w;
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = {1};  // HDIST 0: one distance code of one bit (incomplete)
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "ab");
    SymbolExtra len = LengthSymbol(6);
    WriteSymbol(w, b.literalLengths, len.symbol);
    w.Put(0, 1);  // distance symbol 0: distance 1
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"dynamic: HDIST 0 with a single one-bit distance code", w.Finish(), S_OK, "abbbbbbb"});
  }
  {
    BitWriter w;
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = {0, 0, 0, 1, 0};  // only distance 4, with code 0
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "qrst");
    WriteSymbol(w, b.literalLengths, LengthSymbol(5).symbol);
    w.Put(0, 1);
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"dynamic: one distance length of 1 among zeros", w.Finish(), S_OK, "qrstqrstq"});
  }
  {
    // Repeat code 16 as the first symbol repeats 0; a repeat runs from the
    // literal/length lengths into the distance lengths; 17 ends exactly at
    // the total.
    std::vector<int> used = SymbolRange(3, 265);
    DynamicBlock b;
    b.literalLengths = CompleteLengths(265, used);
    int last = b.literalLengths[264];
    ASSERT_EQ(b.literalLengths[263], last);
    b.distanceLengths = {last, last, 0, 0, 0};
    b.codeLengthSymbols.push_back({16, 0});  // symbols 0 to 2: 0
    for (int s = 3; s < 264; s++) b.codeLengthSymbols.push_back({b.literalLengths[s], 0});
    b.codeLengthSymbols.push_back({16, 0});  // 264, distance 0 and 1
    b.codeLengthSymbols.push_back({17, 0});  // distance 2 to 4
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "xyz");
    WriteSymbol(w, b.literalLengths, LengthSymbol(3).symbol);
    WriteSymbol(w, b.distanceLengths, 1);  // distance 2
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"dynamic: repeats from the start, across, to the exact total", w.Finish(), S_OK, "xyzyzy"});
  }
  {
    // Two dynamic blocks, then a fixed one: tables are built anew per block.
    BitWriter w;
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = CompleteLengths(30, SymbolRange(0, 30));
    SymbolExtra d = DistanceSymbol(10);
    for (int k = 0; k < 2; k++) {
      WriteDynamicHeader(w, false, b);
      DynamicLiterals(w, b.literalLengths, "0123456789");
      WriteSymbol(w, b.literalLengths, LengthSymbol(10).symbol);
      WriteSymbol(w, b.distanceLengths, d.symbol);
      w.Put(d.extraValue, d.extraBits);
      WriteSymbol(w, b.literalLengths, 256);
    }
    FixedHeader(w, true);
    FixedMatch(w, 4, 25);
    FixedLiteral(w, 256);
    std::string out = "0123456789012345678901234567890123456789" "5678";
    cases.push_back({"dynamic, dynamic, fixed", w.Finish(), S_OK, out});
  }
  for (const Case &c : cases) Check(c);
}

// The window: matches split at its end, distance 32768, and history
// reaching before the entry.
TEST_F(BlockDecoder, MatchesAcrossTheWindow) {
  std::string first = RandomBytes(32700, 1);
  {
    BitWriter w;
    StoredBlock(w, false, first);
    FixedHeader(w, true);
    FixedMatch(w, 258, 1000);  // 68 bytes to the window's end, a flush, then 190
    FixedLiteral(w, 256);
    std::string expect = first;
    for (int k = 0; k < 258; k++) expect += expect[expect.size() - 1000];
    Outcome r = Inflate(w.Finish());
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, expect);
    EXPECT_EQ(r.crc, Crc32(expect));
    EXPECT_EQ(WindowFill, 190);
  }
  {
    std::string block = RandomBytes(32768, 2);
    BitWriter w;
    StoredBlock(w, false, block);
    FixedHeader(w, true);
    FixedMatch(w, 258, 32768);  // the source index equals WindowFill
    FixedMatch(w, 100, 32768);
    FixedLiteral(w, 256);
    Outcome r = Inflate(w.Finish());
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, block + block.substr(0, 358));
  }
  {
    std::string block = RandomBytes(40000, 3);
    BitWriter w;
    StoredBlock(w, false, block);
    FixedHeader(w, true);
    FixedMatch(w, 258, 32768);  // from the middle of the window
    FixedMatch(w, 30, 24577 + 8191);
    // Source near the window's end while WindowFill (7520) is low: the run
    // stops at the window's end (100 bytes) and goes on from index 0.
    FixedMatch(w, 258, 7620);
    FixedLiteral(w, 256);
    std::string expect = block;
    for (int k = 0; k < 258; k++) expect += expect[expect.size() - 32768];
    for (int k = 0; k < 30; k++) expect += expect[expect.size() - 32768];
    for (int k = 0; k < 258; k++) expect += expect[expect.size() - 7620];
    Outcome r = Inflate(w.Finish());
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, expect);
  }
  {
    // A distance that reaches before the entry copies what the window
    // holds: here the end of the previous entry, exactly one window long.
    std::string previous = RandomBytes(32768, 4);
    BitWriter w1;
    StoredBlock(w1, true, previous);
    ASSERT_EQ(Inflate(w1.Finish()).status, S_OK);
    BitWriter w;
    FixedHeader(w, true);
    FixedMatch(w, 5, 5);
    FixedLiteral(w, '!');
    FixedLiteral(w, 256);
    Outcome r = Inflate(w.Finish());
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, previous.substr(32763) + "!");
  }
  // And when the previous entry ended inside a lap: the window holds its
  // last lap below where it ended and the lap before from there on (each
  // entry starts at index 0), as a ring of 32768 bytes models it.
  for (size_t size : {1000u, 32767u, 33000u}) {
    SCOPED_TRACE("previous entry of " + std::to_string(size) + " bytes");
    std::string ring(32768, '\0');
    for (const std::string &entry : {RandomBytes(40000, 5), RandomBytes(size, 6)}) {
      BitWriter w1;
      StoredBlock(w1, true, entry);
      ASSERT_EQ(Inflate(w1.Finish()).status, S_OK);
      for (size_t k = 0; k < entry.size(); k++) ring[k % 32768] = entry[k];
    }
    BitWriter w;
    FixedHeader(w, true);
    std::string expect;
    // The first match reads across where the previous entry ended.
    int across = 32768 - (int)(size % 32768) + 100;
    for (auto [length, distance] :
         std::vector<std::pair<int, int>>{{258, across}, {258, 2000}, {258, 32768}, {5, 5}, {100, 1}, {30, 31000}}) {
      FixedMatch(w, length, distance);
      for (int k = 0; k < length; k++) {
        size_t at = expect.size();
        expect += at >= (size_t)distance ? expect[at - distance] : ring[(at + 32768 - distance) % 32768];
      }
    }
    FixedLiteral(w, 256);
    Outcome r = Inflate(w.Finish());
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.output, expect);
  }
}

TEST_F(BlockDecoder, DamagedStreams) {
  std::vector<Case> cases;
  cases.push_back({"block type 3", std::string("\x07", 1), SFX_E_BAD_DATA, ""});
  cases.push_back({"stored LEN not the complement of NLEN", std::string("\x01\x03\x00\xFF\xFF" "abc", 8), SFX_E_BAD_DATA, ""});
  cases.push_back({"stored NLEN off by one bit", std::string("\x01\x03\x00\xFC\x7F" "abc", 8), SFX_E_BAD_DATA, ""});
  // Counts above 286 literal/length or 30 distance codes, each sent with
  // lengths and data that would decode if the counts were let through.
  for (int extra : {1, 2}) {
    DynamicBlock b;
    b.literalLengths = CompleteLengths(286 + extra, SymbolRange(0, 286 + extra));
    b.distanceLengths = {1, 1};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "ok");
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"HLIT " + std::to_string(29 + extra), w.Finish(), SFX_E_BAD_DATA, ""});
  }
  for (int extra : {1, 2}) {
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = CompleteLengths(30 + extra, SymbolRange(0, 30 + extra));
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "ok");
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"HDIST " + std::to_string(29 + extra), w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    // The same repeats as the accepted case, with one distance length
    // fewer: the final 17 would pass the total by one.
    DynamicBlock b;
    b.literalLengths = CompleteLengths(265, SymbolRange(3, 265));
    b.distanceLengths = {1, 1, 0, 0};
    b.codeLengthSymbols.push_back({16, 0});
    for (int s = 3; s < 264; s++) b.codeLengthSymbols.push_back({b.literalLengths[s], 0});
    b.codeLengthSymbols.push_back({16, 0});
    b.codeLengthSymbols.push_back({17, 0});
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "xyz");
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"code-length repeat past the total by one", w.Finish(), SFX_E_BAD_DATA, ""});
    BitWriter w18;
    DynamicBlock b18;
    b18.literalLengths = LiteralLengths();
    b18.distanceLengths = {1};
    b18.codeLengthSymbols = {{18, 127}, {18, 127}, {18, 0}};  // 138 + 138 + 11 > 266
    WriteDynamicHeader(w18, true, b18);
    cases.push_back({"code-length 18 past the total", w18.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    DynamicBlock b;
    b.literalLengths = std::vector<int>(265, 8);  // 265 codes of 8 bits
    b.distanceLengths = {1, 1};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    cases.push_back({"over-subscribed literal/length code", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.literalLengths['A'] = 0;  // one code left without a symbol
    b.distanceLengths = {1, 1};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "abc");
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"incomplete literal/length code", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = {0, 0, 0};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "abc");
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"distance lengths all 0, even for literals only", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = {1, 1, 1};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "abc");
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"over-subscribed distance code", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    DynamicBlock b;
    b.literalLengths = LiteralLengths();
    b.distanceLengths = {0, 0, 0, 1, 0};
    BitWriter w;
    WriteDynamicHeader(w, true, b);
    DynamicLiterals(w, b.literalLengths, "qrst");
    WriteSymbol(w, b.literalLengths, LengthSymbol(5).symbol);
    w.Put(1, 1);  // the distance code without a symbol
    WriteSymbol(w, b.literalLengths, 256);
    cases.push_back({"distance code without a symbol, used", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    for (auto lengths : {std::vector<int>(19, 2), std::vector<int>(19, 0)}) {
      BitWriter w;
      w.Put(1, 1).Put(2, 2).Put(8, 5).Put(1, 5).Put(15, 4);
      for (int k = 0; k < 19; k++) w.Put(lengths[k], 3);
      w.Put(0, 32);
      cases.push_back({lengths[0] ? "over-subscribed code-length code" : "code-length lengths all 0", w.Finish(),
                       SFX_E_BAD_DATA, ""});
    }
    // Incomplete code-length code: two symbols of 2 bits.
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(8, 5).Put(1, 5).Put(15, 4);
    for (int k = 0; k < 19; k++) w.Put(k < 2 ? 2 : 0, 3);
    w.Put(0, 32);
    cases.push_back({"incomplete code-length code", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  for (int symbol : {286, 287}) {
    BitWriter w;
    FixedHeader(w, true);
    FixedLiteral(w, 'a');
    FixedLiteral(w, symbol);
    w.Put(0, 16);
    cases.push_back({"fixed literal/length symbol " + std::to_string(symbol), w.Finish(), SFX_E_BAD_DATA, ""});
  }
  for (int symbol : {30, 31}) {
    BitWriter w;
    FixedHeader(w, true);
    FixedLiteral(w, 'a');
    FixedLiteral(w, 257);
    FixedDistanceSymbol(w, symbol);
    w.Put(0, 16);
    cases.push_back({"fixed distance symbol " + std::to_string(symbol), w.Finish(), SFX_E_BAD_DATA, ""});
  }
  {
    // A non-final block, and then nothing.
    BitWriter w;
    FixedHeader(w, false);
    FixedLiteral(w, 'a');
    FixedLiteral(w, 256);
    cases.push_back({"no final block", w.Finish(), SFX_E_BAD_DATA, ""});
  }
  for (const Case &c : cases) Check(c);
}

TEST_F(BlockDecoder, CutShortInput) {
  BitWriter w;
  StoredBlock(w, false, RandomBytes(40000, 9));
  FixedHeader(w, true);
  for (int k = 0; k < 100; k++) FixedLiteral(w, 'a' + k % 26);
  FixedLiteral(w, 256);
  std::string stream = w.Finish();
  size_t size = stream.size();

  // The file ends inside the entry before the budget is spent.
  Outcome ended = Inflate(stream.substr(0, size - 20), (long)size + 4);
  EXPECT_EQ(ended.status, SFX_E_BAD_DATA);
  // A failed entry has no final flush: only the full window reached the file.
  EXPECT_EQ(ended.output, RandomBytes(40000, 9).substr(0, WINDOW_SIZE));

  // The budget runs out inside the entry; the file goes on.
  Outcome spent = Inflate(stream + std::string(1000, '\0'), (long)size - 10);
  EXPECT_EQ(spent.status, SFX_E_BAD_DATA);
  EXPECT_EQ(spent.budgetLeft, 0u);

  // The budget runs out inside the stored block: its bytes are fetched with
  // the same allowance as any others (B - 1 bytes in all, 1 + 4 of them the
  // block's header and LEN/NLEN).
  for (long budget : {6L, 100L, 32768L + 5, 32768L + 6, 40000L}) {
    DWORD before = sink_.total;
    Outcome r = Inflate(stream, budget);
    EXPECT_EQ(r.status, SFX_E_BAD_DATA) << budget;
    EXPECT_EQ(r.output.size(), budget - 1 - 5 >= 32768 ? 32768u : 0u) << budget;
    EXPECT_EQ(r.bytesDone - before, r.output.size()) << budget;
  }

  // Budgets from the exact need upwards: compressed size + 1 is always enough.
  for (long budget = (long)size - 2; budget <= (long)size + 4; budget++) {
    Outcome r = Inflate(stream + std::string(8, '\xFF'), budget);
    EXPECT_EQ(r.status, budget >= (long)size + 1 ? S_OK : SFX_E_BAD_DATA) << budget;
  }
}

}  // namespace
