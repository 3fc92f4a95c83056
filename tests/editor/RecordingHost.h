// A host for the editor tests: answers the requests from its fields and records
// each request with what its records carried (descriptor enabled/index, formats).
#ifndef FILTER_TESTS_EDITOR_RECORDING_HOST_H
#define FILTER_TESTS_EDITOR_RECORDING_HOST_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Headless.h"
#include "PlugIn.h"

struct Request {
    int32_t request;
    HostArg a;
    int enabled = -1;      // HOST_UPDATE_PARAMETER: the descriptor's flag
    int32_t index = -1;    // ... and index
    StreamFormat format{}; // HOST_SET_*_FORMAT: the record
};

class RecordingHost {
  public:
    int32_t blockLength = 512;
    int32_t sampleRate = 44100;
    int32_t running = 1;
    int32_t inputCount = 1;
    int32_t outputCount = 1;
    StreamFormat input{};
    std::vector<Request> calls;
    std::vector<uint8_t> saved;  // HOST_WRITE_STATE bytes, in order
    std::vector<uint8_t> toLoad; // HOST_READ_STATE source
    size_t loadPos = 0;
    std::function<void(int32_t)> onModal; // sees HOST_MODAL_STATE

    RecordingHost() {
        input.flags = FORMAT_PLAY_BUFFER;
        input.count = input.secondCount = 512;
        current = this;
    }
    ~RecordingHost() { current = nullptr; }

    static int32_t FILTER_CDECL Callback(ZelEffect*, int32_t request, HostArg a, HostArg b) {
        return current ? current->Answer(request, a, b) : 0;
    }

    // The requests of the given kinds, as short tokens: "C2" parameter changed 2,
    // "U5=1" update of 5 to enabled, "S"/"R" suspend/resume, "M0"/"M1" modal state,
    // "O0"/"I0" output/input format of pin 0, "B" a build (input format fetched).
    std::string Trace() const {
        std::string out;
        for (const Request& r : calls) {
            char t[32] = "";
            switch (r.request) {
            case HOST_PARAMETER_CHANGED:
                std::snprintf(t, sizeof t, "C%d ", int(r.a));
                break;
            case HOST_UPDATE_PARAMETER:
                std::snprintf(t, sizeof t, "U%d=%d ", r.index, r.enabled);
                break;
            case HOST_SUSPEND:
                std::snprintf(t, sizeof t, "S ");
                break;
            case HOST_RESUME:
                std::snprintf(t, sizeof t, "R ");
                break;
            case HOST_MODAL_STATE:
                std::snprintf(t, sizeof t, "M%d ", int(r.a));
                break;
            case HOST_SET_OUTPUT_FORMAT:
                std::snprintf(t, sizeof t, "O%d ", int(r.a));
                break;
            case HOST_SET_INPUT_FORMAT:
                std::snprintf(t, sizeof t, "I%d ", int(r.a));
                break;
            default:
                break;
            }
            out += t;
        }
        if (!out.empty()) out.pop_back();
        return out;
    }
    std::vector<Request> Of(int32_t request) const {
        std::vector<Request> out;
        for (const Request& r : calls)
            if (r.request == request) out.push_back(r);
        return out;
    }
    void Clear() { calls.clear(); }

  private:
    int32_t Answer(int32_t request, HostArg a, HostArg b) {
        Request r;
        r.request = request;
        r.a = a;
        switch (request) {
        case HOST_UPDATE_PARAMETER: {
            const auto* d = reinterpret_cast<const ParameterDescriptor*>(b);
            r.enabled = d->enabled;
            r.index = d->index;
            break;
        }
        case HOST_SET_INPUT_FORMAT:
        case HOST_SET_OUTPUT_FORMAT:
            r.format = *reinterpret_cast<const StreamFormat*>(b);
            break;
        default:
            break;
        }
        calls.push_back(r);
        switch (request) {
        case HOST_GET_STREAM_VALUE:
            return a == 0 ? blockLength : sampleRate;
        case HOST_GET_INPUT_FORMAT:
            *reinterpret_cast<StreamFormat*>(b) = input;
            return 1;
        case HOST_IS_RUNNING:
            return running;
        case HOST_INPUT_COUNT:
            return inputCount;
        case HOST_OUTPUT_COUNT:
            return outputCount;
        case HOST_WRITE_STATE: {
            const auto* p = reinterpret_cast<const uint8_t*>(b);
            saved.insert(saved.end(), p, p + a);
            return 1;
        }
        case HOST_READ_STATE: {
            auto* p = reinterpret_cast<uint8_t*>(b);
            for (HostArg i = 0; i < a && loadPos < toLoad.size(); ++i)
                p[i] = toLoad[loadPos++];
            return 1;
        }
        case HOST_MODAL_STATE:
            if (onModal) onModal(int32_t(a));
            return 0;
        default:
            return 0;
        }
    }
    static inline RecordingHost* current = nullptr;
};

// An effect on the recording host with its editor shown, so user actions reach it.
class EditorFixtureBase {
  protected:
    void Make() {
        effect = new PlugIn(&RecordingHost::Callback, 0, 0);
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

    RecordingHost host;
    PlugIn* effect = nullptr;
    ui::Hwnd dialog = nullptr;
};

#endif // FILTER_TESTS_EDITOR_RECORDING_HOST_H
