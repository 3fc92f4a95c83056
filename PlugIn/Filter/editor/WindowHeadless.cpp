// The headless back end of the window layer: windows live in memory, messages are
// dispatched through each window's procedure, posted messages wait in their
// thread's queue until PumpMessages, and each control class has the default
// handling of its Win32 counterpart that the editor relies on.
//
// Threads follow the Win32 model. This library is shared by every effect in the
// process and by the host, and a host may create effects (and so their editors)
// on several threads:
//  - A window belongs to the thread that created it. Its state (text, children,
//    checks, procedure...) is read and written by that thread only; another
//    thread may look the handle up (IsWindow) and post to it. Any other use from
//    another thread must be ordered by the caller (e.g. after joining the owner).
//  - The window table (handle -> window) is shared and guarded by State::lock,
//    which is held only for a lookup, an insertion or a removal, never while a
//    procedure runs: procedures call back into the host (which may block on its
//    suspend gate) and into this layer.
//  - Handles are never reused (the key only grows), so a stale handle cannot name
//    a newer window: its lookups fail, as IsWindow does for a destroyed window.
//  - Each thread has its own posted-message queue: PostMessage queues on the
//    owner thread's queue of the window, PumpMessages and PendingMessages work on
//    the calling thread's queue. Each thread has its own focus window, as Win32
//    keeps the focus per thread input queue, its own open-file responder (the
//    open-file dialog is modal on the thread that opens it) and its own kind of
//    message loop (plain dispatch, or the dialog manager first).
//  - SendMessage calls the procedure directly on the calling thread: a send to
//    another thread's window is not marshalled to the owner as Win32 does.
//    Nothing in the product sends across threads.
#include "Headless.h"

#include "DialogTemplate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace ui {
namespace {

enum class Kind { Dialog, Edit, ComboBox, Button, Static };

struct Item {
    std::string text;
    LParam data = 0;
};

struct Posted {
    Hwnd window;
    Msg msg;
    WParam w;
    LParam l;
};

// One thread's input: its posted messages (guarded by State::lock, since other
// threads post into them), its focus and its responder (the thread's alone).
struct ThreadInput {
    std::deque<Posted> posted;
    Hwnd focus = nullptr;
    headless::OpenFileResponder responder;
    headless::MessageLoop loop = headless::MessageLoop::Dispatch;
};

struct Window {
    // The creating thread's input; set before the window enters the table and
    // never changed, so it is read under State::lock by any thread. Shared: a
    // window that outlives its thread keeps the queue alive (posts to it wait
    // there, unpumped, as on a dead Win32 thread).
    std::shared_ptr<ThreadInput> owner;
    Kind kind = Kind::Static;
    int id = 0;
    Hwnd parent = nullptr;
    std::vector<Hwnd> children;
    uint32_t style = 0;
    std::string text;
    bool visible = false;
    bool enabled = true;
    int check = BST_UNCHECKED;
    std::vector<Item> items; // combo box
    int curSel = CB_ERR;
    int textLimit = 0x7FFFFFFE; // edit: characters the user may type
    int selStart = 0;
    int selEnd = 0;
    WndProc proc = nullptr;
    DlgProc dlgProc = nullptr; // dialog
    void* userData = nullptr;
    intptr_t dialogResult = 0;
};

// Shared by all threads; every member is guarded by lock.
struct State {
    std::mutex lock;
    std::map<uintptr_t, std::unique_ptr<Window>> windows;
    // Grows only: handles are not reused (2^28 windows before a 32-bit key wraps).
    uintptr_t nextKey = 0x1000;
};

State& SharedWindows() {
    static State state;
    return state;
}

// The calling thread's input.
const std::shared_ptr<ThreadInput>& ThisThread() {
    thread_local const std::shared_ptr<ThreadInput> input = std::make_shared<ThreadInput>();
    return input;
}
ThreadInput& ThisThreadInput() {
    return *ThisThread();
}

// The pointer stays valid until the window is destroyed, which its owner thread
// does; so the owner may use it after the lock is released.
Window* Find(Hwnd h) {
    State& s = SharedWindows();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(reinterpret_cast<uintptr_t>(h));
    return it == s.windows.end() ? nullptr : it->second.get();
}

bool IsDescendantOrSelf(Hwnd h, Hwnd ancestor) {
    for (Window* w = Find(h); w != nullptr; w = Find(h)) {
        if (h == ancestor) return true;
        h = w->parent;
    }
    return false;
}

LResult DefWindowProcImpl(Hwnd h, Msg msg, WParam w, LParam l) {
    Window* win = Find(h);
    if (win == nullptr) return 0;
    switch (msg) {
    case WM_SETTEXT:
        win->text = l ? reinterpret_cast<const char*>(l) : "";
        return 1;
    case WM_GETTEXT: {
        if (w == 0 || l == 0) return 0;
        char* out = reinterpret_cast<char*>(l);
        size_t n = std::min(win->text.size(), static_cast<size_t>(w) - 1);
        std::memcpy(out, win->text.data(), n);
        out[n] = '\0';
        return static_cast<LResult>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LResult>(win->text.size());
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    case WM_MOUSEWHEEL:
        // Unhandled wheel messages travel up to the parent.
        if ((win->style & WS_CHILD) && win->parent) return SendMessage(win->parent, msg, w, l);
        return 0;
    default:
        return 0;
    }
}

void ReplaceSelection(Window* win, const std::string& with) {
    int len = static_cast<int>(win->text.size());
    int a = std::clamp(std::min(win->selStart, win->selEnd), 0, len);
    int b = std::clamp(std::max(win->selStart, win->selEnd), 0, len);
    win->text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), with);
    win->selStart = win->selEnd = a + static_cast<int>(with.size());
}

