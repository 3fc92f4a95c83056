// Helpers of the window layer that only use its calls (shared by both back ends).
#include "Window.h"

namespace ui {

int GetCheckedRadioButton(Hwnd dialog, int first, int last) {
    for (int id = first; id <= last; ++id) {
        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) return id;
    }
    return 0;
}

} // namespace ui
