#include "ui/ctl3d.h"

#include "base/shared_values.h"
#include "base/system_library.h"

namespace sfx {

HMODULE Ctl3dModule;
BOOL Ctl3dRegistered;

typedef BOOL(WINAPI *Ctl3dInstanceProc)(HINSTANCE);
typedef BOOL(WINAPI *Ctl3dVoidProc)(void);

static Ctl3dInstanceProc FindInstanceProc(const char *name) {
  return (Ctl3dInstanceProc)(void *)GetProcAddress(Ctl3dModule, name);
}

void LoadCtl3d() {
  HMODULE module = LoadSystemLibrary("CTL3D32.DLL");
  if (!module) return;
  // Stored before registration is tried: when a later step fails, UnloadCtl3d still finds the
  // module and frees it.
  Ctl3dModule = module;
  Ctl3dInstanceProc registerProc = FindInstanceProc("Ctl3dRegister");
  if (!registerProc || !registerProc(ProgramInstance)) return;
  Ctl3dInstanceProc autoSubclass = FindInstanceProc("Ctl3dAutoSubclass");
  if (!autoSubclass || !autoSubclass(ProgramInstance)) return;
  Ctl3dRegistered = TRUE;
}

void UnloadCtl3d() {
  if (!Ctl3dModule) return;
  // Unregistering comes before FreeLibrary, because the function called lives in the module.
  if (Ctl3dRegistered) {
    Ctl3dInstanceProc unregisterProc = FindInstanceProc("Ctl3dUnregister");
    if (unregisterProc) unregisterProc(ProgramInstance);
  }
  FreeLibrary(Ctl3dModule);
  Ctl3dModule = nullptr;
  Ctl3dRegistered = FALSE;
}

OUT_OF_LINE void Ctl3dColorChanged() {
  if (!Ctl3dModule || !Ctl3dRegistered) return;
  Ctl3dVoidProc colorChange = (Ctl3dVoidProc)(void *)GetProcAddress(Ctl3dModule, "Ctl3dColorChange");
  if (colorChange) colorChange();
}

}  // namespace sfx
