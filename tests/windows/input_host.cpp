// A small host for driving the editor with real input: it loads the plug-in as a
// host does, shows the editor of slot 13 and runs one of the two message loops that
// hosts run for a modeless dialog. A driver outside (input_driver.py) moves the X
// pointer, clicks and types; after each action it moves the pointer onto one of two
// marker spots in a small window of this host, having first written its request
// (request.txt: "<n> sync", "<n> reset", "<n> shot <file.bmp>" or "<n> quit", n
// counting from 1). X input arrives in order, so when the loop retrieves the mouse
// move at the other marker spot than last time and request n is there, every
// earlier input and every message it posted has been handled: the host runs the
// request and writes a report of what it sees (report-<n>.txt). A mouse move that
// the system makes up (a window appearing under a resting pointer) finds no new
// request and is ignored.
//
// Usage: input_host <Filter.dll> <work folder> <dispatch|dialog>
//   dispatch: GetMessage, TranslateMessage, DispatchMessage
//   dialog:   IsDialogMessage for the editor first, as class-library hosts do
//
// Files in the work folder: layout.txt (screen points of the controls, the close
// button and the markers; written once the editor is up), the reports, the request.
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZelEffect.h"

namespace {

std::string g_notices; // "C2 U4=0 ..." since the last report

int32_t FILTER_CDECL Host(ZelEffect*, int32_t request, HostArg a, HostArg b) {
    char token[32] = "";
    switch (request) {
    case HOST_GET_STREAM_VALUE:
        return a == 0 ? 512 : 44100;
    case HOST_GET_INPUT_FORMAT: {
        auto* format = reinterpret_cast<StreamFormat*>(b);
        std::memset(format, 0, sizeof *format);
        format->flags = FORMAT_PLAY_BUFFER;
        format->count = format->secondCount = 512;
        return 1;
    }
    case HOST_IS_RUNNING:
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
        return 1;
    case HOST_PARAMETER_CHANGED:
        std::snprintf(token, sizeof token, "C%d ", static_cast<int>(a));
        break;
    case HOST_UPDATE_PARAMETER: {
        const auto* d = reinterpret_cast<const ParameterDescriptor*>(b);
        std::snprintf(token, sizeof token, "U%d=%d ", static_cast<int>(d->index), d->enabled);
        break;
    }
    default:
        break;
    }
    g_notices += token;
    return 0;
}

struct Plugin {
    HMODULE module = nullptr;
    LoadEffectFn load = nullptr;
    ZelEffect* effect = nullptr;
    HWND editor = nullptr;
};

constexpr int kEditorX = 40, kEditorY = 40;

bool NewEffect(Plugin& p) {
    if (p.effect != nullptr) p.effect->slots->destroy(p.effect, 1);
    p.effect = p.load(&Host, 0, 0);
    if (p.effect == nullptr) return false;
    p.effect->slots->registerParameters(p.effect);
    p.editor = static_cast<HWND>(p.effect->slots->getEditorWindow(p.effect));
    if (p.editor == nullptr) return false;
    ::SetWindowPos(p.editor, HWND_TOP, kEditorX, kEditorY, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(p.editor);
    ::UpdateWindow(p.editor);
    g_notices.clear();
    return true;
}

// Written under a temporary name and renamed, so a reader never sees half a file.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) return false;
    return ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::string ReadFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// The caption's close button: the first point from the right of the caption row
// that the window's hit test calls HTCLOSE.
bool FindCloseButton(HWND window, POINT& at) {
    RECT r{};
    ::GetWindowRect(window, &r);
    const int caption = ::GetSystemMetrics(SM_CYCAPTION);
    const int y = r.top + ::GetSystemMetrics(SM_CYFIXEDFRAME) + caption / 2;
    for (int x = r.right - 1; x > r.left; --x) {
        const LRESULT hit = ::SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y));
        if (hit == HTCLOSE) {
            // The middle of the button's run of HTCLOSE points.
            int left = x;
            while (left > r.left &&
                   ::SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y)) == HTCLOSE)
                --left;
            at = POINT{(left + x) / 2, y};
            return true;
        }
    }
    return false;
}

const int kControls[] = {13000, 13001, 13002, 13004, 13005, 13006, 13007, 13008,
                         13009, 13010, 13014, 13015, 13016, 13018, 13020, 13021};
const int kEdits[] = {13002, 13007, 13008, 13009, 13010, 13016};

constexpr int kMarkerWidth = 80, kMarkerHeight = 40;
const POINT kMarkers[2] = {{20, 20}, {60, 20}}; // in the marker window's client area

