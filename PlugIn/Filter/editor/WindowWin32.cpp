// The Win32 back end of the window layer. Most calls are the user32 functions
// themselves (Window.h); the ones defined here forward to the user32 or comdlg32
// function they are named after. Dialog templates come from the resources
// of the module set by SetResourceModule (the plug-in DLL).
#include "WindowWin32.h"

static_assert(sizeof(OPENFILENAMEA) == 88, "OPENFILENAMEA with the Windows 2000 fields");

namespace ui {
namespace {

HINSTANCE g_resourceModule = nullptr;
win32::OpenFileObserver g_openFileObserver = nullptr;

// The module holding this code: the DLL when the layer is linked into it, the
// program when a test links the layer statically.
HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

} // namespace

namespace win32 {

void SetResourceModule(HINSTANCE module) { g_resourceModule = module; }

HINSTANCE ResourceModule() { return g_resourceModule != nullptr ? g_resourceModule : OwnModule(); }

void SetOpenFileObserver(OpenFileObserver observer) { g_openFileObserver = observer; }

} // namespace win32

Hwnd CreateDialogParam(int templateId, Hwnd parent, DlgProc proc, LParam init) {
    return ::CreateDialogParamA(win32::ResourceModule(), MAKEINTRESOURCEA(templateId), parent,
                                proc, init);
}

WndProc SubclassWindow(Hwnd window, WndProc proc) {
    if (proc == nullptr) return nullptr;
    return reinterpret_cast<WndProc>(
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

void SetWindowUserData(Hwnd window, void* data) {
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}

void* GetWindowUserData(Hwnd window) {
    return reinterpret_cast<void*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool GetOpenFileName(OPENFILENAMEA* request) {
    if (request == nullptr) return false;
    const win32::OpenFileObserver observer = g_openFileObserver;
    if (observer != nullptr) observer(request, true);
    const bool chosen = ::GetOpenFileNameA(request) != FALSE;
    if (observer != nullptr) observer(request, false);
    return chosen;
}

} // namespace ui
