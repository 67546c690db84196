/*
 * Writes deflate streams bit by bit, runs the decoder on them through real files in a temporary
 * directory, and gathers what it did for the tests to compare. The stream writers share one bit
 * position, so calls must follow the order of the format. A decoding run opens the input, opens a
 * fresh output, sets the decoder's global sink and limits, decodes, and only then closes the
 * output and reads the globals back into an Outcome. The CRC and the code tables are computed
 * here, so expected values don't come from the decoder under test.
 */
#include "decoder_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/entry_decoder.h"
#include "base/memory.h"
#include "base/status.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/output_window.h"

using namespace sfx;

namespace inflate_test {

// Packs the low bit first, starting a new byte when the last is full. Put(1, 1).Put(1, 2) gives
// the bits 1, 1, 0 and so the byte 0x03.
BitWriter &BitWriter::Put(uint32_t value, int bits) {
  for (int k = 0; k < bits; k++, bits_++) {
    if (bits_ % 8 == 0) out_.push_back('\0');
    if ((value >> k) & 1) out_.back() = (char)(out_.back() | (1 << (bits_ % 8)));
  }
  return *this;
}

// Huffman codes go in with their top bit first, the reverse of Put's order, so a code must not be
// written with Put.
BitWriter &BitWriter::Code(uint32_t code, int length) {
  for (int k = length - 1; k >= 0; k--) Put((code >> k) & 1, 1);
  return *this;
}

BitWriter &BitWriter::Align() {
  while (bits_ % 8) Put(0, 1);
  return *this;
}

BitWriter &BitWriter::Bytes(const std::string &bytes) {
  for (unsigned char c : bytes) Put(c, 8);
  return *this;
}

std::string BitWriter::Finish() const { return out_; }

// Codes of one length are consecutive in symbol order. Lengths {2, 1, 3, 3} give 10, 0, 110 and
// 111. Lengths must be 0 to 15; a symbol of length 0 keeps code 0, which means nothing.
std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths) {
  int count[16] = {0};
  for (int l : lengths) count[l]++;
  // Unused symbols must not count, or the first one-bit code would not start at 0.
  count[0] = 0;
  uint32_t next[16] = {0}, code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

static const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const int kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Searching from the top gives length 258 its own symbol 285 without extra bits, rather than 284
// with extra value 31.
SymbolExtra LengthSymbol(int length) {
  for (int k = 28; k >= 0; k--)
    if (length >= kLengthBase[k]) return {257 + k, kLengthExtra[k], length - kLengthBase[k]};
  return {-1, 0, 0};
}

// Distance 1000 finds base 769 at symbol 19, leaving 231 for its 8 extra bits.
SymbolExtra DistanceSymbol(int distance) {
  for (int k = 29; k >= 0; k--)
    if (distance >= kDistanceBase[k]) return {k, kDistanceExtra[k], distance - kDistanceBase[k]};
  return {-1, 0, 0};
}

// Takes length symbols and end of block (256, seven zero bits) too, as well as 286 and 287, which
// have codes but are refused by the decoder.
void FixedLiteral(BitWriter &w, int symbol) {
  if (symbol < 144)
    w.Code(0x30 + symbol, 8);
  else if (symbol < 256)
    w.Code(0x190 + symbol - 144, 9);
  else if (symbol < 280)
    w.Code(symbol - 256, 7);
  else
    w.Code(0xC0 + symbol - 280, 8);
}

void FixedDistanceSymbol(BitWriter &w, int symbol) { w.Code(symbol, 5); }

void FixedMatch(BitWriter &w, int length, int distance) {
  SymbolExtra l = LengthSymbol(length);
  FixedLiteral(w, l.symbol);
  w.Put(l.extraValue, l.extraBits);
  SymbolExtra d = DistanceSymbol(distance);
  FixedDistanceSymbol(w, d.symbol);
  w.Put(d.extraValue, d.extraBits);
}

// The order in which the header sends the code-length lengths; codeLengthLengths itself is indexed
// by symbol.
static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::vector<int> SymbolRange(int first, int end) {
  std::vector<int> r;
  for (int s = first; s < end; s++) r.push_back(s);
  return r;
}

// Fills the code space exactly. For 265 symbols k is 9, so 512 - 265 = 247 get 8 bits and 18 get
// 9: 247/256 + 18/512 = 1. At least two symbols must be used, since a single one would get length
// 0.
std::vector<int> CompleteLengths(int count, const std::vector<int> &used) {
  int n = (int)used.size();
  int k = 1;
  while ((1 << k) < n) k++;
  int shorter = (1 << k) - n;  // this many get k - 1 bits, the rest k bits
  std::vector<int> lengths(count, 0);
  for (int i = 0; i < n; i++) lengths[used[i]] = i < shorter ? k - 1 : k;
  return lengths;
}

void WriteSymbol(BitWriter &w, const std::vector<int> &lengths, int symbol) {
  std::vector<uint32_t> codes = CanonicalCodes(lengths);
  w.Code(codes[symbol], lengths[symbol]);
}

// Takes the block by value because defaults are filled into the copy. Nothing is checked for
// consistency, which lets tests write damaged headers.
void WriteDynamicHeader(BitWriter &w, bool last, DynamicBlock b) {
  if (b.codeLengthLengths.empty()) {
    b.codeLengthLengths.assign(19, 0);
    // Thirteen codes of 4 bits and six of 5 are complete: 13/16 + 6/32 = 1.
    for (int s = 0; s < 19; s++) b.codeLengthLengths[s] = s < 13 ? 4 : 5;
  }
  w.Put(last ? 1 : 0, 1).Put(2, 2);
  w.Put(b.hlit >= 0 ? b.hlit : (int)b.literalLengths.size() - 257, 5);
  w.Put(b.hdist >= 0 ? b.hdist : (int)b.distanceLengths.size() - 1, 5);
  w.Put(19 - 4, 4);
  for (int k = 0; k < 19; k++) w.Put(b.codeLengthLengths[kOrder[k]], 3);
  if (b.codeLengthSymbols.empty()) {
    for (int l : b.literalLengths) b.codeLengthSymbols.push_back({l, 0});
    for (int l : b.distanceLengths) b.codeLengthSymbols.push_back({l, 0});
  }
  // The extra value is the repeat count less its minimum: {18, 127} stands for 11 + 127 = 138
  // zeros.
  for (const CodeLengthSymbol &s : b.codeLengthSymbols) {
    WriteSymbol(w, b.codeLengthLengths, s.symbol);
    if (s.symbol == 16) w.Put(s.extra, 2);
    if (s.symbol == 17) w.Put(s.extra, 3);
    if (s.symbol == 18) w.Put(s.extra, 7);
  }
}

DWORD Crc32(const std::string &bytes) {
  DWORD crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  // The added 1 keeps seed 0 from giving the state 0, which the shifts below would never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t k = 0; k < size; k++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[k] = (char)(x >> 24);
  }
  return s;
}

