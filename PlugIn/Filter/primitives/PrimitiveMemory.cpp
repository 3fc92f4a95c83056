#include "PrimitiveMemory.h"

#include "FftInternal.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// ---- Zeroed blocks
//
// Each block starts with a header of kHeader bytes (keeping the caller's part 64-byte aligned)
// that holds the bytes mapped from the system, or 0 for a block of PrimitiveAlloc.

namespace {

constexpr size_t kHeader = 64;

void* MapFresh(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void UnmapFresh(void* p, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

} // namespace

// Under AddressSanitizer every block is heap memory, which it watches for accesses out of
// bounds (mapped pages it cannot see into).
bool ZeroedAllocIsFresh(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#else
    return bytes >= kFreshPagesFrom;
#endif
}

void* ZeroedAlloc(size_t bytes) {
    if (bytes > SIZE_MAX - kHeader - 65536) return nullptr;
    const size_t total = bytes + kHeader;
    uint8_t* base;
    size_t mapped = 0;
    if (ZeroedAllocIsFresh(bytes)) {
        base = static_cast<uint8_t*>(MapFresh(total));
        mapped = total;
    } else {
        base = static_cast<uint8_t*>(PrimitiveAlloc(total));
        if (base) std::memset(base, 0, total);
    }
    if (!base) return nullptr;
    std::memcpy(base, &mapped, sizeof(mapped));
    return base + kHeader;
}

void ZeroedFree(void* block) {
    if (!block) return;
    uint8_t* base = static_cast<uint8_t*>(block) - kHeader;
    size_t mapped;
    std::memcpy(&mapped, base, sizeof(mapped));
    if (mapped)
        UnmapFresh(base, mapped);
    else
        PrimitiveFree(base);
}

// ---- Shared blocks
//
// One table of entries under one lock: the taps (kind 0) found by the hash of their values and
// compared in full, the blocks derived from them found by their taps' entry and their key.
// Every entry is also found by its block's address for the releases. Both are fixed arrays of
// chains through the entries, so that the table obtains no memory besides its entries.

namespace {

struct Entry {
    uint64_t hash;
    SharedKey key;    // kind 0 for taps
    int32_t count;    // taps
    Entry* taps;      // derived blocks: the taps' entry, which they hold
    void* block;
    size_t bytes;
    int64_t users;
    bool ready;       // false while its first user fills it
    Entry* nextByHash;
    Entry* nextByBlock;
};

constexpr size_t kChains = 1024;
std::mutex lock;
std::condition_variable published;
Entry* byHash[kChains];
Entry* byBlock[kChains];
int64_t liveCount = 0;
int64_t liveBytes = 0;

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

uint64_t HashTaps(const double* taps, int32_t count) {
    uint64_t h = Mix(0, uint64_t(count));
    for (int32_t i = 0; i < count; ++i) {
        uint64_t bits;
        std::memcpy(&bits, taps + i, sizeof(bits));
        h = Mix(h, bits);
    }
    return h;
}

uint64_t HashKey(const Entry* taps, const SharedKey& key) {
    uint64_t h = Mix(taps->hash, uint64_t(reinterpret_cast<uintptr_t>(taps)));
    h = Mix(h, uint64_t(uint32_t(key.kind)));
    for (int32_t p : key.params)
        h = Mix(h, uint64_t(uint32_t(p)));
    return h;
}

size_t HashChain(uint64_t hash) {
    return size_t(hash % kChains);
}

size_t BlockChain(const void* block) {
    return size_t(Mix(0, uint64_t(reinterpret_cast<uintptr_t>(block))) % kChains);
}

bool SameKey(const SharedKey& a, const SharedKey& b) {
    return a.kind == b.kind && std::memcmp(a.params, b.params, sizeof(a.params)) == 0;
}

// The table's entry of a block, or null.
Entry* EntryOf(const void* block) {
    for (Entry* e = byBlock[BlockChain(block)]; e; e = e->nextByBlock)
        if (e->block == block) return e;
    return nullptr;
}

void Insert(Entry* e) {
    Entry*& hashHead = byHash[HashChain(e->hash)];
    e->nextByHash = hashHead;
    hashHead = e;
    Entry*& blockHead = byBlock[BlockChain(e->block)];
    e->nextByBlock = blockHead;
    blockHead = e;
    ++liveCount;
    liveBytes += int64_t(e->bytes);
}

void Unlink(Entry* e) {
    for (Entry** at = &byHash[HashChain(e->hash)]; *at; at = &(*at)->nextByHash)
        if (*at == e) {
            *at = e->nextByHash;
            break;
        }
    for (Entry** at = &byBlock[BlockChain(e->block)]; *at; at = &(*at)->nextByBlock)
        if (*at == e) {
            *at = e->nextByBlock;
            break;
        }
    --liveCount;
    liveBytes -= int64_t(e->bytes);
}

// Takes the entry out of the table and frees it and its block, then gives up its taps.
void Remove(Entry* e) {
    for (;;) {
        Unlink(e);
        PrimitiveFree(e->block);
        Entry* taps = e->taps;
        delete e;
        if (!taps || --taps->users > 0) return;
        e = taps;
    }
}

// A new entry with its block of bytes, in the table; null when memory is not obtained.
Entry* NewEntry(uint64_t hash, const SharedKey& key, int32_t count, Entry* taps, size_t bytes,
                bool ready) {
    Entry* e = new (std::nothrow) Entry{};
    void* block = e ? PrimitiveAlloc(bytes) : nullptr;
    if (!block) {
        delete e;
        return nullptr;
    }
    *e = Entry{hash, key, count, taps, block, bytes, 1, ready, nullptr, nullptr};
    Insert(e);
    return e;
}

} // namespace

const double* SharedTapsAcquire(const double* taps, int32_t count) {
    if (!taps || count <= 0) return nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        Entry* e = EntryOf(taps);
        if (e && e->key.kind == 0 && e->count == count) {
            ++e->users;
            return static_cast<const double*>(e->block);
        }
    }
    const uint64_t hash = HashTaps(taps, count);
    const size_t bytes = size_t(count) * sizeof(double);
    std::lock_guard<std::mutex> hold(lock);
    for (Entry* e = byHash[HashChain(hash)]; e; e = e->nextByHash)
        if (e->hash == hash && e->key.kind == 0 && e->count == count &&
            std::memcmp(e->block, taps, bytes) == 0) {
            ++e->users;
            return static_cast<const double*>(e->block);
        }
    Entry* e = NewEntry(hash, SharedKey{0, {0, 0, 0, 0}}, count, nullptr, bytes, true);
    if (!e) return nullptr;
    std::memcpy(e->block, taps, bytes);
    return static_cast<const double*>(e->block);
}

void* SharedAcquire(const double* sharedTaps, const SharedKey& key, size_t bytes, bool* fill) {
    *fill = false;
    if (key.kind == 0) return nullptr;
    std::unique_lock<std::mutex> hold(lock);
    Entry* taps = EntryOf(sharedTaps);
    if (!taps || taps->key.kind != 0) return nullptr;
    const uint64_t hash = HashKey(taps, key);
    for (;;) {
        Entry* found = nullptr;
        for (Entry* e = byHash[HashChain(hash)]; e && !found; e = e->nextByHash)
            if (e->taps == taps && SameKey(e->key, key)) found = e;
        if (!found) break;
        if (found->bytes != bytes) return nullptr;
        if (found->ready) {
            ++found->users;
            return found->block;
        }
        // Its first user is filling it; it may fail, and then the entry is gone.
        published.wait(hold);
    }
    Entry* e = NewEntry(hash, key, taps->count, taps, bytes, false);
    if (!e) return nullptr;
    ++taps->users;
    *fill = true;
    return e->block;
}

void SharedPublish(void* block, bool ok) {
    {
        std::lock_guard<std::mutex> hold(lock);
        Entry* e = EntryOf(block);
        if (!e || e->ready) return;
        if (ok)
            e->ready = true;
        else
            Remove(e);
    }
    published.notify_all();
}

void SharedRelease(const void* block) {
    if (!block) return;
    std::lock_guard<std::mutex> hold(lock);
    Entry* e = EntryOf(block);
    if (e && --e->users == 0) Remove(e);
}

int64_t SharedBlockCount() {
    std::lock_guard<std::mutex> hold(lock);
    return liveCount;
}

int64_t SharedBlockBytes() {
    std::lock_guard<std::mutex> hold(lock);
    return liveBytes;
}
