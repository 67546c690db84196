#include "base/path_text.h"

namespace sfx {

int AppendText(char *buffer, int at, const char *text) {
  int length = lstrlenA(text);
  if (at + length >= PATH_BYTES) return -1;
  for (int i = 0; i <= length; i++) buffer[at + i] = text[i];
  return at + length;
}

int EndWithBackslash(char *path) {
  int length = lstrlenA(path);
  if (length == 0 || path[length - 1] == '\\') return length;
  if (length + 2 > PATH_BYTES) return -1;
  path[length] = '\\';
  path[length + 1] = 0;
  return length + 1;
}

void CutToFolder(char *path) {
  char *cut = path;
  for (char *p = path; *p; p++) {
    if (*p == '\\') cut = p;
  }
  *cut = 0;
}

}  // namespace sfx
