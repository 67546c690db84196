// Shared ground for the packer's tests: the stand-in stubs, running the
// sfxpack program, small trees of files, and reading resources back with
// independent tools (wrestool from icoutils, windres from mingw-w64).
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace packer_test {

// The stand-in stub for 32 or 64 bits; empty (and the test skips) when the
// fixtures could not be built.
std::string FixtureStub(int bits);

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};
// Runs a command line through the shell, capturing both outputs.
Outcome Shell(const std::string &command);
// Runs sfxpack with the arguments (each quoted for the shell).
Outcome Sfxpack(const std::vector<std::string> &args, const std::string &environment = "");

std::string Quote(const std::string &s);
void MakeFile(const std::string &path, const std::string &bytes);
// Deterministic bytes: text that deflates well, or bytes that do not.
std::string TextBytes(size_t n, unsigned seed = 1);
std::string RandomBytes(size_t n, unsigned seed = 1);

// A resource's raw bytes as wrestool extracts them.
std::string ExtractResource(const std::string &exe, int type, int name);

}  // namespace packer_test
