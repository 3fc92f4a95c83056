// The numeric edits as a user drives them: any text typed and committed (Enter
// or focus loss), wheel turns of any delta, the filter-type and filtering radio
// buttons, all through the headless layer's user actions, while the host is
// processing so that each commit rebuilds under suspension.
//
// Input: commands of one byte (target and action), then for text a length byte
// and that many characters (at most three for the FIR length and vector length
// edits), for the wheel an int32 delta.
#include <cstdlib>

#include "FuzzSupport.h"
#include "Headless.h"

using namespace ui;
namespace user = ui::headless::user;

namespace {
const int kEdits[] = {IDC_LOWPASS_FREQ, IDC_BAND_LOW_FREQ, IDC_BAND_HIGH_FREQ,
                      IDC_HIGHPASS_FREQ, IDC_FIR_LENGTH, IDC_VECTOR_LENGTH};
const int kButtons[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS, IDC_TIME_FILTERING,
                        IDC_FREQUENCY_FILTERING, IDC_BYPASS, IDC_APPLY_FIR_LENGTH,
                        IDC_APPLY_LOWPASS};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    support::ScriptedHost host{support::FuzzOptions()};
    host.SetBlock(64);
    host.running = 1;
    FuzzEffect e = MakeFuzzEffect();
    if (!e) return 0;
    e->firLength = FoldAbove(e->firLength, kFuzzMaxTaps);
    e->slots->buildFilter(e.get());
    int steps = 0;
    while (!r.Empty() && steps++ < kFuzzMaxSteps) {
        const uint8_t op = r.U8();
        const Hwnd edit = e->editor.GetDlgItem(kEdits[(op >> 3) % 6]);
        switch (op & 7) {
        case 0:
        case 1:
        case 2: {
            char text[40] = {};
            int n = r.U8() % 39;
            r.Bytes(text, size_t(n));
            // Lengths and counts of at most three digits, within the fuzz bounds
            // (FuzzSupport.h); the frequency edits take any text.
            const int id = kEdits[(op >> 3) % 6];
            if ((id == IDC_FIR_LENGTH || id == IDC_VECTOR_LENGTH) && n > 3) n = 3;
            text[n] = '\0';
            for (int i = 0; i < n; ++i)
                if (text[i] == '\0') text[i] = ' ';
            user::TypeText(edit, text);
            if ((op & 7) == 0)
                user::PressEnterIn(edit);
            else if ((op & 7) == 1)
                user::MoveFocus(nullptr);
            break;
        }
        case 3:
        case 4:
            user::TurnWheel(edit, r.Get<int32_t>());
            break;
        case 5:
            user::Click(e->editor.GetDlgItem(kButtons[(op >> 3) % 8]));
            break;
        case 6:
            user::PickComboItem(e->editor.GetDlgItem(IDC_PIN_KIND + ((op >> 3) & 1)), (op >> 4) % 5 - 1);
            break;
        default:
            RunHostBlock(e.get(), host.inputFormat, 64, host.outputFormat, 64, &r);
            break;
        }
        if (host.suspendDepth != 0) std::abort();
        CheckInvariants(e.get());
        if (!std::isfinite(e->lowPassFreq) || !std::isfinite(e->highPassFreq) ||
            !std::isfinite(e->bandLowFreq) || !std::isfinite(e->bandHighFreq))
            std::abort();
    }
    e->slots->releaseFilter(e.get());
    return 0;
}