LResult UI_CALLBACK EditProc(Hwnd h, Msg msg, WParam w, LParam l) {
    Window* win = Find(h);
    if (win == nullptr) return 0;
    switch (msg) {
    case EM_LIMITTEXT:
        win->textLimit = w == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WParam>(w, 0x7FFFFFFE));
        return 0;
    case EM_GETLIMITTEXT:
        return win->textLimit;
    case WM_GETDLGCODE:
        // A single-line edit takes characters and arrows, not Tab, Escape or Return.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case EM_SETSEL: {
        int len = static_cast<int>(win->text.size());
        int a = static_cast<int>(static_cast<intptr_t>(w));
        int b = static_cast<int>(l);
        win->selStart = a < 0 ? len : std::min(a, len);
        win->selEnd = b < 0 ? len : std::min(b, len);
        return 0;
    }
    case WM_SETTEXT:
        win->selStart = win->selEnd = 0;
        return DefWindowProcImpl(h, msg, w, l);
    case WM_CHAR: {
        int c = static_cast<int>(w & 0xFF);
        if (c == VK_BACK) {
            if (win->selStart == win->selEnd && win->selStart > 0) --win->selStart;
            ReplaceSelection(win, "");
            return 0;
        }
        if (c < 32) return 0; // Enter and the other control characters: single line, no text
        if ((win->style & ES_NUMBER) && !std::isdigit(c)) return 0;
        int selected = std::abs(win->selEnd - win->selStart);
        if (static_cast<int>(win->text.size()) - selected + 1 > win->textLimit) return 0;
        ReplaceSelection(win, std::string(1, static_cast<char>(c)));
        return 0;
    }
    default:
        return DefWindowProcImpl(h, msg, w, l);
    }
}

