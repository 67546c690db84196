// Whether a dialog text fits its control: widths in pixels of the dialog's
// font, 8-point MS Sans Serif at 96 dots per inch, whose characters of the
// Western code page (1252) have the widths of the font's own table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

// One dialog unit across is 6 / 4 pixels in this font (its average
// character width is 6 pixels).
int DialogUnitsToPixels(int units);

// Width in pixels of `text` (code page 1252 bytes). With `prefix`, a single
// "&" is not drawn (it underlines the next character) and "&&" draws one.
int TextWidth(const std::string &text, bool prefix);

// A text and the control that shows it, as the template of the stub that the
// package is made from has it.
struct FitText {
  std::string what;         // e.g. "the description"
  std::string text;         // code page 1252
  std::string windowClass;  // "static" or "button"; others, and none, are not measured
  uint32_t style = 0;       // the control's whole style
  int width = 0;            // in dialog units
};
// The pixels a control leaves its text, and whether an "&" there marks an
// access key; false for a control that is not measured. A static text
// control gives its whole width; a check box or radio button less its box
// and the gap behind it (16 pixels), a push button less its edges (3 pixels
// a side).
bool TextRoom(const FitText &text, int *pixels, bool *prefix);
// A warning for each text wider than the room its control gives it.
// `measurable`: the package's code page is the Western one and the dialog's
// font is 8-point MS Sans Serif, whose widths these are.
std::vector<std::string> FitWarnings(const std::vector<FitText> &texts, bool measurable);

}  // namespace sfxpack
