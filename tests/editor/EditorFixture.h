// The editor tests' fixture base: an effect on the scripted host with its editor
// shown, and the reads and user actions the tests use on its dialog.
#ifndef FILTER_TESTS_EDITOR_FIXTURE_H
#define FILTER_TESTS_EDITOR_FIXTURE_H

#include <string>

#include "Headless.h"
#include "PlugIn.h"
#include "ScriptedHost.h"

// An effect on the editor tests' scripted host with its editor shown, so user actions reach it.
class EditorFixtureBase {
  protected:
    void Make() {
        effect = new PlugIn(&support::ScriptedHost::Callback, 0, 0);
        dialog = effect->editor.GetSafeHwnd();
        ui::ShowWindow(dialog, SW_SHOW);
        host.Clear();
    }
    void Destroy() {
        delete effect;
        effect = nullptr;
        ui::headless::SetOpenFileResponder({});
    }
    ui::Hwnd Item(int id) const { return ui::GetDlgItem(dialog, id); }
    std::string Text(int id) const {
        char t[2048];
        ui::GetWindowText(Item(id), t, sizeof t);
        return t;
    }
    bool Checked(int id) const { return ui::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    bool Enabled(int id) const { return ui::IsWindowEnabled(Item(id)); }
    // The user replaces the text of an edit and moves on to the Bypass box.
    bool Enter(int id, const char* text) {
        return ui::headless::user::TypeText(Item(id), text) &&
               ui::headless::user::MoveFocus(Item(ui::IDC_LOAD));
    }

    support::ScriptedHost host{support::EditorTestOptions()};
    PlugIn* effect = nullptr;
    ui::Hwnd dialog = nullptr;
};

#endif // FILTER_TESTS_EDITOR_FIXTURE_H