void ClickButton(Hwnd h) {
    Window* win = Find(h);
    if (win == nullptr) return;
    uint32_t type = win->style & BS_TYPEMASK;
    if (type == BS_AUTORADIOBUTTON) {
        // Check this one and clear the other automatic radio buttons of its group:
        // from the nearest WS_GROUP control at or before it to the next WS_GROUP one.
        Window* parent = Find(win->parent);
        if (parent != nullptr) {
            const std::vector<Hwnd> siblings = parent->children;
            auto self = std::find(siblings.begin(), siblings.end(), h);
            size_t index = static_cast<size_t>(self - siblings.begin());
            size_t first = index;
            while (first > 0) {
                Window* s = Find(siblings[first]);
                if (s && (s->style & WS_GROUP)) break;
                --first;
            }
            for (size_t i = first; i < siblings.size(); ++i) {
                Window* s = Find(siblings[i]);
                if (s == nullptr) continue;
                if (i > first && (s->style & WS_GROUP)) break;
                if (siblings[i] != h && s->kind == Kind::Button &&
                    (s->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && s->check != BST_UNCHECKED)
                    SendMessage(siblings[i], BM_SETCHECK, BST_UNCHECKED, 0);
            }
        }
        SendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
    } else if (type == BS_AUTOCHECKBOX) {
        int now = static_cast<int>(SendMessage(h, BM_GETCHECK, 0, 0));
        SendMessage(h, BM_SETCHECK, now == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    win = Find(h);
    if (win != nullptr && win->parent != nullptr)
        SendMessage(win->parent, WM_COMMAND, MakeWParam(win->id, BN_CLICKED),
                    reinterpret_cast<LParam>(h));
}

LResult UI_CALLBACK ButtonProc(Hwnd h, Msg msg, WParam w, LParam l) {
    Window* win = Find(h);
    if (win == nullptr) return 0;
    switch (msg) {
    case BM_GETCHECK:
        return win->check;
    case BM_SETCHECK:
        // As Win32 does, a state above the highest the button has (BST_CHECKED for
        // the check boxes and radio buttons here) is taken as that state.
        if ((win->style & BS_TYPEMASK) != BS_PUSHBUTTON)
            win->check = w > WParam(BST_CHECKED) ? BST_CHECKED : static_cast<int>(w);
        return 0;
    case BM_CLICK:
        ClickButton(h);
        return 0;
    case WM_GETDLGCODE:
        switch (win->style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_AUTORADIOBUTTON:
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        default:
            return DLGC_BUTTON;
        }
    default:
        return DefWindowProcImpl(h, msg, w, l);
    }
}

LResult UI_CALLBACK ComboProc(Hwnd h, Msg msg, WParam w, LParam l) {
    Window* win = Find(h);
    if (win == nullptr) return 0;
    const int count = static_cast<int>(win->items.size());
    const int index = static_cast<int>(static_cast<intptr_t>(w));
    const bool valid = index >= 0 && index < count;
    switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        std::string text = l ? reinterpret_cast<const char*>(l) : "";
        int at = count;
        if (msg == CB_INSERTSTRING) {
            if (index > count) return CB_ERR;
            if (index >= 0) at = index;
        } else if (win->style & CBS_SORT) {
            at = 0;
            while (at < count &&
                   strcasecmp(win->items[static_cast<size_t>(at)].text.c_str(), text.c_str()) <= 0)
                ++at;
        }
        win->items.insert(win->items.begin() + at, Item{text, 0});
        if (win->curSel >= at) ++win->curSel;
        return at;
    }
    case CB_RESETCONTENT:
        win->items.clear();
        win->curSel = CB_ERR;
        return 0;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return win->curSel;
    case CB_SETCURSEL:
        win->curSel = valid ? index : CB_ERR;
        return win->curSel;
    case CB_SETITEMDATA:
        if (!valid) return CB_ERR;
        win->items[static_cast<size_t>(index)].data = l;
        return 0;
    case CB_GETITEMDATA:
        return valid ? win->items[static_cast<size_t>(index)].data : CB_ERR;
    case CB_GETLBTEXTLEN:
        return valid ? static_cast<LResult>(win->items[static_cast<size_t>(index)].text.size())
                     : CB_ERR;
    case CB_GETLBTEXT:
        if (!valid || l == 0) return CB_ERR;
        std::strcpy(reinterpret_cast<char*>(l),
                    win->items[static_cast<size_t>(index)].text.c_str());
        return static_cast<LResult>(win->items[static_cast<size_t>(index)].text.size());
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        // A drop-down list shows the selected item's text.
        win->text = win->curSel >= 0 ? win->items[static_cast<size_t>(win->curSel)].text : "";
        return DefWindowProcImpl(h, msg, w, l);
    }
    default:
        return DefWindowProcImpl(h, msg, w, l);
    }
}

LResult UI_CALLBACK StaticProc(Hwnd h, Msg msg, WParam w, LParam l) {
    if (msg == WM_GETDLGCODE) return DLGC_STATIC;
    return DefWindowProcImpl(h, msg, w, l);
}

// The dialog manager: the dialog procedure first, then the default handling.
LResult UI_CALLBACK DialogWindowProc(Hwnd h, Msg msg, WParam w, LParam l) {
    Window* win = Find(h);
    if (win == nullptr) return 0;
    if (win->dlgProc != nullptr) {
        DlgResult handled = win->dlgProc(h, msg, w, l);
        if (handled != 0) return handled;
    }
    switch (msg) {
    case WM_CLOSE:
        // The close button becomes the cancel command.
        PostMessage(h, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LParam>(GetDlgItem(h, IDCANCEL)));
        return 0;
    case WM_INITDIALOG:
    case WM_COMMAND:
        return 0;
    default:
        return DefWindowProcImpl(h, msg, w, l);
    }
}

