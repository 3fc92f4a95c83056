// The library's two exports: the effect's name and number before any instance
// exists, and the creation of one effect object per filter instance.
#include <cstring>
#include <new>

#include "PlugIn.h"

FILTER_EXPORT ZelEffect* FILTER_CDECL LoadEffect(HostCallback callback, int32_t hostValueA,
                                                 int32_t hostValueB) {
    try {
        return new (std::nothrow) PlugIn(callback, hostValueA, hostValueB);
    } catch (...) {
        return nullptr;
    }
}

FILTER_EXPORT void FILTER_CDECL GetInfoEffect(char* name, int32_t* number, int32_t* info) {
    PlugIn::GetEffectName(name);
    if (number != nullptr) *number = 80;
    if (info != nullptr) {
        info[0] = 1;
        info[1] = 1;
        info[4] = 1;
    }
}
