// CEditExt on an edit of the editor template: clamping and formatting on commit,
// the Enter key, focus loss, wheel stepping and the bound setters.
#include "CEditExt.h"
#include "DialogTemplate.h"
#include "Headless.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ui;
namespace user = ui::headless::user;

// Each fixture test builds a fresh filter dialog, binds a CEditExt to its low-pass edit and drives
// it with simulated typing, focus moves, keys and wheel turns. A commit arrives at the dialog
// procedure as a posted WM_EDITEXT_COMMIT and is stored here, so shown text, committed text and
// notifications can be checked separately. The user actions deliver what they cause, but after a
// direct Send a test must pump messages before it reads the list. The list is global because the
// dialog procedure is a plain function, so it is emptied in SetUp and again after a test's own
// preparation.
std::vector<WParam> g_commits;

// Returning 1 for WM_INITDIALOG accepts the default focus; 0 leaves other messages to default
// handling, so an IDCANCEL from Escape does not close the dialog.
DlgResult UI_CALLBACK CommitRecorder(Hwnd, Msg msg, WParam w, LParam l) {
    if (msg == WM_EDITEXT_COMMIT) {
        EXPECT_EQ(l, 0);
        g_commits.push_back(w);
    }
    return msg == WM_INITDIALOG ? 1 : 0;
}

class EditExtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_commits.clear();
        dialog = CreateDialogParam(IDD_FILTER_DIALOG, nullptr, CommitRecorder, 0);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(edit.SubclassDlgItem(dialog, IDC_LOWPASS_FREQ));
        // Controls of a hidden dialog refuse user input, so this must come before any typing or
        // wheel turn.
        ShowWindow(dialog, SW_SHOW);
        // An edit left unbound: it takes the focus when a test leaves the bound edit, and serves
        // as the model of standard behaviour.
        other = GetDlgItem(dialog, IDC_BAND_LOW_FREQ);
    }
    void TearDown() override {
        // The loop kind outlives the dialog, so a test that switched it must not pass it on to the
        // next one.
        headless::SetMessageLoop(headless::MessageLoop::Dispatch);
        edit.UnsubclassWindow();
        DestroyWindow(dialog);
    }
    // Reads what the window shows, which may differ from CommittedText() until a commit.
    std::string Text() const {
        char text[CEditExt::kTextSize];
        edit.GetWindowText(text, sizeof text);
        return text;
    }
    // The user types text and leaves the control.
    void Enter(const char* text) {
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(user::TypeText(edit.handle(), text));
        ASSERT_TRUE(user::MoveFocus(other));
    }
    Hwnd dialog = nullptr;
    Hwnd other = nullptr;
    CEditExt edit;
};

TEST(EditExtDefaults, BoundsAreTheWholeDoubleRange) {
    CEditExt e;
    uint64_t maxBits, minBits;
    double maxValue = e.MaxValue(), minValue = e.MinValue();
    // Comparing bit patterns pins the defaults to exactly DBL_MAX and -DBL_MAX, with no tolerance.
    std::memcpy(&maxBits, &maxValue, 8);
    std::memcpy(&minBits, &minValue, 8);
    EXPECT_EQ(maxBits, 0x7FEFFFFFFFFFFFFFull);
    EXPECT_EQ(minBits, 0xFFEFFFFFFFFFFFFFull);
    EXPECT_TRUE(e.KeepDecimals());
    EXPECT_FALSE(e.WheelEnabled());
    EXPECT_STREQ(e.CommittedText(), "");
}

struct CommitCase {
    const char* typed;
    double minValue;
    double maxValue;
    const char* shown;
};

// Fields, not raw bytes: the padding of a case is never written.
void PrintTo(const CommitCase& c, std::ostream* os) {
    *os << "typed " << c.typed << " min " << c.minValue << " max " << c.maxValue << " shows "
        << c.shown;
}

