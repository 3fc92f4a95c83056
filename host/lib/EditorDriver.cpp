/*
 * Drives the effect's editor window in two ways: it loads a custom filter by clicking the editor's
 * own Load button, and it draws the dialog as an SVG picture. Loading checks the file first,
 * installs a responder that answers the file dialog with the full path, clicks, pumps messages,
 * and then reads a parameter back to confirm the effect switched. Drawing pairs the live child
 * windows with the entries of the dialog template: positions come from the template, while text,
 * checks and enabled state come from the windows. Both need an existing editor window, show it
 * while they work, and hide it again if it was hidden before.
 */
#include "EditorDriver.h"
#include "Text.h"

#include "ReadableFile.h"

#include "DialogTemplate.h"
#include "Headless.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filterhost {

// Null when the host has no effect loaded, so callers can test the window alone instead of
// checking the effect first.
ui::Hwnd EditorWindow(EffectHost& host) {
    if (host.effect() == nullptr) return nullptr;
    return static_cast<ui::Hwnd>(host.slots().getEditorWindow(host.effect()));
}

namespace {

// The description/pattern pairs of an open-file filter list (ends at an empty description).
std::vector<std::pair<std::string, std::string>> FilterPairs(const char* list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (list == nullptr) return pairs;
    // A list longer than this is not one the editor would pass.
    const char* end = list + 4096;
    // The list is a run of zero-terminated strings taken two at a time. "Filter Files (*.flt)"
    // moves the pointer by 20 + 1, its pattern "*.flt" by 5 + 1, and the empty string that follows
    // ends the loop with one pair.
    while (list < end && *list != '\0') {
        std::string description = list;
        list += description.size() + 1;
        std::string pattern = list;
        list += pattern.size() + 1;
        pairs.emplace_back(description, pattern);
    }
    return pairs;
}

// Why the request is not the editor's "Load Filter" dialog, or empty when it is.
std::string CheckLoadRequest(const OPENFILENAMEA& r) {
    // The title is compared exactly, case included, so a different dialog the editor might open is
    // refused rather than handed the filter's path.
    if (r.lpstrTitle == nullptr || std::strcmp(r.lpstrTitle, "Load Filter") != 0)
        return std::string("the editor's file dialog has the title \"") +
               (r.lpstrTitle ? r.lpstrTitle : "") + "\", not \"Load Filter\"";
    auto pairs = FilterPairs(r.lpstrFilter);
    // Exactly one pair may be offered; an added "All Files" entry would already be refused.
    if (pairs.size() != 1 || pairs[0].first != "Filter Files (*.flt)" || pairs[0].second != "*.flt")
        return "the editor's file dialog does not offer \"Filter Files (*.flt)\" alone";
    // Refusing a zero nMaxFile here also lets the responder compute nMaxFile - 1 for its message
    // without wrapping around.
    if (r.lpstrFile == nullptr || r.nMaxFile == 0)
        return "the editor's file dialog has no buffer for the file name";
    return "";
}

// getParameter is given no size, so the buffer is much larger than the four bytes wanted. It
// starts zeroed, which makes a parameter that writes nothing read as 0, and memcpy takes the value
// without assuming alignment.
int32_t ReadInt32Parameter(EffectHost& host, int32_t index) {
    std::vector<uint8_t> buffer(512, 0);
    host.getParameter(index, buffer.data());
    int32_t v = 0;
    std::memcpy(&v, buffer.data(), sizeof(v));
    return v;
}

} // namespace

