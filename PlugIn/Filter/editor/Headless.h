// Hooks of the headless window layer for the host program and tests: the open-file
// responder, the posted-message pump, and user actions that drive the windows the
// way mouse and keyboard input would (each action is refused, returning false,
// when the target window or one of its ancestors is hidden or disabled; each
// action pumps the posted messages before it returns).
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
// Enter in the focused control: WM_KEYDOWN VK_RETURN, then WM_CHAR 13.
bool PressEnterIn(Hwnd control);
// Mouse wheel over the window with this delta (120 = one notch up).
bool TurnWheel(Hwnd window, int delta);
// Click a push button, radio button or check box (it takes the focus first).
bool Click(Hwnd button);
// Choose item index in a drop-down list (CBN_SELCHANGE to the parent).
bool PickComboItem(Hwnd combo, int index);
// The caption's close button (WM_CLOSE).
bool PressClose(Hwnd dialog);
// Escape and Enter as the dialog manager turns them into IDCANCEL and IDOK.
bool PressEscape(Hwnd dialog);
bool PressEnter(Hwnd dialog);
} // namespace user

} // namespace headless
} // namespace ui

#endif // FILTER_EDITOR_HEADLESS_H