class EditExtCommit : public EditExtTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(EditExtCommit, FocusLossClampsFormatsAndPosts) {
    const CommitCase& c = GetParam();
#ifdef _WIN32
    // The Windows C run-time's atof reads no "inf".
    if (std::string(c.typed) == "inf") GTEST_SKIP() << "atof(\"inf\") is 0 with msvcrt";
#endif
    edit.SetMax(c.maxValue);
    edit.SetMin(c.minValue);
    // Set after the bounds, whose setters would rewrite it. It differs from each typed text in the
    // table, since leaving the edit with unchanged text commits nothing.
    edit.SetText("100.0");
    g_commits.clear();
    Enter(c.typed);
    EXPECT_EQ(Text(), c.shown);
    EXPECT_STREQ(edit.CommittedText(), c.shown);
    EXPECT_EQ(g_commits, std::vector<WParam>{IDC_LOWPASS_FREQ});
}

// The decimals shown equal the characters typed after the first point, even if they are not
// digits: "1.5e3" has three, giving 1500.000, and "1.2.3" reads as 1.2 and shows 1.200. The
// clamped value is then rounded to that count, so 30000 becomes 22049.5 and shows as 22050, above
// the bound itself, while 30000.0 keeps 22049.5. Text that is no number reads as 0, is raised to
// 1e-8 and shows as 0. With crossed bounds the lower one wins.
INSTANTIATE_TEST_SUITE_P(
    Table, EditExtCommit,
    ::testing::Values(
        CommitCase{"12.50", 1e-8, 22049.5, "12.50"},
        CommitCase{"12.5000001", 1e-8, 22049.5, "12.5000001"},
        CommitCase{"1.5e3", 1e-8, 22049.5, "1500.000"}, CommitCase{"1.2.3", 1e-8, 22049.5, "1.200"},
        CommitCase{"30000", 1e-8, 22049.5, "22050"},
        CommitCase{"30000.0", 1e-8, 22049.5, "22049.5"}, CommitCase{"abc", 1e-8, 22049.5, "0"},
        CommitCase{"-7.25", 1e-8, 22049.5, "0.00"}, CommitCase{"  42", 1e-8, 22049.5, "42"},
        CommitCase{"7", 10.0, 5.0, "10"},  // lower bound above the upper
        CommitCase{"3.", 10.0, 5.0, "10"}, // a point with no decimals
        CommitCase{"inf", 1e-8, 22049.5, "22050"}));

TEST_F(EditExtTest, UnchangedTextCommitsNothingAndEnterIsConsumed) {
    edit.SetMax(22049.5);
    edit.SetText("12.5");
    user::MoveFocus(edit.handle());
    ASSERT_TRUE(user::MoveFocus(other));
    EXPECT_TRUE(g_commits.empty());
    EXPECT_EQ(edit.Send(WM_KEYDOWN, VK_RETURN), 1);
    EXPECT_EQ(edit.Send(WM_CHAR, 13), 0);
    headless::PumpMessages();
    EXPECT_TRUE(g_commits.empty());
    // Case counts when comparing with the committed text.
    edit.SetText("abc");
    // SetWindowText changes only the shown text; the committed text stays "abc", so Enter finds a
    // difference. "ABC" then reads as 0 with no decimals.
    edit.SetWindowText("ABC");
    edit.Send(WM_KEYDOWN, VK_RETURN);
    headless::PumpMessages();
    EXPECT_EQ(g_commits.size(), 1u);
    EXPECT_EQ(Text(), "0");
}

TEST_F(EditExtTest, EnterCommitsOnceAndTheCarriageReturnAddsNoText) {
    edit.SetMax(22049.5);
    edit.SetText("100.0");
    ASSERT_TRUE(user::TypeText(edit.handle(), "30000"));
    EXPECT_TRUE(g_commits.empty());
    ASSERT_TRUE(user::PressEnterIn(edit.handle()));
    EXPECT_EQ(Text(), "22050");
    EXPECT_EQ(g_commits, std::vector<WParam>{IDC_LOWPASS_FREQ});
    ASSERT_TRUE(user::MoveFocus(other)); // already committed
    EXPECT_EQ(g_commits.size(), 1u);
}

