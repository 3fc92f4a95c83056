// The host interface's base part: the header every effect object starts with and
// the default behaviour of each of the 26 slots. An effect's slot table names
// these defaults for the slots it does not override.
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

namespace zel {
// Defaults, by slot.
void FILTER_SLOT Destroy(ZelEffect*, uint32_t flags);   // 0
void FILTER_SLOT GetEffectName(ZelEffect*, char* name); // 1
void FILTER_SLOT Nothing(ZelEffect*);                   // 2 4 17 18 25
int32_t FILTER_SLOT ProcessBlock(ZelEffect*, StreamFormat**, StreamFormat**, int32_t); // 3: 1
uint8_t FILTER_SLOT GetPinName(ZelEffect*, int32_t, int32_t, char*);                   // 5: false
int32_t FILTER_SLOT GetInputPinCount(ZelEffect*);                                      // 6
int32_t FILTER_SLOT GetOutputPinCount(ZelEffect*);                                     // 7
int32_t FILTER_SLOT PinCountQuery8(ZelEffect*, int32_t a, int32_t b);                  // 8
int32_t FILTER_SLOT PinCountQuery9(ZelEffect*, int32_t a, int32_t b);                  // 9
void FILTER_SLOT SetParameter(ZelEffect*, int32_t, void*, int32_t);                    // 10
int32_t FILTER_SLOT GetParameter(ZelEffect*, int32_t, void*);                          // 11: 0
int32_t FILTER_SLOT GetPinInfo(ZelEffect*, int32_t, int32_t, StreamFormat*);           // 12: 0
void* FILTER_SLOT GetEditorWindow(ZelEffect*);                                         // 13: null
int32_t FILTER_SLOT Slot14(ZelEffect*, int32_t);                                       // 14: 0
int32_t FILTER_SLOT Slot15(ZelEffect*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t);                                               // 15: 1
int32_t FILTER_SLOT Slot16(ZelEffect*, int32_t, int32_t);                          // 16: 1
void FILTER_SLOT StreamValueChanged(ZelEffect*, int32_t value, int32_t flag);      // 19 20
void FILTER_SLOT Slot21(ZelEffect*, int32_t, int32_t, int32_t);                    // 21
int32_t FILTER_SLOT PinFormatChanged(ZelEffect*, int32_t, int32_t, StreamFormat*); // 22: 0
int32_t FILTER_SLOT Slot23(ZelEffect*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t);    // 23: 0
int32_t FILTER_SLOT Slot24(ZelEffect*, int32_t, int32_t, int32_t, int32_t); // 24: 0
} // namespace zel

#endif // FILTER_ZEL_EFFECT_BASE_H