Hwnd NewWindow(Kind kind, Hwnd parent, int id, uint32_t style, const char* text) {
    State& s = SharedWindows();
    auto win = std::make_unique<Window>();
    win->owner = ThisThread();
    win->kind = kind;
    win->parent = parent;
    win->id = id;
    win->style = style;
    win->text = text ? text : "";
    win->visible = false; // shown after creation when the style asks for it
    win->enabled = (style & WS_DISABLED) == 0;
    switch (kind) {
    case Kind::Dialog:
        win->proc = DialogWindowProc;
        break;
    case Kind::Edit:
        win->proc = EditProc;
        break;
    case Kind::ComboBox:
        win->proc = ComboProc;
        break;
    case Kind::Button:
        win->proc = ButtonProc;
        break;
    case Kind::Static:
        win->proc = StaticProc;
        break;
    }
    Hwnd h;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        h = reinterpret_cast<Hwnd>(s.nextKey);
        s.nextKey += 0x10;
        s.windows.emplace(reinterpret_cast<uintptr_t>(h), std::move(win));
    }
    if (Window* p = Find(parent)) p->children.push_back(h);
    return h;
}

Hwnd FirstTabStop(Hwnd dialog) {
    Window* d = Find(dialog);
    if (d == nullptr) return nullptr;
    for (Hwnd c : d->children) {
        Window* w = Find(c);
        if (w && (w->style & WS_TABSTOP) && w->visible && w->enabled) return c;
    }
    return nullptr;
}

bool EnabledChain(Hwnd h) {
    for (Window* w = Find(h); w != nullptr; w = Find(w->parent)) {
        if (!w->enabled) return false;
    }
    return true;
}

// Windows that user input can reach: alive, shown and enabled up to the top.
bool Usable(Hwnd h) {
    return IsWindow(h) && IsWindowVisible(h) && EnabledChain(h);
}

// ---- The host's message loop ------------------------------------------------------

// The dialog whose dialog manager sees messages for h: h itself or its nearest
// dialog ancestor.
Hwnd DialogOf(Hwnd h) {
    for (Window* w = Find(h); w != nullptr; w = Find(h)) {
        if (w->kind == Kind::Dialog) return h;
        h = w->parent;
    }
    return nullptr;
}

// The dialog's child that is or contains h (null when h is not inside it).
Hwnd ChildContaining(Hwnd dialog, Hwnd h) {
    for (Window* w = Find(h); w != nullptr; w = Find(h)) {
        if (w->parent == dialog) return h;
        h = w->parent;
    }
    return nullptr;
}

// The dialog manager's Tab: the next shown, enabled tab stop after the focus in
// template order, from the first again after the last; an edit gets its whole
// text selected.
void FocusNextTabStop(Hwnd dialog) {
    Window* d = Find(dialog);
    if (d == nullptr || d->children.empty()) return;
    const std::vector<Hwnd> children = d->children;
    const size_t count = children.size();
    auto at = std::find(children.begin(), children.end(), ChildContaining(dialog, GetFocus()));
    const size_t from =
        at == children.end() ? count - 1 : static_cast<size_t>(at - children.begin());
    for (size_t step = 1; step <= count; ++step) {
        Hwnd next = children[(from + step) % count];
        Window* w = Find(next);
        if (w == nullptr || !(w->style & WS_TABSTOP) || !w->visible || !w->enabled) continue;
        SetFocus(next);
        if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
            SendMessage(next, EM_SETSEL, 0, -1);
        return;
    }
}

// TranslateMessage: a key that makes a character posts WM_CHAR with it.
void Translate(const MSG& m) {
    if (m.message != WM_KEYDOWN) return;
    const int key = static_cast<int>(m.wParam);
    int c = 0;
    if (key == VK_RETURN || key == VK_TAB || key == VK_ESCAPE || key == VK_BACK || key == ' ' ||
        (key >= '0' && key <= '9'))
        c = key;
    else if (key >= 'A' && key <= 'Z')
        c = key - 'A' + 'a';
    if (c != 0) PostMessage(m.hwnd, WM_CHAR, static_cast<WParam>(c), m.lParam);
}

void TranslateAndDispatch(const MSG& m) {
    Translate(m);
    if (IsWindow(m.hwnd)) SendMessage(m.hwnd, m.message, m.wParam, m.lParam);
}

