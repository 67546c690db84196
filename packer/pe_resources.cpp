#include "packer/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "packer/pack_error.h"

namespace sfxpack {
namespace {

using namespace pe;

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

PackError Bad(const std::string &why) { return PackError("the stub is not a usable Windows program: " + why); }

// Resource directory entries must be sorted: names first (ordinal,
// case-insensitive), then numbers ascending.
bool IdLess(const ResourceId &a, const ResourceId &b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; i++) {
    char16_t x = a.name[i], y = b.name[i];
    if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
    if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

}  // namespace

std::string ResourceId::Text() const {
  if (!named) return std::to_string(id);
  std::string s;
  for (char16_t c : name) s += c < 128 ? char(c) : '?';
  return "\"" + s + "\"";
}

const ResourceEntry *ResourceTable::Find(uint16_t type, uint16_t name, int language) const {
  for (const ResourceEntry &e : entries)
    if (e.type == ResourceId::Id(type) && e.name == ResourceId::Id(name) && (language < 0 || e.language == language))
      return &e;
  return nullptr;
}

uint16_t ResourceTable::LanguageOf(uint16_t type, uint16_t name, uint16_t fallback) const {
  const ResourceEntry *e = Find(type, name);
  return e ? e->language : fallback;
}

void ResourceTable::Replace(uint16_t type, uint16_t name, uint16_t language, const Bytes &data) {
  uint32_t codePage = 0;
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->type == ResourceId::Id(type) && it->name == ResourceId::Id(name)) {
      codePage = it->codePage;
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  ResourceEntry e;
  e.type = ResourceId::Id(type);
  e.name = ResourceId::Id(name);
  e.language = language;
  e.codePage = codePage;
  e.data = data;
  entries.push_back(e);
}

PeImage PeImage::Parse(const Bytes &file) {
  PeImage pe;
  pe.file_ = file;
  const uint8_t *b = file.data();
  size_t n = file.size();
  if (n < kDosHeaderSize || b[0] != 'M' || b[1] != 'Z') throw Bad("no MZ header");
  pe.peOffset_ = GetU32(b + kPeOffsetField);
  if (pe.peOffset_ > n - (kSignatureSize + kCoffHeaderSize) || memcmp(b + pe.peOffset_, "PE\0\0", kSignatureSize) != 0)
    throw Bad("no PE header");
  const uint8_t *coff = b + pe.peOffset_ + kSignatureSize;
  pe.machine_ = GetU16(coff);
  uint16_t sectionCount = GetU16(coff + kSectionCountField);
  uint16_t optionalSize = GetU16(coff + kOptionalSizeField);
  pe.optionalOffset_ = pe.peOffset_ + kSignatureSize + kCoffHeaderSize;
  pe.sectionTableOffset_ = pe.optionalOffset_ + optionalSize;
  if (pe.sectionTableOffset_ + size_t(sectionCount) * kSectionHeaderSize > n) throw Bad("section table cut short");
  const uint8_t *opt = b + pe.optionalOffset_;
  uint16_t magic = GetU16(opt);
  if (magic == kPe32Magic)
    pe.pe32plus_ = false;
  else if (magic == kPe32PlusMagic)
    pe.pe32plus_ = true;
  else
    throw Bad("unknown optional header");
  size_t countField = pe.pe32plus_ ? kDirectoryCountField64 : kDirectoryCountField32;
  if (optionalSize < countField + 4) throw Bad("optional header too short");
  pe.sectionAlignment_ = GetU32(opt + kSectionAlignmentField);
  pe.fileAlignment_ = GetU32(opt + kFileAlignmentField);
  pe.directoryCount_ = GetU32(opt + countField);
  if (optionalSize < countField + 4 + size_t(pe.directoryCount_) * kDirectorySize)
    throw Bad("data directories cut short");
  if (pe.fileAlignment_ == 0 || pe.sectionAlignment_ == 0) throw Bad("zero alignment");
  for (int i = 0; i < sectionCount; i++) {
    const uint8_t *s = b + pe.sectionTableOffset_ + size_t(i) * kSectionHeaderSize;
    PeSection sec;
    sec.name.assign(reinterpret_cast<const char *>(s), strnlen(reinterpret_cast<const char *>(s), kSectionNameSize));
    sec.virtualSize = GetU32(s + kVirtualSizeField);
    sec.virtualAddress = GetU32(s + kVirtualAddressField);
    sec.rawSize = GetU32(s + kRawSizeField);
    sec.rawPointer = GetU32(s + kRawPointerField);
    sec.characteristics = GetU32(s + kCharacteristicsField);
    if (sec.rawSize && (uint64_t(sec.rawPointer) + sec.rawSize > n)) throw Bad("section " + sec.name + " cut short");
    if (i > 0 && sec.virtualAddress <= pe.sections_.back().virtualAddress) throw Bad("sections out of order");
    pe.sections_.push_back(sec);
  }
  if (pe.sections_.empty()) throw Bad("no sections");
  return pe;
}

size_t PeImage::DataDirectoryOffset(int index) const {
  return optionalOffset_ + (pe32plus_ ? kDirectoriesAt64 : kDirectoriesAt32) + size_t(index) * kDirectorySize;
}
uint32_t PeImage::DataDirectoryRva(int index) const {
  return uint32_t(index) < directoryCount_ ? GetU32(file_.data() + DataDirectoryOffset(index)) : 0;
}
uint32_t PeImage::DataDirectorySize(int index) const {
  return uint32_t(index) < directoryCount_ ? GetU32(file_.data() + DataDirectoryOffset(index) + 4) : 0;
}

uint32_t PeImage::SizeOfImage() const { return GetU32(file_.data() + optionalOffset_ + kImageSizeField); }

uint32_t PeImage::ImageEnd() const {
  uint32_t end = GetU32(file_.data() + optionalOffset_ + kHeadersSizeField);
  for (const PeSection &s : sections_)
    if (s.rawSize) end = std::max(end, s.rawPointer + s.rawSize);
  return end;
}

int PeImage::SectionOfRva(uint32_t rva) const {
  for (size_t i = 0; i < sections_.size(); i++) {
    const PeSection &s = sections_[i];
    uint32_t size = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva < s.virtualAddress + size) return int(i);
  }
  return -1;
}

size_t PeImage::FileOffsetOfRva(uint32_t rva, uint32_t size) const {
  int i = SectionOfRva(rva);
  if (i < 0) throw Bad("resource data outside every section");
  const PeSection &s = sections_[size_t(i)];
  uint64_t within = rva - s.virtualAddress;
  if (within + size > s.rawSize) throw Bad("resource data beyond its section");
  return s.rawPointer + size_t(within);
}

ResourceTable PeImage::ReadResources() const {
  ResourceTable table;
  uint32_t rva = DataDirectoryRva(kResourceDirectory);
  if (!rva) return table;
  int si = SectionOfRva(rva);
  if (si < 0) throw Bad("resource directory outside every section");
  const PeSection &sec = sections_[size_t(si)];
  if (rva - sec.virtualAddress >= sec.rawSize) throw Bad("resource directory beyond its section's data");
  const uint8_t *base = file_.data() + sec.rawPointer + (rva - sec.virtualAddress);
  size_t limit = sec.rawSize - (rva - sec.virtualAddress);

  auto need = [&](size_t off, size_t len) {
    if (off > limit || len > limit - off) throw Bad("resource tree cut short");
  };
  auto readId = [&](uint32_t field) {
    ResourceId id;
    if (field & kHighBit) {
      size_t off = field & ~kHighBit;
      need(off, 2);
      size_t len = GetU16(base + off);
      need(off + 2, len * 2);
      id.named = true;
      for (size_t i = 0; i < len; i++) id.name += char16_t(GetU16(base + off + 2 + 2 * i));
    } else {
      id.id = uint16_t(field);
    }
    return id;
  };
  std::function<void(size_t, int, ResourceEntry &)> walk = [&](size_t off, int level, ResourceEntry &path) {
    need(off, kResourceDirectorySize);
    size_t count = size_t(GetU16(base + off + kNamedCountField)) + GetU16(base + off + kIdCountField);
    need(off + kResourceDirectorySize, count * kResourceEntrySize);
    for (size_t i = 0; i < count; i++) {
      const uint8_t *e = base + off + kResourceDirectorySize + i * kResourceEntrySize;
      ResourceId id = readId(GetU32(e));
      uint32_t target = GetU32(e + 4);
      if (level == 0) path.type = id;
      if (level == 1) path.name = id;
      if (level == 2) path.language = id.id;
      bool directory = (target & kHighBit) != 0;
      if (directory != (level < 2)) throw Bad("resource tree not three levels deep");
      if (directory) {
        walk(target & ~kHighBit, level + 1, path);
      } else {
        need(target, kResourceDataEntrySize);
        uint32_t dataRva = GetU32(base + target), size = GetU32(base + target + kDataSizeField);
        ResourceEntry entry = path;
        entry.codePage = GetU32(base + target + kDataCodePageField);
        size_t at = FileOffsetOfRva(dataRva, size);
        entry.data.assign(file_.begin() + long(at), file_.begin() + long(at + size));
        table.entries.push_back(entry);
      }
    }
  };
  ResourceEntry path;
  walk(0, 0, path);
  return table;
}

Bytes BuildResourceSection(const ResourceTable &table, uint32_t baseRva) {
  // Group into the three levels, each sorted as the loader expects.
  std::vector<const ResourceEntry *> sorted;
  for (const ResourceEntry &e : table.entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const ResourceEntry *a, const ResourceEntry *b) {
    if (!(a->type == b->type)) return IdLess(a->type, b->type);
    if (!(a->name == b->name)) return IdLess(a->name, b->name);
    return a->language < b->language;
  });
  struct NameNode {
    ResourceId id;
    std::vector<const ResourceEntry *> languages;
  };
  struct TypeNode {
    ResourceId id;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (const ResourceEntry *e : sorted) {
    if (types.empty() || !(types.back().id == e->type)) types.push_back(TypeNode{e->type, {}});
    TypeNode &t = types.back();
    if (t.names.empty() || !(t.names.back().id == e->name)) t.names.push_back(NameNode{e->name, {}});
    NameNode &nn = t.names.back();
    if (!nn.languages.empty() && nn.languages.back()->language == e->language)
      throw PackError("resource " + e->type.Text() + "/" + e->name.Text() + " appears twice in one language");
    nn.languages.push_back(e);
  }

