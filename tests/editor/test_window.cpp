// The headless window layer: dialog creation from template 13000, default
// handling of the control classes, focus, posting and the open-file call.
#include "DialogTemplate.h"
#include "Headless.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ui;
namespace user = ui::headless::user;

struct Seen {
    Msg msg;
    WParam w;
    LParam l;
};
std::vector<Seen> g_seen;

DlgResult UI_CALLBACK RecordingProc(Hwnd, Msg msg, WParam w, LParam l) {
    if (msg == WM_COMMAND || msg == WM_INITDIALOG || msg == WM_CLOSE || msg == WM_MOUSEWHEEL)
        g_seen.push_back({msg, w, l});
    return msg == WM_INITDIALOG ? 1 : 0;
}

std::vector<int> Commands() {
    std::vector<int> ids;
    for (const Seen& s : g_seen)
        if (s.msg == WM_COMMAND) ids.push_back(LowWord(s.w) | (HighWord(s.w) << 16));
    return ids;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen.clear();
        dialog = CreateDialogParam(IDD_FILTER_DIALOG, nullptr, RecordingProc, 77);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override {
        headless::SetMessageLoop(headless::MessageLoop::Dispatch);
        DestroyWindow(dialog);
        headless::PumpMessages();
        headless::SetOpenFileResponder({});
    }
    Hwnd Item(int id) const { return GetDlgItem(dialog, id); }
    Hwnd dialog = nullptr;
};

TEST(DialogTemplateTable, MatchesTheEditorLayout) {
    const DialogTemplate* t = FindDialogTemplate(13000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(FindDialogTemplate(13001), nullptr);
    EXPECT_EQ(t->style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    EXPECT_STREQ(t->caption, "Finestra di dialogo");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_STREQ(t->faceName, "MS Sans Serif");
    EXPECT_EQ(t->cx, 196);
    EXPECT_EQ(t->cy, 94);
    const int ids[] = {13000, 13001, 13002, 13003, 13004, 13005, 13006, 13007,
                       13008, 13009, 13010, 13011, 13012, 13013, 13014, 13015,
                       -1,    13016, 13017, -1,    13018, 13019, 13020, 13021};
    ASSERT_EQ(t->controlCount, 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(t->controls[i].id, ids[i]) << "position " << i;
    const ControlTemplate& label = t->controls[16];
    EXPECT_STREQ(label.text, "Fir Lenght:");
    EXPECT_EQ(label.kind, ControlKind::Static);
    EXPECT_EQ(label.x, 94);
    EXPECT_EQ(label.y, 69);
    const ControlTemplate& fir = t->controls[17];
    EXPECT_EQ(fir.style, WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER |
                             WS_TABSTOP);
    EXPECT_EQ(fir.cx, 29);
    const ControlTemplate& load = t->controls[22];
    EXPECT_STREQ(load.text, "Load");
    EXPECT_EQ(load.cx, 58);
    EXPECT_EQ(t->controls[0].cy, 147);
    EXPECT_EQ(t->controls[1].cy, 229);
}

TEST_F(DialogTest, CreatedHiddenWithControlsInTemplateOrder) {
    EXPECT_FALSE(IsWindowVisible(dialog));
    char caption[64];
    GetWindowText(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Finestra di dialogo");
    ASSERT_EQ(headless::ChildCount(dialog), 24);
    EXPECT_EQ(GetDlgCtrlID(headless::ChildAt(dialog, 16)), -1);
    EXPECT_STREQ(headless::ClassName(Item(13000)), "COMBOBOX");
    EXPECT_STREQ(headless::ClassName(Item(13002)), "EDIT");
    EXPECT_STREQ(headless::ClassName(Item(13021)), "BUTTON");
    EXPECT_STREQ(headless::ClassName(Item(13019)), "STATIC");
    EXPECT_EQ(GetParent(Item(13007)), dialog);
    // WM_INITDIALOG got the creation parameter.
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].msg, WM_INITDIALOG);
    EXPECT_EQ(g_seen[0].l, 77);

    ShowWindow(dialog, SW_SHOW);
    for (int id : {13003, 13011, 13012, 13013, 13017, 13019}) {
        EXPECT_FALSE(IsWindowVisible(Item(id))) << id;
    }
    for (int id : {13003, 13011, 13012, 13013, 13017})
        EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
    EXPECT_TRUE(IsWindowVisible(Item(13020)));
    // The first tab stop takes the focus when the dialog appears.
    EXPECT_EQ(GetFocus(), Item(13000));
}

TEST_F(DialogTest, RadioGroupsRunFromOneGroupStartToTheNext) {
    ShowWindow(dialog, SW_SHOW);
    CheckDlgButton(dialog, 13004, BST_CHECKED);
    CheckDlgButton(dialog, 13018, BST_CHECKED);
    CheckDlgButton(dialog, 13014, BST_CHECKED);
    g_seen.clear();
    ASSERT_TRUE(user::Click(Item(13005)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13004), 0u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13005), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13018), 1u); // a group of its own
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13014), 1u); // another group
    ASSERT_TRUE(user::Click(Item(13015)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13014), 0u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13005), 1u);
    ASSERT_TRUE(user::Click(Item(13018))); // already checked: stays checked, still notifies
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13018), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13005), 1u);
    EXPECT_EQ(Commands(), (std::vector<int>{13005, 13015, 13018}));
    EXPECT_EQ(GetCheckedRadioButton(dialog, 13014, 13015), 13015);
    EXPECT_EQ(GetCheckedRadioButton(dialog, 13004, 13006), 13005);
    CheckDlgButton(dialog, 13015, BST_UNCHECKED);
    EXPECT_EQ(GetCheckedRadioButton(dialog, 13014, 13015), 0);
}

