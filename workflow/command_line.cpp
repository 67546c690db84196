#include "workflow/command_line.h"

#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"

namespace sfx {

BOOL OverwriteSwitch;
BOOL HelpSwitch;
BOOL FolderSwitch;
BOOL ExtractOnlySwitch;
const char *CommandArguments;
const char *UnknownSwitch;

// Blanks and the end of the line: every byte up to the space.
static BOOL IsGap(char c) { return (unsigned char)c <= ' '; }

// Whether the word of `length` bytes at `word` begins with `name`, case
// ignored (OR 0x20 lowers a letter and keeps '/', '=', '?' and '-').
OUT_OF_LINE static BOOL Begins(const char *word, int length, const char *name) {
  int i = 0;
  for (; name[i]; ++i) {
    if (i >= length || (word[i] | 0x20) != (name[i] | 0x20)) return FALSE;
  }
  return TRUE;
}

// Copies a value without the blanks at its end into `to` (PATH_BYTES).
static HRESULT CopyValue(char *to, const char *from, int length) {
  to[0] = 0;
  while (length && IsGap(from[length - 1])) --length;
  if (!length) return ResultFromWin32(ERROR_BAD_PATHNAME);
  if (length >= PATH_BYTES) return ResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  for (int i = 0; i < length; ++i) to[i] = from[i];
  to[length] = 0;
  return 0;
}

HRESULT ReadSwitches(const char *p, char *folder, char *log) {
  HRESULT status = 0;
  for (;;) {
    while (*p && IsGap(*p)) ++p;
    if (!*p) return status;
    // A word runs to the next blank; a quoted one to its closing quote.
    BOOL quoted = *p == '"';
    if (quoted) ++p;
    const char *word = p;
    while (*p && (quoted ? *p != '"' : !IsGap(*p))) ++p;
    int length = (int)(p - word);
    if (quoted && *p) ++p;

    if (!quoted && length == 2 && word[0] == '-' && word[1] == '-') {
      while (*p && IsGap(*p)) ++p;
      CommandArguments = p;
      return status;
    }

    int name = Begins(word, length, "/D=") ? 3 : Begins(word, length, "/LOG=") ? 5 : 0;
    if (name) {
      char *target = folder;
      if (name == 3) FolderSwitch = TRUE;
      else target = log;
      const char *value = word + name;
      length -= name;
      if (!quoted) {
        if (*value == '"') {
          // /D="...": up to the closing quote, and the words go on behind it.
          const char *end = ++value;
          while (*end && *end != '"') ++end;
          length = (int)(end - value);
          p = *end ? end + 1 : end;
        } else if (IsGap(*value)) {
          length = 0;  // "/D=" alone: empty
        } else {
          // The rest of the line.
          length = lstrlenA(value);
          p = value + length;
        }
      }
      HRESULT copied = CopyValue(target, value, length);
      if (!status) status = copied;
      continue;
    }

    BOOL *flag = nullptr;
    if (length == 2 && word[0] == '/') {
      switch (word[1] | 0x20) {
        case 's': flag = &SilentRun; break;
        case 'p': flag = &PassiveRun; break;
        case 'x': flag = &ExtractOnlySwitch; break;
        case 'o': flag = &OverwriteSwitch; break;
        case '?': flag = &HelpSwitch; break;
      }
    }
    if (flag) *flag = TRUE;
    else if (!UnknownSwitch) UnknownSwitch = word;
  }
}

}  // namespace sfx
