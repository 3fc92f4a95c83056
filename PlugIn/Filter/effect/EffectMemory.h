// Checked array allocation for the filter's buffers.
#ifndef FILTER_EFFECT_MEMORY_H
#define FILTER_EFFECT_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Primitives.h"
#include "PrimitiveMemory.h"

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

// count elements of elementSize bytes, 64-byte aligned and zero, under the same limits as
// AllocateArray; large arrays are fresh pages, resident only where they are written.
void* AllocateZeroedArray(int64_t count, size_t elementSize);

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
struct ZeroedFreeDeleter {
    void operator()(void* block) const { ZeroedFree(block); }
};
struct SharedReleaseDeleter {
    void operator()(const void* block) const { SharedRelease(block); }
};
template <typename T> using ArrayOwner = std::unique_ptr<T[], FreeArrayDeleter>;
template <typename T> using ZeroedOwner = std::unique_ptr<T[], ZeroedFreeDeleter>;
// A hold on a shared read-only block (PrimitiveMemory.h).
template <typename T> using SharedOwner = std::unique_ptr<const T[], SharedReleaseDeleter>;
using FftSpecOwner = std::unique_ptr<FftSpec, FftFreeDeleter>;
using FirStateOwner = std::unique_ptr<FirState, FirFreeDeleter>;

// An array of count elements of T from AllocateArray, owned; empty when refused.
template <typename T> ArrayOwner<T> AllocateOwned(int64_t count) {
    return ArrayOwner<T>(static_cast<T*>(AllocateArray(count, sizeof(T))));
}
template <typename T> ZeroedOwner<T> AllocateZeroed(int64_t count) {
    return ZeroedOwner<T>(static_cast<T*>(AllocateZeroedArray(count, sizeof(T))));
}

#endif // FILTER_EFFECT_MEMORY_H