HRESULT FileSink::Write(void *context, const BYTE *bytes, DWORD count) {
  FileSink *sink = static_cast<FileSink *>(context);
  // Counted before the forced failure, so refused writes show up in the totals too.
  sink->total += count;
  sink->flushes.push_back(count);
  if (sink->fails) return sink->fails;
  DWORD written = 0;
  if (!WriteFile(sink->file, bytes, count, &written, nullptr)) return ResultFromLastError();
  return S_OK;
}

void DecoderTest::SetUp() {
  // The heap must exist before PrepareDecoder allocates from it; later tests reuse it.
  if (!ProgramHeap) CreateProgramHeap();
  PrepareDecoder();
  // A second ctest run of the sameness tests sets this: on x86-64 processors
  // with BMI2 the fast loop's plain copy runs instead of the BMI2 one.
  if (getenv("SFX_TEST_PLAIN_FAST_LOOP")) DecoderBmi2Available = false;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name)
    if (c == '/' || c == '\\') c = '_';
  dir_ = (std::filesystem::temp_directory_path() / ("sfx-inflate-" + std::to_string(stamp) + "-" + name)).string();
  std::filesystem::create_directories(dir_);
}

void DecoderTest::TearDown() {
  // An open file can keep Windows from deleting the directory.
  CloseInput();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string DecoderTest::Path(const std::string &name) const {
  return (std::filesystem::path(dir_) / name).string();
}

void DecoderTest::OpenInput(const std::string &input) {
  CloseInput();
  WriteFileBytes(Path("input.bin"), input);
  InputFile = CreateFileA(Path("input.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(InputFile, INVALID_HANDLE_VALUE);
}

void DecoderTest::CloseInput() {
  if (InputFile && InputFile != INVALID_HANDLE_VALUE) CloseHandle(InputFile);
  InputFile = nullptr;
}

std::string DecoderTest::OpenOutput() {
  std::string out = Path("output" + std::to_string(outputs_++) + ".bin");
  sink_.file = CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(sink_.file, INVALID_HANDLE_VALUE);
  // Only the flush list starts afresh; total runs on through the test, so callers compare it with
  // an earlier value.
  sink_.flushes.clear();
  return out;
}

Outcome DecoderTest::CloseOutput(HRESULT status, const std::string &out) {
  CloseHandle(sink_.file);
  sink_.file = nullptr;
  Outcome r;
  r.status = status;
  r.output = ReadFileBytes(out);
  // RunningCrc holds the CRC before its final inversion.
  r.crc = ~RunningCrc;
  r.budgetLeft = InputBudget;
  r.bytesDone = sink_.total;
  r.outputLeft = OutputLeft;
  r.flushes = sink_.flushes;
  return r;
}

Outcome DecoderTest::Decode(DWORD budget, long storedCount, DWORD outputLimit) {
  std::string out = OpenOutput();
  OutputSink = {FileSink::Write, &sink_};
  InputBudget = budget;
  OutputLeft = outputLimit;
  // The decoder runs while the arguments are evaluated, before CloseOutput closes the file and
  // reads the globals.
  return CloseOutput(storedCount >= 0 ? CopyStoredEntry((DWORD)storedCount) : InflateEntry(), out);
}

Outcome DecoderTest::DecodeAsEntry(const LocalHeader &header) {
  std::string out = OpenOutput();
  WindowSink sink = {FileSink::Write, &sink_};
  DWORD found = 0;
  Outcome r = CloseOutput(DecodeEntry(InputFile, &header, &sink, &found), out);
  // A mismatch still reports the CRC that was found; other failures promise no value.
  if (r.status == 0 || r.status == SFX_E_CRC_MISMATCH) EXPECT_EQ(found, r.crc);
  return r;
}

Outcome DecoderTest::Inflate(const std::string &input, long budget) {
  OpenInput(input);
  // A negative budget means input size plus 4, which leaves at least 3 after a well-formed stream;
  // 0 is a real budget.
  Outcome r = Decode(budget >= 0 ? (DWORD)budget : (DWORD)input.size() + 4);
  CloseInput();
  return r;
}

Outcome DecoderTest::Stored(const std::string &input, DWORD count, long budget) {
  OpenInput(input);
  Outcome r = Decode(budget >= 0 ? (DWORD)budget : (DWORD)input.size() + 4, (long)count);
  CloseInput();
  return r;
}

}  // namespace inflate_test
