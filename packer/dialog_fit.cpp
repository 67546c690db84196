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

bool TextRoom(const FitText &text, int *pixels, bool *prefix) {
  const uint32_t SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80, BS_TYPEMASK = 0x0F;
  int less;
  if (text.windowClass == "static") {
    // Left, centred, right, simple or not wrapped: the text kinds.
    uint32_t type = text.style & SS_TYPEMASK;
    if (type > 2 && type != 0x0B && type != 0x0C) return false;
    less = 0;
    *prefix = !(text.style & SS_NOPREFIX);
  } else if (text.windowClass == "button") {
    switch (text.style & BS_TYPEMASK) {
      case 0: case 1: less = 6; break;                                   // push buttons
      case 2: case 3: case 4: case 5: case 6: case 9: less = 16; break;  // check boxes, radio buttons
      default: return false;
    }
    *prefix = true;
  } else {
    return false;
  }
  *pixels = DialogUnitsToPixels(text.width) - less;
  return true;
}

std::vector<std::string> FitWarnings(const std::vector<FitText> &texts, bool measurable) {
  std::vector<std::string> warnings;
  if (!measurable) return warnings;
  for (const FitText &t : texts) {
    int have;
    bool prefix;
    if (!TextRoom(t, &have, &prefix)) continue;
    int need = TextWidth(t.text, prefix);
    if (need > have)
      warnings.push_back(t.what + " is " + std::to_string(need) +
                         " pixels wide in the dialog's font; its control shows " + std::to_string(have) +
                         ", so the rest is cut off");
  }
  return warnings;
}

}  // namespace sfxpack
