/*
 * Parses a Windows executable held in memory, reads its resource tree into a flat table and writes
 * a copy of the executable with a new tree in place of the old. Parse checks the headers and
 * sections first, and the later methods index into file_ on the strength of those checks. A table
 * from ReadResources can be changed with Replace and handed to WithResources, which has
 * BuildResourceSection serialize it, then moves what follows and patches the headers. That copy
 * has a zero checksum field; PeChecksum sums bytes fed in pieces, for use once the content is
 * final.
 */
#include "packer/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "packer/pack_error.h"

namespace sfxpack {
namespace {

using namespace pe;

// What a sound program has at most: the loader's own limits.
const uint16_t kMaxSections = 96;
const uint32_t kMaxDirectories = 16;
// Sections end below 2 GiB: the address space a 32-bit program can count on.
const uint64_t kImageAddressLimit = 0x80000000u;
// The largest file alignment the PE format allows.
const uint32_t kMaxFileAlignment = 0x10000;
// A resource tree with more entries than this is not a stub's.
const size_t kMaxResourceEntries = 4096;
// A resource tree has three levels: type, name, language.
const int kResourceLevels = 3;

// v & (v - 1) clears the lowest set bit: 0x200 & 0x1FF is 0, but 0x300 & 0x2FF is 0x200. Zero
// fails the first test, so alignments accepted by Parse can't make AlignUp divide by zero.
bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// In 64 bits: a moved section's address may not fit 32 until it is checked.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

PackError Bad(const std::string &why) { return PackError("the stub is not a usable Windows program: " + why); }

// Resource directory entries must be sorted: names first (ordinal,
// case-insensitive), then numbers ascending.
bool IdLess(const ResourceId &a, const ResourceId &b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; i++) {
    char16_t x = a.name[i], y = b.name[i];
    // Folding goes to upper case, and only for ASCII letters. The direction matters for the order:
    // '_' (0x5F) sorts behind every folded letter, but would come before them if they were folded
    // to lower case.
    if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
    if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
    if (x != y) return x < y;
  }
  // A name that begins another one comes first: "AB" before "ABC".
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  // Names that differ only in case: a fixed order keeps each name's
  // entries together, so that a directory lists every name once.
  return a.name < b.name;
}

}  // namespace

// A number prints bare and a name in quotes, so id 16 and a resource named "16" stay distinct in
// messages. Units from 128 up become '?', so two different names can print alike.
std::string ResourceId::Text() const {
  if (!named) return std::to_string(id);
  std::string s;
  for (char16_t c : name) s += c < 128 ? char(c) : '?';
  return "\"" + s + "\"";
}

// A negative `language` matches any, and the first match in table order wins. The pointer leads
// into `entries`, so it must not be used after Replace has erased or added there.
const ResourceEntry *ResourceTable::Find(uint16_t type, uint16_t name, int language) const {
  for (const ResourceEntry &e : entries)
    if (e.type == ResourceId::Id(type) && e.name == ResourceId::Id(name) && (language < 0 || e.language == language))
      return &e;
  return nullptr;
}

// Ask before calling Replace: that erases the old entries, and afterwards the answer is the
// language just written.
uint16_t ResourceTable::LanguageOf(uint16_t type, uint16_t name, uint16_t fallback) const {
  const ResourceEntry *e = Find(type, name);
  return e ? e->language : fallback;
}

// Removes the resource in every language it has, then appends it once in `language`. The code page
// is carried over from the last entry erased, or is 0 if there was none. Appending at the end is
// fine, since BuildResourceSection sorts the table itself.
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

