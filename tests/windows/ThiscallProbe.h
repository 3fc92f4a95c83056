// Calls a function through a raw pointer the way a host built with the platform's
// compiler calls a C++ virtual member: the object in ECX, the arguments pushed
// right to left. The probe measures the stack pointer around the call and puts it
// back afterwards, so a function with another convention is reported, not fatal.
#ifndef FILTER_TESTS_THISCALL_PROBE_H
#define FILTER_TESTS_THISCALL_PROBE_H

#include <cstdint>

struct ProbeResult {
    uint32_t eax;    // result (32-bit or the low byte of an 8-bit one)
    int32_t espDelta;  // ESP after the call minus ESP before the arguments were pushed:
                       // 0 when the callee popped exactly its arguments (thiscall,
                       // stdcall), -4 x count when it popped nothing (cdecl)
};

extern "C" void __attribute__((__cdecl__)) ProbeCall(const void* function, void* self,
                                                     const uint32_t* args, int32_t count,
                                                     ProbeResult* out);

// Thiscall: self in ECX. With self null the same probe measures a C (cdecl)
// function's call, whose caller removes the arguments.
inline ProbeResult CallWithEcx(const void* function, void* self, const uint32_t* args,
                               int32_t count) {
    ProbeResult r{};
    ProbeCall(function, self, args, count, &r);
    return r;
}

#endif // FILTER_TESTS_THISCALL_PROBE_H