// IsDialogMessage for a message to the dialog or one of its controls. Keyboard
// mnemonics and the arrow keys' moves inside radio groups are not modelled.
void DialogManager(Hwnd dialog, MSG& m) {
    if (m.message == WM_KEYDOWN) {
        const LResult code =
            SendMessage(m.hwnd, WM_GETDLGCODE, m.wParam, reinterpret_cast<LParam>(&m));
        if (!(code & DLGC_WANTMESSAGE)) {
            switch (static_cast<int>(m.wParam)) {
            case VK_TAB:
                if (code & DLGC_WANTTAB) break;
                FocusNextTabStop(dialog);
                return;
            case VK_ESCAPE:
                SendMessage(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED),
                            reinterpret_cast<LParam>(GetDlgItem(dialog, IDCANCEL)));
                return;
            case VK_RETURN: {
                Hwnd focus = GetFocus();
                const bool pushButton = focus != nullptr && focus != dialog &&
                                        IsDescendantOrSelf(focus, dialog) &&
                                        (SendMessage(focus, WM_GETDLGCODE, 0, 0) &
                                         (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
                if (pushButton)
                    SendMessage(dialog, WM_COMMAND, MakeWParam(GetDlgCtrlID(focus), BN_CLICKED),
                                reinterpret_cast<LParam>(focus));
                else
                    SendMessage(dialog, WM_COMMAND, MakeWParam(IDOK, BN_CLICKED),
                                reinterpret_cast<LParam>(GetDlgItem(dialog, IDOK)));
                return;
            }
            default:
                break;
            }
        }
    }
    TranslateAndDispatch(m);
}

// One retrieved message through the calling thread's loop.
void Deliver(MSG& m) {
    if (ThisThreadInput().loop == headless::MessageLoop::DialogManager) {
        if (Hwnd dialog = DialogOf(m.hwnd)) {
            DialogManager(dialog, m);
            return;
        }
    }
    TranslateAndDispatch(m);
}

} // namespace

// ---- Calls -------------------------------------------------------------------------

// On the calling thread, whoever owns the window (see the threading notes above).
LResult SendMessage(Hwnd window, Msg msg, WParam w, LParam l) {
    Window* win = Find(window);
    if (win == nullptr || win->proc == nullptr) return 0;
    return win->proc(window, msg, w, l);
}

// Queued on the window's owner thread, from any thread. Lookup and push under one
// lock, so the post either precedes DestroyWindow's purge or fails.
bool PostMessage(Hwnd window, Msg msg, WParam w, LParam l) {
    State& s = SharedWindows();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == s.windows.end()) return false;
    it->second->owner->posted.push_back(Posted{window, msg, w, l});
    return true;
}

bool IsWindow(Hwnd window) {
    return Find(window) != nullptr;
}

bool EnableWindow(Hwnd window, bool enable) {
    Window* win = Find(window);
    if (win == nullptr) return false;
    bool wasDisabled = !win->enabled;
    if (win->enabled == enable) return wasDisabled;
    win->enabled = enable;
    if (enable) {
        win->style &= ~WS_DISABLED;
    } else {
        win->style |= WS_DISABLED;
        if (ThisThreadInput().focus && IsDescendantOrSelf(ThisThreadInput().focus, window))
            SetFocus(nullptr);
    }
    SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

bool IsWindowEnabled(Hwnd window) {
    Window* win = Find(window);
    return win != nullptr && win->enabled;
}

bool ShowWindow(Hwnd window, int command) {
    Window* win = Find(window);
    if (win == nullptr) return false;
    bool wasVisible = win->visible;
    bool show = command != SW_HIDE;
    if (show == wasVisible) return wasVisible;
    win->visible = show;
    if (show) {
        win->style |= WS_VISIBLE;
    } else {
        win->style &= ~WS_VISIBLE;
    }
    SendMessage(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
    win = Find(window);
    if (win == nullptr) return wasVisible;
    if (!show && ThisThreadInput().focus && IsDescendantOrSelf(ThisThreadInput().focus, window))
        SetFocus(nullptr);
    // A dialog that appears gives the focus to its first tab stop.
    if (show && win->kind == Kind::Dialog && IsWindowVisible(window) &&
        !(ThisThreadInput().focus && IsDescendantOrSelf(ThisThreadInput().focus, window))) {
        if (Hwnd first = FirstTabStop(window)) SetFocus(first);
    }
    return wasVisible;
}

bool IsWindowVisible(Hwnd window) {
    Window* win = Find(window);
    if (win == nullptr) return false;
    for (; win != nullptr; win = Find(win->parent)) {
        if (!win->visible) return false;
    }
    return true;
}

Hwnd GetDlgItem(Hwnd dialog, int id) {
    Window* d = Find(dialog);
    if (d == nullptr) return nullptr;
    for (Hwnd c : d->children) {
        Window* w = Find(c);
        if (w && w->id == id) return c;
    }
    return nullptr;
}

Hwnd GetParent(Hwnd window) {
    Window* win = Find(window);
    return win ? win->parent : nullptr;
}

int GetDlgCtrlID(Hwnd window) {
    Window* win = Find(window);
    return win && (win->style & WS_CHILD) ? win->id : 0;
}

// The calling thread's focus.
Hwnd SetFocus(Hwnd window) {
    ThreadInput& s = ThisThreadInput();
    if (window != nullptr && !IsWindow(window)) return nullptr;
    Hwnd old = s.focus;
    if (old == window) return old;
    s.focus = window;
    if (old != nullptr && IsWindow(old))
        SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WParam>(window), 0);
    if (window != nullptr && s.focus == window)
        SendMessage(window, WM_SETFOCUS, reinterpret_cast<WParam>(old), 0);
    return old;
}

Hwnd GetFocus() {
    // A focus window destroyed by another thread (after its owner was done with
    // it) is no longer anyone's focus; handles are not reused, so the lookup is exact.
    ThreadInput& t = ThisThreadInput();
    if (t.focus != nullptr && !IsWindow(t.focus)) t.focus = nullptr;
    return t.focus;
}

int GetWindowText(Hwnd window, char* text, int size) {
    if (text == nullptr || size <= 0) return 0;
    text[0] = '\0';
    if (!IsWindow(window)) return 0;
    return static_cast<int>(
        SendMessage(window, WM_GETTEXT, static_cast<WParam>(size), reinterpret_cast<LParam>(text)));
}

bool SetWindowText(Hwnd window, const char* text) {
    if (!IsWindow(window)) return false;
    return SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LParam>(text)) != 0;
}