// Works from the outside in: each offset or count is held to the file's size before anything
// behind it is read, so the order of the tests matters. The first failed test throws, and a
// returned image has at least one section.
PeImage PeImage::Parse(const Bytes &file) {
  PeImage pe;
  pe.file_ = file;
  const uint8_t *b = file.data();
  const uint64_t n = file.size();
  if (n < kDosHeaderSize || b[0] != 'M' || b[1] != 'Z') throw Bad("no MZ header");
  pe.peOffset_ = GetU32(b + kPeOffsetField);
  // The sum is made in 64 bits because the offset may be any 32-bit value: 0xFFFFFFF0 plus 24
  // would wrap to 8 and pass. The bounds test must also stand before memcmp, which reads at that
  // offset.
  if (uint64_t(pe.peOffset_) + kSignatureSize + kCoffHeaderSize > n ||
      memcmp(b + pe.peOffset_, "PE\0\0", kSignatureSize) != 0)
    throw Bad("no PE header");
  const uint8_t *coff = b + pe.peOffset_ + kSignatureSize;
  pe.machine_ = GetU16(coff + kMachineField);
  uint16_t sectionCount = GetU16(coff + kSectionCountField);
  uint16_t optionalSize = GetU16(coff + kOptionalSizeField);
  pe.optionalOffset_ = pe.peOffset_ + kSignatureSize + kCoffHeaderSize;
  pe.sectionTableOffset_ = pe.optionalOffset_ + optionalSize;
  // The optional header and the section table lie wholly in the file.
  if (optionalSize < sizeof kPe32Magic || pe.optionalOffset_ + optionalSize > n)
    throw Bad("optional header cut short");
  if (pe.sectionTableOffset_ + uint64_t(sectionCount) * kSectionHeaderSize > n) throw Bad("section table cut short");
  if (sectionCount == 0) throw Bad("no sections");
  if (sectionCount > kMaxSections) throw Bad(std::to_string(sectionCount) + " sections");
  const uint8_t *opt = b + pe.optionalOffset_;
  uint16_t magic = GetU16(opt);
  if (magic == kPe32Magic)
    pe.pe32plus_ = false;
  else if (magic == kPe32PlusMagic)
    pe.pe32plus_ = true;
  else
    throw Bad("unknown optional header");
  // PE32+ widens some fields to 64 bits, which pushes the directory count and table further back.
  // The alignments and SizeOfHeaders lie at the same offsets in both formats, so they need no such
  // choice.
  size_t countField = pe.pe32plus_ ? kDirectoryCountField64 : kDirectoryCountField32;
  size_t directoriesAt = pe.pe32plus_ ? kDirectoriesAt64 : kDirectoriesAt32;
  if (optionalSize < directoriesAt) throw Bad("optional header too short");
  pe.sectionAlignment_ = GetU32(opt + kSectionAlignmentField);
  pe.fileAlignment_ = GetU32(opt + kFileAlignmentField);
  pe.directoryCount_ = GetU32(opt + countField);
  if (pe.directoryCount_ > kMaxDirectories) throw Bad(std::to_string(pe.directoryCount_) + " data directories");
  // The directories counted must lie inside the optional header: 16 of them take 128 bytes behind
  // directoriesAt. The accessors below compare an index with the count alone and rely on this.
  if (optionalSize < directoriesAt + size_t(pe.directoryCount_) * kDirectorySize)
    throw Bad("data directories cut short");
  if (!PowerOfTwo(pe.fileAlignment_) || !PowerOfTwo(pe.sectionAlignment_) ||
      pe.sectionAlignment_ < pe.fileAlignment_)
    throw Bad("alignments that are not powers of two, or a section alignment below the file alignment");
  // The format's own bound; a rebuilt section is padded to this.
  if (pe.fileAlignment_ > kMaxFileAlignment) throw Bad("a file alignment above 64 KiB");
  // The headers (section table included) come first; SizeOfHeaders covers them.
  uint32_t headersSize = GetU32(opt + kHeadersSizeField);
  if (headersSize < pe.sectionTableOffset_ + size_t(sectionCount) * kSectionHeaderSize || headersSize > n)
    throw Bad("SizeOfHeaders does not cover the section table, or lies past the end of the file");
  // Both marks only move forward. With headers of 0x400 bytes, the first raw data may start at
  // 0x400; if it is 0x600 long, the next may start at 0xA00 but not before.
  uint64_t rawEnd = headersSize, virtualEnd = 0;
  for (int i = 0; i < sectionCount; i++) {
    const uint8_t *s = b + pe.sectionTableOffset_ + size_t(i) * kSectionHeaderSize;
    PeSection sec;
    // A name that fills its whole field has no terminating zero, so the length is capped at the
    // field's size.
    sec.name.assign(reinterpret_cast<const char *>(s), strnlen(reinterpret_cast<const char *>(s), kSectionNameSize));
    sec.virtualSize = GetU32(s + kVirtualSizeField);
    sec.virtualAddress = GetU32(s + kVirtualAddressField);
    sec.rawSize = GetU32(s + kRawSizeField);
    sec.rawPointer = GetU32(s + kRawPointerField);
    sec.characteristics = GetU32(s + kCharacteristicsField);
    // Raw data in table order behind the headers, inside the file, no overlaps.
    if (sec.rawSize) {
      // A section without raw data skips these tests, and its pointer is not looked at: it stands
      // for no bytes in the file.
      if (sec.rawPointer < rawEnd) throw Bad("section " + sec.name + " overlaps the headers or the section before it");
      if (uint64_t(sec.rawPointer) + sec.rawSize > n) throw Bad("section " + sec.name + " cut short");
      rawEnd = uint64_t(sec.rawPointer) + sec.rawSize;
    }
    // Addresses ascending, each section behind the one before it.
    if (sec.virtualAddress < virtualEnd || (i == 0 && sec.virtualAddress < headersSize))
      throw Bad("sections out of order or overlapping");
    // A section counts with the larger of its two sizes, as in SectionOfRva: at 0x1000 with
    // virtual size 0x150 and raw size 0x200 it ends at 0x1200.
    virtualEnd = uint64_t(sec.virtualAddress) + std::max(sec.virtualSize, sec.rawSize);
    if (virtualEnd > kImageAddressLimit) throw Bad("section " + sec.name + " lies beyond 2 GiB");
    pe.sections_.push_back(sec);
  }
  return pe;
}

