#include "packer/icon_version.h"

#include <algorithm>
#include <string.h>

#include "packer/host_system.h"
#include "packer/pack_error.h"
#include "packer/stub_resources.h"

namespace sfxpack {
namespace {

using namespace ico;

// Far more than any icon holds (a few sizes and colour depths), and few
// enough that the package's resource tree stays small.
const size_t kMaxImages = 256;
const uint8_t kPngSignature[kPngSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

PackError BadIcon(const std::string &path, const std::string &why) {
  return PackError("the icon " + path + " cannot be used: " + why);
}

// The size an entry claims, where 0 stands for 256.
unsigned EntrySize(uint8_t v) { return v ? v : 256; }

uint32_t GetU32BigEndian(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void CheckImage(const std::string &path, size_t n, const uint8_t *image, uint32_t length, unsigned width,
                unsigned height) {
  std::string which = "image " + std::to_string(n + 1);
  if (length >= kPngHeaderEnd && memcmp(image, kPngSignature, kPngSignatureSize) == 0) {
    // PNG: the IHDR chunk's width and height.
    if (memcmp(image + kPngChunkTypeAt, "IHDR", 4) != 0)
      throw BadIcon(path, which + " is a PNG without its IHDR chunk first");
    uint32_t w = GetU32BigEndian(image + kPngWidthAt), h = GetU32BigEndian(image + kPngHeightAt);
    if (w != width || h != height)
      throw BadIcon(path, which + " is a " + std::to_string(w) + "x" + std::to_string(h) + " PNG, but its entry says " +
                              std::to_string(width) + "x" + std::to_string(height));
    return;
  }
  // A DIB: a BITMAPINFOHEADER whose height counts the image and its mask.
  if (length < kBitmapHeaderSize || GetU32(image) != kBitmapHeaderSize)
    throw BadIcon(path, which + " is neither a PNG nor a bitmap (DIB)");
  int32_t w = int32_t(GetU32(image + kBitmapWidthField)), h = int32_t(GetU32(image + kBitmapHeightField));
  if (w != int32_t(width) || h != 2 * int32_t(height))
    throw BadIcon(path, which + "'s bitmap is " + std::to_string(w) + "x" + std::to_string(h / 2) +
                            ", but its entry says " + std::to_string(width) + "x" + std::to_string(height));
}

// One node of a version block: length, value length, type, key, padding,
// value, padding, children. Lengths are filled in at the end.
Bytes VersionNode(const std::u16string &key, const Bytes &value, uint16_t valueLength, bool text,
                  const std::vector<Bytes> &children) {
  Bytes b;
  PutU16(b, 0);
  PutU16(b, valueLength);
  PutU16(b, text ? 1 : 0);
  for (char16_t c : key) PutU16(b, uint16_t(c));
  PutU16(b, 0);
  while (b.size() % 4) b.push_back(0);
  PutBytes(b, value.data(), value.size());
  for (const Bytes &child : children) {
    while (b.size() % 4) b.push_back(0);
    PutBytes(b, child.data(), child.size());
  }
  if (b.size() > 0xFFFF) throw PackError("the version information is too long");
  SetU16(&b[0], uint16_t(b.size()));  // the node's length, its first field
  return b;
}

}  // namespace

IconResources ReadIconFile(const std::string &path) {
  host::Kind kind = host::Inspect(path, true).kind;
  if (kind == host::Kind::Folder || kind == host::Kind::Other) throw BadIcon(path, "it is not a file");
  Bytes file;
  std::string error;
  if (!host::ReadWholeFile(path, &file, &error)) throw BadIcon(path, error);
  if (file.size() < kHeaderSize || GetU16(&file[kReservedField]) != 0 || GetU16(&file[kTypeField]) != kIconType)
    throw BadIcon(path, "it is not an icon file (.ico)");
  size_t count = GetU16(&file[kCountField]);
  if (count == 0) throw BadIcon(path, "it holds no image");
  if (count > kMaxImages) throw BadIcon(path, "it holds " + std::to_string(count) + " images (at most " +
                                                std::to_string(kMaxImages) + ")");
  if (file.size() < kHeaderSize + count * kEntrySize) throw BadIcon(path, "its directory is cut short");
  // The whole directory first, before any image is looked at: every image
  // within the file behind the directory, and no byte in two images (a
  // directory that names one large image hundreds of times would otherwise
  // be checked and copied as often).
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *e = &file[kHeaderSize + i * kEntrySize];
    uint32_t length = GetU32(e + kImageSizeField), offset = GetU32(e + kImageOffsetField);
    if (length == 0 || offset < kHeaderSize + count * kEntrySize || offset > file.size() ||
        length > file.size() - offset)
      throw BadIcon(path, "image " + std::to_string(i + 1) + " lies outside the file");
    spans.emplace_back(offset, length);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); i++)
    if (spans[i].first < spans[i - 1].first + spans[i - 1].second)
      throw BadIcon(path, "its directory names overlapping images: " + std::to_string(count) +
                              " images do not fit its " + std::to_string(file.size()) + " bytes");
  IconResources icon;
  PutU16(icon.group, 0);  // the group's header is the file's
  PutU16(icon.group, kIconType);
  PutU16(icon.group, uint16_t(count));
  for (size_t i = 0; i < count; i++) {
    const uint8_t *e = &file[kHeaderSize + i * kEntrySize];
    uint32_t length = GetU32(e + kImageSizeField), offset = GetU32(e + kImageOffsetField);
    if (length == 0 || offset > file.size() || length > file.size() - offset)
      throw BadIcon(path, "image " + std::to_string(i + 1) + " lies outside the file");
    CheckImage(path, i, &file[offset], length, EntrySize(e[kWidthField]), EntrySize(e[kHeightField]));
    icon.images.emplace_back(file.begin() + long(offset), file.begin() + long(offset + length));
    // The group entry: the icon entry's fields before its offset, then the image's id.
    PutBytes(icon.group, e, kGroupEntryPrefix);
    PutU16(icon.group, uint16_t(i + 1));
  }
  return icon;
}

const std::map<std::string, std::string> &VersionKeys() {
  static const std::map<std::string, std::string> keys = {
      {"file-version", "FileVersion"},        {"product-version", "ProductVersion"},
      {"company", "CompanyName"},             {"product", "ProductName"},
      {"description", "FileDescription"},     {"copyright", "LegalCopyright"},
      {"original-filename", "OriginalFilename"}, {"internal-name", "InternalName"},
      {"comments", "Comments"},               {"trademarks", "LegalTrademarks"},
  };
  return keys;
}

bool ParseVersionNumber(const std::string &text, uint16_t parts[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; i++) parts[i] = 0;
  for (int i = 0; i < 4; i++) {
    size_t start = at;
    unsigned long v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6) v = v * 10 + unsigned(text[at++] - '0');
    if (at == start || v > 65535) return false;
    parts[i] = uint16_t(v);
    if (at == text.size()) return true;
    if (text[at] != '.' || i == 3) return false;
    at++;
  }
  return false;
}

