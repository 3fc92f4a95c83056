// Memory of the primitives and the effect beyond PrimitiveAlloc: zeroed blocks whose pages
// become resident only where they are written, and read-only blocks computed from a filter's
// taps, shared by every user in the process that asks for them with the same taps.
#ifndef FILTER_PRIMITIVE_MEMORY_H
#define FILTER_PRIMITIVE_MEMORY_H

#include <cstddef>
#include <cstdint>

// ---- Zeroed blocks

// bytes of zeros, 64-byte aligned; null when memory is not obtained. Blocks of at least
// kFreshPagesFrom bytes are fresh pages from the system, so a page that is never written
// takes no memory; smaller ones (and all of them under AddressSanitizer) are cleared heap
// memory.
void* ZeroedAlloc(size_t bytes);
// Frees a block of ZeroedAlloc; null is ignored.
void ZeroedFree(void* block);
// Whether ZeroedAlloc gives fresh pages for a block of this size.
bool ZeroedAllocIsFresh(size_t bytes);
constexpr size_t kFreshPagesFrom = size_t(64) << 10;

// ---- Blocks shared between users of the same taps

// A copy of taps[0 .. count - 1], the same block for every caller with the same values
// (compared bit for bit; a hash only finds the candidates), freed by SharedRelease when the
// last user has released it; null when memory is not obtained. taps may be such a copy.
const double* SharedTapsAcquire(const double* taps, int32_t count);

// What a block derived from shared taps holds: the kind and up to four parameters (lengths,
// kernel level) that, with the taps, determine its content.
struct SharedKey {
    int32_t kind;
    int32_t params[4];
};
enum SharedKind : int32_t {
    SHARED_FIR_REVERSED = 1,        // the taps reversed, padded with zeros
    SHARED_FIR_FAST_KERNEL = 2,     // a FIR state's fast-part kernel spectrum
    SHARED_FIR_PARTITIONS = 3,      // a FIR state's partitioned part's kernels
    SHARED_EFFECT_SPECTRUM = 4      // the effect's packed kernel spectrum
};

// A block of bytes (64-byte aligned) for key over sharedTaps (from SharedTapsAcquire), held
// for the caller until SharedRelease. When *fill comes back true the block is new and its
// content undefined: the caller computes it and then calls SharedPublish (the block's other
// callers wait until then). A block of the key exists for as long as one user holds it; a
// caller asking for another size of the same key gets null. Null when memory is not obtained.
void* SharedAcquire(const double* sharedTaps, const SharedKey& key, size_t bytes, bool* fill);
// Ends the filling of a block: ok makes it the key's block for every caller; otherwise it is
// freed and the callers that waited for it fill one of their own. The filler's hold on a block
// that failed is gone.
void SharedPublish(void* block, bool ok);
// Gives up one hold on a block of SharedAcquire or SharedTapsAcquire; null is ignored. The
// last hold frees it (a derived block also gives up its hold on its taps).
void SharedRelease(const void* block);

// Live shared blocks and their bytes, for tests and memory figures.
int64_t SharedBlockCount();
int64_t SharedBlockBytes();

#endif // FILTER_PRIMITIVE_MEMORY_H
