/* A library that the Windows startup tests put beside their program, as an
   attacker would plant one beside a downloaded package. It only tells that it
   was loaded. Windows builds only; not part of the native tests. */
#include <windows.h>

__declspec(dllexport) int PlantedLibraryLoaded(void) { return 1; }