// The dialog manager asks the focused control about each key with the MSG in
// lParam. The numeric edit adds Return to what the standard edit (an edit of the
// same template that is not bound) takes, and nothing else.
TEST_F(EditExtTest, DialogCodeAsksForReturnOnly) {
    // SendMessage returns only after the window has answered, so passing the address of the local
    // MSG is sound.
    auto ask = [](Hwnd window, Msg message, int key) {
        MSG m{};
        m.hwnd = window;
        m.message = message;
        m.wParam = static_cast<WParam>(key);
        return SendMessage(window, WM_GETDLGCODE, m.wParam, reinterpret_cast<LParam>(&m));
    };
    const LResult standard = ask(other, WM_KEYDOWN, VK_RETURN);
    EXPECT_FALSE(standard & DLGC_WANTMESSAGE);
    EXPECT_EQ(ask(edit.handle(), WM_KEYDOWN, VK_RETURN), standard | DLGC_WANTMESSAGE);
    for (int key : {VK_TAB, VK_ESCAPE, int('5')}) {
        EXPECT_EQ(ask(edit.handle(), WM_KEYDOWN, key), ask(other, WM_KEYDOWN, key)) << key;
        EXPECT_FALSE(ask(edit.handle(), WM_KEYDOWN, key) & (DLGC_WANTMESSAGE | DLGC_WANTTAB));
    }
    // Only the key press is claimed; the release of Return is answered as a standard edit would.
    EXPECT_EQ(ask(edit.handle(), WM_KEYUP, VK_RETURN), ask(other, WM_KEYUP, VK_RETURN));
    EXPECT_EQ(edit.Send(WM_GETDLGCODE), SendMessage(other, WM_GETDLGCODE, 0, 0)); // no message
}

// Enter in the edit commits under either kind of host loop, and the dialog
// manager's Escape and Tab keep their meaning: Escape commits nothing, Tab moves
// on (and so commits by the focus loss).
TEST_F(EditExtTest, KeysUnderTheDialogManager) {
    edit.SetMax(22049.5);
    for (auto loop : {headless::MessageLoop::Dispatch, headless::MessageLoop::DialogManager}) {
        SCOPED_TRACE(loop == headless::MessageLoop::Dispatch ? "dispatch" : "dialog manager");
        headless::SetMessageLoop(loop);
        // Resets the committed text for each pass. The first pass leaves "250" committed, so
        // typing 250 again would otherwise count as unchanged and post nothing.
        edit.SetText("100.0");
        g_commits.clear();
        ASSERT_TRUE(user::TypeText(edit.handle(), "250"));
        ASSERT_TRUE(user::PressKey(edit.handle(), VK_ESCAPE));
        EXPECT_TRUE(g_commits.empty());
        EXPECT_EQ(GetFocus(), edit.handle());
        ASSERT_TRUE(user::PressEnterIn(edit.handle()));
        EXPECT_EQ(g_commits, std::vector<WParam>{IDC_LOWPASS_FREQ});
        EXPECT_EQ(Text(), "250"); // the typed text itself, no carriage return
        ASSERT_TRUE(user::TypeText(edit.handle(), "300"));
        ASSERT_TRUE(user::PressKey(edit.handle(), VK_TAB));
        const bool dialogManager = loop == headless::MessageLoop::DialogManager;
        // Enter gives the first commit. Under the dialog manager Tab moves the focus and "300"
        // gives the second; a plain loop hands Tab to the edit, which keeps the focus.
        EXPECT_EQ(g_commits.size(), dialogManager ? 2u : 1u);
        EXPECT_EQ(GetFocus(), dialogManager ? other : edit.handle());
    }
}

struct WheelCase {
    const char* text;
    int delta;
    bool wheelOn;
    const char* shown;
    bool posted;
};

void PrintTo(const WheelCase& c, std::ostream* os) {
    *os << c.text << " delta " << c.delta << (c.wheelOn ? " wheel on" : " wheel off") << " shows "
        << c.shown << (c.posted ? " posted" : " not posted");
}