// Problems with the file are reported before the editor is touched. After the click, the outcome
// is judged from what the responder recorded and from the host's state, and each failure returns
// false with its own reason in `error`.
bool LoadCustomFilterThroughEditor(EffectHost& host, const std::string& path, std::string* error) {
    const filterfiles::Opened opened = filterfiles::OpenForReading(path.c_str());
    if (opened.fd < 0) {
        *error = opened.refusal == filterfiles::Refusal::NotAFile
                     ? "the custom filter " + path + " is not a file"
                     : "cannot read the custom filter " + path + ": " + filterfiles::Describe(opened);
        return false;
    }
    // The descriptor served to prove the file can be read; the editor is given a path, not this
    // descriptor. The size in `opened` is still needed below.
    close(opened.fd);
    // At least one whole tap is required: 7 bytes are refused, 8 are accepted.
    if (opened.size < 8) {
        *error = "the custom filter " + path + " holds no taps (" + std::to_string(opened.size) +
                 " bytes; each tap is an 8-byte double)";
        return false;
    }
    // The answer a file dialog gives: the full path.
    char full[PATH_MAX];
    // The absolute path does not depend on the working directory, and symbolic links in it are
    // resolved. The length check in the responder applies to this form, which can be longer than
    // the path the caller gave.
    if (realpath(path.c_str(), full) == nullptr) {
        *error = "cannot read the custom filter " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string answer = full;

    ui::Hwnd dialog = EditorWindow(host);
    ui::Hwnd load = dialog ? ui::GetDlgItem(dialog, ui::IDC_LOAD) : nullptr;
    if (load == nullptr) {
        *error = "the effect has no editor window with a Load button";
        return false;
    }

    // Both are filled in by the responder while the click is processed and examined afterwards,
    // since the responder cannot return an error to this function itself.
    int requests = 0;
    std::string refusal;
    ui::headless::SetOpenFileResponder(
        [&](const OPENFILENAMEA& request) -> std::optional<std::string> {
            ++requests;
            refusal = CheckLoadRequest(request);
            // The buffer must also hold the terminating zero: with nMaxFile 260, a path of 259
            // characters fits and one of 260 is refused.
            if (refusal.empty() && answer.size() + 1 > request.nMaxFile)
                refusal = "the path " + answer + " is longer than the editor takes (" +
                          std::to_string(request.nMaxFile - 1) + " characters)";
            if (!refusal.empty()) return std::nullopt;
            return answer;
        });
    // The return value is the visibility before the call, which decides below whether the dialog
    // is hidden again.
    const bool wasVisible = ui::ShowWindow(dialog, SW_SHOW);
    const bool clicked = ui::headless::user::Click(load);
    // Messages the click left queued are handled while the responder is still installed, so a file
    // dialog opened from one of them is answered too.
    ui::headless::PumpMessages();
    // The responder holds references to this function's locals, so it must be removed before they
    // go out of scope.
    ui::headless::SetOpenFileResponder(nullptr);
    // The dialog is put back before the results are examined, so the failure returns below need no
    // cleanup. The pumped messages may have destroyed the window, hence the IsWindow test.
    if (!wasVisible && ui::IsWindow(dialog)) ui::ShowWindow(dialog, SW_HIDE);

    // Tested before the request count, because a refused click would otherwise be reported as a
    // button that opened 0 dialogs.
    if (!clicked) {
        *error = "the editor's Load button does not take a click";
        return false;
    }
    // Checked before `refusal`, which describes just the latest request when there were several.
    if (requests != 1) {
        *error = "the editor's Load button opened " + std::to_string(requests) +
                 " file dialogs instead of one";
        return false;
    }
    if (!refusal.empty()) {
        *error = refusal;
        return false;
    }
    if (host.inModalDialog()) {
        *error = "the editor left the host in its modal state after the file dialog";
        return false;
    }
    // A dialog answered properly does not prove the filter was taken, so the effect itself is
    // asked for its filter type.
    if (ReadInt32Parameter(host, PARAM_FILTER_TYPE) != FILTER_CUSTOM) {
        *error = "the effect did not switch to the custom filter type";
        return false;
    }
    return true;
}

// ---- Drawing -----------------------------------------------------------------------------
namespace {

// The classic 3D palette.
const char* const kFace = "#d4d0c8";
const char* const kHighlight = "#ffffff";
const char* const kShadow = "#808080";
const char* const kDarkShadow = "#404040";
const char* const kWindow = "#ffffff";
const char* const kText = "#000000";
const char* const kGrayText = "#808080";
const char* const kCaptionColour = "#000080";

// Dialog base units of 8-point MS Sans Serif at 96 dpi: 6 x 13 pixels.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;
constexpr int kFrame = 3;    // DS_MODALFRAME border
constexpr int kCaption = 18; // caption bar (and one pixel below it)
constexpr int kComboHeight = 21;
// Applies to the picture's outer size alone; the drawing code works in unzoomed dialog pixels.
constexpr int kZoom = 2;

// Horizontal dialog units are quarters of the base width. Adding 2, half the divisor, rounds to
// nearest: 7 units are 10.5 pixels and give 44 / 4 = 11.
int Px(int dluX) {
    return (dluX * kBaseX + 2) / 4;
}
// Vertical units are eighths of the base height, rounded likewise: 14 units are 22.75 pixels and
// give 186 / 8 = 23.
int Py(int dluY) {
    return (dluY * kBaseY + 4) / 8;
}

// Collects SVG elements in painting order, so later shapes cover earlier ones. The enclosing svg
// element is added by EditorSvg.
struct Svg {
    std::string body;

    void rect(int x, int y, int w, int h, const char* fill) {
        // Callers shrink boxes for borders and insides, so a very small control can reach zero or
        // negative sizes; those draw nothing.
        if (w <= 0 || h <= 0) return;
        char t[160];
        std::snprintf(
            t, sizeof(t),
            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"none\"/>\n", x,
            y, w, h, fill);
        body += t;
    }
    // A one-pixel frame: top and left in one colour, bottom and right in another.
    void edge(int x, int y, int w, int h, const char* topLeft, const char* bottomRight) {
        // The top and left lines stop one pixel short, leaving the top right and bottom left
        // corners to the second colour.
        rect(x, y, w - 1, 1, topLeft);
        rect(x, y, 1, h - 1, topLeft);
        rect(x, y + h - 1, w, 1, bottomRight);
        rect(x + w - 1, y, 1, h, bottomRight);
    }
    void sunken(int x, int y, int w, int h, const char* inside) {
        // Two nested one-pixel frames, so the inside starts 2 pixels in and is 4 smaller each way:
        // a 13 x 13 check box keeps a 9 x 9 field.
        edge(x, y, w, h, kShadow, kHighlight);
        edge(x + 1, y + 1, w - 2, h - 2, kDarkShadow, kFace);
        rect(x + 2, y + 2, w - 4, h - 4, inside);
    }
    void raised(int x, int y, int w, int h) {
        rect(x, y, w, h, kFace);
        edge(x, y, w, h, kHighlight, kDarkShadow);
        edge(x + 1, y + 1, w - 2, h - 2, kFace, kShadow);
    }
    // anchor: start, middle or end; baseline y.
    void text(double x, double y, const std::string& s, const char* anchor, const char* fill,
              bool bold = false) {
        if (s.empty()) return;
        char t[200];
        std::snprintf(t, sizeof(t),
                      "<text x=\"%g\" y=\"%g\" text-anchor=\"%s\" fill=\"%s\" stroke=\"none\"%s>",
                      x, y, anchor, fill, bold ? " font-weight=\"bold\"" : "");
        body += t;
        // The string is appended outside the fixed buffer, so its length is not bound by it, and
        // it is escaped because window text may hold characters such as & or <.
        body += EscapeXml(s, XmlSource::Ansi) + "</text>\n";
    }
    // Disabled text of the classic look: grey, embossed with a white copy below right.
    void label(double x, double y, const std::string& s, const char* anchor, bool enabled) {
        if (enabled) {
            text(x, y, s, anchor, kText);
        } else {
            // The white copy goes first so that the grey text lies on top of it.
            text(x + 1, y + 1, s, anchor, kHighlight);
            text(x, y, s, anchor, kGrayText);
        }
    }
    void raw(const std::string& s) { body += s; }
};

std::string WindowText(ui::Hwnd w) {
    char text[2048];
    ui::GetWindowText(w, text, sizeof(text));
    return text;
}

std::string ComboSelection(ui::Hwnd combo) {
    auto sel = static_cast<int>(ui::SendMessage(combo, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL answers a negative value when nothing is selected; the empty string returned
    // then makes text() draw nothing.
    if (sel < 0) return "";
    auto length = static_cast<int>(ui::SendMessage(combo, CB_GETLBTEXTLEN, sel, 0));
    if (length < 0) return "";
    // CB_GETLBTEXTLEN does not count the terminating zero, which CB_GETLBTEXT writes as well.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    ui::SendMessage(combo, CB_GETLBTEXT, sel, reinterpret_cast<ui::LParam>(text.data()));
    return text.data();
}

// The baseline that centres one line of 8-point text in a box of height h.
double CentredBaseline(int y, int h) {
    return y + h / 2.0 + 4;
}

void DrawRadio(Svg& svg, int x, int y, int h, bool checked, bool enabled) {
    const double cx = x + 6, cy = y + h / 2.0, r = 5.5;
    auto arc = [&](double radius, const char* topLeft, const char* bottomRight) {
        // The factor is the cosine of 45 degrees. Both arcs run clockwise between the lower left
        // and upper right points of the circle, so the first covers the top left half and the
        // second the bottom right half.
        const double d = radius * 0.70710678;
        char t[400];
        std::snprintf(t, sizeof(t),
                      "<path d=\"M%g %g A%g %g 0 0 1 %g %g\" fill=\"none\" stroke=\"%s\"/>\n"
                      "<path d=\"M%g %g A%g %g 0 0 1 %g %g\" fill=\"none\" stroke=\"%s\"/>\n",
                      cx - d, cy + d, radius, radius, cx + d, cy - d, topLeft, cx + d, cy - d,
                      radius, radius, cx - d, cy + d, bottomRight);
        svg.raw(t);
    };
    char t[200];
    std::snprintf(t, sizeof(t), "<circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"%s\"/>\n", cx, cy, r,
                  enabled ? kWindow : kFace);
    svg.raw(t);
    arc(r, kShadow, kHighlight);
    arc(r - 1, kDarkShadow, kFace);
    if (checked) {
        std::snprintf(t, sizeof(t),
                      "<circle class=\"check\" cx=\"%g\" cy=\"%g\" r=\"2\" fill=\"%s\"/>\n", cx, cy,
                      enabled ? kText : kGrayText);
        svg.raw(t);
    }
}

void DrawCheckBox(Svg& svg, int x, int y, int h, bool checked, bool enabled) {
    // Centres the 13-pixel box in the control: a height of 16 leaves 3 spare pixels, and 3 / 2
    // puts the box 1 pixel down.
    const int top = y + (h - 13) / 2;
    svg.sunken(x, top, 13, 13, enabled ? kWindow : kFace);
    if (checked) {
        char t[240];
        std::snprintf(
            t, sizeof(t),
            "<path class=\"check\" d=\"M%d %d L%d %d L%d %d\" fill=\"none\" stroke=\"%s\" "
            "stroke-width=\"2\" shape-rendering=\"auto\"/>\n",
            x + 3, top + 6, x + 5, top + 9, x + 10, top + 4, enabled ? kText : kGrayText);
        svg.raw(t);
    }
}

void DrawDownArrow(Svg& svg, double cx, double cy, const char* fill) {
    char t[200];
    // A triangle 7 wide and 4 high, offset by half of each so that (cx, cy) is the middle of its
    // bounding box.
    std::snprintf(t, sizeof(t), "<path d=\"M%g %g h7 l-3.5 4 z\" fill=\"%s\"/>\n", cx - 3.5, cy - 2,
                  fill);
    svg.raw(t);
}

// `ox` and `oy` are the client area's origin in the picture, since template positions are relative
// to it. The caller must pass the window that belongs to `c`.
void DrawControl(Svg& svg, const ui::ControlTemplate& c, ui::Hwnd w, int ox, int oy) {
    const int x = ox + Px(c.x), y = oy + Py(c.y), width = Px(c.cx);
    int height = Py(c.cy);
    const bool enabled = ui::IsWindowEnabled(w);
    const uint32_t style = ui::headless::GetStyle(w);
    switch (c.kind) {
    case ui::ControlKind::Edit: {
        svg.sunken(x, y, width, height, enabled ? kWindow : kFace);
        const std::string text = WindowText(w);
        const bool right = (style & ES_RIGHT) != 0;
        svg.text(right ? x + width - 4 : x + 4, CentredBaseline(y, height), text,
                 right ? "end" : "start", enabled ? kText : kGrayText);
        break;
    }
    case ui::ControlKind::ComboBox: {
        // Closed drop-down list: the template's height is that of the open list.
        height = kComboHeight;
        svg.sunken(x, y, width, height, enabled ? kWindow : kFace);
        // The arrow button sits inside the 2-pixel sunken border: with the closed height of 21 it
        // is 17 high.
        const int bw = 16, bx = x + width - 2 - bw, by = y + 2, bh = height - 4;
        svg.raised(bx, by, bw, bh);
        if (enabled) {
            DrawDownArrow(svg, bx + bw / 2.0, by + bh / 2.0, kText);
        } else {
            DrawDownArrow(svg, bx + bw / 2.0 + 1, by + bh / 2.0 + 1, kHighlight);
            DrawDownArrow(svg, bx + bw / 2.0, by + bh / 2.0, kGrayText);
        }
        svg.text(x + 5, CentredBaseline(y, height), ComboSelection(w), "start",
                 enabled ? kText : kGrayText);
        break;
    }
    case ui::ControlKind::Button: {
        // Button types are numbers in the low style bits, not separate flags, so they are masked
        // out and compared whole.
        const uint32_t type = style & BS_TYPEMASK;
        const std::string text = WindowText(w);
        const bool checked = ui::SendMessage(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (type == BS_AUTORADIOBUTTON) {
            DrawRadio(svg, x, y, height, checked, enabled);
            svg.label(x + 16, CentredBaseline(y, height), text, "start", enabled);
        } else if (type == BS_AUTOCHECKBOX) {
            DrawCheckBox(svg, x, y, height, checked, enabled);
            svg.label(x + 17, CentredBaseline(y, height), text, "start", enabled);
        } else {
            svg.raised(x, y, width, height);
            svg.label(x + width / 2.0, CentredBaseline(y, height), text, "middle", enabled);
        }
        break;
    }
    case ui::ControlKind::Static:
        svg.label(x, y + 10, WindowText(w), "start", enabled);
        break;
    }
}

} // namespace

// Returns a complete SVG document. It throws std::runtime_error when the window or template is
// missing or the two disagree; these checks come before the dialog is shown, so a throw from them
// leaves its visibility unchanged.
std::string EditorSvg(ui::Hwnd dialog) {
    if (!ui::IsWindow(dialog)) throw std::runtime_error("the effect has no editor window");
    const ui::DialogTemplate* tpl = ui::FindDialogTemplate(ui::IDD_FILTER_DIALOG);
    if (tpl == nullptr) throw std::runtime_error("the editor's dialog template is missing");
    // The drawing loop pairs child i with template entry i, so the count and then each id in order
    // must agree; otherwise a window's text could be drawn in another control's place.
    if (ui::headless::ChildCount(dialog) != tpl->controlCount)
        throw std::runtime_error("the editor's windows do not match its dialog template");
    for (int i = 0; i < tpl->controlCount; ++i) {
        if (ui::GetDlgCtrlID(ui::headless::ChildAt(dialog, i)) != tpl->controls[i].id)
            throw std::runtime_error("the editor's windows do not match its dialog template");
    }

    // Read what a user would see: the dialog shown, as a host shows it.
    const bool wasVisible = ui::ShowWindow(dialog, SW_SHOW);

    // The client area gains the frame on all sides plus 19 pixels of caption at the top, so its
    // origin is at (3, 22).
    const int clientW = Px(tpl->cx), clientH = Py(tpl->cy);
    const int width = clientW + 2 * kFrame, height = clientH + 2 * kFrame + kCaption + 1;
    const int ox = kFrame, oy = kFrame + kCaption + 1;
    Svg svg;
    // Window frame (DS_MODALFRAME) and face.
    svg.rect(0, 0, width, height, kFace);
    svg.edge(0, 0, width, height, kFace, kDarkShadow);
    svg.edge(1, 1, width - 2, height - 2, kHighlight, kShadow);
    // Caption with the system menu's close button.
    svg.rect(3, 3, width - 6, kCaption, kCaptionColour);
    svg.text(7, 3 + kCaption / 2.0 + 4, WindowText(dialog), "start", kHighlight, true);
    {
        // The button stays 2 pixels clear of the frame's inner edge and is centred in the caption:
        // (18 - 14) / 2 places its top at 5.
        const int bw = 16, bh = 14, bx = width - 3 - 2 - bw, by = 3 + (kCaption - bh) / 2;
        svg.raised(bx, by, bw, bh);
        char t[300];
        std::snprintf(t, sizeof(t),
                      "<path d=\"M%d %d l7 6 M%d %d l-7 6\" stroke=\"%s\" stroke-width=\"1.6\" "
                      "shape-rendering=\"auto\"/>\n",
                      bx + 4, by + 4, bx + 11, by + 4, kText);
        svg.raw(t);
    }
    for (int i = 0; i < tpl->controlCount; ++i) {
        ui::Hwnd w = ui::headless::ChildAt(dialog, i);
        if (!ui::IsWindowVisible(w)) continue;
        // One group per control, named by its id where it has one.
        const int id = tpl->controls[i].id;
        // Controls with a negative id get an unnamed group; several may share such an id, while
        // ids in an SVG document must be unique.
        svg.raw(id >= 0 ? "<g id=\"control-" + std::to_string(id) + "\">\n" : "<g>\n");
        DrawControl(svg, tpl->controls[i], w, ox, oy);
        svg.raw("</g>\n");
    }
    if (!wasVisible && ui::IsWindow(dialog)) ui::ShowWindow(dialog, SW_HIDE);

    char head[900];
    std::snprintf(head, sizeof(head),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\" "
                  "font-family=\"'MS Sans Serif', 'Microsoft Sans Serif', Tahoma, Arial, "
                  "sans-serif\" font-size=\"11\">\n",
                  width * kZoom, height * kZoom, width, height);
    // The viewBox keeps the dialog's own pixel size while width and height are doubled by kZoom,
    // so the viewer scales the picture and the coordinates in the body need no change.
    return std::string(head) + svg.body + "</svg>\n";
}

} // namespace filterhost
