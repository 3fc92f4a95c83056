// The editor's window layer: the small part of the Win32 user interface that the
// editor uses, as plain functions over window handles, plus thin control classes
// in the spirit of a class library (Wnd, Edit, ComboBox, Button, Static).
//
// Every function has the name, arguments and meaning of the Win32 call it stands
// for, and every message and style constant has its Win32 value, so the editor is
// written once. Two back ends implement the functions:
//   - WindowHeadless.cpp: windows in memory, a posted-message queue and default
//     handling per control class; what the Linux builds ship and tests drive
//     (its extra hooks are in Headless.h);
//   - a Win32 back end for the Windows library, where each function forwards to
//     the user32/comdlg32 call of the same name (SendMessageA, EnableWindow,
//     CreateDialogParamA, SetWindowLongPtrA(GWLP_WNDPROC), GetOpenFileNameA, ...).
// On Windows the constants come from <windows.h>; note that its A/W macros
// (SendMessage -> SendMessageA, ...) then rename the layer's functions as well,
// consistently in declarations and calls.
#ifndef FILTER_EDITOR_WINDOW_H
#define FILTER_EDITOR_WINDOW_H

#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>
// winnt.h's exception code of this name would shadow the primitives' status code.
#undef STATUS_NO_MEMORY
#define UI_CALLBACK CALLBACK
namespace ui {
using Hwnd = HWND;
using Msg = UINT;
using WParam = WPARAM;
using LParam = LPARAM;
using LResult = LRESULT;
using DlgResult = INT_PTR;
} // namespace ui
#else
#define UI_CALLBACK
struct HWND__;
namespace ui {
using Hwnd = HWND__*;
using Msg = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
using DlgResult = intptr_t;
} // namespace ui

// ---- Messages (Win32 values) ---------------------------------------------------
constexpr ui::Msg WM_CREATE = 0x0001;
constexpr ui::Msg WM_DESTROY = 0x0002;
constexpr ui::Msg WM_SETFOCUS = 0x0007;
constexpr ui::Msg WM_KILLFOCUS = 0x0008;
constexpr ui::Msg WM_ENABLE = 0x000A;
constexpr ui::Msg WM_SETTEXT = 0x000C;
constexpr ui::Msg WM_GETTEXT = 0x000D;
constexpr ui::Msg WM_GETTEXTLENGTH = 0x000E;
constexpr ui::Msg WM_CLOSE = 0x0010;
constexpr ui::Msg WM_SHOWWINDOW = 0x0018;
constexpr ui::Msg WM_NEXTDLGCTL = 0x0028;
constexpr ui::Msg WM_NCDESTROY = 0x0082;
constexpr ui::Msg WM_GETDLGCODE = 0x0087;
constexpr ui::Msg WM_KEYDOWN = 0x0100;
constexpr ui::Msg WM_KEYUP = 0x0101;
constexpr ui::Msg WM_CHAR = 0x0102;
constexpr ui::Msg WM_INITDIALOG = 0x0110;
constexpr ui::Msg WM_COMMAND = 0x0111;
constexpr ui::Msg WM_MOUSEWHEEL = 0x020A;
constexpr ui::Msg WM_APP = 0x8000;

constexpr ui::Msg EM_SETSEL = 0x00B1;
constexpr ui::Msg EM_LIMITTEXT = 0x00C5;
constexpr ui::Msg EM_SETLIMITTEXT = 0x00C5;
constexpr ui::Msg EM_GETLIMITTEXT = 0x00D5;

constexpr ui::Msg BM_GETCHECK = 0x00F0;
constexpr ui::Msg BM_SETCHECK = 0x00F1;
constexpr ui::Msg BM_CLICK = 0x00F5;

constexpr ui::Msg CB_ADDSTRING = 0x0143;
constexpr ui::Msg CB_GETCOUNT = 0x0146;
constexpr ui::Msg CB_GETCURSEL = 0x0147;
constexpr ui::Msg CB_GETLBTEXT = 0x0148;
constexpr ui::Msg CB_GETLBTEXTLEN = 0x0149;
constexpr ui::Msg CB_INSERTSTRING = 0x014A;
constexpr ui::Msg CB_RESETCONTENT = 0x014B;
constexpr ui::Msg CB_SETCURSEL = 0x014E;
constexpr ui::Msg CB_GETITEMDATA = 0x0150;
constexpr ui::Msg CB_SETITEMDATA = 0x0151;
constexpr int CB_ERR = -1;

// Notification codes (high word of WM_COMMAND's wParam).
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;

