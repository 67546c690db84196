/*
 * Shortens a path in one forward pass, remembering the latest backslash seen.
 */
#include "startup/program_folder.h"

#include "platform/win32.h"

void CutToFolder(char *path) {
  char *cut = path;
  for (char *p = path; *p; p = CharNextA(p)) {
    if (*p == '\\') cut = p;
  }
  *cut = 0;
}