Bytes BuildVersionResource(const std::map<std::string, std::string> &given) {
  // File and product version stand in for each other, in the fixed part and
  // as texts, so that the file's properties show both.
  std::map<std::string, std::string> fields = given;
  if (fields.count("file-version") && !fields.count("product-version")) fields["product-version"] = fields["file-version"];
  if (fields.count("product-version") && !fields.count("file-version")) fields["file-version"] = fields["product-version"];
  uint16_t file[4] = {0, 0, 0, 0}, product[4] = {0, 0, 0, 0};
  if (fields.count("file-version")) ParseVersionNumber(fields.at("file-version"), file);
  if (fields.count("product-version")) ParseVersionNumber(fields.at("product-version"), product);

  Bytes fixed;
  PutU32(fixed, 0xFEEF04BD);  // signature
  PutU32(fixed, 0x00010000);  // structure version
  PutU32(fixed, uint32_t(file[0]) << 16 | file[1]);
  PutU32(fixed, uint32_t(file[2]) << 16 | file[3]);
  PutU32(fixed, uint32_t(product[0]) << 16 | product[1]);
  PutU32(fixed, uint32_t(product[2]) << 16 | product[3]);
  PutU32(fixed, 0x3F);       // flags mask
  PutU32(fixed, 0);          // flags
  PutU32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
  PutU32(fixed, 1);          // VFT_APP
  PutU32(fixed, 0);          // subtype
  PutU32(fixed, 0);          // date
  PutU32(fixed, 0);

  std::vector<Bytes> strings;
  for (const auto &field : fields) {
    std::u16string value;
    try {
      value = Utf16FromUtf8(field.second);
    } catch (const PackError &e) {
      throw PackError("the version's " + field.first + " " + e.what());
    }
    Bytes v;
    for (char16_t c : value) PutU16(v, uint16_t(c));
    PutU16(v, 0);
    strings.push_back(VersionNode(Utf16FromUtf8(VersionKeys().at(field.first)), v, uint16_t(value.size() + 1),
                                  true, {}));
  }
  Bytes table = VersionNode(u"040904B0", {}, 0, true, strings);  // US English, Unicode
  Bytes stringInfo = VersionNode(u"StringFileInfo", {}, 0, true, {table});
  Bytes translation;
  PutU16(translation, 0x0409);
  PutU16(translation, 1200);
  Bytes var = VersionNode(u"Translation", translation, 4, false, {});
  Bytes varInfo = VersionNode(u"VarFileInfo", {}, 0, true, {var});
  return VersionNode(u"VS_VERSION_INFO", fixed, uint16_t(fixed.size()), false, {stringInfo, varInfo});
}

}  // namespace sfxpack
