// Checked array allocation for the filter's buffers.
#ifndef FILTER_EFFECT_MEMORY_H
#define FILTER_EFFECT_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Primitives.h"

// Largest byte size an array may have: sizes are 32-bit quantities at the host
// boundary, so a product that does not fit in 32 bits is refused rather than
// wrapped into a short buffer.
constexpr uint64_t kMaxArrayBytes = UINT32_MAX;

// count elements of elementSize bytes, 64-byte aligned, contents undefined; null
// when count is negative, the byte size exceeds kMaxArrayBytes or memory is not
// obtained. A zero size still yields a valid (minimal) block. Never throws.
void* AllocateArray(int64_t count, size_t elementSize);

// Frees a block of AllocateArray; null is ignored.
void FreeArray(void* block);

// Owners that free what they hold when they go or are reset.
struct FreeArrayDeleter {
    void operator()(void* block) const { FreeArray(block); }
};
struct FftFreeDeleter {
    void operator()(FftSpec* spec) const { FftFree(spec); }
};
struct FirFreeDeleter {
    void operator()(FirState* state) const { FirFree(state); }
};
template <typename T> using ArrayOwner = std::unique_ptr<T[], FreeArrayDeleter>;
using FftSpecOwner = std::unique_ptr<FftSpec, FftFreeDeleter>;
using FirStateOwner = std::unique_ptr<FirState, FirFreeDeleter>;

// An array of count elements of T from AllocateArray, owned; empty when refused.
template <typename T> ArrayOwner<T> AllocateOwned(int64_t count) {
    return ArrayOwner<T>(static_cast<T*>(AllocateArray(count, sizeof(T))));
}

#endif // FILTER_EFFECT_MEMORY_H
