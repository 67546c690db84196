// The Huffman blocks' fast loop and the stored bytes' run copy change nothing
// anyone can observe: every stream and stored entry is decoded twice, with the
// fast paths on and off (DecoderFastLoopOff), and the
// two runs must agree on the status, the output bytes, the CRC register,
// the output left, and the exact sequence of reads and flushes (with the
// sizes asked for and delivered). Streams: the differential corpus through
// zlib and libdeflate, the fuzz targets' seeds and crashers (deflated entries
// of the archive seeds included), and thousands of mutated, truncated and
// short-budget streams made from them with a fixed generator.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "corpus.h"
#include "decoder_support.h"
#include "inflate/bit_input.h"
#include "inflate/block_decoder.h"
#include "inflate/output_window.h"
#include "platform/portable/portable_doubles.h"

using namespace sfx;

namespace {

using namespace inflate_test;
using namespace differential;
namespace fs = std::filesystem;

// Everything a run shows to the rest of the program.
struct Observed {
  HRESULT status;
  std::string output;
  DWORD crcRegister;
  DWORD bytesDone;
  DWORD outputLeft;
  std::vector<portable::FileIo> io;  // reads and the sink's writes, in order
  std::vector<DWORD> flushes;        // what each flush handed to the sink
};

std::string Describe(const portable::FileIo &f) {
  return std::string(1, f.kind) + " " + std::to_string(f.requested) + "/" + std::to_string(f.done) + " after " +
         std::to_string(f.afterCalls) + (f.ok ? "" : " failed");
}

// A final fixed block written together with the bytes it decodes to: 40000
// random literals first (history for window-long distances), then what a
// test adds; a match extends the bytes as a byte-by-byte copy does.
struct FixedStream {
  BitWriter w;
  std::string expected;
  explicit FixedStream(uint32_t seed) : expected(RandomBytes(40000, seed)) {
    w.Put(1, 1).Put(1, 2);  // final fixed block
    for (unsigned char c : expected) FixedLiteral(w, c);
  }
  void Literal(char c) {
    FixedLiteral(w, (unsigned char)c);
    expected += c;
  }
  void Match(int length, int d) {
    FixedMatch(w, length, d);
    for (int k = 0; k < length; k++) expected += expected[expected.size() - d];
  }
  // Output `n` bytes more through window-long matches (literals for the
  // last one or two).
  void Advance(size_t n) {
    for (; n > 258 + 3; n -= 258) Match(258, 32768);
    if (n > 258) {
      Match((int)n - 3, 32768);
      n = 3;
    }
    if (n >= 3) Match((int)n, 32768);
    else
      for (; n > 0; n--) Literal('.');
  }
};

class FastLoop : public DecoderTest {
 protected:
  void TearDown() override {
    DecoderFastLoopOff = false;
    DecoderTest::TearDown();
  }

  // Decodes `file` from `start` with `budget` in one mode. The window starts
  // with the same bytes in both modes: a distance reaching before the entry
  // copies them.
  // With `storedCount` >= 0 the input is a stored entry of that many bytes.
  Observed Run(const std::string &file, DWORD start, DWORD budget, bool fast, long storedCount = -1) {
    portable::Reset();
    // The ring's bytes, where a linear window keeps them (output_window.h):
    // all in the history, none below WindowFill.
    WindowFill = 0;
    for (DWORD k = 0; k < WINDOW_SIZE; k++) (Window - WINDOW_HISTORY)[k] = (BYTE)(k * 7 + (k >> 8));
    sink_.total = 0;
    DecoderFastLoopOff = !fast;
    OpenInput(file);
    EXPECT_EQ(SetFilePointer(InputFile, (LONG)start, nullptr, FILE_BEGIN), start);
    std::string out = Path("out.bin");
    sink_.file = CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(sink_.file, INVALID_HANDLE_VALUE);
    sink_.flushes.clear();
    OutputSink = {FileSink::Write, &sink_};
    portable::State().recordFileIo = true;
    InputBudget = budget;
    OutputLeft = cap_;
    Observed o;
    o.status = storedCount >= 0 ? CopyStoredEntry((DWORD)storedCount) : InflateEntry();
    portable::State().recordFileIo = false;
    CloseHandle(sink_.file);
    sink_.file = nullptr;
    CloseInput();
    o.output = ReadFileBytes(out);
    o.crcRegister = RunningCrc;
    o.bytesDone = sink_.total;
    o.outputLeft = OutputLeft;
    o.io = portable::State().fileIo;
    o.flushes = sink_.flushes;
    DecoderFastLoopOff = false;
    return o;
  }