// Command ids, check states, key codes, ShowWindow commands.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
// WM_GETDLGCODE answers: what a control takes from the dialog manager's keys.
constexpr int DLGC_WANTARROWS = 0x0001;
constexpr int DLGC_WANTTAB = 0x0002;
constexpr int DLGC_WANTALLKEYS = 0x0004;
constexpr int DLGC_WANTMESSAGE = 0x0004; // the key of the MSG in lParam
constexpr int DLGC_HASSETSEL = 0x0008;
constexpr int DLGC_DEFPUSHBUTTON = 0x0010;
constexpr int DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr int DLGC_RADIOBUTTON = 0x0040;
constexpr int DLGC_WANTCHARS = 0x0080;
constexpr int DLGC_STATIC = 0x0100;
constexpr int DLGC_BUTTON = 0x2000;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// ---- Styles (Win32 values) --------------------------------------------------------
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_BORDER = 0x00800000u;
constexpr uint32_t WS_VSCROLL = 0x00200000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_GROUP = 0x00020000u;
constexpr uint32_t WS_TABSTOP = 0x00010000u;
constexpr uint32_t DS_SETFONT = 0x40u;
constexpr uint32_t DS_MODALFRAME = 0x80u;
constexpr uint32_t ES_RIGHT = 0x2u;
constexpr uint32_t ES_AUTOHSCROLL = 0x80u;
constexpr uint32_t ES_NUMBER = 0x2000u;
constexpr uint32_t BS_PUSHBUTTON = 0x0u;
constexpr uint32_t BS_AUTOCHECKBOX = 0x3u;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x9u;
constexpr uint32_t BS_TYPEMASK = 0xFu;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3u;
constexpr uint32_t CBS_SORT = 0x100u;
constexpr uint32_t SS_LEFT = 0x0u;

constexpr uint32_t OFN_NOCHANGEDIR = 0x8u;

// A queued message as a message loop retrieves it (Win32's MSG); WM_GETDLGCODE
// carries a pointer to one in lParam when the dialog manager asks about a key.
struct POINT {
    int32_t x;
    int32_t y;
};
struct MSG {
    ui::Hwnd hwnd;
    ui::Msg message;
    ui::WParam wParam;
    ui::LParam lParam;
    uint32_t time;
    POINT pt;
};

// The open-file request: the fields and order of Win32's OPENFILENAMEA (88 bytes
// on 32-bit builds, the size including the fields added in Windows 2000).
struct OPENFILENAMEA {
    uint32_t lStructSize;
    ui::Hwnd hwndOwner;
    void* hInstance;
    const char* lpstrFilter;
    char* lpstrCustomFilter;
    uint32_t nMaxCustFilter;
    uint32_t nFilterIndex;
    char* lpstrFile;
    uint32_t nMaxFile;
    char* lpstrFileTitle;
    uint32_t nMaxFileTitle;
    const char* lpstrInitialDir;
    const char* lpstrTitle;
    uint32_t Flags;
    uint16_t nFileOffset;
    uint16_t nFileExtension;
    const char* lpstrDefExt;
    intptr_t lCustData;
    void* lpfnHook;
    const char* lpTemplateName;
    void* pvReserved;
    uint32_t dwReserved;
    uint32_t FlagsEx;
};
#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(OPENFILENAMEA) == 88, "OPENFILENAMEA as on 32-bit Windows");
#endif
#endif // _WIN32

// The numeric edit's private message (posted to its parent, wParam = control id).
constexpr ui::Msg WM_EDITEXT_COMMIT = WM_APP + 1;

