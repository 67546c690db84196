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

// The package's settings and entries as text, for `sfxpack list`.
std::string DescribePackage(const std::string &path);

// Runs the checks of `sfxpack verify`; returns true when the package passes,
// and the report in `report`.
bool VerifyPackage(const std::string &path, std::string *report);

}  // namespace sfxpack
