#include "workflow/command_line.h"

#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"

namespace sfx {

BOOL OverwriteSwitch;
BOOL HelpSwitch;
BOOL FolderSwitch;

// Blanks and the end of the line: every byte up to the space.
static BOOL IsGap(char c) { return (unsigned char)c <= ' '; }

HRESULT ReadSwitches(const char *p, char *folder) {
  for (;;) {
    while (*p && IsGap(*p)) ++p;
    if (!*p) return 0;
    if (*p == '/') {
      char letter = (char)(p[1] | 0x20);  // lower case for letters; '?' stays
      if (letter == 'd' && p[2] == '=') break;
      if (letter == 's' && IsGap(p[2])) SilentRun = TRUE;
      if (letter == 'o' && IsGap(p[2])) OverwriteSwitch = TRUE;
      if (letter == '?' && IsGap(p[2])) HelpSwitch = TRUE;
    }
    while (!IsGap(*p)) ++p;
  }
  // /D=: the rest of the line, without one pair of quotes around it and
  // without the blanks behind it.
  FolderSwitch = TRUE;
  folder[0] = 0;
  p += 3;
  char quote = 0;
  if (*p == '"') quote = *p++;
  int length = 0;
  while (p[length] && p[length] != quote) ++length;
  while (length && IsGap(p[length - 1])) --length;
  if (!length) return ResultFromWin32(ERROR_BAD_PATHNAME);
  if (length >= PATH_BYTES) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  for (int i = 0; i < length; ++i) folder[i] = p[i];
  folder[length] = 0;
  return 0;
}

}  // namespace sfx