namespace ui {

using WndProc = LResult(UI_CALLBACK*)(Hwnd, Msg, WParam, LParam);
// Nonzero: the message was handled (its value is the result); zero: default handling.
using DlgProc = DlgResult(UI_CALLBACK*)(Hwnd, Msg, WParam, LParam);

inline WParam MakeWParam(int low, int high) {
    return static_cast<WParam>((static_cast<uint32_t>(low) & 0xFFFFu) |
                               ((static_cast<uint32_t>(high) & 0xFFFFu) << 16));
}
inline int LowWord(WParam w) { return static_cast<int>(static_cast<uint32_t>(w) & 0xFFFFu); }
inline int HighWord(WParam w) { return static_cast<int>((static_cast<uint32_t>(w) >> 16) & 0xFFFFu); }
// The signed wheel delta in the high word of WM_MOUSEWHEEL's wParam.
inline int WheelDelta(WParam w) { return static_cast<int16_t>(HighWord(w)); }

// ---- Calls (one Win32 call each) ---------------------------------------------------
#if defined(_WIN32)
// On Windows the calls whose arguments match the Win32 function's are that
// function itself (so that code inside or using namespace ui finds one candidate);
// the rest, declared below, are the Win32 back end's own (WindowWin32.cpp).
using ::CallWindowProc;
using ::CheckDlgButton;
using ::DestroyWindow;
using ::EnableWindow;
using ::EndDialog;
using ::GetDlgCtrlID;
using ::GetDlgItem;
using ::GetFocus;
using ::GetParent;
using ::GetWindowText;
using ::IsDlgButtonChecked;
using ::IsWindow;
using ::IsWindowEnabled;
using ::IsWindowVisible;
using ::PostMessage;
using ::SendMessage;
using ::SetFocus;
using ::SetWindowText;
using ::ShowWindow;
Hwnd CreateDialogParam(int templateId, Hwnd parent, DlgProc proc, LParam init);
WndProc SubclassWindow(Hwnd window, WndProc proc);
void SetWindowUserData(Hwnd window, void* data);
void* GetWindowUserData(Hwnd window);
bool GetOpenFileName(OPENFILENAMEA* request);
#else
LResult SendMessage(Hwnd window, Msg msg, WParam w, LParam l);
bool PostMessage(Hwnd window, Msg msg, WParam w, LParam l);
bool IsWindow(Hwnd window);
// Returns true when the window was disabled before the call, as Win32 does.
bool EnableWindow(Hwnd window, bool enable);
bool IsWindowEnabled(Hwnd window);
// Returns true when the window was visible before the call.
bool ShowWindow(Hwnd window, int command);
bool IsWindowVisible(Hwnd window);
Hwnd GetDlgItem(Hwnd dialog, int id);
Hwnd GetParent(Hwnd window);
int GetDlgCtrlID(Hwnd window);
Hwnd SetFocus(Hwnd window);
Hwnd GetFocus();
// Copies at most size - 1 characters and a NUL; returns the count copied.
int GetWindowText(Hwnd window, char* text, int size);
bool SetWindowText(Hwnd window, const char* text);
bool CheckDlgButton(Hwnd dialog, int id, unsigned check);
unsigned IsDlgButtonChecked(Hwnd dialog, int id);
// Creates a modeless dialog from the template with this id (the module's
// resource on Windows, the description in resources/ headless); the dialog
// procedure gets WM_INITDIALOG with init as lParam.
Hwnd CreateDialogParam(int templateId, Hwnd parent, DlgProc proc, LParam init);
bool EndDialog(Hwnd dialog, intptr_t result);
bool DestroyWindow(Hwnd window);
// Subclassing: SetWindowLongPtrA(GWLP_WNDPROC) returning the previous procedure,
// CallWindowProcA, and the window's user word (GWLP_USERDATA).
WndProc SubclassWindow(Hwnd window, WndProc proc);
LResult CallWindowProc(WndProc proc, Hwnd window, Msg msg, WParam w, LParam l);
void SetWindowUserData(Hwnd window, void* data);
void* GetWindowUserData(Hwnd window);
// The common open-file dialog; false when the user cancelled or the dialog failed.
bool GetOpenFileName(OPENFILENAMEA* request);

#endif

// Back-end independent helpers over the calls above (Window.cpp).
// The id of the first checked button from first to last, 0 when none is checked
// (what the class library's CWnd::GetCheckedRadioButton answers).
int GetCheckedRadioButton(Hwnd dialog, int first, int last);

// ---- Control classes -----------------------------------------------------------------
// A non-owning wrapper around a window handle (the class library's CWnd).
class Wnd {
  public:
    Hwnd handle() const { return hwnd_; }
    void Attach(Hwnd window) { hwnd_ = window; }
    Hwnd Detach() {
        Hwnd h = hwnd_;
        hwnd_ = nullptr;
        return h;
    }
    LResult Send(Msg msg, WParam w = 0, LParam l = 0) const {
        return ui::SendMessage(hwnd_, msg, w, l);
    }
    bool EnableWindow(bool enable = true) const { return ui::EnableWindow(hwnd_, enable); }
    bool IsWindowEnabled() const { return ui::IsWindowEnabled(hwnd_); }
    bool ShowWindow(int command) const { return ui::ShowWindow(hwnd_, command); }
    bool IsWindowVisible() const { return ui::IsWindowVisible(hwnd_); }
    int GetWindowText(char* text, int size) const { return ui::GetWindowText(hwnd_, text, size); }
    void SetWindowText(const char* text) const { ui::SetWindowText(hwnd_, text); }
    int GetDlgCtrlID() const { return ui::GetDlgCtrlID(hwnd_); }
    Hwnd GetParent() const { return ui::GetParent(hwnd_); }

  protected:
    Hwnd hwnd_ = nullptr;
};

class Edit : public Wnd {
  public:
    void LimitText(int count) const { Send(EM_LIMITTEXT, static_cast<WParam>(count)); }
};

class Static : public Wnd {};

class Button : public Wnd {
  public:
    int GetCheck() const { return static_cast<int>(Send(BM_GETCHECK)); }
    void SetCheck(int state) const { Send(BM_SETCHECK, static_cast<WParam>(state)); }
};

class ComboBox : public Wnd {
  public:
    int InsertString(int index, const char* text) const {
        return static_cast<int>(
            Send(CB_INSERTSTRING, static_cast<WParam>(index), reinterpret_cast<LParam>(text)));
    }
    int SetItemData(int index, uintptr_t data) const {
        return static_cast<int>(
            Send(CB_SETITEMDATA, static_cast<WParam>(index), static_cast<LParam>(data)));
    }
    uintptr_t GetItemData(int index) const {
        return static_cast<uintptr_t>(Send(CB_GETITEMDATA, static_cast<WParam>(index)));
    }
    int SetCurSel(int index) const {
        return static_cast<int>(Send(CB_SETCURSEL, static_cast<WParam>(index)));
    }
    int GetCurSel() const { return static_cast<int>(Send(CB_GETCURSEL)); }
    int GetCount() const { return static_cast<int>(Send(CB_GETCOUNT)); }
};

} // namespace ui

#endif // FILTER_EDITOR_WINDOW_H