bool CheckDlgButton(Hwnd dialog, int id, unsigned check) {
    Hwnd button = GetDlgItem(dialog, id);
    if (button == nullptr) return false;
    SendMessage(button, BM_SETCHECK, check, 0);
    return true;
}

unsigned IsDlgButtonChecked(Hwnd dialog, int id) {
    Hwnd button = GetDlgItem(dialog, id);
    return button ? static_cast<unsigned>(SendMessage(button, BM_GETCHECK, 0, 0)) : 0u;
}

Hwnd CreateDialogParam(int templateId, Hwnd parent, DlgProc proc, LParam init) {
    const DialogTemplate* tpl = FindDialogTemplate(templateId);
    if (tpl == nullptr) return nullptr;
    Hwnd dialog = NewWindow(Kind::Dialog, parent, 0, tpl->style & ~WS_VISIBLE, tpl->caption);
    Find(dialog)->dlgProc = proc;
    SendMessage(dialog, WM_CREATE, 0, 0);
    for (int i = 0; i < tpl->controlCount && IsWindow(dialog); ++i) {
        const ControlTemplate& c = tpl->controls[i];
        Kind kind = c.kind == ControlKind::Edit       ? Kind::Edit
                    : c.kind == ControlKind::ComboBox ? Kind::ComboBox
                    : c.kind == ControlKind::Button   ? Kind::Button
                                                      : Kind::Static;
        Hwnd child = NewWindow(kind, dialog, c.id, c.style, c.text);
        Find(child)->visible = (c.style & WS_VISIBLE) != 0;
        SendMessage(child, WM_CREATE, 0, 0);
    }
    if (!IsWindow(dialog)) return nullptr;
    LResult focusDefault =
        SendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WParam>(FirstTabStop(dialog)), init);
    if (!IsWindow(dialog)) return nullptr;
    (void)focusDefault; // the focus goes to the first tab stop when the dialog is shown
    if (tpl->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

bool EndDialog(Hwnd dialog, intptr_t result) {
    Window* win = Find(dialog);
    if (win == nullptr || win->kind != Kind::Dialog) return false;
    win->dialogResult = result;
    ShowWindow(dialog, SW_HIDE); // a modeless dialog is hidden; window and object remain
    return true;
}

bool DestroyWindow(Hwnd window) {
    if (!IsWindow(window)) return false;
    ThreadInput& t = ThisThreadInput();
    if (t.focus && IsDescendantOrSelf(t.focus, window)) t.focus = nullptr;
    SendMessage(window, WM_DESTROY, 0, 0);
    if (Window* win = Find(window)) {
        std::vector<Hwnd> children = win->children;
        for (Hwnd c : children)
            DestroyWindow(c);
    }
    SendMessage(window, WM_NCDESTROY, 0, 0);
    Window* win = Find(window);
    if (win == nullptr) return true;
    if (Window* p = Find(win->parent)) {
        auto& list = p->children;
        list.erase(std::remove(list.begin(), list.end(), window), list.end());
    }
    // Purge and removal under one lock: no post can slip in between them.
    std::unique_ptr<Window> gone;
    {
        State& s = SharedWindows();
        std::lock_guard<std::mutex> hold(s.lock);
        auto& queue = win->owner->posted;
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [window](const Posted& m) { return m.window == window; }),
                    queue.end());
        auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
        if (it != s.windows.end()) {
            gone = std::move(it->second); // freed after the lock is released
            s.windows.erase(it);
        }
    }
    return true;
}

