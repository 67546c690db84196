/*
 * Collects what is wrong with a package as readable lines, going from the structural scan to the
 * costlier reading of data. ScanPackage supplies the entries and their marks. Only when these
 * raise no problem is the file opened and each entry's data checked, by CheckDeflatedEntry for
 * method 8 and by the loop here for method 0. Damage adds a line to the list, while a file that
 * cannot be opened here throws PackError.
 */
#include "packer/package_checks.h"

#include <zlib.h>

#include <algorithm>

#include "packer/host_system.h"
#include "packer/pack_error.h"
#include "packer/stub_walk.h"

namespace sfxpack {

std::vector<std::string> CheckPackage(const std::string &path, PackageScan *out, unsigned codePage) {
  PackageScan scan = ScanPackage(path, codePage);
  std::vector<std::string> problems;
  if (!scan.found) problems.push_back("the stub finds no archive: " + scan.verdict);
  for (const std::string &m : scan.marks) problems.push_back(m);
  for (const ScannedEntry &e : scan.entries)
    for (const std::string &m : e.marks) problems.push_back("entry " + e.name + ": " + m);
  if (scan.found && !scan.agrees) problems.push_back("the stub's pre-scan refuses the archive: " + scan.verdict);
  if (problems.empty()) {
    host::File f;
    if (!f.OpenRead(path)) throw PackError("cannot open " + path + ": " + f.Error());
    std::vector<uint8_t> in(1 << 16);
    for (const ScannedEntry &e : scan.entries) {
      std::string who = "entry " + e.name + ": ";
      if (e.method == 8) {
        std::string failure = CheckDeflatedEntry(path, e.dataOffset, e.compressedSize, e.crc, e.size);
        if (!failure.empty()) problems.push_back(who + failure);
      } else if (e.method == 0) {
        uint32_t crc = 0;
        uint64_t left = e.compressedSize;
        bool read = e.compressedSize == e.size;
        // Reads at most 64 KiB at a time: 150000 bytes take reads of 65536, 65536 and 18928.
        // Unequal sizes leave `read` false from the start, so nothing is read. After a failed read
        // `crc` means nothing, which is why the tests below look at `read` first.
        for (uint64_t at = e.dataOffset; read && left > 0;) {
          size_t want = size_t(std::min<uint64_t>(left, in.size()));
          read = f.ReadAt(at, in.data(), want);
          at += want;
          crc = uint32_t(crc32(crc, in.data(), uInt(want)));
          left -= want;
        }
        if (e.compressedSize != e.size)
          problems.push_back(who + "stored, but " + std::to_string(e.compressedSize) + " bytes packed for " +
                             std::to_string(e.size));
        else if (!read)
          problems.push_back(who + "its data is cut short");
        else if (crc != e.crc)
          problems.push_back(who + "CRC-32 does not match");
      } else {
        problems.push_back(who + "method " + std::to_string(e.method) + " is skipped by the stub");
      }
    }
  }
  // Last: the entries' own checks above say where the damage lies.
  if (!scan.archiveCheck.empty()) problems.push_back(scan.archiveCheck);
  if (out) *out = scan;
  return problems;
}

}  // namespace sfxpack
