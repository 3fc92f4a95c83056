// The hooks of Headless.h over real Win32 windows, so that the editor's tests run
// unchanged against the dialog built from the module's resources. User actions
// are the messages that mouse and keyboard input produce (focus changes, WM_CHAR,
// WM_KEYDOWN, WM_MOUSEWHEEL, BM_CLICK, CB_SETCURSEL with CBN_SELCHANGE, WM_CLOSE),
// delivered through the thread's kind of message loop (the dialog manager's
// IsDialogMessage first, or not), with the posted messages that a focus change
// makes handled before the click that follows it, as real input has them. The
// open-file responder answers the real common dialog: a timer finds the dialog by
// its title, types the answered path into its file-name box and presses Open, or
// presses Cancel.
#include "Headless.h"
#include "WindowWin32.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace ui {
namespace headless {
namespace {

struct OpenFileState {
    OpenFileResponder responder;
    // The request as the caller made it (the common dialog updates some fields of
    // the live record while it runs), with a copy of its file buffer.
    OPENFILENAMEA request{};
    std::vector<char> file;
    UINT_PTR timer = 0;
    HWND dialog = nullptr;  // once found and answered
    int ticks = 0;
};

OpenFileState& OpenFile() {
    static OpenFileState state;
    return state;
}

constexpr UINT kTickMs = 25;
constexpr int kWaitTicks = 400;    // ten seconds for the dialog to come up
constexpr int kRefuseTicks = 40;   // one second for it to take an answer

// Control ids of the common dialog's file-name box (combo box, or edit in the
// older layout).
constexpr int kFileNameCombo = 0x047C;  // cmb13
constexpr int kFileNameEdit = 0x0480;   // edt1

struct FindByTitle {
    const char* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM l) {
    auto* find = reinterpret_cast<FindByTitle*>(l);
    char text[128] = {};
    ::GetWindowTextA(window, text, sizeof text);
    if (::IsWindowVisible(window) && std::strcmp(text, find->title) == 0) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindThreadWindow(const char* title) {
    FindByTitle find{title, nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), MatchTitle, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Closes the message boxes that the common dialog opened over itself.
BOOL CALLBACK CloseOwnedBox(HWND window, LPARAM l) {
    if (::GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(l))
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

void PressButton(HWND dialog, int id) {
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void StopTimer() {
    OpenFileState& s = OpenFile();
    if (s.timer != 0) ::KillTimer(nullptr, s.timer);
    s.timer = 0;
    s.dialog = nullptr;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR, DWORD) {
    OpenFileState& s = OpenFile();
    if (s.dialog != nullptr) {
        // Answered: a dialog still up after a second refused the answer (an
        // invalid name, a message box); cancel it, as a user would.
        if (!::IsWindow(s.dialog) || ++s.ticks < kRefuseTicks) return;
        s.ticks = 0;
        ::EnumThreadWindows(::GetCurrentThreadId(), CloseOwnedBox,
                            reinterpret_cast<LPARAM>(s.dialog));
        PressButton(s.dialog, IDCANCEL);
        return;
    }
    const char* title = s.request.lpstrTitle ? s.request.lpstrTitle : "Open";
    HWND dialog = FindThreadWindow(title);
    if (dialog == nullptr) {
        if (++s.ticks > kWaitTicks) StopTimer();
        return;
    }
    s.dialog = dialog;
    s.ticks = 0;
    std::optional<std::string> path;
    if (s.responder) path = s.responder(s.request);
    // A path longer than the buffer fails the dialog (FNERR_BUFFERTOOSMALL): the
    // caller sees what a cancel gives.
    if (path && path->size() + 1 <= s.request.nMaxFile) {
        HWND box = ::GetDlgItem(dialog, kFileNameCombo);
        if (box == nullptr) box = ::GetDlgItem(dialog, kFileNameEdit);
        ::SetWindowTextA(box, path->c_str());
        PressButton(dialog, IDOK);
    } else {
        PressButton(dialog, IDCANCEL);
    }
}

// Without a responder every request is cancelled, as the headless back end fails it.
void OnOpenFile(OPENFILENAMEA* request, bool starting) {
    OpenFileState& s = OpenFile();
    StopTimer();
    if (!starting) return;
    s.request = *request;
    s.file.assign(request->nMaxFile + 1u, '\0');
    if (request->lpstrFile != nullptr)
        std::memcpy(s.file.data(), request->lpstrFile, request->nMaxFile);
    s.request.lpstrFile = s.file.data();
    s.ticks = 0;
    s.timer = ::SetTimer(nullptr, 0, kTickMs, AnswerDialog);
}

// Windows that user input can reach: alive, shown and enabled up to the top.
bool Usable(HWND h) {
    if (!::IsWindow(h) || !::IsWindowVisible(h)) return false;
    for (HWND w = h; w != nullptr; w = ::GetParent(w)) {
        if (!::IsWindowEnabled(w)) return false;
        if (!(::GetWindowLongA(w, GWL_STYLE) & WS_CHILD)) break;
    }
    return true;
}

bool IsClass(HWND h, const char* name) {
    char cls[64] = {};
    ::GetClassNameA(h, cls, sizeof cls);
    return _stricmp(cls, name) == 0;
}

BOOL CALLBACK CountChild(HWND, LPARAM l) {
    ++*reinterpret_cast<int*>(l);
    return TRUE;
}

// The thread's own windows and their descendants; the system's helpers (the input
// method window, the drop-down lists that belong to combo boxes) do not count.
BOOL CALLBACK CountTop(HWND window, LPARAM l) {
    if (IsClass(window, "IME") || IsClass(window, "ComboLBox")) return TRUE;
    ++*reinterpret_cast<int*>(l);
    ::EnumChildWindows(window, CountChild, l);
    return TRUE;
}

// Posted messages (and timers) only, as the headless queue holds them.
constexpr UINT kPostedOnly = PM_QS_POSTMESSAGE;

MessageLoop g_loop = MessageLoop::Dispatch;

// The dialog whose dialog manager sees messages for h: h or its nearest dialog
// ancestor.
HWND DialogOf(HWND h) {
    for (; h != nullptr; h = ::GetParent(h)) {
        if (IsClass(h, "#32770")) return h;
        if (!(::GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return nullptr;
}

// One retrieved message through the loop the host runs.
void Deliver(MSG& msg) {
    if (g_loop == MessageLoop::DialogManager) {
        HWND dialog = DialogOf(msg.hwnd);
        if (dialog != nullptr && ::IsDialogMessageA(dialog, &msg)) return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
}

// Programs that link these hooks never leave a common dialog waiting for a user.
const bool g_observing = (win32::SetOpenFileObserver(OnOpenFile), true);

} // namespace

void SetOpenFileResponder(OpenFileResponder responder) {
    (void)g_observing;
    OpenFile().responder = std::move(responder);
}

int PumpMessages() {
    int count = 0;
    MSG msg;
    while (count < 100000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | kPostedOnly)) {
        Deliver(msg);
        ++count;
    }
    return count;
}

void SetMessageLoop(MessageLoop loop) { g_loop = loop; }

MessageLoop GetMessageLoop() { return g_loop; }

int PendingMessages() {
    std::vector<MSG> held;
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | kPostedOnly)) held.push_back(msg);
    for (const MSG& m : held) {
        if (m.hwnd != nullptr)
            ::PostMessageA(m.hwnd, m.message, m.wParam, m.lParam);
        else
            ::PostThreadMessageA(::GetCurrentThreadId(), m.message, m.wParam, m.lParam);
    }
    return static_cast<int>(held.size());
}

int LiveWindowCount() {
    int count = 0;
    ::EnumThreadWindows(::GetCurrentThreadId(), CountTop, reinterpret_cast<LPARAM>(&count));
    return count;
}

const char* ClassName(Hwnd window) {
    static char name[64];
    name[0] = '\0';
    if (::GetClassNameA(window, name, sizeof name) == 0) return "";
    if (std::strcmp(name, "#32770") != 0)
        for (char* p = name; *p != '\0'; ++p)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name;
}

uint32_t GetStyle(Hwnd window) {
    return static_cast<uint32_t>(::GetWindowLongA(window, GWL_STYLE));
}

int ChildCount(Hwnd window) {
    int count = 0;
    for (HWND c = ::GetWindow(window, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT))
        ++count;
    return count;
}

Hwnd ChildAt(Hwnd window, int index) {
    if (index < 0) return nullptr;
    HWND c = ::GetWindow(window, GW_CHILD);
    for (int i = 0; c != nullptr && i < index; ++i) c = ::GetWindow(c, GW_HWNDNEXT);
    return c;
}

int GetTextLimit(Hwnd edit) { return static_cast<int>(::SendMessageA(edit, EM_GETLIMITTEXT, 0, 0)); }

namespace user {

bool TypeText(Hwnd edit, const char* text) {
    if (!IsClass(edit, "Edit") || !Usable(edit) || text == nullptr) return false;
    ::SetFocus(edit);
    ::SendMessageA(edit, EM_SETSEL, 0, -1);
    for (const char* p = text; *p != '\0' && ::IsWindow(edit); ++p)
        ::SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(*p), 1);
    PumpMessages();
    return true;
}

bool MoveFocus(Hwnd window) {
    if (window != nullptr && !Usable(window)) return false;
    ::SetFocus(window);
    PumpMessages();
    return true;
}

namespace {
// A key press as input: down at the focus, the character TranslateMessage makes
// of it, up at the focus that follows, each through the host's loop (or, with
// dialog set, through that dialog's IsDialogMessage).
void KeyStroke(HWND target, WPARAM key, HWND dialog) {
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyA(static_cast<UINT>(key), 0)) << 16;
    MSG down{};
    down.hwnd = target;
    down.message = WM_KEYDOWN;
    down.wParam = key;
    down.lParam = scan | 1;
    if (dialog == nullptr || !::IsDialogMessageA(dialog, &down)) Deliver(down);
    PumpMessages();
    HWND focus = ::GetFocus();
    if (focus == nullptr) return;
    MSG up = down;
    up.hwnd = focus;
    up.message = WM_KEYUP;
    up.lParam = scan | static_cast<LPARAM>(0xC0000001u);
    if (dialog == nullptr || !::IsDialogMessageA(dialog, &up)) Deliver(up);
    PumpMessages();
}
} // namespace

bool PressKey(Hwnd control, int key) {
    if (!Usable(control)) return false;
    ::SetFocus(control);
    PumpMessages();
    if (::IsWindow(control)) KeyStroke(control, static_cast<WPARAM>(key), nullptr);
    return true;
}

bool PressEnterIn(Hwnd control) { return PressKey(control, VK_RETURN); }

bool TurnWheel(Hwnd window, int delta) {
    if (!Usable(window)) return false;
    ::SendMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0);
    PumpMessages();
    return true;
}

bool Click(Hwnd button) {
    if (!IsClass(button, "Button") || !Usable(button)) return false;
    ::SetFocus(button); // the mouse button goes down
    PumpMessages();     // posted messages come before the release
    if (Usable(button)) ::SendMessageA(button, BM_CLICK, 0, 0);
    PumpMessages();
    return true;
}

bool PickComboItem(Hwnd combo, int index) {
    if (!IsClass(combo, "ComboBox") || !Usable(combo)) return false;
    const int count = static_cast<int>(::SendMessageA(combo, CB_GETCOUNT, 0, 0));
    if (index < 0 || index >= count) return false;
    ::SetFocus(combo);
    PumpMessages();
    if (!Usable(combo)) return true;
    ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (HWND parent = ::GetParent(combo))
        ::SendMessageA(parent, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo));
    PumpMessages();
    return true;
}

bool PressClose(Hwnd dialog) {
    if (!Usable(dialog)) return false;
    ::SendMessageA(dialog, WM_CLOSE, 0, 0);
    PumpMessages();
    return true;
}

namespace {
// A key at the dialog's focus (the dialog itself when the focus is elsewhere),
// handed to its dialog manager.
bool DialogKey(HWND dialog, WPARAM key) {
    if (!Usable(dialog)) return false;
    HWND focus = ::GetFocus();
    if (focus == nullptr || (focus != dialog && !::IsChild(dialog, focus))) focus = dialog;
    KeyStroke(focus, key, dialog);
    return true;
}
} // namespace

bool PressEscape(Hwnd dialog) { return DialogKey(dialog, VK_ESCAPE); }

bool PressEnter(Hwnd dialog) { return DialogKey(dialog, VK_RETURN); }

} // namespace user
} // namespace headless
} // namespace ui
