// What the Win32 back end of the window layer adds to Window.h: the module whose
// resources hold the dialog templates, and an observer of open-file requests
// (used by the test hooks to answer the real common dialog).
#ifndef FILTER_EDITOR_WINDOW_WIN32_H
#define FILTER_EDITOR_WINDOW_WIN32_H

#include "Window.h"

namespace ui {
namespace win32 {

// The module that CreateDialogParam takes templates from. The library's DllMain
// sets it; without it, the module that contains this code (DLL or program).
void SetResourceModule(HINSTANCE module);
HINSTANCE ResourceModule();

// Called with each request just before GetOpenFileNameA runs (starting true) and
// after it has returned (starting false); null: none.
using OpenFileObserver = void (*)(OPENFILENAMEA* request, bool starting);
void SetOpenFileObserver(OpenFileObserver observer);

} // namespace win32
} // namespace ui

#endif // FILTER_EDITOR_WINDOW_WIN32_H