// Does not check `index`: the result is a directory's place only below directoryCount_.
// WithResources patches through it after comparing the count, or after finding a nonzero address,
// which implies the directory exists.
size_t PeImage::DataDirectoryOffset(int index) const {
  return optionalOffset_ + (pe32plus_ ? kDirectoriesAt64 : kDirectoriesAt32) + size_t(index) * kDirectorySize;
}
// A directory beyond the count reads as 0, just like one present but empty, so callers need only
// one test for absence.
uint32_t PeImage::DataDirectoryRva(int index) const {
  return uint32_t(index) < directoryCount_ ? GetU32(file_.data() + DataDirectoryOffset(index) + kDirectoryRvaField) : 0;
}
uint32_t PeImage::DataDirectorySize(int index) const {
  return uint32_t(index) < directoryCount_ ? GetU32(file_.data() + DataDirectoryOffset(index) + kDirectorySizeField)
                                           : 0;
}

// The field as stored, which Parse does not hold to the sections; WithResources computes it anew.
uint32_t PeImage::SizeOfImage() const { return GetU32(file_.data() + optionalOffset_ + kImageSizeField); }

// A file offset, not an address: where the headers and the sections' raw data end. Bytes of the
// file from there on belong to no section.
uint32_t PeImage::ImageEnd() const {
  uint32_t end = GetU32(file_.data() + optionalOffset_ + kHeadersSizeField);
  for (const PeSection &s : sections_)
    if (s.rawSize) end = std::max(end, s.rawPointer + s.rawSize);
  return end;
}

// Returns an index into sections_, or -1 for an address in the headers or in a gap. Parse has
// ruled out overlaps, so at most one section matches. The address found may still lie past the
// section's raw data, so callers that want bytes must compare with rawSize.
int PeImage::SectionOfRva(uint32_t rva) const {
  for (size_t i = 0; i < sections_.size(); i++) {
    const PeSection &s = sections_[i];
    uint64_t size = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva < s.virtualAddress + size) return int(i);
  }
  return -1;
}