WndProc SubclassWindow(Hwnd window, WndProc proc) {
    Window* win = Find(window);
    if (win == nullptr || proc == nullptr) return nullptr;
    WndProc old = win->proc;
    win->proc = proc;
    return old;
}

LResult CallWindowProc(WndProc proc, Hwnd window, Msg msg, WParam w, LParam l) {
    return proc ? proc(window, msg, w, l) : 0;
}

void SetWindowUserData(Hwnd window, void* data) {
    if (Window* win = Find(window)) win->userData = data;
}

void* GetWindowUserData(Hwnd window) {
    Window* win = Find(window);
    return win ? win->userData : nullptr;
}

bool GetOpenFileName(OPENFILENAMEA* request) {
    if (request == nullptr || request->lStructSize == 0) return false;
    headless::OpenFileResponder responder =
        ThisThreadInput().responder; // a copy: it may replace itself
    if (!responder) return false;
    std::optional<std::string> path = responder(*request);
    if (!path) return false;
    if (request->lpstrFile == nullptr || path->size() + 1 > request->nMaxFile) return false;
    std::memcpy(request->lpstrFile, path->c_str(), path->size() + 1);
    size_t slash = path->find_last_of("\\/");
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path->find_last_of('.');
    request->nFileOffset = static_cast<uint16_t>(name);
    request->nFileExtension =
        static_cast<uint16_t>(dot == std::string::npos || dot < name ? path->size() : dot + 1);
    return true;
}

// ---- Hooks ---------------------------------------------------------------------------
namespace headless {

void SetOpenFileResponder(OpenFileResponder responder) {
    ThisThreadInput().responder = std::move(responder);
}

// The calling thread's queue. Each message is taken under the lock and
// dispatched without it (the procedure may post, destroy or call the host).
int PumpMessages() {
    State& s = SharedWindows();
    std::deque<Posted>& queue = ThisThreadInput().posted;
    int count = 0;
    // A bound against message storms: no legitimate cascade comes near it.
    while (count < 100000) {
        Posted m{};
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (queue.empty()) break;
            m = queue.front();
            queue.pop_front();
        }
        if (IsWindow(m.window)) {
            MSG msg{m.window, m.msg, m.w, m.l, 0, {0, 0}};
            Deliver(msg);
        }
        ++count;
    }
    return count;
}

void SetMessageLoop(MessageLoop loop) {
    ThisThreadInput().loop = loop;
}

MessageLoop GetMessageLoop() {
    return ThisThreadInput().loop;
}

int PendingMessages() {
    State& s = SharedWindows();
    std::lock_guard<std::mutex> hold(s.lock);
    return static_cast<int>(ThisThreadInput().posted.size());
}

// Process-wide: the windows of every thread.
int LiveWindowCount() {
    State& s = SharedWindows();
    std::lock_guard<std::mutex> hold(s.lock);
    return static_cast<int>(s.windows.size());
}

const char* ClassName(Hwnd window) {
    Window* win = Find(window);
    if (win == nullptr) return "";
    switch (win->kind) {
    case Kind::Dialog:
        return "#32770";
    case Kind::Edit:
        return "EDIT";
    case Kind::ComboBox:
        return "COMBOBOX";
    case Kind::Button:
        return "BUTTON";
    case Kind::Static:
        return "STATIC";
    }
    return "";
}

uint32_t GetStyle(Hwnd window) {
    Window* win = Find(window);
    return win ? win->style : 0;
}

int ChildCount(Hwnd window) {
    Window* win = Find(window);
    return win ? static_cast<int>(win->children.size()) : 0;
}

