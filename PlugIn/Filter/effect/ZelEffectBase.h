// The host interface's base part: the header every effect object starts with and
// the callback request that every host request goes through. The slots and their
// results are in Slots.cpp.
#ifndef FILTER_ZEL_EFFECT_BASE_H
#define FILTER_ZEL_EFFECT_BASE_H

#include "ZelEffect.h"

// A header for a new object: the slot table, the callback, hostValueA and
// hostValueB, byte 20 = 0, words 28 and 32 = 0, word 40 = 2. The words the host
// owns (8, 12, 16, 44) start at zero.
ZelEffect MakeZelEffectHeader(const EffectSlots* slots, HostCallback callback, int32_t hostValueA,
                              int32_t hostValueB);

// The callback with the effect first; 0 when the header holds no callback.
int32_t CallHost(ZelEffect* effect, int32_t request, HostArg a, HostArg b);

#endif // FILTER_ZEL_EFFECT_BASE_H