TEST_F(DialogTest, CheckBoxTogglesAndNotifies) {
    ShowWindow(dialog, SW_SHOW);
    g_seen.clear();
    ASSERT_TRUE(user::Click(Item(13021)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13021), 1u);
    ASSERT_TRUE(user::Click(Item(13021)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13021), 0u);
    EXPECT_EQ(Commands(), (std::vector<int>{13021, 13021}));
    ASSERT_TRUE(user::Click(Item(13020)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13020), 0u); // push buttons have no check
    EXPECT_EQ(Commands().back(), 13020);
}

TEST_F(DialogTest, HiddenOrDisabledControlsIgnoreTheUser) {
    g_seen.clear();
    EXPECT_FALSE(user::Click(Item(13021))); // the whole dialog is still hidden
    ShowWindow(dialog, SW_SHOW);
    EXPECT_FALSE(user::Click(Item(13011))); // hidden, disabled "Ok"
    EnableWindow(Item(13004), false);
    EXPECT_FALSE(user::Click(Item(13004)));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13004), 0u);
    EnableWindow(Item(13007), false);
    EXPECT_FALSE(user::TypeText(Item(13007), "5"));
    EXPECT_FALSE(user::TurnWheel(Item(13007), 120));
    EnableWindow(Item(13000), false);
    EXPECT_FALSE(user::PickComboItem(Item(13000), 0));
    EXPECT_TRUE(Commands().empty());
    // A disabled dialog (a modal dialog runs over it) passes no input to its children.
    EnableWindow(dialog, false);
    EXPECT_FALSE(user::Click(Item(13021)));
    EXPECT_FALSE(user::PressClose(dialog));
    EnableWindow(dialog, true);
    EXPECT_TRUE(user::Click(Item(13021)));
    // The program still sets states of disabled controls.
    EXPECT_TRUE(CheckDlgButton(dialog, 13004, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 13004), 1u);
}

TEST_F(DialogTest, ComboItemsKeepTheirInsertedPositionsDespiteSorting) {
    ComboBox combo;
    combo.Attach(Item(13000));
    EXPECT_EQ(combo.InsertString(0, "Scalar"), 0);
    EXPECT_EQ(combo.InsertString(1, "Vector"), 1);
    EXPECT_EQ(combo.InsertString(2, "Play Buffer"), 2);
    EXPECT_EQ(combo.InsertString(7, "Nowhere"), CB_ERR);
    combo.SetItemData(0, 256);
    combo.SetItemData(1, 1);
    combo.SetItemData(2, 2);
    EXPECT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.GetItemData(2), 2u);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.SetCurSel(2), 2);
    char text[32];
    combo.GetWindowText(text, sizeof text);
    EXPECT_STREQ(text, "Play Buffer");
    EXPECT_EQ(combo.SetCurSel(3), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(static_cast<int>(combo.Send(CB_GETITEMDATA, 5)), CB_ERR);
    // Adding (not inserting) sorts.
    EXPECT_EQ(static_cast<int>(combo.Send(CB_ADDSTRING, 0, reinterpret_cast<LParam>("Alpha"))), 0);

    ShowWindow(dialog, SW_SHOW);
    g_seen.clear();
    ASSERT_TRUE(user::PickComboItem(Item(13000), 2));
    EXPECT_EQ(combo.GetCurSel(), 2);
    EXPECT_EQ(Commands(), (std::vector<int>{13000 | (CBN_SELCHANGE << 16)}));
    EXPECT_FALSE(user::PickComboItem(Item(13000), 9));
}