  // Both modes on one input; false (with the difference reported) if they differ.
  bool Same(const std::string &file, DWORD start, DWORD budget, const std::string &what, long storedCount = -1) {
    SCOPED_TRACE(what + ", budget " + std::to_string(budget) + ", output cap " + std::to_string(cap_));
    Observed careful = Run(file, start, budget, false, storedCount);
    Observed fast = Run(file, start, budget, true, storedCount);
    lastOutput_ = careful.output.size();
    runs_++;
    if (fast.status == S_OK) fastSuccesses_++;
    EXPECT_EQ(fast.status, careful.status);
    EXPECT_EQ(fast.output.size(), careful.output.size());
    EXPECT_TRUE(fast.output == careful.output) << "output differs";
    EXPECT_EQ(fast.crcRegister, careful.crcRegister);
    EXPECT_EQ(fast.bytesDone, careful.bytesDone);
    EXPECT_EQ(fast.outputLeft, careful.outputLeft);
    // Nothing past the output cap is ever written.
    EXPECT_LE(fast.output.size(), (size_t)cap_);
    EXPECT_EQ(fast.flushes, careful.flushes);
    EXPECT_EQ(fast.io.size(), careful.io.size());
    for (size_t k = 0; k < std::min(fast.io.size(), careful.io.size()); k++) {
      EXPECT_EQ(Describe(fast.io[k]), Describe(careful.io[k])) << "file call " << k;
      if (Describe(fast.io[k]) != Describe(careful.io[k])) break;
    }
    // The limits both modes keep: reads of at most a buffer and, all
    // together, of no more than the budget pays for (B pays for B - 1
    // bytes), and every flush handed to the sink written.
    DWORD written = 0, read = 0;
    for (const portable::FileIo &f : fast.io) {
      if (f.kind == 'R') EXPECT_LE(f.requested, INPUT_BUFFER_SIZE);
      if (f.kind == 'R') read += f.done;
      if (f.kind == 'W') written += f.done;
    }
    EXPECT_LE(read, budget ? budget - 1 : 0);
    EXPECT_EQ(written, fast.bytesDone);
    return !::testing::Test::HasFailure();
  }

  // With the stream alone in the file (budget size + 4, as the walk sets it)
  // and followed by other bytes with a budget that ends inside the stream.
  // And once more with an output cap (OutputLeft, the entry's declared size)
  // below what the stream decodes to: both modes fail at the same flush.
  bool SameBothWays(const std::string &stream, const std::string &what, uint32_t *rng) {
    if (!Same(stream, 0, (DWORD)stream.size() + 4, what)) return false;
    if (stream.empty()) return true;
    if (lastOutput_ > 0) {
      cap_ = Next(rng) % (DWORD)lastOutput_;
      bool same = Same(stream, 0, (DWORD)stream.size() + 4, what);
      cap_ = 0xFFFFFFFFu;
      if (!same) return false;
    }
    DWORD cut = 1 + Next(rng) % (DWORD)(stream.size() + 4);
    return Same(stream + RandomBytes(5000, Next(rng)), 0, cut, what + ", followed by bytes");
  }

  // The stream ended and decoded in both modes, which must agree, and with
  // the fast loop to exactly the bytes the stream was written for.
  void ExpectDecodes(FixedStream &s, const std::string &what) {
    FixedLiteral(s.w, 256);
    std::string stream = s.w.Finish();
    ASSERT_TRUE(Same(stream, 0, (DWORD)stream.size() + 4, what));
    Observed fast = Run(stream, 0, (DWORD)stream.size() + 4, true);
    EXPECT_EQ(fast.status, S_OK);
    EXPECT_TRUE(fast.output == s.expected);
  }

  static uint32_t Next(uint32_t *x) {
    *x ^= *x << 13;
    *x ^= *x >> 17;
    *x ^= *x << 5;
    return *x;
  }

