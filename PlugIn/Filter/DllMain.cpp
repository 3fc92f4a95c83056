// The library's start-up: keep the module handle, whose resources hold the editor
// dialog's template. Nothing else happens on attach or detach.
#include "WindowWin32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ui::win32::SetResourceModule(module);
    }
    return TRUE;
}
