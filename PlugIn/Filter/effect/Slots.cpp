// The 26-slot table the host calls the effect through, in the host's slot order.
// Each line names the PlugIn member the slot runs, its fallback and the thread it
// runs on; what each slot does is described with EffectSlots (ZelEffect.h).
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

using Word = int32_t; // an argument whose meaning the effect does not use

} // namespace

// clang-format off
const EffectSlots kPlugInSlots = {
    Slot<&PlugIn::Destroy>,                                                                      // 0  editor
    Slot<&PlugIn::GetEffectName>,                                                                // 1  editor
    Slot<&PlugIn::BuildFilter>,                                                                  // 2  editor
    Slot<&PlugIn::ProcessBlock, 1>,                                                              // 3  processing
    Slot<&PlugIn::ReleaseFilter>,                                                                // 4  editor
    Slot<&PlugIn::GetPinName, uint8_t(0)>,                                                       // 5  editor
    Slot<&PlugIn::GetInputPinCount, 0>,                                                          // 6  editor
    Slot<&PlugIn::GetOutputPinCount, 0>,                                                         // 7  editor
    Slot<&PlugIn::InputPinCount, 0>,                                                             // 8  editor
    Slot<&PlugIn::OutputPinCount, 0>,                                                            // 9  editor
    Slot<&PlugIn::SetParameter>,                                                                 // 10 editor
    Slot<&PlugIn::GetParameter, 0>,                                                              // 11 editor
    Slot<&PlugIn::GetPinInfo, -1>,                                                               // 12 editor
    Slot<&PlugIn::EditorWindow, nullptr>,                                                        // 13 editor
    Fixed<int32_t, 0, Word>::Call,                                                               // 14 editor
    Fixed<int32_t, 1, Word, Word, Word, Word, Word, Word, Word>::Call,                           // 15 editor
    Fixed<int32_t, 1, Word, Word>::Call,                                                         // 16 editor
    Slot<&PlugIn::SaveState>,                                                                    // 17 editor
    Slot<&PlugIn::LoadState>,                                                                    // 18 editor
    Slot<&PlugIn::SampleRateChanged>,                                                            // 19 editor
    Slot<&PlugIn::BlockLengthChanged>,                                                           // 20 editor
    Fixed<void, 0, Word, Word, Word>::Call,                                                      // 21 editor
    Slot<&PlugIn::PinFormatChanged, 0>,                                                          // 22 editor
    Fixed<int32_t, 0, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word>::Call,   // 23 editor
    Fixed<int32_t, 0, Word, Word, Word, Word>::Call,                                             // 24 editor
    Slot<&PlugIn::RegisterParameters>,                                                           // 25 editor
};
// clang-format on
