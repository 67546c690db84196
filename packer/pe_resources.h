// A small reader and writer of Windows executables' resources: enough to
// read a stub's resource tree, change some of its entries, and rebuild the
// resource section. Works on PE32 (i686) and PE32+ (x86_64) files.
//
// The resource section is rebuilt in place. Sections behind it are moved
// along when they are only the base relocations (which nothing addresses);
// any other section behind the resources is refused with a clear message.
// A certificate table or any data behind the last section is dropped: a
// package is signed after it is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/bytes.h"
#include "platform/pe_layout.h"

namespace sfxpack {

// The PE/COFF layout, as offsets in bytes from the start of each structure
// (those the stub reads too come from platform/pe_layout.h).
namespace pe {
constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kPeOffsetField = PE_OFFSET_FIELD;  // e_lfanew: where "PE\0\0" stands
constexpr size_t kSignatureSize = PE_SIGNATURE_SIZE;  // "PE\0\0", followed by the COFF header
// COFF file header.
constexpr size_t kCoffHeaderSize = COFF_HEADER_SIZE;
constexpr size_t kMachineField = 0;
constexpr size_t kSectionCountField = 2;
constexpr size_t kOptionalSizeField = 16;
// Optional header (PE32 / PE32+ where they differ).
constexpr uint16_t kPe32Magic = PE32_MAGIC, kPe32PlusMagic = PE32_PLUS_MAGIC;
constexpr size_t kInitializedDataSizeField = 8;
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kFileAlignmentField = 36;
constexpr size_t kImageSizeField = 56;
constexpr size_t kHeadersSizeField = 60;
constexpr size_t kChecksumField = 64;
constexpr size_t kDirectoriesAt32 = PE32_DIRECTORIES_AT, kDirectoriesAt64 = PE32_PLUS_DIRECTORIES_AT;
constexpr size_t kDirectoryCountField32 = kDirectoriesAt32 - PE_DIRECTORY_COUNT_SIZE,
                 kDirectoryCountField64 = kDirectoriesAt64 - PE_DIRECTORY_COUNT_SIZE;
constexpr size_t kDirectorySize = PE_DIRECTORY_SIZE;  // RVA, size
constexpr size_t kDirectoryRvaField = 0, kDirectorySizeField = PE_DIRECTORY_SIZE_FIELD;
constexpr int kResourceDirectory = 2, kCertificateDirectory = PE_CERTIFICATE_DIRECTORY, kRelocationDirectory = 5;
// Section header.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionNameSize = 8;
constexpr size_t kVirtualSizeField = 8, kVirtualAddressField = 12, kRawSizeField = 16, kRawPointerField = 20;
constexpr size_t kCharacteristicsField = 36;
// Resource tree: a directory (16 bytes, its named and numbered entry counts
// at 12 and 14) followed by its entries (8 bytes: id or name, target); a
// data entry (16 bytes: RVA, size, code page, reserved).
constexpr size_t kResourceDirectorySize = 16, kNamedCountField = 12, kIdCountField = 14;
constexpr size_t kResourceEntrySize = 8, kEntryIdField = 0, kEntryTargetField = 4;
constexpr size_t kResourceDataEntrySize = 16, kDataRvaField = 0, kDataSizeField = 4, kDataCodePageField = 8;
constexpr size_t kResourceDataAlignment = 8;
constexpr uint32_t kHighBit = 0x80000000u;  // a name (not an id); a subdirectory (not data)
}  // namespace pe

// Resource types used here.
enum : uint16_t {
  RT_CURSOR_ID = 1,
  RT_ICON_ID = 3,
  RT_DIALOG_ID = 5,
  RT_STRING_ID = 6,
  RT_GROUP_CURSOR_ID = 12,
  RT_GROUP_ICON_ID = 14,
  RT_VERSION_ID = 16,
  RT_MANIFEST_ID = 24
};

struct ResourceId {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
  static ResourceId Id(uint16_t v) {
    ResourceId r;
    r.id = v;
    return r;
  }
  bool operator==(const ResourceId &o) const { return named == o.named && (named ? name == o.name : id == o.id); }
  std::string Text() const;
};

struct ResourceEntry {
  ResourceId type, name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  Bytes data;
  size_t fileOffset = 0;  // where ReadResources found the data in the file (0: no bytes)
};

class ResourceTable {
 public:
  std::vector<ResourceEntry> entries;

  // The entry of that type and name (any language when `language` < 0).
  const ResourceEntry *Find(uint16_t type, uint16_t name, int language = -1) const;
  // Replaces every language of (type, name) with one entry in `language`.
  void Replace(uint16_t type, uint16_t name, uint16_t language, const Bytes &data);
  // The language that (type, name) has now, or `fallback` when it is missing.
  uint16_t LanguageOf(uint16_t type, uint16_t name, uint16_t fallback) const;
};

struct PeSection {
  std::string name;
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0, characteristics = 0;
};

class PeImage {
 public:
  // Throws PackError when the bytes are not a PE file this writer understands.
  static PeImage Parse(const Bytes &file);

  bool Is64() const { return pe32plus_; }
  uint16_t Machine() const { return machine_; }
  const std::vector<PeSection> &Sections() const { return sections_; }
  uint32_t SizeOfImage() const;
  // Offset of the CheckSum field in the file.
  size_t ChecksumOffset() const { return optionalOffset_ + pe::kChecksumField; }
  // End of the last section's raw data: where a package's archive begins.
  uint32_t ImageEnd() const;

  ResourceTable ReadResources() const;
  // The whole file with its resource section replaced by `table`. The
  // checksum field is left 0: the checksum covers the finished package.
  Bytes WithResources(const ResourceTable &table) const;

 private:
  uint32_t DataDirectoryRva(int index) const;
  uint32_t DataDirectorySize(int index) const;
  size_t DataDirectoryOffset(int index) const;
  int SectionOfRva(uint32_t rva) const;
  size_t FileOffsetOfRva(uint32_t rva, uint32_t size) const;

  Bytes file_;
  bool pe32plus_ = false;
  uint16_t machine_ = 0;
  size_t peOffset_ = 0, optionalOffset_ = 0, sectionTableOffset_ = 0;
  uint32_t sectionAlignment_ = 0, fileAlignment_ = 0, directoryCount_ = 0;
  std::vector<PeSection> sections_;
};

// Serialises a resource tree as a resource section placed at `baseRva`.
Bytes BuildResourceSection(const ResourceTable &table, uint32_t baseRva);

// The PE checksum (as CheckSumMappedFile computes it) fed piece by piece.
class PeChecksum {
 public:
  void Add(const uint8_t *p, size_t n);
  uint32_t Finish() const;

 private:
  uint64_t sum_ = 0, length_ = 0;
  int pending_ = -1;  // a low byte waiting for its high byte
};

}  // namespace sfxpack
