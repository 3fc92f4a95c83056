/*
 * Fills in the header an effect object starts with and passes requests to the host through the
 * callback kept there.
 */
#include "ZelEffectBase.h"

ZelEffect MakeZelEffectHeader(const EffectSlots* slots, HostCallback callback, int32_t hostValueA,
                              int32_t hostValueB) {
    // The braces zero the fields not assigned below, such as word8.
    ZelEffect header{};
    header.slots = slots;
    header.callback = callback;
    header.byte20 = 0;
    header.hostValueA = hostValueA;
    header.word28 = 0;
    header.word32 = 0;
    header.hostValueB = hostValueB;
    header.word40 = 2;
    return header;
}

int32_t CallHost(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
    // This 0 looks the same as a host's own answer of 0.
    if (effect == nullptr || effect->callback == nullptr) return 0;
    // A callback written in C++ might throw; nothing may unwind through a slot.
    try {
        return effect->callback(effect, request, a, b);
    } catch (...) {
        return 0;
    }
}