std::string Layout(HWND editor, HWND marker) {
    std::string out;
    for (int id : kControls) {
        RECT r{};
        ::GetWindowRect(::GetDlgItem(editor, id), &r);
        Append(out, "control %d %ld %ld\n", id, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    POINT close{};
    if (FindCloseButton(editor, close)) Append(out, "close %ld %ld\n", close.x, close.y);
    for (int i = 0; i < 2; ++i) {
        POINT p = kMarkers[i];
        ::ClientToScreen(marker, &p);
        Append(out, "marker %d %ld %ld\n", i, p.x, p.y);
    }
    RECT r{};
    ::GetWindowRect(editor, &r);
    Append(out, "editor %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return out;
}

std::string Report(const Plugin& p, int sequence, int marker) {
    std::string out;
    Append(out, "seq %d\nmarker %d\n", sequence, marker);
    Append(out, "visible %d\n", ::IsWindowVisible(p.editor) ? 1 : 0);
    HWND focus = ::GetFocus();
    Append(out, "focus %d\n",
           focus != nullptr && ::IsChild(p.editor, focus) ? ::GetDlgCtrlID(focus) : 0);
    for (int index : {1, 2, 3, 7}) {
        int32_t value = -12345;
        p.effect->slots->getParameter(p.effect, index, &value);
        Append(out, "param %d %d\n", index, static_cast<int>(value));
    }
    for (int index : {4, 5}) {
        double value = std::nan("");
        p.effect->slots->getParameter(p.effect, index, &value);
        if (std::isnan(value))
            Append(out, "param %d -\n", index); // not written: the type does not use it
        else
            Append(out, "param %d %.17g\n", index, value);
    }
    for (int id : kEdits) {
        char text[64] = "";
        ::GetDlgItemTextA(p.editor, id, text, sizeof text);
        Append(out, "text %d %s\n", id, text);
    }
    for (int id : {13004, 13005, 13006, 13014, 13015, 13018, 13021})
        Append(out, "checked %d %d\n", id, ::IsDlgButtonChecked(p.editor, id) == BST_CHECKED);
    std::string notices = g_notices;
    if (!notices.empty()) notices.pop_back();
    Append(out, "notices %s\n", notices.c_str());
    return out;
}

// The editor's window as it is on the screen (frame and caption included), as a
// 24-bit bottom-up BMP.
bool SaveShot(HWND window, const std::string& path) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT r{};
    ::GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC source = ::GetWindowDC(window);
    HDC memory = ::CreateCompatibleDC(source);
    HBITMAP bitmap = ::CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ok = ::BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY) != FALSE;
        ::GdiFlush();
        ::SelectObject(memory, old);
    }
    if (ok) {
        const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42; // "BM"
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + stride * static_cast<DWORD>(h);
        std::string data(reinterpret_cast<const char*>(&file), sizeof file);
        data.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
        data.append(static_cast<const char*>(bits), stride * static_cast<DWORD>(h));
        ok = WriteFileAtomically(path, data);
    }
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, source);
    return ok;
}

LRESULT CALLBACK MarkerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE; // a click here never takes the editor's place
    return ::DefWindowProcA(h, msg, w, l);
}

HWND CreateMarker(HWND editor) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = MarkerProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = "InputHostMarker";
    if (::RegisterClassA(&wc) == 0) return nullptr;
    RECT r{};
    ::GetWindowRect(editor, &r);
    HWND marker = ::CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "InputHostMarker",
                                    "marker", WS_POPUP, r.right + 20, r.top, kMarkerWidth,
                                    kMarkerHeight, nullptr, nullptr, wc.hInstance, nullptr);
    if (marker != nullptr) ::ShowWindow(marker, SW_SHOWNOACTIVATE);
    // The keyboard's input goes to the editor.
    ::SetForegroundWindow(editor);
    return marker;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 ||
        (std::strcmp(argv[3], "dispatch") != 0 && std::strcmp(argv[3], "dialog") != 0)) {
        std::fprintf(stderr, "usage: input_host <Filter.dll> <work folder> <dispatch|dialog>\n");
        return 2;
    }
    const bool dialogLoop = std::strcmp(argv[3], "dialog") == 0;
    const std::string folder = std::string(argv[2]) + "/";
    Plugin p;
    p.module = ::LoadLibraryA(argv[1]);
    if (p.module == nullptr) return 1;
    p.load = reinterpret_cast<LoadEffectFn>(
        reinterpret_cast<void*>(::GetProcAddress(p.module, MAKEINTRESOURCEA(1))));
    if (p.load == nullptr || !NewEffect(p)) return 1;
    HWND marker = CreateMarker(p.editor);
    if (marker == nullptr) return 1;
    if (!WriteFileAtomically(folder + "layout.txt", Layout(p.editor, marker))) return 1;

    int sequence = 0;
    int lastMarker = -1;
    bool quitting = false;
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_MOUSEMOVE && msg.hwnd == marker) {
            const POINT at{static_cast<short>(LOWORD(msg.lParam)),
                           static_cast<short>(HIWORD(msg.lParam))};
            int spot = -1;
            for (int i = 0; i < 2; ++i)
                if (at.x == kMarkers[i].x && at.y == kMarkers[i].y) spot = i;
            const std::string requestPath = folder + "request.txt";
            const std::string prefix = std::to_string(sequence + 1) + " ";
            std::string request;
            if (spot >= 0 && spot != lastMarker && !quitting) request = ReadFile(requestPath);
            if (request.rfind(prefix, 0) == 0) {
                lastMarker = spot;
                request.erase(0, prefix.size());
                ::DeleteFileA(requestPath.c_str());
                std::string failure;
                if (request.rfind("reset", 0) == 0) {
                    if (!NewEffect(p)) return 1;
                } else if (request.rfind("shot ", 0) == 0) {
                    std::string path = request.substr(5);
                    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                        path.pop_back();
                    if (!SaveShot(p.editor, path)) failure = "error shot failed\n";
                } else if (request.rfind("quit", 0) == 0) {
                    quitting = true;
                }
                ++sequence;
                std::string report = Report(p, sequence, spot) + failure;
                g_notices.clear();
                if (!WriteFileAtomically(folder + "report-" + std::to_string(sequence) + ".txt",
                                         report))
                    return 1;
                if (quitting) ::PostQuitMessage(0);
            }
        }
        if (dialogLoop && ::IsDialogMessageA(p.editor, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    p.effect->slots->destroy(p.effect, 1);
    ::DestroyWindow(marker);
    ::FreeLibrary(p.module);
    return 0;
}