  int runs_ = 0;
  int fastSuccesses_ = 0;
  DWORD cap_ = 0xFFFFFFFFu;  // OutputLeft for each run
  size_t lastOutput_ = 0;    // output of the last careful run
};

std::vector<std::string> Files(const std::string &dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string().rfind("README", 0) != 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Deflated entries of a ZIP held in `file`, from the local headers: (data
// offset, compressed size).
std::vector<std::pair<DWORD, DWORD>> DeflatedEntries(const std::string &file) {
  std::vector<std::pair<DWORD, DWORD>> entries;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; k--) v = v << 8 | (unsigned char)file[at + k];
    return v;
  };
  const std::string magic("PK\x03\x04", 4);
  for (size_t at = file.find(magic); at != std::string::npos && at + 30 <= file.size(); at = file.find(magic, at + 4)) {
    DWORD data = (DWORD)(at + 30 + le(at + 26, 2) + le(at + 28, 2));
    DWORD size = le(at + 18, 4);
    if (le(at + 8, 2) == 8 && data + (size_t)size <= file.size()) entries.push_back({data, size});
  }
  return entries;
}

// Matches at the distances where word copies change: 1 to 17 behind, and
// 32750 to 32768, which reach into the window's older half with the source
// just ahead of the destination; lengths from 3 to 258. The bytes must be
// those of a byte-by-byte copy, in both modes.
TEST_F(FastLoop, MatchesAtShortAndWindowLongDistances) {
  FixedStream s(99);
  std::vector<int> distances;
  for (int d = 1; d <= 17; d++) distances.push_back(d);
  for (int d = 32750; d <= 32768; d++) distances.push_back(d);
  int round = 0;
  for (int d : distances)
    for (int length : {3, 7, 8, 9, 15, 16, 17, 31, 64, 100, 258}) {
      s.Match(length, d);
      s.Literal((char)('a' + round++ % 26));  // shifts the next match's alignment
    }
  ExpectDecodes(s, "matches");
}

// Matches and literals that run past the window's end, which a flush of
// the full window splits (the fast loop of a linear window writes past the
// end and moves the rest to the next lap): the bytes of a byte-by-byte copy,
// the same flushes in both modes, and an output cap at a window's end.
TEST_F(FastLoop, MatchesAndLiteralsAcrossTheWindowsEnd) {
  FixedStream s(31);
  auto toWindowEnd = [&](size_t before) {  // the output `before` bytes short of a window's end
    size_t at = s.expected.size(), end = (at + 300 + before) / 32768 * 32768 + 32768;
    s.Advance(end - before - at);
  };
  for (size_t before : {1u, 3u, 16u, 17u, 258u})
    for (int length : {3, 17, 258})
      for (int d : {1, 5, 16, 32768}) {
        toWindowEnd(before);
        s.Match(length, d);
      }
  for (size_t before : {1u, 2u, 3u}) {
    toWindowEnd(before);
    for (char c : std::string("abc")) s.Literal(c);
  }
  ExpectDecodes(s, "across the window's end");
  std::string stream = s.w.Finish();
  cap_ = 3 * 32768;
  Same(stream, 0, (DWORD)stream.size() + 4, "across the window's end, capped at a window's end");
  cap_ = 0xFFFFFFFFu;
}

// A match changes no byte past its end: those bytes are still history one
// window back, and a match right after it, at a distance just under the
// window's size, reads them.
TEST_F(FastLoop, MatchesLeaveTheBytesPastTheirEndAlone) {
  FixedStream s(7);
  for (int d : {1, 2, 7, 8, 9, 15, 16, 17, 100, 32767})
    for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 33})
      for (int past : {0, 1, 7, 15}) {
        s.Match(length, d);
        s.Match(3, 32768 - past);  // reads from `past` bytes beyond the first match's end
        s.Literal('x');
      }
  ExpectDecodes(s, "matches then window-long matches");
}

// Stored entries: runs copied from InputBuffer against one GetBits(8) per
// byte. Sizes around the input buffer and the window, entries starting at and
// off a buffer boundary, budgets that suffice (the walk's size + 4, and the
// least, size + 1), that end one byte short or midway, and files that end
// inside the entry.
TEST_F(FastLoop, StoredEntriesCopyAsByteByByte) {
  for (long size : {0L, 1L, 7L, 4095L, 4096L, 4097L, 32767L, 32768L, 32769L, 70001L}) {
    std::string data = RandomBytes((size_t)size + 5000, (uint32_t)size + 1);
    for (DWORD start : {0u, 1u, 4093u}) {
      std::string file = data.substr(0, start) + data;
      std::string cut = file.substr(0, start + (size_t)size / 2);  // the file ends inside the entry
      for (DWORD budget : {(DWORD)size + 4, (DWORD)size + 1, (DWORD)size, (DWORD)size / 2 + 1, 0u}) {
        std::string what = "stored " + std::to_string(size) + " at " + std::to_string(start);
        if (!Same(file, start, budget, what, size)) return;
        if (!Same(cut, start, budget, what + ", file cut short", size)) return;
      }
      // A declared size below the copy's length: both fail at the same flush.
      cap_ = (DWORD)size / 2;
      bool same = Same(file, start, (DWORD)size + 4, "stored " + std::to_string(size) + ", capped", size);
      cap_ = 0xFFFFFFFFu;
      if (!same) return;
    }
    Observed whole = Run(data, 0, (DWORD)size + 4, true, size);
    EXPECT_EQ(whole.status, S_OK);
    EXPECT_TRUE(whole.output == data.substr(0, (size_t)size));
  }
}

