// Hooks of the headless window layer for the host program and tests: the open-file
// responder, the posted-message pump, the kind of message loop the host runs, and
// user actions that drive the windows the way mouse and keyboard input would
// (each action is refused, returning false, when the target window or one of its
// ancestors is hidden or disabled; each action pumps the posted messages before it
// returns). As on Windows, posted messages are handled before later input: a
// commit posted when an edit loses the focus to a clicked button is handled before
// the button's release clicks it.
#ifndef FILTER_EDITOR_HEADLESS_H
#define FILTER_EDITOR_HEADLESS_H

#include "Window.h"

#include <functional>
#include <optional>
#include <string>

namespace ui {
namespace headless {

// Answers an open-file request with a path or with nullopt (cancel). The back
// end copies the path into the request's file buffer; a path that does not fit
// in nMaxFile characters (NUL included) fails the dialog, as Win32 does.
using OpenFileResponder = std::function<std::optional<std::string>(const OPENFILENAMEA&)>;
// The responder answers the open-file dialogs of the calling thread only.
void SetOpenFileResponder(OpenFileResponder responder); // empty: every request fails

// Dispatches the calling thread's posted messages (those posted to the windows it
// created) until its queue is empty; returns the count. PendingMessages counts
// that same queue; LiveWindowCount counts the windows of every thread.
int PumpMessages();
int PendingMessages();
int LiveWindowCount();

// The calling thread's message loop, through which PumpMessages and the key
// presses below deliver messages: Dispatch is GetMessage, TranslateMessage and
// DispatchMessage; DialogManager first hands each message for a dialog's window
// to IsDialogMessage for that dialog, as hosts do for modeless dialogs. The dialog
// manager asks the focused control for its WM_GETDLGCODE; a key it does not want
// is the dialog's: Tab moves the focus to the next tab stop (selecting an edit's
// text), Escape sends IDCANCEL, Return clicks a focused push button or sends IDOK.
enum class MessageLoop { Dispatch, DialogManager };
void SetMessageLoop(MessageLoop loop); // Dispatch until set
MessageLoop GetMessageLoop();

// The window's class kind and style word (for tests of templates).
const char* ClassName(Hwnd window);
uint32_t GetStyle(Hwnd window);
// The window's children in creation (template) order.
int ChildCount(Hwnd window);
Hwnd ChildAt(Hwnd window, int index);
int GetTextLimit(Hwnd edit);

namespace user {
// Focus the edit, select its whole text and type each character (WM_CHAR).
bool TypeText(Hwnd edit, const char* text);
// Give the focus to another window (or to nobody with null): the one losing it
// gets WM_KILLFOCUS.
bool MoveFocus(Hwnd window);
// A key pressed with the focus in control (the focus moves there first):
// WM_KEYDOWN with the virtual-key code, the character TranslateMessage makes of
// it, WM_KEYUP, each through the thread's message loop.
bool PressKey(Hwnd control, int key);
// PressKey with VK_RETURN: WM_KEYDOWN VK_RETURN, then WM_CHAR 13 unless the
// dialog manager took the key.
bool PressEnterIn(Hwnd control);
// Mouse wheel over the window with this delta (120 = one notch up).
bool TurnWheel(Hwnd window, int delta);
// Click a push button, radio button or check box: it takes the focus as the mouse
// button goes down, the messages posted meanwhile are handled, then the release
// clicks it.
bool Click(Hwnd button);
// Choose item index in a drop-down list (CBN_SELCHANGE to the parent); the list
// takes the focus first, as with Click.
bool PickComboItem(Hwnd combo, int index);
// The caption's close button (WM_CLOSE).
bool PressClose(Hwnd dialog);
// Escape and Enter at the dialog's focus, handed to the dialog manager whatever
// the thread's loop: IDCANCEL, and IDOK (or the focused push button, or the
// focused control itself when it asks for Return, as the numeric edit does).
bool PressEscape(Hwnd dialog);
bool PressEnter(Hwnd dialog);
} // namespace user

} // namespace headless
} // namespace ui

#endif // FILTER_EDITOR_HEADLESS_H
