/*
 * Puts its own window procedure in front of an existing edit control and keeps the control's text
 * a number within two bounds. SubclassProc finds the object through the window's user data and
 * hands messages to WindowProc, which passes on whatever it does not handle to the previous
 * procedure. Enter and focus loss commit only a text that differs from committedText. A commit
 * reads the window text, clamps it, writes it back and then posts to the parent, so the parent
 * finds the finished text.
 */
#include "CEditExt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CEditExt::~CEditExt() {
    UnsubclassWindow();
}

bool CEditExt::SubclassDlgItem(ui::Hwnd dialog, int id) {
    return SubclassWindow(ui::GetDlgItem(dialog, id));
}

bool CEditExt::SubclassWindow(ui::Hwnd edit) {
    if (edit == nullptr || !ui::IsWindow(edit) || hwnd_ != nullptr) return false;
    // The user data goes in before the new procedure, because SubclassProc can only find this
    // object through it.
    ui::SetWindowUserData(edit, this);
    previousProc_ = ui::SubclassWindow(edit, &CEditExt::SubclassProc);
    if (previousProc_ == nullptr) {
        ui::SetWindowUserData(edit, nullptr);
        return false;
    }
    hwnd_ = edit;
    return true;
}

void CEditExt::UnsubclassWindow() {
    if (hwnd_ != nullptr && ui::IsWindow(hwnd_)) {
        ui::SubclassWindow(hwnd_, previousProc_);
        ui::SetWindowUserData(hwnd_, nullptr);
    }
    hwnd_ = nullptr;
    previousProc_ = nullptr;
}

ui::LResult UI_CALLBACK CEditExt::SubclassProc(ui::Hwnd h, ui::Msg msg, ui::WParam w,
                                               ui::LParam l) {
    auto* self = static_cast<CEditExt*>(ui::GetWindowUserData(h));
    if (self == nullptr || self->hwnd_ != h) return 0;
    if (msg == WM_NCDESTROY) {
        // The window goes away: hand it back to its own procedure for the last message.
        ui::WndProc previous = self->previousProc_;
        // This call clears previousProc_, hence the copy taken above.
        self->UnsubclassWindow();
        return ui::CallWindowProc(previous, h, msg, w, l);
    }
    return self->WindowProc(msg, w, l);
}

ui::LResult CEditExt::Default(ui::Msg msg, ui::WParam w, ui::LParam l) {
    return ui::CallWindowProc(previousProc_, hwnd_, msg, w, l);
}

ui::LResult CEditExt::WindowProc(ui::Msg msg, ui::WParam w, ui::LParam l) {
    if (msg == WM_CHAR && w == 13) return 0; // Enter makes no character
    // Enter on an unchanged text is still consumed but posts nothing.
    if (msg == WM_KEYDOWN && w == VK_RETURN) {
        if (TextChanged()) CommitText();
        return 1;
    }
    switch (msg) {
    case WM_GETDLGCODE:
        return OnGetDlgCode(w, l);
    case WM_CREATE:
        return OnCreate(w, l);
    case WM_KILLFOCUS:
        OnKillFocus(w, l);
        return 0;
    case WM_MOUSEWHEEL:
        return OnMouseWheel(w, l);
    default:
        return Default(msg, w, l);
    }
}

ui::LResult CEditExt::OnCreate(ui::WParam w, ui::LParam l) {
    if (Default(WM_CREATE, w, l) == -1) return -1;
    LimitText(kTextSize);
    return 0;
}

// A dialog manager (IsDialogMessage) asks the focused control which keys it
// takes. The standard edit does not take Return, which would then become the
// dialog's IDOK command and never commit; Tab and Escape stay with the dialog.
ui::LResult CEditExt::OnGetDlgCode(ui::WParam w, ui::LParam l) {
    ui::LResult code = Default(WM_GETDLGCODE, w, l);
    const auto* key = reinterpret_cast<const MSG*>(l);
    if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
        code |= DLGC_WANTMESSAGE;
    return code;
}

