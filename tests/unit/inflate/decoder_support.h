// Shared ground for the decoder's tests, portable to the Windows build (no
// doubles, no POSIX): a bit writer for hand-made deflate streams, canonical
// codes, and a fixture that runs the decoder through its real interfaces: the
// input in a real file opened with CreateFileA as InputFile, the output
// through a sink that writes a real file and records every flush.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "../support/file_bytes.h"
#include "archive/archive_file.h"
#include "platform/win32.h"

namespace inflate_test {

// Writes a bit stream the way deflate packs it: values least significant bit
// first; Huffman codes first bit (most significant) first.
class BitWriter {
 public:
  BitWriter &Put(uint32_t value, int bits);
  BitWriter &Code(uint32_t code, int length);
  BitWriter &Align();  // zero bits up to the next byte boundary
  BitWriter &Bytes(const std::string &bytes);
  std::string Finish() const;  // the bytes, the last one padded with zeros
  size_t BitLength() const { return bits_; }

 private:
  std::string out_;
  size_t bits_ = 0;
};

// The canonical codes of RFC 1951 for a list of code lengths (0 = unused).
std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths);

// Deflate's length and distance symbols with their extra bits.
struct SymbolExtra {
  int symbol;
  int extraBits;
  int extraValue;
};
SymbolExtra LengthSymbol(int length);
SymbolExtra DistanceSymbol(int distance);

// Fixed-code writers.
void FixedLiteral(BitWriter &w, int symbol);  // 0 to 287
void FixedMatch(BitWriter &w, int length, int distance);
void FixedDistanceSymbol(BitWriter &w, int symbol);  // 0 to 31, without extra bits

// A complete code over `used` symbols of a list of `count` lengths: the
// first symbols get the shorter of two lengths. Needs at least 2 symbols.
std::vector<int> CompleteLengths(int count, const std::vector<int> &used);
std::vector<int> SymbolRange(int first, int end);  // first, ..., end - 1

// A dynamic block. The code-length code defaults to 4 bits for symbols 0 to
// 12 and 5 bits for 13 to 18; `codeLengthSymbols` is the sequence of
// (symbol, extra value) that sends the lengths (default: each length as
// itself); hlit/hdist override the header's counts when not -1.
struct CodeLengthSymbol {
  int symbol;
  int extra;
};
struct DynamicBlock {
  std::vector<int> literalLengths;
  std::vector<int> distanceLengths;
  std::vector<CodeLengthSymbol> codeLengthSymbols;
  std::vector<int> codeLengthLengths;
  int hlit = -1, hdist = -1;
};
// Writes the block header, the code-length code and the lengths.
void WriteDynamicHeader(BitWriter &w, bool last, DynamicBlock block);
// Writes a literal/length symbol or a distance symbol of that block.
void WriteSymbol(BitWriter &w, const std::vector<int> &lengths, int symbol);

// Outcome of a decoder run.
struct Outcome {
  HRESULT status;
  std::string output;
  DWORD crc;          // ~RunningCrc: the CRC-32 of the output when complete
  DWORD budgetLeft;   // InputBudget afterwards
  DWORD bytesDone;    // bytes the sink took, in this test's runs so far
  DWORD outputLeft;   // OutputLeft afterwards
  std::vector<DWORD> flushes;  // the byte count of each flush, in order
};

// A sink that writes every flush to `file` and records it. With `fails` set
// it records the flush, then returns that status without writing.
struct FileSink {
  HANDLE file = nullptr;
  DWORD total = 0;
  std::vector<DWORD> flushes;
  HRESULT fails = 0;
  static HRESULT Write(void *context, const BYTE *bytes, DWORD count);
};

// The reference CRC-32 (bit by bit).
DWORD Crc32(const std::string &bytes);

// Prepares the heap and the decoder, and keeps a scratch folder.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string &name) const;
  // Writes `input` to a file and opens it as InputFile, positioned at 0.
  void OpenInput(const std::string &input);
  void CloseInput();
  // Runs InflateEntry (or CopyStoredEntry(storedCount) when storedCount >= 0)
  // on the open InputFile with the given budget and output allowance
  // (OutputLeft; no limit unless given), output through sink_ to a fresh
  // file.
  Outcome Decode(DWORD budget, long storedCount = -1, DWORD outputLimit = 0xFFFFFFFFu);
  // The entry described by `header`, at the position of the open InputFile,
  // through the archive's entry decoder (DecodeEntry), as the walk decodes
  // it: its budget, cap, method, size and CRC-32 checks.
  Outcome DecodeAsEntry(const sfx::LocalHeader &header);
  // OpenInput + Decode + CloseInput, with budget = size + 4 unless given.
  Outcome Inflate(const std::string &input, long budget = -1);
  Outcome Stored(const std::string &input, DWORD count, long budget = -1);

  FileSink sink_;  // the output of every run; its total runs on across runs

 private:
  // A fresh output file for sink_, and its path; then the run's outcome
  // once it ended with `status`.
  std::string OpenOutput();
  Outcome CloseOutput(HRESULT status, const std::string &out);

  std::string dir_;
  int outputs_ = 0;
};

using file_bytes::ReadFileBytes;
using file_bytes::WriteFileBytes;

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t size, uint32_t seed);

}  // namespace inflate_test
