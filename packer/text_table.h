// The stub's texts as sfxpack sees them: one row of resources/texts.h per
// dialog text and message, with its key, resource id, defaults and inserts.
// Options, package-file keys, their checks, the fit check and `list` all
// work from these rows.
#pragma once

#include <string>
#include <vector>

#include "resources/texts.h"

namespace sfxpack {

enum class TextKind { kCaption, kControl, kMessage };

// What a package holds where its author set nothing.
enum class PackageDefault {
  kStubText,     // the stub's own text
  kEmpty,        // no text (an empty About text and link hide their controls)
  kPackageName,  // the package's file name without ".exe"
  kText,         // TextRow::packageText
};

struct TextRow {
  TextKind kind;
  const char *key;  // option and package-file key; "" for a message set by number only
  int id;           // control id (IDC_STATIC: matched in template order) or string id
  const char *stubText;
  PackageDefault packageDefault;
  const char *packageText;  // for PackageDefault::kText
  int inserts;              // -1: shown as written; else formatted with that many texts
  const char *insertsWhat;  // what %1 to %n are
  const char *what;         // what the text fills, e.g. "the check box's text"
};

// The texts of dialog 1, in the order of their rows: its caption, then the
// text of each control that shows one.
#define SFXPACK_DIALOG_TEXT(kind, name, ...) SFX_IF_DIALOG(kind)(k##name, )
enum DialogText { SFX_TEXTS(SFXPACK_DIALOG_TEXT) kDialogTextCount };
#undef SFXPACK_DIALOG_TEXT

// Every row, in the table's order.
const std::vector<TextRow> &TextRows();
// The row of a dialog text.
const TextRow &DialogRow(int text);
// The row of message `id`; null when the stub uses no such message.
const TextRow *MessageRow(unsigned id);
// The highest message number the stub uses.
unsigned LastMessageId();

// What a package shows for the text of `row` when its author set nothing
// (for PackageDefault::kPackageName: `packageName`).
std::string PackageDefaultText(const TextRow &row, const std::string &packageName);

}  // namespace sfxpack
