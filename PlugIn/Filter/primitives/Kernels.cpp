// The processor test, the table of kernel sets and the forced levels (Kernels.h).
#include "Kernels.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// One per level, each defined in its Kernels<Level>.cpp.
extern const KernelSet kernelsSse2;
extern const KernelSet kernelsAvx2;
extern const KernelSet kernelsAvx512;
extern const KernelSet kernelsWide8OnAvx2;

namespace {

// What the processor and its operating system run, tested once, the first time a kernel
// set is chosen: AVX2 and FMA only where XCR0 shows the OS saving the YMM state, AVX-512F
// only where it also saves the opmask and the whole ZMM state (XCR0 bits 1, 2, 5, 6 and 7).
// Three CPUID leaves, asked here rather than through libgcc's processor test, whose
// constructor runs in every library that uses it at every load (and CPUID is dear in a
// virtual machine, where each one leaves the guest).
enum Isa { ISA_SSE2, ISA_AVX2_FMA, ISA_AVX512 };

struct CpuFeatures {
    bool avx2Fma;
    bool avx512;
};

#if defined(__x86_64__) || defined(__i386__)
CpuFeatures TestCpu() {
    CpuFeatures f{false, false};
    // Leaf 0 once (the highest leaf), then leaves 1 and 7 themselves.
    const unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest < 1) return f;
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    const bool fma = c & bit_FMA, osxsave = c & bit_OSXSAVE, avx = c & bit_AVX;
    if (!osxsave || !avx) return f;
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymm = (lo & 0x6u) == 0x6u, zmm = (lo & 0xe6u) == 0xe6u;
    if (!ymm || highest < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2Fma = fma && (b & bit_AVX2);
    f.avx512 = f.avx2Fma && zmm && (b & bit_AVX512F);
    return f;
}
#else
CpuFeatures TestCpu() {
    return CpuFeatures{false, false};
}
#endif

const CpuFeatures& Cpu() {
    static const CpuFeatures features = TestCpu();
    return features;
}

bool Runs(Isa isa) {
    switch (isa) {
    case ISA_AVX2_FMA:
        return Cpu().avx2Fma;
    case ISA_AVX512:
        return Cpu().avx512;
    default:
        return true;
    }
}

// Indexed by level: its kernels, what it needs, and whether it may be chosen as the best (the
// highest such level that runs is).
struct Level {
    const KernelSet* kernels;
    Isa needs;
    bool shipped;
};

const Level kLevels[KERNEL_LEVEL_COUNT] = {
    {&kernelsSse2, ISA_SSE2, true},
    {&kernelsAvx2, ISA_AVX2_FMA, true},
    {&kernelsAvx512, ISA_AVX512, true},
    {&kernelsWide8OnAvx2, ISA_AVX2_FMA, false},
};

std::atomic<int32_t> forcedFft{-1};
std::atomic<int32_t> forcedFir{-1};

} // namespace

const KernelSet& KernelsAt(int32_t level) {
    return level >= 0 && level < KERNEL_LEVEL_COUNT ? *kLevels[level].kernels : kernelsSse2;
}

int32_t BestKernelLevel() {
    for (int32_t level = KERNEL_LEVEL_COUNT - 1; level > KERNELS_SSE2; --level)
        if (kLevels[level].shipped && Runs(kLevels[level].needs)) return level;
    return KERNELS_SSE2;
}

bool KernelLevelAvailable(int32_t level) {
    return level >= 0 && level < KERNEL_LEVEL_COUNT && Runs(kLevels[level].needs);
}

int32_t KernelLevelOrBest(int32_t level) {
    return KernelLevelAvailable(level) ? level : BestKernelLevel();
}

int32_t FftForceKernelLevel(int32_t level) {
    return forcedFft.exchange(level);
}

int32_t FirForceKernelLevel(int32_t level) {
    return forcedFir.exchange(level);
}

int32_t FftKernelLevelInForce() {
    return KernelLevelOrBest(forcedFft.load());
}

int32_t FirKernelLevelInForce() {
    return KernelLevelOrBest(forcedFir.load());
}
