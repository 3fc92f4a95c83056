// Driving an effect's editor window from the host side, as a user would with
// mouse and keyboard: the host and the plug-in share one window system
// (libheadlessui.so on Linux), so the handle of slot 13 is a live window here.
#ifndef FILTERHOST_EDITOR_DRIVER_H
#define FILTERHOST_EDITOR_DRIVER_H

#include "EffectHost.h"
#include "Window.h"

#include <string>

namespace filterhost {

// The editor window of the host's effect (slot 13); null without an effect.
ui::Hwnd EditorWindow(EffectHost& host);

// Loads a custom filter file through the editor's "Load" button: shows the editor,
// answers its open-file request with the file's full path (after checking that the
// request is the editor's "Load Filter" dialog for .flt files), clicks the button,
// pumps the messages and hides the editor again. The file must be readable and hold
// at least one 8-byte tap. On failure returns false with a one-line reason; the
// effect then may have switched to the custom filter type without a file.
bool LoadCustomFilterThroughEditor(EffectHost& host, const std::string& path, std::string* error);

// The editor dialog as its windows stand now, drawn as a classic Windows dialog:
// layout from the dialog template, texts, checks, selections and enabled states
// read from the live windows. The dialog is shown for the reading and hidden again
// when it was hidden before.
std::string EditorSvg(ui::Hwnd dialog);

} // namespace filterhost

#endif
