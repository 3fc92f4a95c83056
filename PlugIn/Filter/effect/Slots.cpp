// The 26-slot table the host calls the effect through, in the host's slot order.
// Each line names the PlugIn member the slot runs and the thread it runs on.
//
// Every slot goes through one guard: the member runs inside a catch-all and an
// exception becomes the slot's fallback result, so nothing unwinds into the host.
// The members take exactly the slot's arguments after the object pointer; a
// mismatch between a member and its slot is a compile error in the table.
//
// Threads: "editor" is the thread that called LoadEffect (it owns the editor's
// windows); "processing" is the host's processing thread.
#include <type_traits>

#include "PlugIn.h"

namespace {

// The fallback of a slot that returns nothing.
enum NoResult { kNoResult };

template <auto Member, auto Fallback> struct Guard;

// A member function of PlugIn.
template <typename R, typename... A, R (PlugIn::*Member)(A...), auto Fallback>
struct Guard<Member, Fallback> {
    static_assert(std::is_void_v<R> == std::is_same_v<decltype(Fallback), NoResult>,
                  "a slot with a result names its fallback; one without names kNoResult");
    static R FILTER_SLOT Call(ZelEffect* effect, A... args) {
        try {
            return (PlugIn::From(effect)->*Member)(args...);
        } catch (...) {
            return static_cast<R>(Fallback);
        }
    }
};

// A static member (it does not need the object).
template <typename R, typename... A, R (*Function)(A...), auto Fallback>
struct Guard<Function, Fallback> {
    static_assert(std::is_void_v<R> == std::is_same_v<decltype(Fallback), NoResult>,
                  "a slot with a result names its fallback; one without names kNoResult");
    static R FILTER_SLOT Call(ZelEffect*, A... args) {
        try {
            return Function(args...);
        } catch (...) {
            return static_cast<R>(Fallback);
        }
    }
};

template <auto Member, auto Fallback = kNoResult>
constexpr auto Slot = &Guard<Member, Fallback>::Call;

// A slot the effect does not use: it ignores its words and answers Value.
template <typename R, auto Value, typename... A> struct Fixed {
    static R FILTER_SLOT Call(ZelEffect*, A...) { return static_cast<R>(Value); }
};

using W = int32_t; // a word whose meaning the effect does not use

} // namespace

// clang-format off
const EffectSlots kPlugInSlots = {
    Slot<&PlugIn::Destroy>,                                    // 0  editor: ~PlugIn; bit 0 of flags also frees the memory
    Slot<&PlugIn::GetEffectName>,                              // 1  editor: "Filter", 12 bytes NUL-padded
    Slot<&PlugIn::BuildFilter>,                                // 2  editor: build taps, FIR state, FFT and buffers
    Slot<&PlugIn::ProcessBlock, 1>,                            // 3  processing: filter one block; 1
    Slot<&PlugIn::ReleaseFilter>,                              // 4  editor: free the built filter
    Slot<&PlugIn::GetPinName, uint8_t(0)>,                     // 5  editor: "FilterIn" / "FilterOut"; true
    Slot<&PlugIn::GetInputPinCount, 0>,                        // 6  editor: HOST_INPUT_COUNT
    Slot<&PlugIn::GetOutputPinCount, 0>,                       // 7  editor: HOST_OUTPUT_COUNT
    Slot<&PlugIn::InputPinCount, 0>,                           // 8  editor: HOST_INPUT_COUNT, words ignored
    Slot<&PlugIn::OutputPinCount, 0>,                          // 9  editor: HOST_OUTPUT_COUNT, words ignored
    Slot<&PlugIn::SetParameter>,                               // 10 editor: set a parameter through the editor
    Slot<&PlugIn::GetParameter, 0>,                            // 11 editor: read a parameter; 0
    Slot<&PlugIn::GetPinInfo, -1>,                             // 12 editor: pin record; 0 in, 1 out, -1 none
    Slot<&PlugIn::EditorWindow, nullptr>,                      // 13 editor: the editor dialog's window handle
    Fixed<int32_t, 0, W>::Call,                                // 14 editor: 0
    Fixed<int32_t, 1, W, W, W, W, W, W, W>::Call,              // 15 editor: 1
    Fixed<int32_t, 1, W, W>::Call,                             // 16 editor: 1
    Slot<&PlugIn::SaveState>,                                  // 17 editor: eight HOST_WRITE_STATE chunks
    Slot<&PlugIn::LoadState>,                                  // 18 editor: eight HOST_READ_STATE chunks
    Slot<&PlugIn::SampleRateChanged>,                          // 19 editor: sample rate changed
    Slot<&PlugIn::BlockLengthChanged>,                         // 20 editor: block length changed
    Fixed<void, 0, W, W, W>::Call,                             // 21 editor: nothing
    Slot<&PlugIn::PinFormatChanged, 0>,                        // 22 editor: apply a pin format; 0
    Fixed<int32_t, 0, W, W, W, W, W, W, W, W, W, W, W>::Call,  // 23 editor: 0
    Fixed<int32_t, 0, W, W, W, W>::Call,                       // 24 editor: 0
    Slot<&PlugIn::RegisterParameters>,                         // 25 editor: eight HOST_ADD_PARAMETER requests
};
// clang-format on
