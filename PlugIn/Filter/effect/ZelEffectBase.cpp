#include "ZelEffectBase.h"

ZelEffect MakeZelEffectHeader(const EffectSlots* slots, HostCallback callback, int32_t hostValueA,
                              int32_t hostValueB) {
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
    if (effect == nullptr || effect->callback == nullptr) return 0;
    // A callback written in C++ might throw; nothing may unwind through a slot.
    try {
        return effect->callback(effect, request, a, b);
    } catch (...) {
        return 0;
    }
}

// The defaults cannot throw (the host requests go through CallHost).
namespace zel {
void FILTER_SLOT Destroy(ZelEffect*, uint32_t) {}
void FILTER_SLOT GetEffectName(ZelEffect*, char*) {}
void FILTER_SLOT Nothing(ZelEffect*) {}
int32_t FILTER_SLOT ProcessBlock(ZelEffect*, StreamFormat**, StreamFormat**, int32_t) {
    return 1;
}
uint8_t FILTER_SLOT GetPinName(ZelEffect*, int32_t, int32_t, char*) {
    return 0;
}
int32_t FILTER_SLOT GetInputPinCount(ZelEffect* e) {
    return CallHost(e, HOST_INPUT_COUNT, 0, 0);
}
int32_t FILTER_SLOT GetOutputPinCount(ZelEffect* e) {
    return CallHost(e, HOST_OUTPUT_COUNT, 0, 0);
}
int32_t FILTER_SLOT PinCountQuery8(ZelEffect* e, int32_t a, int32_t b) {
    return CallHost(e, HOST_QUERY_2, a, b);
}
int32_t FILTER_SLOT PinCountQuery9(ZelEffect* e, int32_t a, int32_t b) {
    return CallHost(e, HOST_QUERY_3, a, b);
}
void FILTER_SLOT SetParameter(ZelEffect*, int32_t, void*, int32_t) {}
int32_t FILTER_SLOT GetParameter(ZelEffect*, int32_t, void*) {
    return 0;
}
int32_t FILTER_SLOT GetPinInfo(ZelEffect*, int32_t, int32_t, StreamFormat*) {
    return 0;
}
void* FILTER_SLOT GetEditorWindow(ZelEffect*) {
    return nullptr;
}
int32_t FILTER_SLOT Slot14(ZelEffect*, int32_t) {
    return 0;
}
int32_t FILTER_SLOT Slot15(ZelEffect*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t) {
    return 1;
}
int32_t FILTER_SLOT Slot16(ZelEffect*, int32_t, int32_t) {
    return 1;
}
void FILTER_SLOT StreamValueChanged(ZelEffect*, int32_t, int32_t) {}
void FILTER_SLOT Slot21(ZelEffect*, int32_t, int32_t, int32_t) {}
int32_t FILTER_SLOT PinFormatChanged(ZelEffect*, int32_t, int32_t, StreamFormat*) {
    return 0;
}
int32_t FILTER_SLOT Slot23(ZelEffect*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
int32_t FILTER_SLOT Slot24(ZelEffect*, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
} // namespace zel
