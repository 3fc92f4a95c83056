// Dialog resource 13000 of the DLL, created by the real dialog manager and
// compared with the one template description the headless windows use: window
// classes, ids, texts, styles, tab order and rectangles (through MapDialogRect).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "DialogTemplate.h"
#include "LibraryPath.h"

namespace {

INT_PTR CALLBACK PlainProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

const char* ClassOf(ui::ControlKind kind) {
    switch (kind) {
    case ui::ControlKind::Edit:
        return "Edit";
    case ui::ControlKind::ComboBox:
        return "ComboBox";
    case ui::ControlKind::Button:
        return "Button";
    case ui::ControlKind::Static:
        return "Static";
    }
    return "";
}

class DialogResource : public ::testing::Test {
  protected:
    void SetUp() override {
        module = ::LoadLibraryA(FilterLibraryPath());
        ASSERT_NE(module, nullptr);
        tpl = ui::FindDialogTemplate(ui::IDD_FILTER_DIALOG);
        ASSERT_NE(tpl, nullptr);
        dialog = ::CreateDialogParamA(module, MAKEINTRESOURCEA(13000), nullptr, PlainProc, 0);
        ASSERT_NE(dialog, nullptr) << "CreateDialogParamA failed: " << ::GetLastError();
    }
    void TearDown() override {
        if (dialog != nullptr) ::DestroyWindow(dialog);
        if (module != nullptr) ::FreeLibrary(module);
    }
    // The template rectangle in this dialog's pixels.
    RECT Mapped(int x, int y, int cx, int cy) const {
        RECT r{x, y, x + cx, y + cy};
        ::MapDialogRect(dialog, &r);
        return r;
    }
    HMODULE module = nullptr;
    const ui::DialogTemplate* tpl = nullptr;
    HWND dialog = nullptr;
};

TEST_F(DialogResource, DialogWindowFollowsTheTemplate) {
    char caption[64] = {};
    ::GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Finestra di dialogo");
    EXPECT_STREQ(caption, tpl->caption);
    const DWORD style = static_cast<DWORD>(::GetWindowLongA(dialog, GWL_STYLE));
    // The dialog manager adds clipping and the 3-D look; nothing else may differ.
    const DWORD added = WS_CLIPSIBLINGS | DS_3DLOOK;
    EXPECT_EQ(style & ~added, tpl->style) << std::hex << style;
    EXPECT_FALSE(style & WS_VISIBLE);
    RECT client{};
    ::GetClientRect(dialog, &client);
    const RECT size = Mapped(0, 0, tpl->cx, tpl->cy);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    char cls[32] = {};
    ::GetClassNameA(dialog, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
}

TEST_F(DialogResource, ControlsInTabOrderWithClassTextStyleAndRectangle) {
    HWND child = ::GetWindow(dialog, GW_CHILD);
    for (int i = 0; i < tpl->controlCount; ++i) {
        const ui::ControlTemplate& c = tpl->controls[i];
        ASSERT_NE(child, nullptr) << "control " << i << " missing";
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(c.id));
        EXPECT_EQ(static_cast<int16_t>(::GetDlgCtrlID(child)), c.id);
        char cls[32] = {};
        ::GetClassNameA(child, cls, sizeof cls);
        EXPECT_STREQ(cls, ClassOf(c.kind));
        char text[64] = {};
        if (c.kind != ui::ControlKind::ComboBox) ::GetWindowTextA(child, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        // Two conversions of the system's own: a combo box hands WS_VSCROLL to its
        // list, and an edit's WS_BORDER becomes the sunken client edge.
        DWORD style = static_cast<DWORD>(::GetWindowLongA(child, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(::GetWindowLongA(child, GWL_EXSTYLE));
        if (c.kind == ui::ControlKind::ComboBox && (c.style & WS_VSCROLL)) style |= WS_VSCROLL;
        if (c.kind == ui::ControlKind::Edit && (c.style & WS_BORDER) && (exStyle & WS_EX_CLIENTEDGE))
            style |= WS_BORDER;
        EXPECT_EQ(style, c.style) << std::hex << style << " vs " << c.style;
        // Position and size are mapped apart, as the dialog manager maps them.
        RECT r{};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
        const RECT at = Mapped(c.x, c.y, 0, 0);
        const RECT size = Mapped(0, 0, c.cx, c.cy);
        EXPECT_EQ(r.left, at.left);
        EXPECT_EQ(r.top, at.top);
        EXPECT_EQ(r.right - r.left, size.right);
        if (c.kind == ui::ControlKind::ComboBox) {
            // A drop-down list's template height is that of the open box; the
            // system takes the closed box and the list's frame out of it.
            RECT dropped{};
            ::SendMessageA(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            const int open = dropped.bottom - dropped.top;
            const int closed = r.bottom - r.top;
            EXPECT_LE(open, size.bottom);
            EXPECT_GE(open, size.bottom - closed - 8) << closed;
        } else {
            EXPECT_EQ(r.bottom - r.top, size.bottom);
        }
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the template";
}

TEST_F(DialogResource, FontIsTheTemplatesFont) {
    HFONT font = reinterpret_cast<HFONT>(::SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA lf{};
    ASSERT_NE(::GetObjectA(font, sizeof lf, &lf), 0);
    EXPECT_STREQ(lf.lfFaceName, tpl->faceName);
    // 8 points at the display's resolution.
    HDC dc = ::GetDC(nullptr);
    const int height = -MulDiv(tpl->pointSize, ::GetDeviceCaps(dc, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, dc);
    EXPECT_EQ(lf.lfHeight, height);
}

} // namespace
