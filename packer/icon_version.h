// The package's icon and version information as Windows resources: an icon
// file's images as RT_ICON entries with their RT_GROUP_ICON directory, and a
// VS_VERSIONINFO block (RT_VERSION) with the fields Explorer shows in a
// file's properties.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packer/bytes.h"

namespace sfxpack {

// The icon file's layout, as offsets in bytes from the start of each
// structure. The file: a header (reserved 0, type 1, image count), then one
// directory entry per image; a group icon resource holds each entry's first
// 12 bytes followed by the image's resource id instead of its file offset.
namespace ico {
constexpr size_t kHeaderSize = 6;
constexpr size_t kReservedField = 0, kTypeField = 2, kCountField = 4;
constexpr uint16_t kIconType = 1;
constexpr size_t kEntrySize = 16;
constexpr size_t kWidthField = 0, kHeightField = 1;  // one byte each; 0 stands for 256
constexpr size_t kImageSizeField = 8, kImageOffsetField = 12;
constexpr size_t kGroupEntryPrefix = 12;  // the entry's fields before its file offset
// A PNG image: the 8-byte signature, then the IHDR chunk (length, type,
// width, height, each 4 bytes, big-endian).
constexpr size_t kPngSignatureSize = 8;
constexpr size_t kPngChunkTypeAt = 12, kPngWidthAt = 16, kPngHeightAt = 20, kPngHeaderEnd = 24;
// A bitmap image: a BITMAPINFOHEADER (40 bytes) whose height counts the
// image and its mask.
constexpr size_t kBitmapHeaderSize = 40, kBitmapWidthField = 4, kBitmapHeightField = 8;
}  // namespace ico

struct IconResources {
  Bytes group;                // the RT_GROUP_ICON directory, naming images 1..n
  std::vector<Bytes> images;  // RT_ICON 1..n: BMP (DIB) or PNG images
};

// Reads and checks a .ico file (header, every directory entry inside the
// file, each image a DIB or a PNG whose size matches its entry). Throws
// PackError with the reason.
IconResources ReadIconFile(const std::string &path);

// The version keys (`--version KEY=VALUE`, `[version]` in the package file)
// and the names Windows gives them.
const std::map<std::string, std::string> &VersionKeys();

// "1", "1.2", "1.2.3" or "1.2.3.4", each part 0 to 65535: the four parts
// (missing ones 0). False when the text is not such a number.
bool ParseVersionNumber(const std::string &text, uint16_t parts[4]);

// The VS_VERSIONINFO block for `fields` (keys of VersionKeys, values UTF-8;
// file-version and product-version already checked), US English, Unicode.
// File-version and product-version each default to the other (as texts and
// in the fixed part); without either the fixed part says 0.0.0.0.
Bytes BuildVersionResource(const std::map<std::string, std::string> &fields);

}  // namespace sfxpack