// For a section at address 0x3000 with raw data at 0x1400, address 0x3120 gives offset 0x1520. All
// `size` bytes must lie in the raw data, not in the part that exists only in memory. `within` has
// 64 bits so that adding `size` can't wrap.
size_t PeImage::FileOffsetOfRva(uint32_t rva, uint32_t size) const {
  int i = SectionOfRva(rva);
  if (i < 0) throw Bad("resource data outside every section");
  const PeSection &s = sections_[size_t(i)];
  uint64_t within = rva - s.virtualAddress;
  if (within + size > s.rawSize) throw Bad("resource data beyond its section");
  return s.rawPointer + size_t(within);
}

// Flattens the tree into one entry per type, name and language, in the order found. A program
// without a resource directory gives an empty table, while a damaged tree throws.
ResourceTable PeImage::ReadResources() const {
  ResourceTable table;
  uint32_t rva = DataDirectoryRva(kResourceDirectory);
  if (!rva) return table;
  int si = SectionOfRva(rva);
  if (si < 0) throw Bad("resource directory outside every section");
  const PeSection &sec = sections_[size_t(si)];
  if (rva - sec.virtualAddress >= sec.rawSize) throw Bad("resource directory beyond its section's data");
  const uint8_t *base = file_.data() + sec.rawPointer + (rva - sec.virtualAddress);
  // Offsets within the tree count from its root at `base`, and `limit` is what the section's raw
  // data holds from there on.
  size_t limit = sec.rawSize - (rva - sec.virtualAddress);

  // Tests `off` first, so that limit - off can't go below zero, and never adds the two, which
  // could wrap. With a limit of 100, offset 90 and length 16 fail because only 10 bytes remain.
  auto need = [&](size_t off, size_t len) {
    if (off > limit || len > limit - off) throw Bad("resource tree cut short");
  };
  // The high bit tells the two kinds apart: 0x80000120 is a name stored at offset 0x120,
  // 0x00000010 is the number 16. Of a number only the low 16 bits are kept.
  auto readId = [&](uint32_t field) {
    ResourceId id;
    if (field & kHighBit) {
      // A counted UTF-16 string.
      size_t off = field & ~kHighBit;
      need(off, sizeof(uint16_t));
      size_t len = GetU16(base + off);
      need(off + sizeof(uint16_t), len * sizeof(char16_t));
      id.named = true;
      for (size_t i = 0; i < len; i++)
        id.name += char16_t(GetU16(base + off + sizeof(uint16_t) + sizeof(char16_t) * i));
    } else {
      id.id = uint16_t(field);
    }
    return id;
  };
  // A sound tree is three levels deep (type, name, language), and no
  // directory or data entry is reached twice: a tree whose entries share
  // their subdirectories could stand for millions of leaves in a few bytes.
  std::set<size_t> reached;
  size_t entryCount = 0;
  // Descends depth first, with `path` holding the ids of the branch so far; each sibling
  // overwrites its own level and leaves the ones above. The level test below also bounds the
  // recursion, because a directory is refused at the third level. Both directories and data
  // entries go into `reached`, as both are named by offsets from the root.
  std::function<void(size_t, int, ResourceEntry &)> walk = [&](size_t off, int level, ResourceEntry &path) {
    if (!reached.insert(off).second) throw Bad("resource tree reaches one of its parts twice");
    need(off, kResourceDirectorySize);
    size_t count = size_t(GetU16(base + off + kNamedCountField)) + GetU16(base + off + kIdCountField);
    need(off + kResourceDirectorySize, count * kResourceEntrySize);
    entryCount += count;
    if (entryCount > kMaxResourceEntries) throw Bad("resource tree of more than " + std::to_string(kMaxResourceEntries) + " entries");
    for (size_t i = 0; i < count; i++) {
      const uint8_t *e = base + off + kResourceDirectorySize + i * kResourceEntrySize;
      ResourceId id = readId(GetU32(e + kEntryIdField));
      uint32_t target = GetU32(e + kEntryTargetField);
      if (level == 0) path.type = id;
      if (level == 1) path.name = id;
      if (level == 2) path.language = id.id;
      bool directory = (target & kHighBit) != 0;
      if (directory != (level < kResourceLevels - 1)) throw Bad("resource tree not three levels deep");
      if (directory) {
        walk(target & ~kHighBit, level + 1, path);
      } else {
        if (!reached.insert(target).second) throw Bad("resource tree reaches one of its parts twice");
        need(target, kResourceDataEntrySize);
        uint32_t dataRva = GetU32(base + target + kDataRvaField), size = GetU32(base + target + kDataSizeField);
        ResourceEntry entry = path;
        entry.codePage = GetU32(base + target + kDataCodePageField);
        // An empty resource has no bytes to find: its address may well be
        // the end of its section.
        if (size) {
          // The data is named by image address, not by an offset in the tree, and may lie in
          // another section than the tree does.
          size_t at = FileOffsetOfRva(dataRva, size);
          entry.data.assign(file_.begin() + long(at), file_.begin() + long(at + size));
          entry.fileOffset = at;
        }
        table.entries.push_back(entry);
      }
    }
  };
  ResourceEntry path;
  walk(0, 0, path);
  return table;
}