TEST_F(DialogTest, CloseEscapeAndEnterBecomeCommands) {
    ShowWindow(dialog, SW_SHOW);
    g_seen.clear();
    SendMessage(dialog, WM_CLOSE, 0, 0);
    // The cancel command is posted: it arrives with the next pump.
    EXPECT_EQ(Commands(), std::vector<int>{});
    EXPECT_EQ(headless::PumpMessages(), 1);
    EXPECT_EQ(Commands(), std::vector<int>{IDCANCEL});
    g_seen.clear();
    ASSERT_TRUE(user::PressEscape(dialog));
    ASSERT_TRUE(user::PressEnter(dialog));
    ASSERT_TRUE(user::PressClose(dialog));
    EXPECT_EQ(Commands(), (std::vector<int>{IDCANCEL, IDOK, IDCANCEL}));
    // The dialog procedure did not end the dialog: it is still there and shown.
    EXPECT_TRUE(IsWindowVisible(dialog));
    EndDialog(dialog, IDCANCEL);
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(IsWindowVisible(dialog));
}

// A host loop that calls IsDialogMessage: Tab goes to the next shown, enabled tab
// stop (radio buttons without WS_TABSTOP, hidden and disabled controls are
// skipped; after the last comes the first) and selects an edit's text; Return in a
// standard edit is IDOK and Escape IDCANCEL. A plain loop gives the keys to the
// focused control, which ignores them.
TEST_F(DialogTest, DialogManagerTakesTabReturnAndEscape) {
    // Real controls also send their focus notifications: only clicks count here.
    auto clicks = [] {
        std::vector<int> ids;
        for (int c : Commands())
            if ((c >> 16) == BN_CLICKED) ids.push_back(c);
        return ids;
    };
    ShowWindow(dialog, SW_SHOW);
    EnableWindow(Item(13002), false);
    SetWindowText(Item(13007), "abc");
    headless::SetMessageLoop(headless::MessageLoop::DialogManager);
    g_seen.clear();
    ASSERT_TRUE(user::PressKey(Item(13001), VK_TAB));
    EXPECT_EQ(GetFocus(), Item(13007));
    SendMessage(Item(13007), WM_CHAR, 'x', 1); // replaces the selected text
    char text[16];
    GetWindowText(Item(13007), text, sizeof text);
    EXPECT_STREQ(text, "x");
    ASSERT_TRUE(user::PressKey(Item(13010), VK_TAB));
    EXPECT_EQ(GetFocus(), Item(13016));
    ASSERT_TRUE(user::PressKey(Item(13021), VK_TAB));
    EXPECT_EQ(GetFocus(), Item(13000));
    EXPECT_EQ(clicks(), std::vector<int>{});
    ASSERT_TRUE(user::PressKey(Item(13007), VK_RETURN));
    ASSERT_TRUE(user::PressKey(Item(13007), VK_ESCAPE));
    EXPECT_EQ(clicks(), (std::vector<int>{IDOK, IDCANCEL}));

    headless::SetMessageLoop(headless::MessageLoop::Dispatch);
    g_seen.clear();
    for (int key : {VK_TAB, VK_RETURN, VK_ESCAPE})
        ASSERT_TRUE(user::PressKey(Item(13007), key));
    EXPECT_EQ(GetFocus(), Item(13007));
    EXPECT_EQ(clicks(), std::vector<int>{});
    GetWindowText(Item(13007), text, sizeof text);
    EXPECT_STREQ(text, "x");
}

TEST_F(DialogTest, EditTypingHonoursNumberStyleAndLimit) {
    ShowWindow(dialog, SW_SHOW);
    Hwnd vector = Item(13002); // ES_NUMBER
    Hwnd freq = Item(13007);
    SendMessage(vector, EM_LIMITTEXT, 3, 0);
    ASSERT_TRUE(user::TypeText(vector, "12a.345"));
    char text[32];
    GetWindowText(vector, text, sizeof text);
    EXPECT_STREQ(text, "123");       // letters and point refused, then the limit
    SetWindowText(vector, "123456"); // the program is not limited
    GetWindowText(vector, text, sizeof text);
    EXPECT_STREQ(text, "123456");
    ASSERT_TRUE(user::TypeText(freq, "-1.5e3"));
    GetWindowText(freq, text, sizeof text);
    EXPECT_STREQ(text, "-1.5e3");
    // Typing replaces the whole text; a short buffer gets a cut, terminated copy.
    ASSERT_TRUE(user::TypeText(freq, "42"));
    char small[2];
    EXPECT_EQ(GetWindowText(freq, small, sizeof small), 1);
    EXPECT_STREQ(small, "4");
}