TEST_F(FastLoop, SameOutcomesOnTheDifferentialCorpus) {
  uint32_t rng = 12345;
  for (const Sample &s : Corpus()) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
      for (int level : {0, 1, 6, 9})
        if (!SameBothWays(ZlibDeflate(s.bytes, level, strategy), "zlib " + std::to_string(strategy) + "/" +
                                                                      std::to_string(level) + ": " + s.name,
                          &rng))
          return;
    for (int level : {1, 6, 12})
      if (!SameBothWays(LibdeflateDeflate(s.bytes, level), "libdeflate " + std::to_string(level) + ": " + s.name, &rng))
        return;
  }
  EXPECT_GT(fastSuccesses_, runs_ / 3);  // the valid streams did decode
}

TEST_F(FastLoop, SameOutcomesOnTheFuzzCorpora) {
  uint32_t rng = 777;
  int archives = 0;
  for (const char *dir : {"corpus/fuzz_inflate", "corpus/fuzz_huffman", "corpus/fuzz_archive_walk",
                          "regressions/fuzz_inflate", "regressions/fuzz_archive_walk"}) {
    for (const std::string &path : Files(std::string(SFX_FUZZ_DIR) + "/" + dir)) {
      std::string bytes = ReadFileBytes(path);
      if (!SameBothWays(bytes, path, &rng)) return;
      for (const auto &entry : DeflatedEntries(bytes)) {
        archives++;
        if (!Same(bytes, entry.first, entry.second + 4, path + " entry at " + std::to_string(entry.first))) return;
      }
    }
  }
  EXPECT_GT(archives, 0) << "no deflated entries found in the archive seeds";
}

// Damaged streams: bits flipped, bytes overwritten, cut short, spans
// repeated, from valid seeds of every block type and size, large enough
// that the fast loop runs and then meets the damage.
TEST_F(FastLoop, SameOutcomesOnDamagedStreams) {
  std::vector<std::string> seeds;
  for (const std::string &path : Files(std::string(SFX_FUZZ_DIR) + "/corpus/fuzz_inflate"))
    seeds.push_back(ReadFileBytes(path));
  const std::vector<Sample> &corpus = Corpus();
  for (const Sample &s : corpus) {
    std::string part = s.bytes.substr(0, 40000);
    seeds.push_back(ZlibDeflate(part, 6, Z_DEFAULT_STRATEGY));
    seeds.push_back(ZlibDeflate(part, 1, Z_FIXED));
    seeds.push_back(LibdeflateDeflate(part, 12));
  }
  uint32_t rng = 20261216;
  for (int round = 0; round < 3000; round++) {
    std::string stream = seeds[Next(&rng) % seeds.size()];
    if (stream.empty()) continue;
    switch (Next(&rng) % 5) {
      case 0:  // a few bits flipped
        for (int k = 1 + Next(&rng) % 4; k > 0; k--) stream[Next(&rng) % stream.size()] ^= (char)(1 << (Next(&rng) % 8));
        break;
      case 1:  // cut short
        stream.resize(Next(&rng) % stream.size());
        break;
      case 2:  // a run of random bytes
      {
        size_t at = Next(&rng) % stream.size(), n = std::min<size_t>(1 + Next(&rng) % 64, stream.size() - at);
        stream.replace(at, n, RandomBytes(n, Next(&rng)));
        break;
      }
      case 3:  // a span repeated
      {
        size_t at = Next(&rng) % stream.size(), n = std::min<size_t>(1 + Next(&rng) % 300, stream.size() - at);
        stream.insert(at, stream.substr(at, n));
        break;
      }
      default:  // flipped and cut
        stream[Next(&rng) % stream.size()] ^= (char)(1 << (Next(&rng) % 8));
        stream.resize(stream.size() - Next(&rng) % std::min<size_t>(stream.size(), 16));
        break;
    }
    if (!SameBothWays(stream, "damaged stream, round " + std::to_string(round), &rng)) return;
  }
  EXPECT_GT(runs_ - fastSuccesses_, runs_ / 2);  // most damaged streams did fail
}

}  // namespace
