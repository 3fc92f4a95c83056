// 64-byte aligned blocks for the FIR design and filter code (plain malloc underneath, so
// the block can be released without knowing its size).
#ifndef FILTER_PRIMITIVES_FIR_MEMORY_H
#define FILTER_PRIMITIVES_FIR_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Returns a block of at least size bytes whose address is a multiple of 64, or null.
inline void* FirAllocAligned(std::size_t size) {
    const std::size_t slack = 64 + sizeof(void*);
    if (size > SIZE_MAX - slack) return nullptr;
    void* raw = std::malloc(size + slack);
    if (!raw) return nullptr;
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    std::uintptr_t aligned = (start + 63) & ~static_cast<std::uintptr_t>(63);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

// Releases a block of FirAllocAligned; null is ignored.
inline void FirFreeAligned(void* block) {
    if (block) std::free(static_cast<void**>(block)[-1]);
}

#endif
