// CEditExt: a single-line edit for one number kept between two bounds. When an
// entry ends (focus lost, Enter) or the wheel turns, the text is read as a
// number, clamped, written back keeping its count of decimals, and
// WM_EDITEXT_COMMIT (wParam = control id) is posted to the parent window. Under
// a dialog manager the control asks for the Return key, so Enter commits there too.
#ifndef FILTER_EDITOR_CEDITEXT_H
#define FILTER_EDITOR_CEDITEXT_H

#include "Window.h"

#include <cfloat>

class CEditExt : public ui::Edit {
  public:
    static constexpr int kTextSize = 2048;

    CEditExt() = default;
    ~CEditExt();
    CEditExt(const CEditExt&) = delete;
    CEditExt& operator=(const CEditExt&) = delete;

    // Binds this object to an existing edit window by subclassing it (the class
    // library's dialog data exchange); returns false when the window is unknown.
    bool SubclassDlgItem(ui::Hwnd dialog, int id);
    bool SubclassWindow(ui::Hwnd edit);
    void UnsubclassWindow();

    // Makes text (cut to 2047 characters) the window text and the committed text.
    void SetText(const char* text);
    void SetMax(double value);
    void SetMin(double value);
    void SetWheelEnabled(bool on) { wheelEnabled = on; }

    // The message handling of the control (after the default edit procedure was
    // replaced); public for tests that want a single message.
    ui::LResult WindowProc(ui::Msg msg, ui::WParam w, ui::LParam l);

    const char* CommittedText() const { return committedText; }
    double MaxValue() const { return maxValue; }
    double MinValue() const { return minValue; }
    bool KeepDecimals() const { return keepDecimals; }
    bool WheelEnabled() const { return wheelEnabled; }

  private:
    static ui::LResult UI_CALLBACK SubclassProc(ui::Hwnd h, ui::Msg msg, ui::WParam w,
                                                ui::LParam l);
    ui::LResult Default(ui::Msg msg, ui::WParam w, ui::LParam l);
    ui::LResult OnCreate(ui::WParam w, ui::LParam l);
    ui::LResult OnGetDlgCode(ui::WParam w, ui::LParam l);
    void OnKillFocus(ui::WParam w, ui::LParam l);
    ui::LResult OnMouseWheel(ui::WParam w, ui::LParam l);

    // Reads the window text into committedText: decimal count, point, value.
    void ReadValue(int& decimals, bool& hasPoint, double& value);
    void ShowClamped(double value, int decimals, bool hasPoint);
    void FormatClamped();
    void CommitText();
    void PostCommit();
    bool TextChanged();

    char committedText[kTextSize] = {};
    double maxValue = DBL_MAX;
    double minValue = -DBL_MAX;
    bool keepDecimals = true;
    bool wheelEnabled = false;
    ui::WndProc previousProc_ = nullptr;
};

#endif // FILTER_EDITOR_CEDITEXT_H