  // Layout: directories, data entries, name strings, data.
  auto directorySize = [](size_t entries) { return kResourceDirectorySize + kResourceEntrySize * entries; };
  size_t dirSize = directorySize(types.size());
  size_t nameDirs = 0, langDirs = 0, dataCount = 0;
  for (const TypeNode &t : types) {
    nameDirs += directorySize(t.names.size());
    for (const NameNode &nn : t.names) {
      langDirs += directorySize(nn.languages.size());
      dataCount += nn.languages.size();
    }
  }
  size_t dataEntriesAt = dirSize + nameDirs + langDirs;
  size_t stringsAt = dataEntriesAt + kResourceDataEntrySize * dataCount;
  Bytes strings;
  auto stringOffset = [&](const ResourceId &id) -> uint32_t {
    uint32_t off = uint32_t(stringsAt + strings.size());
    PutU16(strings, uint16_t(id.name.size()));
    for (char16_t c : id.name) PutU16(strings, uint16_t(c));
    return off | kHighBit;
  };
  auto idField = [&](const ResourceId &id) { return id.named ? stringOffset(id) : uint32_t(id.id); };

  Bytes out(stringsAt, 0);
  auto writeDir = [&](size_t at, size_t named, size_t ids) {
    SetU16(&out[at + kNamedCountField], uint16_t(named));
    SetU16(&out[at + kIdCountField], uint16_t(ids));
  };
  auto countNamed = [](const auto &v) {
    size_t k = 0;
    for (const auto &x : v) k += x.id.named;
    return k;
  };
  std::vector<std::pair<size_t, const ResourceEntry *>> dataEntries;  // entry offset, resource
  writeDir(0, countNamed(types), types.size() - countNamed(types));
  size_t nextDir = dirSize, nextData = dataEntriesAt;
  // Entry `i` of the directory at `dir`: its id or name, and its target.
  auto writeEntry = [&](size_t dir, size_t i, uint32_t id, uint32_t target) {
    SetU32(&out[dir + kResourceDirectorySize + kResourceEntrySize * i], id);
    SetU32(&out[dir + kResourceDirectorySize + kResourceEntrySize * i + 4], target);
  };
  for (size_t ti = 0; ti < types.size(); ti++) {
    const TypeNode &t = types[ti];
    size_t tDir = nextDir;
    nextDir += directorySize(t.names.size());
    writeEntry(0, ti, idField(t.id), uint32_t(tDir) | kHighBit);
    writeDir(tDir, countNamed(t.names), t.names.size() - countNamed(t.names));
    for (size_t ni = 0; ni < t.names.size(); ni++) {
      const NameNode &nn = t.names[ni];
      size_t nDir = nextDir;
      nextDir += directorySize(nn.languages.size());
      writeEntry(tDir, ni, idField(nn.id), uint32_t(nDir) | kHighBit);
      writeDir(nDir, 0, nn.languages.size());
      for (size_t li = 0; li < nn.languages.size(); li++) {
        writeEntry(nDir, li, nn.languages[li]->language, uint32_t(nextData));
        dataEntries.push_back({nextData, nn.languages[li]});
        nextData += kResourceDataEntrySize;
      }
    }
  }
  PutBytes(out, strings.data(), strings.size());
  for (auto &de : dataEntries) {
    while (out.size() % kResourceDataAlignment) out.push_back(0);
    SetU32(&out[de.first], baseRva + uint32_t(out.size()));
    SetU32(&out[de.first + kDataSizeField], uint32_t(de.second->data.size()));
    SetU32(&out[de.first + kDataCodePageField], de.second->codePage);
    PutBytes(out, de.second->data.data(), de.second->data.size());
  }
  while (out.size() % kResourceDataAlignment) out.push_back(0);
  return out;
}

Bytes PeImage::WithResources(const ResourceTable &table) const {
  uint32_t rva = DataDirectoryRva(kResourceDirectory);
  if (!rva) throw Bad("it has no resources");
  int ri = SectionOfRva(rva);
  if (ri < 0 || sections_[size_t(ri)].virtualAddress != rva)
    throw Bad("its resources do not start a section of their own");
  const PeSection &rsrc = sections_[size_t(ri)];
  // Only the base relocations may follow the resources: nothing refers to
  // them by address except their data directory, so they can move.
  uint32_t relocRva = DataDirectoryRva(kRelocationDirectory);
  for (size_t i = size_t(ri) + 1; i < sections_.size(); i++) {
    if (sections_[i].virtualAddress != relocRva)
      throw PackError("cannot rebuild the stub's resources: section " + sections_[i].name +
                      " follows them (only the base relocations may); link the stub with its resources last");
  }
  for (uint32_t d = 0; d < directoryCount_; d++) {
    if (d == kResourceDirectory || d == kRelocationDirectory || d == kCertificateDirectory) continue;
    uint32_t drva = DataDirectoryRva(int(d));
    if (drva && drva >= rsrc.virtualAddress && DataDirectorySize(int(d)))
      throw PackError("cannot rebuild the stub's resources: data directory " + std::to_string(d) +
                      " lies in or behind them");
  }

  Bytes section = BuildResourceSection(table, rva);
  uint32_t contentSize = uint32_t(section.size());
  uint32_t rawSize = AlignUp(uint32_t(section.size()), fileAlignment_);
  section.resize(rawSize, 0);

  Bytes out(file_.begin(), file_.begin() + rsrc.rawPointer);
  std::vector<PeSection> sections = sections_;
  PeSection &r = sections[size_t(ri)];
  int64_t rawDelta = int64_t(rawSize) - int64_t(r.rawSize);
  r.virtualSize = contentSize;
  r.rawSize = rawSize;
  PutBytes(out, section.data(), section.size());
  uint32_t nextVa = AlignUp(r.virtualAddress + std::max(r.virtualSize, 1u), sectionAlignment_);
  for (size_t i = size_t(ri) + 1; i < sections.size(); i++) {
    PeSection &s = sections[i];
    Bytes raw(file_.begin() + s.rawPointer, file_.begin() + s.rawPointer + s.rawSize);
    s.virtualAddress = nextVa;
    s.rawPointer = s.rawSize ? uint32_t(out.size()) : 0;
    PutBytes(out, raw.data(), raw.size());
    nextVa = AlignUp(s.virtualAddress + std::max(s.virtualSize, s.rawSize), sectionAlignment_);
    SetU32(&out[DataDirectoryOffset(kRelocationDirectory)], s.virtualAddress);
  }
  // Section headers, sizes, directories.
  for (size_t i = 0; i < sections.size(); i++) {
    uint8_t *h = &out[sectionTableOffset_ + i * kSectionHeaderSize];
    SetU32(h + kVirtualSizeField, sections[i].virtualSize);
    SetU32(h + kVirtualAddressField, sections[i].virtualAddress);
    SetU32(h + kRawSizeField, sections[i].rawSize);
    SetU32(h + kRawPointerField, sections[i].rawPointer);
  }
  const PeSection &last = sections.back();
  uint8_t *opt = &out[optionalOffset_];
  SetU32(opt + kImageSizeField,
         AlignUp(last.virtualAddress + std::max(last.virtualSize, last.rawSize), sectionAlignment_));
  SetU32(opt + kInitializedDataSizeField, uint32_t(int64_t(GetU32(opt + kInitializedDataSizeField)) + rawDelta));
  SetU32(opt + kChecksumField, 0);  // set once the package is complete
  SetU32(&out[DataDirectoryOffset(kResourceDirectory) + 4], r.virtualSize);
  if (directoryCount_ > kCertificateDirectory) {
    SetU32(&out[DataDirectoryOffset(kCertificateDirectory)], 0);
    SetU32(&out[DataDirectoryOffset(kCertificateDirectory) + 4], 0);
  }
  return out;
}

void PeChecksum::Add(const uint8_t *p, size_t n) {
  length_ += n;
  size_t i = 0;
  if (pending_ >= 0 && n > 0) {
    sum_ += uint32_t(pending_) | (uint32_t(p[0]) << 8);
    pending_ = -1;
    i = 1;
  }
  for (; i + 1 < n; i += 2) sum_ += uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
  if (i < n) pending_ = p[i];
}

uint32_t PeChecksum::Finish() const {
  uint64_t sum = sum_ + (pending_ >= 0 ? uint32_t(pending_) : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + length_);
}

}  // namespace sfxpack