void CEditExt::OnKillFocus(ui::WParam w, ui::LParam l) {
    Default(WM_KILLFOCUS, w, l);
    if (TextChanged()) CommitText();
}

bool CEditExt::TextChanged() {
    char text[kTextSize];
    GetWindowText(text, kTextSize);
    return std::strcmp(text, committedText) != 0;
}

// Overwrites committedText, so TextChanged is false afterwards. "12.50" has length 5 and its point
// at 2, giving 5 - 2 - 1 = 2 decimals; "7." has a point and 0 decimals. Text that does not start
// with a number reads as 0.
void CEditExt::ReadValue(int& decimals, bool& hasPoint, double& value) {
    int length = GetWindowText(committedText, kTextSize);
    committedText[kTextSize - 1] = '\0';
    const char* point = std::strchr(committedText, '.');
    hasPoint = point != nullptr;
    decimals = hasPoint ? length - static_cast<int>(point - committedText) - 1 : 0;
    if (decimals < 0) decimals = 0;
    value = std::atof(committedText);
}

void CEditExt::ShowClamped(double value, int decimals, bool hasPoint) {
    // The minimum is applied last, so it wins if the bounds ever cross.
    if (value > maxValue) value = maxValue;
    if (value < minValue) value = minValue;
    // The largest double written with up to 2046 decimals is longer than the
    // buffer: snprintf cuts it to 2047 characters and a NUL.
    char text[kTextSize];
    // The format is itself printed first: 2 decimals give "%1.2f", and 12.5 is shown as "12.50".
    // Without a point the value is rounded to a whole number.
    if (hasPoint && keepDecimals) {
        char format[32];
        std::snprintf(format, sizeof format, "%%1.%df", decimals);
        std::snprintf(text, sizeof text, format, value);
    } else {
        std::snprintf(text, sizeof text, "%1.f", value);
    }
    SetText(text);
    GetWindowText(committedText, kTextSize);
}

void CEditExt::FormatClamped() {
    int decimals = 0;
    bool hasPoint = false;
    double value = 0.0;
    ReadValue(decimals, hasPoint, value);
    ShowClamped(value, decimals, hasPoint);
}

void CEditExt::PostCommit() {
    ui::PostMessage(GetParent(), WM_EDITEXT_COMMIT, static_cast<ui::WParam>(GetDlgCtrlID()), 0);
}

void CEditExt::CommitText() {
    FormatClamped();
    PostCommit();
}

ui::LResult CEditExt::OnMouseWheel(ui::WParam w, ui::LParam l) {
    if (wheelEnabled) {
        const int delta = ui::WheelDelta(w);
        int decimals = 0;
        bool hasPoint = false;
        double value = 0.0;
        ReadValue(decimals, hasPoint, value);
        if (hasPoint && keepDecimals) {
            // One notch is a delta of 120. "5.0" has unit 0.1, and 0.1 / 120 exceeds 5 * 0.0001,
            // so a notch gives 5.1. For "1000.0" the relative step of 0.1 is larger, and a notch
            // adds 12.
            const double unit = decimals == 0 ? 1.0 : std::pow(10.0, -decimals);
            double relative = value * 0.0001;
            if (relative < 0) relative = -relative;
            const double step = relative > unit / 120.0 ? relative : unit / 120.0;
            value += step * delta;
        } else {
            value += delta / 120; // whole notches only, truncated toward zero
        }
        ShowClamped(value, decimals, hasPoint);
        // Posted for every wheel message handled here, even when clamping left the number as it
        // was.
        PostCommit();
    }
    return Default(WM_MOUSEWHEEL, w, l);
}

void CEditExt::SetText(const char* text) {
    // Updating committedText together with the window keeps a text set by the program from
    // counting as the user's change.
    std::snprintf(committedText, sizeof committedText, "%s", text ? text : "");
    SetWindowText(committedText);
}

void CEditExt::SetMax(double value) {
    // The present text is clamped at once, but the parent gets no commit message.
    maxValue = value;
    FormatClamped();
}

void CEditExt::SetMin(double value) {
    minValue = value;
    FormatClamped();
}
