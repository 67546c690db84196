#include "packer/dialog_fit.h"

namespace sfxpack {
namespace {

// Advance widths in pixels of characters 0x20 to 0xFF (code page 1252) in
// 8-point MS Sans Serif at 96 dpi, read from the width table of the font
// file (the 8-point face of sserife.fon, as Debian's fonts-wine ships it,
// metric-compatible with Windows' own; packer/tools/font_widths.py prints it).
const unsigned char kWidths[224] = {
     3,  3,  5,  7,  6,  8,  6,  2,  3,  3,  4,  6,  3,  3,  3,  5,  // 20
     6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  3,  3,  6,  6,  6,  6,  // 30
    11,  7,  7,  7,  8,  7,  6,  8,  8,  3,  5,  7,  6,  9,  8,  8,  // 40
     7,  8,  8,  7,  7,  8,  7, 11,  7,  7,  7,  3,  5,  3,  6,  6,  // 50
     3,  6,  6,  6,  6,  6,  3,  6,  6,  2,  2,  6,  2,  8,  6,  6,  // 60
     6,  6,  3,  5,  3,  6,  6,  8,  5,  5,  5,  4,  2,  4,  7,  3,  // 70
     6,  3,  3,  3,  5,  6,  5,  5,  3, 11,  7,  6, 10,  3,  7,  3,  // 80
     3,  3,  3,  4,  4,  6,  5,  6,  3,  9,  5,  6, 10,  3,  5,  7,  // 90
     3,  3,  6,  6,  6,  6,  2,  6,  3,  9,  4,  6,  6,  3,  8,  6,  // A0
     4,  6,  3,  3,  3,  6,  6,  3,  3,  3,  4,  6,  8,  8,  8,  6,  // B0
     7,  7,  7,  7,  7,  7, 10,  7,  7,  7,  7,  7,  3,  3,  3,  3,  // C0
     8,  8,  8,  8,  8,  8,  8,  6,  8,  8,  8,  8,  8,  7,  7,  6,  // D0
     6,  6,  6,  6,  6,  6, 10,  6,  6,  6,  6,  6,  2,  4,  4,  4,  // E0
     6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  5,  6,  5,  // F0
};

}  // namespace

int DialogUnitsToPixels(int units) { return (units * 6 + 2) / 4; }

int TextWidth(const std::string &text, bool prefix) {
  int width = 0;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = (unsigned char)text[i];
    if (prefix && c == '&') {
      if (i + 1 == text.size()) break;
      c = (unsigned char)text[++i];  // "&x" draws x underlined; "&&" draws "&"
    }
    if (c >= 0x20) width += kWidths[c - 0x20];
  }
  return width;
}

std::vector<std::string> FitWarnings(const std::vector<FitText> &texts, bool westernCodePage) {
  // The room of each text in dialog 1, by DialogText: the description's
  // control is one line of 166 units, the folder label's 166, the check
  // box's 165 less its box and the gap behind it (16 pixels), each button's
  // 56 less its edges (3 pixels a side), the link's 243.
  struct Room {
    int units, less;
    bool prefix;
  };
  static const Room rooms[] = {{0, 0, false},  {166, 0, false}, {166, 0, true}, {165, 16, true},
                               {56, 6, true},  {56, 6, true},   {56, 6, true},  {243, 0, false}};
  std::vector<std::string> warnings;
  if (!westernCodePage) return warnings;
  for (size_t t = 1; t < texts.size() && t < sizeof rooms / sizeof rooms[0]; t++) {
    const Room &room = rooms[t];
    int have = DialogUnitsToPixels(room.units) - room.less;
    int need = TextWidth(texts[t].text, room.prefix);
    if (need > have)
      warnings.push_back(std::string(texts[t].what) + " is " + std::to_string(need) +
                         " pixels wide in the dialog's font; its control shows " + std::to_string(have) +
                         ", so the rest is cut off");
  }
  return warnings;
}

}  // namespace sfxpack
