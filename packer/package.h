// Making a package: the stub with its resources rebuilt, then the archive,
// written to a temporary file and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <string>

#include "packer/settings.h"
#include "packer/zip_writer.h"

namespace sfxpack {

struct PackResult {
  uint64_t packageSize = 0, archiveStart = 0, inputBytes = 0;
  unsigned files = 0, folders = 0;
  ZipWriterStats stats;
};

// The stub to use: --stub, else sfxstub.exe / sfxstub64.exe next to the
// packer (`selfPath`'s folder), else in the install-time folder.
std::string FindStub(const Settings &settings, const std::string &selfPath);

// Builds the package; throws PackError for every refusal (nothing is left).
PackResult BuildPackage(const Settings &settings, const std::string &selfPath);

// The package's settings and entries as text, for `sfxpack list`; names and
// the configuration's texts are read in `codePage` and shown as UTF-8, with
// control characters escaped.
std::string DescribePackage(const std::string &path, unsigned codePage = 1252);

// The exit code of `sfxpack verify` for a package that fails a check (0: it
// passes; 1: verify could not run; 2: a usage error).
const int kVerifyFailed = 3;

// Runs the checks of `sfxpack verify` as on a Windows whose ANSI code page is
// `codePage`; returns 0 when the package passes, else kVerifyFailed, and the
// report in `report`. Throws CannotRun when the package cannot be opened or
// the walk has no folder to write to.
int VerifyPackage(const std::string &path, unsigned codePage, std::string *report);

}  // namespace sfxpack