// The result fits only at `baseRva`, because its data entries hold full image addresses. The tree
// is grouped first, so that every directory's size and place is known before a byte is written. An
// id that occurs twice with one language is refused.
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
    // Comparing with the last node is enough, as sorting has put equal ids side by side. The same
    // holds for names within a type and for the duplicate test on languages.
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
  size_t nameDirs = 0, langDirs = 0, dataCount = 0, entryCount = types.size();
  for (const TypeNode &t : types) {
    nameDirs += directorySize(t.names.size());
    entryCount += t.names.size();
    for (const NameNode &nn : t.names) {
      langDirs += directorySize(nn.languages.size());
      dataCount += nn.languages.size();
      entryCount += nn.languages.size();
    }
  }
  // What the reader accepts, the writer must not exceed.
  if (entryCount > kMaxResourceEntries)
    throw PackError("the resources would need " + std::to_string(entryCount) + " directory entries, more than " +
                    std::to_string(kMaxResourceEntries));
  // A single resource needs three directories of one entry, 24 bytes each, so its data entry
  // stands at 72 and the strings begin at 88.
  size_t dataEntriesAt = dirSize + nameDirs + langDirs;
  size_t stringsAt = dataEntriesAt + kResourceDataEntrySize * dataCount;
  Bytes strings;
  // Appends the string as well as giving its offset, so it must be called once per named entry. If
  // strings start at 88, "ICON" takes 2 bytes of length and 8 of text, and the next name gets
  // offset 98.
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
  // Entry `index` of the directory at `dir`: an id or name, and a target.
  auto writeEntry = [&](size_t dir, size_t index, uint32_t id, uint32_t target) {
    uint8_t *e = &out[dir + kResourceDirectorySize + kResourceEntrySize * index];
    SetU32(e + kEntryIdField, id);
    SetU32(e + kEntryTargetField, target);
  };
  // The counts alone tell a reader where names end and numbers begin, so they are right only
  // because IdLess has put the named entries first.
  auto countNamed = [](const auto &v) {
    size_t k = 0;
    for (const auto &x : v) k += x.id.named;
    return k;
  };
  std::vector<std::pair<size_t, const ResourceEntry *>> dataEntries;  // entry offset, resource
  writeDir(0, countNamed(types), types.size() - countNamed(types));
  // Two cursors hand out the space computed above. Each type's directory is followed by the
  // language directories of its names, and nextDir ends exactly at dataEntriesAt.
  size_t nextDir = dirSize, nextData = dataEntriesAt;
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
        // The data's address is not known yet, as it depends on the strings before it; the loop at
        // the end fills it in.
        dataEntries.push_back({nextData, nn.languages[li]});
        nextData += kResourceDataEntrySize;
      }
    }
  }
  // Must come before any data: the name offsets already written assume that the strings start at
  // stringsAt, the present end of `out`.
  PutBytes(out, strings.data(), strings.size());
  for (auto &de : dataEntries) {
    while (out.size() % kResourceDataAlignment) out.push_back(0);
    // `out` is indexed afresh each time, since appending may move its storage. An empty resource
    // gets the address where data would start, which ReadResources does not look up.
    SetU32(&out[de.first + kDataRvaField], baseRva + uint32_t(out.size()));
    SetU32(&out[de.first + kDataSizeField], uint32_t(de.second->data.size()));
    SetU32(&out[de.first + kDataCodePageField], de.second->codePage);
    PutBytes(out, de.second->data.data(), de.second->data.size());
  }
  while (out.size() % kResourceDataAlignment) out.push_back(0);
  return out;
}