class EditExtWheel : public EditExtTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(EditExtWheel, StepsByTheLastDecimalOrWholeNotches) {
    const WheelCase& c = GetParam();
    edit.SetMax(22049.5);
    edit.SetMin(1e-8);
    edit.SetWheelEnabled(c.wheelOn);
    // SetText does not clamp, so the "0.0" case really starts below the lower bound of 1e-8.
    edit.SetText(c.text);
    g_commits.clear();
    ASSERT_TRUE(user::TurnWheel(edit.handle(), c.delta));
    EXPECT_EQ(Text(), c.shown);
    EXPECT_EQ(g_commits.size(), c.posted ? 1u : 0u);
}

// Without decimals only whole notches of 120 count: -240 takes 5 to 3, and 60 leaves 5 but still
// posts, unlike a focus loss with unchanged text. With decimals the step varies: 100.0 moves by
// 1.2, 0.0 by 0.1 and 1.25 by 0.01. The result is clamped, so 22049.0 stops at 22049.5.
INSTANTIATE_TEST_SUITE_P(Table, EditExtWheel,
                         ::testing::Values(WheelCase{"100.0", 120, true, "101.2", true},
                                           WheelCase{"100.0", -120, true, "98.8", true},
                                           WheelCase{"0.0", 120, true, "0.1", true},
                                           WheelCase{"5", 120, true, "6", true},
                                           WheelCase{"5", -240, true, "3", true},
                                           WheelCase{"5", 60, true, "5", true},
                                           WheelCase{"1.25", 120, true, "1.26", true},
                                           WheelCase{"22049.0", 120, true, "22049.5", true},
                                           WheelCase{"100.0", 120, false, "100.0", false}));

TEST_F(EditExtTest, BoundSettersRewriteWithoutPosting) {
    edit.SetText("500.0");
    edit.SetMax(100.0);
    EXPECT_EQ(Text(), "100.0");
    // The new minimum lies above the maximum of 100. Both are stored as given, and the lower bound
    // decides the text, which keeps its one decimal.
    edit.SetMin(200.0);
    EXPECT_EQ(Text(), "200.0");
    // SetText shows a value outside the bounds as it is, until the next commit.
    edit.SetText("5000.00");
    EXPECT_EQ(Text(), "5000.00");
    // Pumping first proves that nothing was queued, not merely that nothing has arrived yet.
    headless::PumpMessages();
    EXPECT_TRUE(g_commits.empty());
    EXPECT_EQ(edit.MaxValue(), 100.0);
    EXPECT_EQ(edit.MinValue(), 200.0);
}

TEST_F(EditExtTest, LongTextsAreCutToTheBuffer) {
    std::string huge(3000, '7');
    edit.SetText(huge.c_str());
    // One byte of the 2048 goes to the terminator.
    EXPECT_EQ(std::strlen(edit.CommittedText()), 2047u);
    EXPECT_EQ(Text().size(), 2047u);
    // 1e308 written with 2041 decimals is far longer than the buffer.
    std::string wide = "1e308." + std::string(2041, '0');
    edit.SetWindowText(wide.c_str());
    // The bound is already DBL_MAX, so this call serves only to reformat the text. The input just
    // fits at 2047 characters, but 309 digits, a point and 2041 decimals make 2351, which must be
    // cut.
    edit.SetMax(DBL_MAX);
    const std::string shown = Text();
    EXPECT_EQ(shown.size(), 2047u);
    EXPECT_EQ(shown.compare(0, 4, "1000"), 0);
    EXPECT_EQ(std::strlen(edit.CommittedText()), 2047u);
}

TEST_F(EditExtTest, CreationLimitsTypingTo2048Characters) {
    // The dialog created the edit before it was subclassed, so the message is sent by hand to
    // reach the CEditExt handler.
    EXPECT_EQ(edit.Send(WM_CREATE), 0);
    EXPECT_EQ(headless::GetTextLimit(edit.handle()), 2048);
}

TEST_F(EditExtTest, DestroyingTheWindowReleasesTheBinding) {
    // Destroying the dialog destroys its child edit too, which must clear the handle in the
    // CEditExt. TearDown later repeats its calls on the window already gone.
    DestroyWindow(dialog);
    EXPECT_EQ(edit.handle(), nullptr);
    edit.SetText("1"); // no window any more: harmless
    EXPECT_STREQ(edit.CommittedText(), "1");
}

} // namespace
