// Whether a dialog text fits its control: widths in pixels of the dialog's
// font, 8-point MS Sans Serif at 96 dots per inch, whose characters of the
// Western code page (1252) have the widths of the font's own table.
#pragma once

#include <string>
#include <vector>

namespace sfxpack {

// One dialog unit across is 6 / 4 pixels in this font (its average
// character width is 6 pixels).
int DialogUnitsToPixels(int units);

// Width in pixels of `text` (code page 1252 bytes). With `prefix`, a single
// "&" is not drawn (it underlines the next character) and "&&" draws one.
int TextWidth(const std::string &text, bool prefix);

struct FitText {
  const char *what;  // e.g. "the description"
  std::string text;  // code page 1252
};
// A warning for each text wider than the room its control gives it.
// `texts` are indexed by DialogText (packer/stub_resources.h); texts of
// other code pages are not measured.
std::vector<std::string> FitWarnings(const std::vector<FitText> &texts, bool westernCodePage);

}  // namespace sfxpack
