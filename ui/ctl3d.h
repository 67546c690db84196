// The optional 3-D controls library (CTL3D32.DLL). Start-up loads it around
// the dialog when the configuration asks for it; without it the dialog works
// in full. Only the system folder's copy is ever loaded.
#pragma once

#include "platform/win32.h"

namespace sfx {

extern HMODULE Ctl3dModule;   // null when not loaded
extern BOOL Ctl3dRegistered;  // set only when Ctl3dRegister and Ctl3dAutoSubclass both succeeded

// Loads the library and registers the program with it; failures are silent.
void LoadCtl3d();
// Unregisters (when registered) and frees the library.
void UnloadCtl3d();
// Passes a system colour change on to the library when it is registered.
void Ctl3dColorChanged();

}  // namespace sfx