struct Message {
    Msg msg;
    WParam w;
};
std::vector<Message> g_editMessages;
WndProc g_editPrevious = nullptr;

LResult UI_CALLBACK SpyProc(Hwnd h, Msg msg, WParam w, LParam l) {
    if (msg == WM_KILLFOCUS || msg == WM_SETFOCUS || msg == WM_KEYDOWN || msg == WM_CHAR ||
        msg == WM_MOUSEWHEEL || msg == WM_APP)
        g_editMessages.push_back({msg, w});
    return CallWindowProc(g_editPrevious, h, msg, w, l);
}

TEST_F(DialogTest, FocusKeysWheelAndPostingReachASubclassedEdit) {
    ShowWindow(dialog, SW_SHOW);
    Hwnd edit = Item(13007);
    g_editPrevious = SubclassWindow(edit, SpyProc);
    ASSERT_NE(g_editPrevious, nullptr);
    g_editMessages.clear();
    ASSERT_TRUE(user::PressEnterIn(edit));
    ASSERT_TRUE(user::MoveFocus(Item(13008)));
    ASSERT_EQ(g_editMessages.size(), 4u);
    EXPECT_EQ(g_editMessages[0].msg, WM_SETFOCUS);
    EXPECT_EQ(g_editMessages[1].msg, WM_KEYDOWN);
    EXPECT_EQ(g_editMessages[1].w, static_cast<WParam>(VK_RETURN));
    EXPECT_EQ(g_editMessages[2].msg, WM_CHAR);
    EXPECT_EQ(g_editMessages[2].w, 13u);
    EXPECT_EQ(g_editMessages[3].msg, WM_KILLFOCUS);
    EXPECT_EQ(g_editMessages[3].w, reinterpret_cast<WParam>(Item(13008)));

    // Disabling the focused control takes the focus away from it.
    user::MoveFocus(edit);
    g_editMessages.clear();
    EnableWindow(edit, false);
    EXPECT_EQ(GetFocus(), nullptr);
    ASSERT_EQ(g_editMessages.size(), 1u);
    EXPECT_EQ(g_editMessages[0].msg, WM_KILLFOCUS);
    EnableWindow(edit, true);

    // An unhandled wheel message travels on to the parent, with its signed delta.
    g_seen.clear();
    ASSERT_TRUE(user::TurnWheel(edit, -240));
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, WM_MOUSEWHEEL);
    EXPECT_EQ(WheelDelta(g_seen[0].w), -240);

    // Posted messages wait for the pump and arrive in order; a destroyed window's
    // posts are dropped.
    g_editMessages.clear();
    PostMessage(edit, WM_APP, 1, 0);
    PostMessage(edit, WM_APP, 2, 0);
    EXPECT_TRUE(g_editMessages.empty());
    EXPECT_EQ(headless::PumpMessages(), 2);
    ASSERT_EQ(g_editMessages.size(), 2u);
    EXPECT_EQ(g_editMessages[1].w, 2u);
    PostMessage(edit, WM_APP, 3, 0);
    int before = headless::LiveWindowCount();
    DestroyWindow(dialog);
    EXPECT_EQ(headless::LiveWindowCount(), before - 25);
    EXPECT_EQ(headless::PendingMessages(), 0);
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(SendMessage(edit, WM_GETTEXTLENGTH, 0, 0), 0);
    dialog = nullptr;
}

TEST_F(DialogTest, OpenFileRequestGoesToTheResponder) {
    char file[255] = {};
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog;
    request.lpstrFile = file;
    request.nMaxFile = 254;
    EXPECT_FALSE(::ui::GetOpenFileName(&request)); // no responder: the dialog fails

    Hwnd owner = nullptr;
    headless::SetOpenFileResponder([&](const OPENFILENAMEA& r) -> std::optional<std::string> {
        owner = r.hwndOwner;
        return std::string("C:\\filters\\band.flt");
    });
    ASSERT_TRUE(::ui::GetOpenFileName(&request));
    EXPECT_EQ(owner, dialog);
    EXPECT_STREQ(file, "C:\\filters\\band.flt");
    EXPECT_EQ(request.nFileOffset, 11);
    EXPECT_EQ(request.nFileExtension, 16);

    // A path that does not fit the buffer fails the dialog and leaves the buffer alone.
    headless::SetOpenFileResponder(
        [](const OPENFILENAMEA&) -> std::optional<std::string> { return std::string(254, 'x'); });
    EXPECT_FALSE(::ui::GetOpenFileName(&request));
    EXPECT_STREQ(file, "C:\\filters\\band.flt");
    headless::SetOpenFileResponder(
        [](const OPENFILENAMEA&) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_FALSE(::ui::GetOpenFileName(&request));
}

} // namespace