Hwnd ChildAt(Hwnd window, int index) {
    Window* win = Find(window);
    if (win == nullptr || index < 0 || index >= static_cast<int>(win->children.size()))
        return nullptr;
    return win->children[static_cast<size_t>(index)];
}

int GetTextLimit(Hwnd edit) {
    return static_cast<int>(SendMessage(edit, EM_GETLIMITTEXT, 0, 0));
}

namespace user {

bool TypeText(Hwnd edit, const char* text) {
    Window* win = Find(edit);
    if (win == nullptr || win->kind != Kind::Edit || !Usable(edit) || text == nullptr) return false;
    SetFocus(edit);
    SendMessage(edit, EM_SETSEL, 0, -1);
    for (const char* p = text; *p != '\0' && IsWindow(edit); ++p)
        SendMessage(edit, WM_CHAR, static_cast<unsigned char>(*p), 1);
    PumpMessages();
    return true;
}

bool MoveFocus(Hwnd window) {
    if (window != nullptr && !Usable(window)) return false;
    SetFocus(window);
    PumpMessages();
    return true;
}

namespace {
// A key press as input: down at the focus, the character it makes, up at the
// focus that follows (Tab may have moved it), each through the thread's loop.
void KeyStroke(Hwnd target, int key, bool throughDialogManager) {
    MSG down{target, WM_KEYDOWN, static_cast<WParam>(key), 0x00000001, 0, {0, 0}};
    Hwnd dialog = throughDialogManager ? DialogOf(target) : nullptr;
    if (dialog != nullptr)
        DialogManager(dialog, down);
    else
        Deliver(down);
    PumpMessages();
    Hwnd focus = GetFocus();
    if (focus == nullptr) return;
    MSG up{focus, WM_KEYUP, static_cast<WParam>(key), static_cast<LParam>(0xC0000001u), 0, {0, 0}};
    if (dialog != nullptr && DialogOf(focus) == dialog)
        DialogManager(dialog, up);
    else
        Deliver(up);
    PumpMessages();
}
} // namespace

bool PressKey(Hwnd control, int key) {
    if (!Usable(control)) return false;
    SetFocus(control);
    PumpMessages();
    if (IsWindow(control)) KeyStroke(control, key, false);
    return true;
}

bool PressEnterIn(Hwnd control) {
    return PressKey(control, VK_RETURN);
}

bool TurnWheel(Hwnd window, int delta) {
    if (!Usable(window)) return false;
    SendMessage(window, WM_MOUSEWHEEL, MakeWParam(0, delta), 0);
    PumpMessages();
    return true;
}

bool Click(Hwnd button) {
    Window* win = Find(button);
    if (win == nullptr || win->kind != Kind::Button || !Usable(button)) return false;
    SetFocus(button); // the mouse button goes down
    PumpMessages();   // posted messages come before the release
    if (Usable(button)) SendMessage(button, BM_CLICK, 0, 0);
    PumpMessages();
    return true;
}

bool PickComboItem(Hwnd combo, int index) {
    Window* win = Find(combo);
    if (win == nullptr || win->kind != Kind::ComboBox || !Usable(combo)) return false;
    if (index < 0 || index >= static_cast<int>(win->items.size())) return false;
    SetFocus(combo);
    PumpMessages();
    if (!Usable(combo)) return true;
    SendMessage(combo, CB_SETCURSEL, static_cast<WParam>(index), 0);
    if ((win = Find(combo)) != nullptr && win->parent)
        SendMessage(win->parent, WM_COMMAND, MakeWParam(win->id, CBN_SELCHANGE),
                    reinterpret_cast<LParam>(combo));
    PumpMessages();
    return true;
}

bool PressClose(Hwnd dialog) {
    if (!Usable(dialog)) return false;
    SendMessage(dialog, WM_CLOSE, 0, 0);
    PumpMessages();
    return true;
}

namespace {
// A key at the dialog's focus (the dialog itself when the focus is elsewhere),
// handed to its dialog manager.
bool DialogKey(Hwnd dialog, int key) {
    if (!Usable(dialog)) return false;
    Hwnd focus = GetFocus();
    if (focus == nullptr || !IsDescendantOrSelf(focus, dialog)) focus = dialog;
    KeyStroke(focus, key, true);
    return true;
}
} // namespace

bool PressEscape(Hwnd dialog) {
    return DialogKey(dialog, VK_ESCAPE);
}

bool PressEnter(Hwnd dialog) {
    return DialogKey(dialog, VK_RETURN);
}

} // namespace user
} // namespace headless
} // namespace ui
