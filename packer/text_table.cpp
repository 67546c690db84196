/*
 * Expands SFX_TEXTS once into a static table that the lookups here read. Dialog texts are found by
 * position, through a second list of pointers into that table, and messages by a scan for their
 * id. Both lists are built on first use and never change, so returned references stay valid.
 */
#include "packer/text_table.h"

#include <algorithm>

namespace sfxpack {
namespace {

#define SFXPACK_KIND_CAPTION TextKind::kCaption
#define SFXPACK_KIND_CONTROL TextKind::kControl
#define SFXPACK_KIND_MESSAGE TextKind::kMessage
// Package and inserts macros each give two initialisers, so SFXPACK_ROW fills TextRow's nine
// fields in order.
#define SFXPACK_PACKAGE_STUB_TEXT PackageDefault::kStubText, ""
#define SFXPACK_PACKAGE_EMPTY PackageDefault::kEmpty, ""
#define SFXPACK_PACKAGE_PACKAGE_NAME PackageDefault::kPackageName, ""
#define SFXPACK_PACKAGE_TEXT_OF(text) PackageDefault::kText, text
#define SFXPACK_INSERTS_SHOWN_AS_WRITTEN -1, ""
#define SFXPACK_INSERTS_FORMATTED(count, what) count, what
#define SFXPACK_ROW(kind, name, key, id, stubText, package, inserts, what) \
  {SFXPACK_KIND_##kind, key, id, stubText, SFXPACK_PACKAGE_##package, SFXPACK_INSERTS_##inserts, what},

// The dialog's rows by DialogText.
std::vector<const TextRow *> DialogRows() {
  std::vector<const TextRow *> rows;
  for (const TextRow &row : TextRows())
    if (row.kind != TextKind::kMessage) rows.push_back(&row);
  return rows;
}

}  // namespace

const std::vector<TextRow> &TextRows() {
  static const std::vector<TextRow> rows = {SFX_TEXTS(SFXPACK_ROW)};
  return rows;
}

const TextRow &DialogRow(int text) {
  static const std::vector<const TextRow *> rows = DialogRows();
  static_assert(kCaption == 0, "the caption's row comes first");
  // A negative index becomes a huge size_t, so at() throws for it as for one past the end.
  return *rows.at(size_t(text));
}

const TextRow *MessageRow(unsigned id) {
  for (const TextRow &row : TextRows())
    if (row.kind == TextKind::kMessage && unsigned(row.id) == id) return &row;
  return nullptr;
}

unsigned LastMessageId() {
  unsigned last = 0;
  // Without the kind test, an IDC_STATIC control's id of -1 would become 4294967295 and win the
  // maximum.
  for (const TextRow &row : TextRows())
    if (row.kind == TextKind::kMessage) last = std::max(last, unsigned(row.id));
  return last;
}

std::string PackageDefaultText(const TextRow &row, const std::string &packageName) {
  switch (row.packageDefault) {
    case PackageDefault::kStubText:
      return row.stubText;
    case PackageDefault::kEmpty:
      return std::string();
    case PackageDefault::kPackageName:
      return packageName;
    case PackageDefault::kText:
      break;
  }
  return row.packageText;
}

}  // namespace sfxpack
