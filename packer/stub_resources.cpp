/*
 * Converts the stub's resources between their binary forms and plain structures, and converts text
 * between UTF-8 and UTF-16. A dialog template is split into raw slices plus the few decoded fields
 * needed here. Patching swaps texts in that structure and joins the slices again, so whatever was
 * not decoded goes back as it came. Reading texts and reading the layout use the same parser and
 * the same lookup from text to control, so all three agree on which control shows which text. The
 * configuration record and the string block each have a builder and a parser that must keep to one
 * layout. Malformed input ends in a PackError.
 */
#include "packer/stub_resources.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "packer/entry_names.h"
#include "packer/pack_error.h"

namespace sfxpack {
namespace {

// With this bit in the dialog style, a font block follows the caption; without it the items follow
// directly. Reading it wrongly would shift every later field.
const uint32_t DS_SETFONT_BIT = 0x40;
// Two parts are used here: the bytes before CONFIG_IDENTIFIER_AT, which open every built record,
// and the identifier a new ConfigRecord starts with.
const uint8_t kDefaultRecord[] = {DEFAULT_CONFIG_RECORD_BYTES};

PackError BadDialog(const std::string &why) { return PackError("dialog 1 of the stub cannot be read: " + why); }

// A cursor over little pieces of a template. Each read checks the remaining length first and
// throws when it falls short, so the parser needs no checks of its own between fields.
class Reader {
 public:
  explicit Reader(const Bytes &b) : b_(b) {}
  size_t pos = 0;
  void Need(size_t n) const {
    if (pos + n > b_.size()) throw BadDialog("cut short");
  }
  uint16_t U16() {
    Need(2);
    uint16_t v = GetU16(&b_[pos]);
    pos += 2;
    return v;
  }
  void Skip(size_t n) {
    Need(n);
    pos += n;
  }
  // Counts from the first byte of the buffer, so the buffer must begin where the template begins.
  // At the end the padding may be absent: with 30 bytes and pos 30, pos goes to 32 and is set back
  // to 30, and the next read reports the shortage.
  void AlignTo4() {
    while (pos % 4) pos++;
    if (pos > b_.size()) pos = b_.size();
  }
  // A string, or an ordinal (0xFFFF then a number), or nothing (one 0).
  // Returns the raw bytes; `text` gets the string when there is one.
  Bytes SzOrOrd(std::u16string *text, bool *isString) {
    size_t start = pos;
    uint16_t first = U16();
    *isString = false;
    text->clear();
    if (first == 0xFFFF) {
      U16();
    } else if (first != 0) {
      *isString = true;
      text->push_back(char16_t(first));
      for (uint16_t c; (c = U16()) != 0;) text->push_back(char16_t(c));
    }
    // The slice includes the terminator or the ordinal's number: 2 bytes for nothing, 4 for an
    // ordinal. ClassName relies on that 4.
    return Bytes(b_.begin() + long(start), b_.begin() + long(pos));
  }
  std::u16string Sz() {
    std::u16string s;
    for (uint16_t c; (c = U16()) != 0;) s.push_back(char16_t(c));
    return s;
  }
  // A reference, not a copy: the bytes must outlive the reader.
  const Bytes &b_;
};

// A control's window class in lower case; the predefined ones may be given
// as atoms.
std::string ClassName(const Bytes &raw, const std::u16string &name, bool isString) {
  // Stays empty when there is no class or the atom is not one of the six below. Characters outside
  // ASCII become '?', so they cannot match a predefined name.
  std::string lower;
  if (isString) {
    for (char16_t c : name) lower += c < 0x80 ? char(tolower(int(c))) : '?';
    return lower;
  }
  if (raw.size() != 4 || GetU16(&raw[0]) != 0xFFFF) return lower;
  static const char *const kAtoms[] = {"button", "edit", "static", "listbox", "scrollbar", "combobox"};
  unsigned atom = GetU16(&raw[2]);
  // The table follows the atom numbers: 0x80 is "button", 0x82 "static", 0x85 "combobox".
  return atom >= 0x80 && atom < 0x86 ? kAtoms[atom - 0x80] : lower;
}

void PutSz(Bytes &b, const std::u16string &s) {
  for (char16_t c : s) PutU16(b, uint16_t(c));
  PutU16(b, 0);
}

// One control, held as consecutive slices in template order. BuildDialog writes `title` when
// titleIsString is set and titleRaw otherwise, which keeps an ordinal title intact.
struct DialogItem {
  Bytes fixed;  // the fixed part, up to the class
  int32_t id = 0;  // IDC_STATIC is -1 in both forms
  uint32_t style = 0;
  int16_t width = 0;
  Bytes klass;
  std::string className;  // lower case
  bool titleIsString = false;
  std::u16string title;
  Bytes titleRaw;
  Bytes extra;  // the count word and the creation data
};

// The item count stays inside `head` and is written back as read, so items may be changed but not
// added or removed.
struct Dialog {
  bool extended = false;
  Bytes head;  // fixed header, menu and class
  std::u16string caption;
  Bytes font;  // point size ... typeface, when present
  int pointSize = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

Dialog ParseDialog(const Bytes &bytes) {
  Dialog d;
  Reader r(bytes);
  r.Need(4);
  // The extended form begins with version 1 and then 0xFFFF. The plain form begins with its style
  // instead, so all offsets below depend on this choice.
  d.extended = GetU16(&bytes[0]) == 1 && GetU16(&bytes[2]) == 0xFFFF;
  size_t fixed = d.extended ? 26 : 18;
  // Skipping the whole header first proves that the direct reads at fixed offsets below lie inside
  // the buffer.
  r.Skip(fixed);
  uint32_t style = GetU32(&bytes[d.extended ? 12 : 0]);
  size_t count = GetU16(&bytes[d.extended ? 16 : 8]);
  std::u16string ignored;
  bool isString;
  r.SzOrOrd(&ignored, &isString);  // menu
  r.SzOrOrd(&ignored, &isString);  // class
  d.head.assign(bytes.begin(), bytes.begin() + long(r.pos));
  d.caption = r.Sz();
  size_t fontStart = r.pos;
  if (style & DS_SETFONT_BIT) {
    d.pointSize = r.U16();
    // The extended form has weight, italic and character set (2 + 1 + 1 bytes) between the point
    // size and the typeface.
    r.Skip(d.extended ? 4 : 0);
    d.typeface = r.Sz();
  }
  // Empty without a font block, so BuildDialog then adds nothing after the caption.
  d.font.assign(bytes.begin() + long(fontStart), bytes.begin() + long(r.pos));
  for (size_t i = 0; i < count; i++) {
    r.AlignTo4();
    DialogItem item;
    size_t start = r.pos;
    size_t itemFixed = d.extended ? 24 : 18;
    r.Skip(itemFixed);
    item.fixed.assign(bytes.begin() + long(start), bytes.begin() + long(r.pos));
    // The 16-bit id is widened with its sign: 0xFFFF becomes -1, just as 0xFFFFFFFF does in the
    // extended form. ControlOf can then compare both with the same table id.
    item.id = d.extended ? int32_t(GetU32(&bytes[start + 20])) : int16_t(GetU16(&bytes[start + 16]));
    item.style = GetU32(&bytes[start + (d.extended ? 8 : 0)]);
    item.width = int16_t(GetU16(&bytes[start + (d.extended ? 16 : 12)]));
    std::u16string klass;
    item.klass = r.SzOrOrd(&klass, &isString);
    item.className = ClassName(item.klass, klass, isString);
    item.titleRaw = r.SzOrOrd(&item.title, &item.titleIsString);
    size_t extraStart = r.pos;
    uint16_t extraCount = r.U16();
    r.Skip(extraCount);
    item.extra.assign(bytes.begin() + long(extraStart), bytes.begin() + long(r.pos));
    d.items.push_back(item);
  }
  return d;
}

// Writes the parts in the order ParseDialog read them. A new text changes the length of what
// precedes the next item, so the padding is worked out afresh rather than copied.
Bytes BuildDialog(const Dialog &d) {
  Bytes b = d.head;
  PutSz(b, d.caption);
  PutBytes(b, d.font.data(), d.font.size());
  for (const DialogItem &item : d.items) {
    while (b.size() % 4) b.push_back(0);
    PutBytes(b, item.fixed.data(), item.fixed.size());
    PutBytes(b, item.klass.data(), item.klass.size());
    if (item.titleIsString)
      PutSz(b, item.title);
    else
      PutBytes(b, item.titleRaw.data(), item.titleRaw.size());
    PutBytes(b, item.extra.data(), item.extra.size());
  }
  return b;
}

// An empty text must also replace titleRaw, or a former ordinal would be written back. After a
// non-empty text the old titleRaw remains but is not written.
void SetTitle(DialogItem &item, const std::u16string &text) {
  item.titleIsString = !text.empty();
  item.title = text;
  if (text.empty()) item.titleRaw = Bytes{0, 0};
}

}  // namespace

const char *const kFolderModeNames[FOLDER_MODE_COUNT] = {"temp", "program", "unique-temp", "fixed"};

// The default markDefault of -1 equals no mode, so nothing is marked.
std::string FolderModeList(const std::string &separator, int markDefault) {
  std::string list;
  for (int mode = 0; mode < FOLDER_MODE_COUNT; mode++)
    list += (mode ? separator : "") + kFolderModeNames[mode] + (mode == markDefault ? " (default)" : "");
  return list;
}

ConfigRecord::ConfigRecord() { memcpy(identifier, kDefaultRecord + CONFIG_IDENTIFIER_AT, CONFIG_IDENTIFIER_SIZE); }

// The fields are appended in sequence, so their order here must match the CONFIG_..._AT positions
// that ParseConfigRecord reads from.
Bytes BuildConfigRecord(const ConfigRecord &record) {
  Bytes b(kDefaultRecord, kDefaultRecord + CONFIG_IDENTIFIER_AT);  // the marker
  PutBytes(b, record.identifier, CONFIG_IDENTIFIER_SIZE);
  PutU32(b, 0);
  PutU16(b, record.flags);
  PutU16(b, uint16_t(record.folderMode));
  size_t at = CONFIG_HEAD_SIZE;
  const std::string *strings[CONFIG_STRING_COUNT] = {&record.defaultFolder, &record.runCommand, &record.waitFile};
  for (const std::string *s : strings) {
    // Offsets count from the start of the record, and each text takes its length plus one NUL.
    // With texts of 3, 0 and 5 bytes they are head, head + 4 and head + 5.
    PutU16(b, uint16_t(at));
    at += s->size() + 1;
  }
  // Offsets are read back as signed 16-bit numbers. `at` only grows, so once the final sum fits,
  // no offset written above was truncated.
  if (at > 0x7FFF) throw PackError("the folder, command and wait file together are too long (at most 32000 bytes)");
  for (const std::string *s : strings) {
    // The parser ends a text at its first NUL, so one inside would cut the text short.
    if (s->find('\0') != std::string::npos) throw PackError("a configuration text contains a NUL character");
    PutString(b, *s);
    PutU8(b, 0);
  }
  return b;
}

ConfigRecord ParseConfigRecord(const Bytes &b) {
  if (b.size() < CONFIG_HEAD_SIZE) throw PackError("the configuration record is shorter than its head");
  ConfigRecord r;
  memcpy(r.identifier, &b[CONFIG_IDENTIFIER_AT], CONFIG_IDENTIFIER_SIZE);
  r.flags = GetU16(&b[CONFIG_FLAGS_AT]);
  r.folderMode = int16_t(GetU16(&b[CONFIG_FOLDER_MODE_AT]));
  std::string *strings[CONFIG_STRING_COUNT] = {&r.defaultFolder, &r.runCommand, &r.waitFile};
  for (int i = 0; i < CONFIG_STRING_COUNT; i++) {
    int16_t off = int16_t(GetU16(&b[CONFIG_OFFSETS_AT + 2 * i]));
    // An offset of 0x8000 or more turns negative and fails the first test, so the conversion to
    // size_t in the second only sees positive values.
    if (off < int16_t(CONFIG_HEAD_SIZE) || size_t(off) >= b.size())
      throw PackError("configuration string " + std::to_string(i) + " lies outside the record");
    size_t end = size_t(off);
    while (end < b.size() && b[end]) end++;
    if (end == b.size()) throw PackError("configuration string " + std::to_string(i) + " has no end");
    strings[i]->assign(reinterpret_cast<const char *>(&b[size_t(off)]), end - size_t(off));
  }
  return r;
}

// The control that shows `text`, or null when the template has none (also
// for the caption). A text whose control has an id of its own is found by
// it; the others (IDC_STATIC) are matched in order, the n-th such row of the
// table to the n-th such control of the template.
DialogItem *ControlOf(Dialog &d, int text) {
  const TextRow &row = DialogRow(text);
  if (row.kind != TextKind::kControl) return nullptr;
  int nth = 0;
  // Counts the earlier rows that share this id. For the third IDC_STATIC row nth is 2: the loop
  // below passes two such controls and returns the third. For an id used by one row it is 0, and
  // the first match is taken.
  for (int t = 0; t < text; t++) nth += DialogRow(t).kind == TextKind::kControl && DialogRow(t).id == row.id;
  for (DialogItem &item : d.items)
    if (item.id == row.id && nth-- == 0) return &item;
  return nullptr;
}

// Replacing a title leaves ids and item order alone, so the lookups for later texts are not
// disturbed by earlier ones.
Bytes PatchDialog(const Bytes &dialog, const DialogTexts &texts) {
  Dialog d = ParseDialog(dialog);
  if (texts[kCaption]) d.caption = *texts[kCaption];
  for (int t = kCaption + 1; t < kDialogTextCount; t++) {
    if (!texts[t]) continue;
    DialogItem *item = ControlOf(d, t);
    // A text that was asked for but has no place is an error; ReadDialogTexts leaves such a text
    // empty instead.
    if (!item) throw BadDialog(std::string("it has no control for the ") + DialogRow(t).key);
    SetTitle(*item, *texts[t]);
  }
  return BuildDialog(d);
}

std::array<std::u16string, kDialogTextCount> ReadDialogTexts(const Bytes &dialog) {
  Dialog d = ParseDialog(dialog);
  std::array<std::u16string, kDialogTextCount> texts;
  texts[kCaption] = d.caption;
  for (int t = kCaption + 1; t < kDialogTextCount; t++)
    if (DialogItem *item = ControlOf(d, t)) texts[t] = item->title;
  return texts;
}

// Uses ControlOf for each text, so a width or class recorded here belongs to the very control
// PatchDialog would change.
DialogLayout ReadDialogLayout(const Bytes &dialog) {
  Dialog d = ParseDialog(dialog);
  DialogLayout layout;
  layout.typeface = d.typeface;
  layout.pointSize = d.pointSize;
  for (int t = 0; t < kDialogTextCount; t++) {
    if (DialogItem *item = ControlOf(d, t)) {
      DialogControl &c = layout.controls[size_t(t)];
      c.present = true;
      c.windowClass = item->className;
      c.style = item->style;
      c.width = item->width;
    }
  }
  return layout;
}

// A string's key is its position in the block, and empty ones get no key. Each takes 2 + 2 *
// length bytes, so three characters take 8. A block that ends between strings simply yields fewer.
std::map<unsigned, std::u16string> ParseStringBlock(const Bytes &block) {
  std::map<unsigned, std::u16string> strings;
  size_t pos = 0;
  for (unsigned i = 0; i < 16 && pos + 2 <= block.size(); i++) {
    size_t len = GetU16(&block[pos]);
    pos += 2;
    if (pos + 2 * len > block.size()) throw PackError("the stub's string table is cut short");
    std::u16string s;
    for (size_t k = 0; k < len; k++) s.push_back(char16_t(GetU16(&block[pos + 2 * k])));
    pos += 2 * len;
    if (len) strings[i] = s;
  }
  return strings;
}

Bytes BuildStringBlock(const std::map<unsigned, std::u16string> &strings) {
  Bytes b;
  for (unsigned i = 0; i < 16; i++) {
    auto it = strings.find(i);
    const std::u16string empty;
    const std::u16string &s = it == strings.end() ? empty : it->second;
    if (s.size() > 0xFFFF) throw PackError("message " + std::to_string(i) + " is too long");
    // A missing message is still written, as a zero length; leaving it out would move every later
    // message to a lower number. Keys above 15 are not written.
    PutU16(b, uint16_t(s.size()));
    for (char16_t c : s) PutU16(b, uint16_t(c));
  }
  return b;
}

// The level goes into the XML as it stands, without escaping, so it must be one of the plain level
// names.
std::string BuildManifest(const std::string &level) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
         "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
         "    <security>\r\n"
         "      <requestedPrivileges>\r\n"
         "        <requestedExecutionLevel level=\"" +
         level +
         "\" uiAccess=\"false\"/>\r\n"
         "      </requestedPrivileges>\r\n"
         "    </security>\r\n"
         "  </trustInfo>\r\n"
         "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\r\n"
         "    <application>\r\n"
         "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\r\n"
         "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"
         "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"
         "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"
         "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"
         "    </application>\r\n"
         "  </compatibility>\r\n"
         "</assembly>\r\n";
}

std::u16string Utf16FromUtf8(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = uint8_t(s[i]);
    // The lead byte gives the number of bytes that follow. 9 marks a byte that cannot lead: a
    // continuation byte (0x80 to 0xBF) or 0xF8 and above.
    size_t extra = c < 0x80 ? 0 : c >= 0xF8 ? 9 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 9;
    if (extra == 9 || (extra && i + extra >= s.size())) throw PackError("is not valid UTF-8");
    // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes. E2 82 AC starts
    // with 2, then becomes 0x82 and finally 0x20AC.
    if (extra) c &= (0x3F >> extra);
    for (size_t k = 1; k <= extra; k++) {
      uint8_t t = uint8_t(s[i + k]);
      if ((t & 0xC0) != 0x80) throw PackError("is not valid UTF-8");
      c = (c << 6) | (t & 0x3F);
    }
    // Each character in its shortest form, and a character at all: an
    // overlong NUL (C0 80) would end the text where the stub reads it.
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[extra]) throw PackError("is not valid UTF-8 (an overlong form)");
    if (c >= 0xD800 && c < 0xE000) throw PackError("is not valid UTF-8 (a surrogate)");
    if (c > 0x10FFFF) throw PackError("is not valid UTF-8 (past U+10FFFF)");
    // Catches the plain one-byte NUL, which passes the shortest-form test above.
    if (c == 0) throw PackError("holds a NUL character, which would end it early");
    i += extra + 1;
    if (c >= 0x10000) {
      // Splits the character into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string Utf8FromUtf16(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      // Joins a pair into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
      // U+1F600. The extra step of i passes over the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
      i++;
    }
    AppendUtf8(out, char32_t(c));
  }
  return out;
}

}  // namespace sfxpack