// Returns a new file and leaves this image as it is. All refusals that depend on the old layout
// come first; then the part before the resources is copied, the new section appended, the
// following sections moved and the headers patched. Bytes behind the last section's raw data are
// not carried over.
Bytes PeImage::WithResources(const ResourceTable &table) const {
  uint32_t rva = DataDirectoryRva(kResourceDirectory);
  if (!rva) throw Bad("it has no resources");
  int ri = SectionOfRva(rva);
  // The section is replaced as a whole and keeps its address, so the tree must begin exactly where
  // it does. Anything stored before the tree would be lost.
  if (ri < 0 || sections_[size_t(ri)].virtualAddress != rva)
    throw Bad("its resources do not start a section of their own");
  const PeSection &rsrc = sections_[size_t(ri)];
  // The headers are copied with everything before the resources' raw data
  // and then rewritten in place: they must lie wholly before it.
  if (!rsrc.rawSize || rsrc.rawPointer < sectionTableOffset_ + sections_.size() * kSectionHeaderSize)
    throw Bad("its resource section has no data behind the headers");
  // Only the base relocations may follow the resources: nothing refers to
  // them by address except their data directory, so they can move.
  uint32_t relocRva = DataDirectoryRva(kRelocationDirectory);
  // Without a relocation directory relocRva is 0. No section has that address, since Parse places
  // them all behind the headers, so then nothing may follow.
  for (size_t i = size_t(ri) + 1; i < sections_.size(); i++) {
    if (sections_[i].virtualAddress != relocRva)
      throw PackError("cannot rebuild the stub's resources: section " + sections_[i].name +
                      " follows them (only the base relocations may); link the stub with its resources last");
  }
  // Directories pointing into or behind the resources would be wrong after the rebuild. The
  // certificate directory is exempt because it holds a file offset rather than an address, and it
  // is cleared below; one with size 0 refers to nothing.
  for (uint32_t d = 0; d < directoryCount_; d++) {
    if (d == kResourceDirectory || d == kRelocationDirectory || d == kCertificateDirectory) continue;
    uint32_t drva = DataDirectoryRva(int(d));
    if (drva && drva >= rsrc.virtualAddress && DataDirectorySize(int(d)))
      throw PackError("cannot rebuild the stub's resources: data directory " + std::to_string(d) +
                      " lies in or behind them");
  }

  Bytes section = BuildResourceSection(table, rva);
  // The two sizes differ by the padding: content of 0x1234 bytes with a file alignment of 0x200
  // has virtual size 0x1234 and raw size 0x1400.
  uint32_t contentSize = uint32_t(section.size());
  uint32_t rawSize = uint32_t(AlignUp(section.size(), fileAlignment_));
  section.resize(rawSize, 0);

  Bytes out(file_.begin(), file_.begin() + rsrc.rawPointer);
  std::vector<PeSection> sections = sections_;
  PeSection &r = sections[size_t(ri)];
  // Signed, because the new section may be smaller: going from 0x1000 to 0x600 gives -0xA00, which
  // is later added to the initialized data size.
  int64_t rawDelta = int64_t(rawSize) - int64_t(r.rawSize);
  r.virtualSize = contentSize;
  r.rawSize = rawSize;
  PutBytes(out, section.data(), section.size());
  // The grown sections must stay where the reader (and a 32-bit program)
  // can address them: below 2 GiB, the image's size included.
  auto beyond = [] {
    return PackError("cannot rebuild the stub's resources: its sections would reach beyond 2 GiB");
  };
  // The section spans its raw size too (the reader counts both), which
  // can reach past its aligned virtual size where its address is unaligned.
  // Once every section behind is placed, nextVa is the image's size.
  uint64_t nextVa = AlignUp(uint64_t(r.virtualAddress) + std::max(r.virtualSize, r.rawSize), sectionAlignment_);
  for (size_t i = size_t(ri) + 1; i < sections.size(); i++) {
    PeSection &s = sections[i];
    // Tested before nextVa is cut to 32 bits below.
    if (nextVa + std::max(s.virtualSize, s.rawSize) > kImageAddressLimit) throw beyond();
    // Taken from the old file at the old offset, so this must come before rawPointer is
    // overwritten.
    Bytes raw(file_.begin() + s.rawPointer, file_.begin() + s.rawPointer + s.rawSize);
    s.virtualAddress = uint32_t(nextVa);
    s.rawPointer = s.rawSize ? uint32_t(out.size()) : 0;
    PutBytes(out, raw.data(), raw.size());
    nextVa = AlignUp(uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize), sectionAlignment_);
    // The earlier check lets only the relocation section get here. Its content can stay as it is:
    // the sections before it keep their addresses.
    if (directoryCount_ > kRelocationDirectory)
      SetU32(&out[DataDirectoryOffset(kRelocationDirectory) + kDirectoryRvaField], s.virtualAddress);
  }
  if (nextVa > kImageAddressLimit) throw beyond();
  // Section headers, sizes, directories.
  if (out.size() < sectionTableOffset_ + sections.size() * kSectionHeaderSize)
    throw Bad("section table behind the resources");
  // Only these four fields are written; names and characteristics stay as copied.
  for (size_t i = 0; i < sections.size(); i++) {
    uint8_t *h = &out[sectionTableOffset_ + i * kSectionHeaderSize];
    SetU32(h + kVirtualSizeField, sections[i].virtualSize);
    SetU32(h + kVirtualAddressField, sections[i].virtualAddress);
    SetU32(h + kRawSizeField, sections[i].rawSize);
    SetU32(h + kRawPointerField, sections[i].rawPointer);
  }
  // Taken only now that `out` has stopped growing, as an earlier pointer could be left dangling.
  uint8_t *opt = &out[optionalOffset_];
  SetU32(opt + kImageSizeField, uint32_t(nextVa));
  SetU32(opt + kInitializedDataSizeField, uint32_t(int64_t(GetU32(opt + kInitializedDataSizeField)) + rawDelta));
  SetU32(opt + kChecksumField, 0);  // set once the package is complete
  SetU32(&out[DataDirectoryOffset(kResourceDirectory) + kDirectorySizeField], r.virtualSize);
  // A signature covers the old bytes and was not copied, so its offset and size must not remain.
  if (directoryCount_ > kCertificateDirectory) {
    SetU32(&out[DataDirectoryOffset(kCertificateDirectory) + kDirectoryRvaField], 0);
    SetU32(&out[DataDirectoryOffset(kCertificateDirectory) + kDirectorySizeField], 0);
  }
  return out;
}

// Sums little-endian 16-bit words, and the result does not depend on how the bytes are split. The
// pieces 01 02 03 and 04 give 0x0201, keep 03 in pending_, then add 0x0403, for 0x0604 in all. A
// negative pending_ means no byte is waiting.
void PeChecksum::Add(const uint8_t *p, size_t n) {
  length_ += n;
  size_t i = 0;
  // An empty piece must leave the waiting byte alone, and has no p[0] to read.
  if (pending_ >= 0 && n > 0) {
    sum_ += uint32_t(pending_) | (uint32_t(p[0]) << 8);
    pending_ = -1;
    i = 1;
  }
  for (; i + 1 < n; i += 2) sum_ += uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
  if (i < n) pending_ = p[i];
}

// A last odd byte counts as a word with a zero high byte. Carries are folded back until 16 bits
// remain, which can take two rounds: 0x1FFFF becomes 0x10000, then 1. No state changes, so Add may
// go on afterwards. The header's checksum field must have been summed as zero, which is how
// WithResources leaves it.
uint32_t PeChecksum::Finish() const {
  uint64_t sum = sum_ + (pending_ >= 0 ? uint32_t(pending_) : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + length_);
}

}  // namespace sfxpack
