// Shows the editor of a fresh effect (as the host would: LoadEffect, then the window
// of slot 13), writes its screen rectangle "W H X Y" to the file named first, and
// keeps it on screen until the file named second exists (at most 20 seconds), so
// that a screenshot can be taken from outside.
// Usage: editor_shot <Filter.dll> <rectangle file> <done file>
#include <windows.h>

#include <cstdio>

#include "ZelEffect.h"

namespace {

int32_t FILTER_CDECL Host(ZelEffect*, int32_t request, HostArg a, HostArg) {
    switch (request) {
    case HOST_GET_STREAM_VALUE:
        return a == 0 ? 512 : 44100;
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
        return 1;
    default:
        return 0;
    }
}

void Pump(DWORD milliseconds) {
    const DWORD end = ::GetTickCount() + milliseconds;
    while (static_cast<LONG>(end - ::GetTickCount()) > 0) {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        ::Sleep(10);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: editor_shot <Filter.dll> <rectangle file> <done file>\n");
        return 2;
    }
    HMODULE module = ::LoadLibraryA(argv[1]);
    if (module == nullptr) return 1;
    auto load = reinterpret_cast<LoadEffectFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, MAKEINTRESOURCEA(1))));
    ZelEffect* effect = load ? load(&Host, 0, 0) : nullptr;
    if (effect == nullptr) return 1;
    HWND editor = static_cast<HWND>(effect->slots->getEditorWindow(effect));
    if (editor == nullptr) return 1;
    ::SetWindowPos(editor, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::UpdateWindow(editor);
    Pump(1500);

    RECT r{};
    ::GetWindowRect(editor, &r);
    if (std::FILE* f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%ld %ld %ld %ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
        std::fclose(f);
    }
    for (int i = 0; i < 200 && ::GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i)
        Pump(100);

    effect->slots->destroy(effect, 1);
    ::FreeLibrary(module);
    return 0;
}
