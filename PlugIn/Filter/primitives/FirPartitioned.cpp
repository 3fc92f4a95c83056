// Partitioned fast convolution of the FIR state (FirPartitioned.h).
//
// Notation: level j has partitions of q taps starting at tap s (s = q0 for level 0, 2 q for the
// others). X_k is the transform of the 2q input samples of blocks k - 1 and k (block k holds the
// samples k q .. k q + q - 1). Output block m of the level is the second half of the inverse
// transform of the sum over partitions p of X_(m - d - p) x H_p, where d = s / q is the level's
// delay in blocks and H_p the transform of partition p zero-padded to 2q. With d = 1 the sum can
// only be formed once block m - 1 is complete, at the start of block m: level 0 computes it
// there. With d = 2 it can be formed during block m - 1: the deferred levels split it into units
// (forward transform, groups of products, inverse transform) and run them as the samples of
// block m - 1 arrive, a share in proportion to the samples that have passed.
//
// Level 0 also keeps the head's own partition H_0 (taps 0 .. q0 - 1) and a delay line one
// spectrum longer. When a call holds the whole of block m, the block's input is there before
// any of its outputs is due, so X_m is formed at once and the block's outputs are the inverse
// transform of the sum over p = 0 .. K of X_(m - p) x H_p: the head costs one more product
// instead of q0 direct taps per sample. The piece of a block that a call cuts takes the direct
// head, or, where that costs more than one transform of 2 q0 points, the head's product with the
// spectrum of blocks m - 1 and m so far (the samples still to come taken as zeros, which none of
// the piece's outputs reaches).
#include "FirPartitioned.h"

#include "FftInternal.h"
#include "IntegerMath.h"

#include <cmath>
#include <cstring>

struct FirLevel {
    int32_t q;      // partition length; transforms of 2q values
    int32_t parts;  // partitions in the delay line (level 0: the head's one included)
    int32_t delay;  // d: first tap / q
    int32_t groups; // product units per output block (deferred levels)
    int32_t newest; // deferred levels: delay-line slot of the newest input spectrum
    int32_t unitsDone;
    int64_t job;     // output block in preparation (deferred levels)
    int64_t latest;  // level 0: input block of its newest spectrum (slot latest mod parts)
    FftSpec* spec;   // embedded, not owned
    double* kernels; // parts spectra of 2q values, split layout
    double* spectra; // delay line: parts spectra of 2q values, a ring
    double* acc;     // 2q values, split layout
};

struct FirPartitioned {
    int32_t levelCount;
    int32_t head;     // q0: head taps, and level 0's partition length
    int32_t keep;     // input samples always kept before the newest
    int32_t capacity; // of input
    int32_t fill;     // input[fill - 1] is the sample of time now - 1
    int32_t ringMask;
    int32_t pieceByTransform; // cut pieces of at least this many samples take the transform head
    int64_t now; // samples taken so far
    FirCorrelateFn correlate;
    FirSplitMultiplyAddFn multiplyAdd;
    double* headReversed; // h[q0 - 1 - i] at i, zero-padded to a multiple of 8
    double* input;        // the latest input samples, oldest first
    double* ring;         // tail outputs to come: time t at t & ringMask
    double* frame;        // one transform of the longest level
    double* pairAcc;      // single-level plans: level 0's sum for the second block of a pair
    uint8_t* work;        // transform work of the longest level, or null
    FirLevel level[FIR_PARTITIONED_MAX_LEVELS];
};

namespace {

constexpr int32_t kGroupTerms = 4; // products per unit of a deferred level
constexpr int32_t kSmallestHead = 32;
constexpr int32_t kLargestHead = 1 << 20;
// Heads above this length serve long calls. Their plans are not taken when their memory passes
// this many doubles per tap (beyond kMemoryFloorBytes): they keep to about two spectra per tap,
// their kernels' and their input's.
constexpr int32_t kLargestShortCallHead = 4096;
constexpr double kMemoryDoublesPerTap = 6.0;
constexpr uint64_t kMemoryFloorBytes = uint64_t(1) << 20;

// Cost model, ns per output sample, fitted to timings of this folder's kernels (AVX2+FMA, calls
// of 32 to 4096 samples, tap counts 64 to 131072): a real transform round trip of n points, a
// spectrum product per partition, a direct-form tap, the fixed work of a level.
double RoundTripCost(double n) {
    return 0.35 * n * std::log2(n) + 60.0;
}
constexpr double kProductCost = 0.35;
constexpr double kDirectTapCost = 0.044;
constexpr double kLevelCost = 1.0;

struct Shape {
    int32_t q, start, parts, delay;
};

// The levels of a plan for taps taps; false when the plan does not fit them.
bool Shapes(int32_t taps, int32_t q0, int32_t ratio, int32_t levels, Shape* out) {
    if (levels < 1 || levels > FIR_PARTITIONED_MAX_LEVELS || q0 >= taps) return false;
    int64_t q = q0;
    for (int32_t j = 0; j < levels; ++j) {
        const int64_t start = j == 0 ? q0 : 2 * q;
        if (start >= taps || 2 * q > (int64_t(1) << FFT_MAX_ORDER)) return false;
        const int64_t end = j + 1 < levels ? 2 * q * ratio : taps;
        if (end > taps && j + 1 < levels) return false;
        out[j].q = int32_t(q);
        out[j].start = int32_t(start);
        out[j].parts = int32_t((end - start + q - 1) / q);
        out[j].delay = j == 0 ? 1 : 2;
        q *= ratio;
    }
    return true;
}

// Share of the samples of calls of callLength samples whose whole block of q0 lies in one call
// (0 for an unknown length).
double WholeBlockShare(int32_t callLength, int32_t q0) {
    if (callLength <= 0 || callLength < q0) return 0.0;
    if (callLength % q0 == 0) return 1.0;
    return double(callLength - q0) / callLength;
}

// The head's cost per sample in pieces of blocks cut by calls of callLength samples (0:
// unknown, taken as short pieces): the direct form, or a transform round trip and a product per
// piece. Calls longer than a block cut about two pieces each.
double CutHeadCost(int32_t q0, int32_t callLength) {
    const double direct = kDirectTapCost * q0;
    if (callLength <= 0) return direct;
    const double piece = callLength < q0 ? callLength : q0 / 2.0;
    const double transform = (RoundTripCost(2.0 * q0) + kProductCost * q0) / piece;
    return transform < direct ? transform : direct;
}

double PlanCost(const Shape* shapes, int32_t levels, int32_t q0, int32_t callLength) {
    const double whole = WholeBlockShare(callLength, q0);
    double cost = (1.0 - whole) * CutHeadCost(q0, callLength) + whole * kProductCost;
    for (int32_t j = 0; j < levels; ++j) {
        const double q = shapes[j].q;
        cost += RoundTripCost(2 * q) / q + kProductCost * shapes[j].parts + kLevelCost;
    }
    return cost;
}

// Memory of the convolution, laid out from base (null: sizes only).
template <class T> T* Take(uint8_t* base, uint64_t& at, uint64_t count) {
    T* p = base ? reinterpret_cast<T*>(base + at) : nullptr;
    at += AlignUp(count * sizeof(T));
    return p;
}

// With separate kernels the head's taps and the partitions' spectra are laid out from
// kernelBase instead (null: sizes only), their bytes stored in *kernelBytes.
uint64_t LayOut(uint8_t* base, int32_t taps, const FirPartitionPlan& plan, FirPartitioned* e,
                bool sharedTables = false, bool separateKernels = false,
                uint8_t* kernelBase = nullptr, uint64_t* kernelBytes = nullptr) {
    Shape shapes[FIR_PARTITIONED_MAX_LEVELS];
    if (!Shapes(taps, plan.q0, plan.ratio, plan.levels, shapes)) return 0;
    const int32_t q0 = plan.q0;
    const int32_t qMax = shapes[plan.levels - 1].q;
    const int32_t keep = ((plan.levels > 1 ? 3 * qMax : 2 * q0) + 7) & ~7;
    const int32_t capacity = 2 * keep + q0;
    int32_t ring = 1;
    while (ring < 2 * qMax)
        ring *= 2;
    const int32_t maxOrder = FloorLog2(2 * int64_t(qMax));

    uint64_t at = AlignUp(sizeof(FirPartitioned));
    uint64_t kernelAt = 0;
    uint8_t* const kBase = separateKernels ? kernelBase : base;
    uint64_t& kAt = separateKernels ? kernelAt : at;
    double* headReversed = Take<double>(kBase, kAt, (uint64_t(q0) + 7) / 8 * 8);
    double* input = Take<double>(base, at, uint64_t(capacity));
    double* ringBuffer = Take<double>(base, at, uint64_t(ring));
    double* frame = Take<double>(base, at, 2 * uint64_t(qMax));
    const uint64_t workBytes = FftWorkFootprint(maxOrder);
    uint8_t* work = workBytes ? Take<uint8_t>(base, at, workBytes) : nullptr;
    double* pairAcc = plan.levels == 1 ? Take<double>(base, at, 2 * uint64_t(q0)) : nullptr;
    if (e) {
        e->pairAcc = pairAcc;
        e->levelCount = plan.levels;
        e->head = q0;
        e->keep = keep;
        e->capacity = capacity;
        e->ringMask = ring - 1;
        e->headReversed = headReversed;
        e->input = input;
        e->ring = ringBuffer;
        e->frame = frame;
        e->work = work;
    }
    for (int32_t j = 0; j < plan.levels; ++j) {
        const Shape& s = shapes[j];
        const uint64_t spectrum = 2 * uint64_t(s.q);
        const int32_t parts = j == 0 ? s.parts + 1 : s.parts; // level 0: the head partition too
        uint8_t* specMemory =
            sharedTables ? nullptr
                         : Take<uint8_t>(base, at, FftSpecFootprint(FloorLog2(spectrum)));
        double* kernels = Take<double>(kBase, kAt, spectrum * uint64_t(parts));
        double* spectra = Take<double>(base, at, spectrum * uint64_t(parts));
        double* acc = Take<double>(base, at, spectrum);
        if (e) {
            FirLevel& l = e->level[j];
            l.q = s.q;
            l.parts = parts;
            l.delay = s.delay;
            l.groups = (parts + kGroupTerms - 1) / kGroupTerms;
            l.spec = reinterpret_cast<FftSpec*>(specMemory);
            l.kernels = kernels;
            l.spectra = spectra;
            l.acc = acc;
        }
    }
    if (kernelBytes) *kernelBytes = kernelAt;
    return at;
}

// Internal layout [X0, Xq, Re X1, Im X1, ...] is pairs (re, im) with bin q as the imaginary part
// of pair 0; the split layout keeps the real parts first, then the imaginary parts.
void ToSplit(const double* interleaved, double* split, int32_t q) {
    for (int32_t k = 0; k < q; ++k) {
        split[k] = interleaved[2 * k];
        split[q + k] = interleaved[2 * k + 1];
    }
}

void FromSplit(const double* split, double* interleaved, int32_t q) {
    for (int32_t k = 0; k < q; ++k) {
        interleaved[2 * k] = split[k];
        interleaved[2 * k + 1] = split[q + k];
    }
}

int32_t UnitCount(const FirLevel& l) {
    return l.groups + 2;
}

// Input sample of time t (at most keep samples back from now, or from the current segment).
const double* InputAt(const FirPartitioned* e, int64_t t) {
    return e->input + e->fill - (e->now - t);
}

// Unit u of the job producing output block m of level l.
void RunUnit(FirPartitioned* e, FirLevel& l, int64_t m, int32_t u) {
    const int32_t q = l.q;
    const int32_t spectrum = 2 * q;
    if (u == 0) {
        const int64_t k = m - l.delay; // newest input block of the frame
        FftForwardRaw(l.spec, InputAt(e, (k - 1) * q), e->frame, e->work);
        l.newest = l.newest + 1 == l.parts ? 0 : l.newest + 1;
        ToSplit(e->frame, l.spectra + int64_t(l.newest) * spectrum, q);
    } else if (u <= l.groups) {
        const int32_t first = (u - 1) * kGroupTerms;
        const int32_t terms = l.parts - first < kGroupTerms ? l.parts - first : kGroupTerms;
        const double* x[kGroupTerms];
        const double* h[kGroupTerms];
        for (int32_t t = 0; t < terms; ++t) {
            const int32_t p = first + t;
            const int32_t slot = l.newest - p < 0 ? l.newest - p + l.parts : l.newest - p;
            x[t] = l.spectra + int64_t(slot) * spectrum;
            h[t] = l.kernels + int64_t(p) * spectrum;
        }
        e->multiplyAdd(x, h, terms, l.acc, q, u == 1);
    } else {
        FromSplit(l.acc, e->frame, q);
        FftInverseRaw(l.spec, e->frame, e->work);
        const double* out = e->frame + q;
        const int64_t at = m * q;
        for (int32_t i = 0; i < q; ++i)
            e->ring[(at + i) & e->ringMask] += out[i];
    }
}

void RunUnitsUpTo(FirPartitioned* e, FirLevel& l, int32_t target) {
    while (l.unitsDone < target)
        RunUnit(e, l, l.job, l.unitsDone++);
}

// Level 0: the spectrum X_k of blocks k - 1 and k, into slot k mod parts.
void FirstLevelSpectrum(FirPartitioned* e, FirLevel& l, int64_t k) {
    FftForwardRaw(l.spec, InputAt(e, (k - 1) * l.q), e->frame, e->work);
    ToSplit(e->frame, l.spectra + (k % l.parts) * 2 * l.q, l.q);
    l.latest = k;
}

// Level 0: output block m from the partitions from firstPart on (0: with the head); the q values
// are left at the returned address.
const double* FirstLevelBlock(FirPartitioned* e, FirLevel& l, int64_t m, int32_t firstPart) {
    const int32_t spectrum = 2 * l.q;
    const double* x[kGroupTerms];
    const double* h[kGroupTerms];
    for (int32_t p = firstPart; p < l.parts; p += kGroupTerms) {
        const int32_t terms = l.parts - p < kGroupTerms ? l.parts - p : kGroupTerms;
        for (int32_t t = 0; t < terms; ++t) {
            const int64_t k = m - (p + t);
            const int64_t slot = ((k % l.parts) + l.parts) % l.parts;
            x[t] = l.spectra + slot * spectrum;
            h[t] = l.kernels + int64_t(p + t) * spectrum;
        }
        e->multiplyAdd(x, h, terms, l.acc, l.q, p == firstPart);
    }
    FromSplit(l.acc, e->frame, l.q);
    FftInverseRaw(l.spec, e->frame, e->work);
    return e->frame + l.q;
}

// The head's outputs of the piece of block m whose last known sample is frame[q0 + known - 1],
// from the 2 q0 samples starting at blockStart - q0 (those after the piece taken as zeros): the
// spectrum goes into the slot of block m, which the whole block's spectrum replaces later.
void HeadByTransform(FirPartitioned* e, FirLevel& l, const double* from, int32_t known,
                     double* out, int32_t count) {
    const int32_t q = l.q;
    std::memcpy(e->frame, from, sizeof(double) * (q + known));
    std::memset(e->frame + q + known, 0, sizeof(double) * (q - known));
    FftForwardRaw(l.spec, e->frame, e->frame, e->work);
    const int64_t m = e->now / q;
    double* slot = l.spectra + (m % l.parts) * 2 * q;
    ToSplit(e->frame, slot, q);
    const double* x[1] = {slot};
    const double* h[1] = {l.kernels};
    e->multiplyAdd(x, h, 1, l.acc, q, 1);
    FromSplit(l.acc, e->frame, q);
    FftInverseRaw(l.spec, e->frame, e->work);
    std::memcpy(out, e->frame + q + known - count, sizeof(double) * count);
}

// out[i] += the tail outputs of times t0 + i, which are then cleared.
void TakeTail(FirPartitioned* e, int64_t t0, double* out, int32_t count) {
    const int32_t at = int32_t(t0 & e->ringMask);
    const int32_t straight = e->ringMask + 1 - at < count ? e->ringMask + 1 - at : count;
    double* ring = e->ring + at;
    for (int32_t i = 0; i < straight; ++i) {
        out[i] += ring[i];
        ring[i] = 0.0;
    }
    for (int32_t i = straight; i < count; ++i) {
        out[i] += e->ring[i - straight];
        e->ring[i - straight] = 0.0;
    }
}

// Level 0 of a single-level plan: output blocks m and m + 1, both whole in the call, into out
// (2q values). X_m is formed before; X_(m+1) takes the slot of
// X_(m+1-parts), which block m's last term reads, so that term goes first. Each kernel spectrum
// then serves both blocks while it is at hand, which halves the reads of the kernels and of the
// delay line of long filters.
void FirstLevelPair(FirPartitioned* e, FirLevel& l, int64_t m, double* out) {
    const int32_t q = l.q;
    const int32_t spectrum = 2 * q;
    const int32_t last = l.parts - 1;
    auto slot = [&](int64_t k) { return l.spectra + (((k % l.parts) + l.parts) % l.parts) * spectrum; };
    const double* x[kGroupTerms];
    const double* h[kGroupTerms];
    h[0] = l.kernels + int64_t(last) * spectrum;
    x[0] = slot(m - last);
    e->multiplyAdd(x, h, 1, l.acc, q, 1);
    x[0] = slot(m + 1 - last);
    e->multiplyAdd(x, h, 1, e->pairAcc, q, 1);
    FirstLevelSpectrum(e, l, m + 1);
    for (int32_t p = 0; p < last; p += kGroupTerms) {
        const int32_t terms = last - p < kGroupTerms ? last - p : kGroupTerms;
        for (int32_t t = 0; t < terms; ++t) {
            h[t] = l.kernels + int64_t(p + t) * spectrum;
            x[t] = slot(m - (p + t));
        }
        e->multiplyAdd(x, h, terms, l.acc, q, 0);
        for (int32_t t = 0; t < terms; ++t)
            x[t] = slot(m + 1 - (p + t));
        e->multiplyAdd(x, h, terms, e->pairAcc, q, 0);
    }
    // With one level nothing but a block cut by calls puts tail outputs in the ring, and only
    // for that block: a pair that starts at a block boundary has none.
    const double* sums[2] = {l.acc, e->pairAcc};
    for (int32_t b = 0; b < 2; ++b) {
        FromSplit(sums[b], e->frame, q);
        FftInverseRaw(l.spec, e->frame, e->work);
        std::memcpy(out + int64_t(b) * q, e->frame + q, sizeof(double) * q);
    }
}

void Append(FirPartitioned* e, const double* src, int32_t count) {
    if (e->fill + count > e->capacity) {
        std::memmove(e->input, e->input + (e->fill - e->keep), sizeof(double) * e->keep);
        e->fill = e->keep;
    }
    std::memcpy(e->input + e->fill, src, sizeof(double) * count);
    e->fill += count;
}

} // namespace

namespace {

uint64_t MemoryBudget(int32_t taps) {
    return uint64_t(kMemoryDoublesPerTap * sizeof(double) * double(taps)) + kMemoryFloorBytes;
}

bool WithinBudget(int32_t taps, int32_t q0, int32_t ratio, int32_t levels) {
    if (q0 <= kLargestShortCallHead) return true;
    const FirPartitionPlan plan{q0, ratio, levels, 0.0};
    return LayOut(nullptr, taps, plan, nullptr) <= MemoryBudget(taps);
}

} // namespace

FirPartitionPlan FirPlanPartitions(int32_t taps, int32_t callLength, int32_t q0, int32_t ratio) {
    FirPartitionPlan best{};
    Shape shapes[FIR_PARTITIONED_MAX_LEVELS];
    const bool forced = q0 > 0 && ratio > 1;
    for (int32_t head = kSmallestHead; head <= kLargestHead; head *= 2) {
        if (forced && head != q0) continue;
        for (int32_t r = 2; r <= 16; r *= 2) {
            if (forced && r != ratio) continue;
            for (int32_t levels = 1; levels <= FIR_PARTITIONED_MAX_LEVELS; ++levels) {
                if (!Shapes(taps, head, r, levels, shapes)) break;
                if (!forced && !WithinBudget(taps, head, r, levels)) continue;
                const double cost = PlanCost(shapes, levels, head, callLength);
                // A forced layout takes the deepest chain, the free choice the cheapest.
                if (best.levels == 0 || (forced ? levels > best.levels : cost < best.cost)) {
                    best.q0 = head;
                    best.ratio = r;
                    best.levels = levels;
                    best.cost = cost;
                }
            }
        }
    }
    return best;
}

double FirDirectCostEstimate(int32_t taps) {
    return kDirectTapCost * taps + 1.0;
}

double FirSingleTransformCostEstimate(int32_t taps, int32_t fftLength, int32_t count) {
    const int32_t newPerFrame = fftLength - taps + 1;
    const int32_t frames = (count + newPerFrame - 1) / newPerFrame;
    return frames * (RoundTripCost(fftLength) + 0.3 * fftLength) / count;
}

size_t FirPartitionedFootprint(int32_t taps, const FirPartitionPlan& plan, bool sharedTables,
                               bool separateKernels) {
    return size_t(LayOut(nullptr, taps, plan, nullptr, sharedTables, separateKernels));
}

size_t FirPartitionedKernelFootprint(int32_t taps, const FirPartitionPlan& plan) {
    uint64_t bytes = 0;
    if (LayOut(nullptr, taps, plan, nullptr, true, true, nullptr, &bytes) == 0) return 0;
    return size_t(bytes);
}

size_t FirPartitionedLargestFootprint(int32_t taps) {
    size_t largest = 0;
    for (int32_t head = kSmallestHead; head <= kLargestHead; head *= 2) {
        // The best layout for each head length; the call length only weighs the head.
        FirPartitionPlan best{};
        Shape shapes[FIR_PARTITIONED_MAX_LEVELS];
        for (int32_t r = 2; r <= 16; r *= 2)
            for (int32_t levels = 1; levels <= FIR_PARTITIONED_MAX_LEVELS; ++levels) {
                if (!Shapes(taps, head, r, levels, shapes)) break;
                if (!WithinBudget(taps, head, r, levels)) continue;
                const double cost = PlanCost(shapes, levels, head, 0);
                if (best.levels == 0 || cost < best.cost)
                    best = FirPartitionPlan{head, r, levels, cost};
            }
        if (best.levels > 0) {
            const size_t bytes = FirPartitionedFootprint(taps, best);
            largest = bytes > largest ? bytes : largest;
        }
    }
    return largest;
}

bool FirPartitionedBuild(void* memory, int32_t taps, const double* reversedTaps,
                         const FirPartitionPlan& plan, int32_t kernelLevel, bool sharedTables,
                         bool zeroed, FirPartitioned** convolutionOut, void* kernels,
                         bool kernelsReady) {
    uint8_t* base = static_cast<uint8_t*>(memory);
    FirPartitioned* e = reinterpret_cast<FirPartitioned*>(base);
    std::memset(e, 0, sizeof(FirPartitioned));
    if (LayOut(base, taps, plan, e, sharedTables, kernels != nullptr,
               static_cast<uint8_t*>(kernels)) == 0)
        return false;
    const bool computeKernels = !kernels || !kernelsReady;
    e->correlate = KernelsAt(kernelLevel).firCorrelate;
    e->multiplyAdd = KernelsAt(kernelLevel).splitMultiplyAdd;
    const int32_t q0 = e->head;
    {
        const double transform = RoundTripCost(2.0 * q0) + kProductCost * q0;
        const double pieces = transform / (kDirectTapCost * q0);
        e->pieceByTransform = pieces < q0 ? int32_t(std::ceil(pieces)) : 0;
    }
    const int32_t padded = (q0 + 7) / 8 * 8;
    if (computeKernels)
        for (int32_t i = 0; i < padded; ++i)
            e->headReversed[i] = i < q0 ? reversedTaps[taps - q0 + i] : 0.0;
    // Zeroed memory is left as it is: pages the calls never reach stay untouched.
    if (!zeroed) std::memset(e->input, 0, sizeof(double) * e->capacity);
    e->fill = e->keep;
    if (!zeroed) std::memset(e->ring, 0, sizeof(double) * (e->ringMask + 1));

    Shape shapes[FIR_PARTITIONED_MAX_LEVELS];
    Shapes(taps, plan.q0, plan.ratio, plan.levels, shapes);
    for (int32_t j = 0; j < e->levelCount; ++j) {
        FirLevel& l = e->level[j];
        FftSpec* spec = nullptr;
        const int32_t order = FloorLog2(2 * int64_t(l.q));
        const int32_t status =
            sharedTables ? FftInitAtLevel(&spec, order, FFT_SCALE_INVERSE, 0, kernelLevel)
                         : FftSpecBuildAtLevel(l.spec, order, FFT_SCALE_INVERSE, 0, kernelLevel,
                                               &spec);
        if (status != STATUS_OK) {
            for (int32_t i = 0; i < j; ++i)
                FftFree(e->level[i].spec);
            return false;
        }
        l.spec = spec;
        const int32_t spectrum = 2 * l.q;
        const int32_t start = j == 0 ? 0 : shapes[j].start; // level 0 from the head on
        for (int32_t p = 0; computeKernels && p < l.parts; ++p) {
            const int32_t first = start + p * l.q;
            const int32_t count = taps - first < l.q ? taps - first : l.q;
            std::memset(e->frame, 0, sizeof(double) * spectrum);
            for (int32_t i = 0; i < count; ++i)
                e->frame[i] = reversedTaps[taps - 1 - (first + i)];
            FftForwardRaw(spec, e->frame, e->frame, e->work);
            ToSplit(e->frame, l.kernels + int64_t(p) * spectrum, l.q);
        }
        if (!zeroed) {
            std::memset(l.spectra, 0, sizeof(double) * spectrum * l.parts);
            std::memset(l.acc, 0, sizeof(double) * spectrum);
        }
        l.newest = l.parts - 1;
        l.latest = -1; // the silence before time 0 has spectra of zero
        // No job is pending before time 0: the first boundary starts the job of block 1.
        l.job = 0;
        l.unitsDone = UnitCount(l);
    }
    *convolutionOut = e;
    return true;
}

namespace {

// Deferred jobs keep pace with the samples of their block.
void KeepPace(FirPartitioned* e) {
    for (int32_t j = 1; j < e->levelCount; ++j) {
        FirLevel& l = e->level[j];
        const int64_t elapsed = e->now - (l.job - 1) * l.q;
        const int32_t target = int32_t(UnitCount(l) * elapsed / l.q);
        RunUnitsUpTo(e, l, target < UnitCount(l) ? target : UnitCount(l));
    }
}

} // namespace

void FirPartitionedProcess(FirPartitioned* e, const double* src, double* dst, int32_t count) {
    const int32_t q0 = e->head;
    FirLevel& first = e->level[0];
    for (int32_t done = 0; done < count;) {
        // Block boundaries: deferred jobs due now are finished and the next ones begin; level 0
        // makes the block that starts here.
        for (int32_t j = 1; j < e->levelCount; ++j) {
            FirLevel& l = e->level[j];
            if (e->now % l.q == 0) {
                RunUnitsUpTo(e, l, UnitCount(l));
                l.job = e->now / l.q + 1;
                l.unitsDone = 0;
            }
        }
        const int32_t phase = int32_t(e->now % q0);
        if (phase == 0) {
            const int64_t m = e->now / q0;
            if (first.latest < m - 1) FirstLevelSpectrum(e, first, m - 1);
            if (e->pairAcc && first.parts >= 2 && count - done >= 2 * q0) {
                // Two whole blocks: their outputs come from the transforms, kernel by kernel.
                Append(e, src + done, 2 * q0);
                e->now += 2 * q0;
                FirstLevelSpectrum(e, first, m);
                FirstLevelPair(e, first, m, dst + done);
                done += 2 * q0;
                continue;
            }
            if (count - done >= q0) {
                // The whole block is in this call: its outputs come from the transforms.
                Append(e, src + done, q0);
                e->now += q0;
                FirstLevelSpectrum(e, first, m);
                const double* y = FirstLevelBlock(e, first, m, 0);
                std::memcpy(dst + done, y, sizeof(double) * q0);
                TakeTail(e, m * q0, dst + done, q0);
                done += q0;
                KeepPace(e);
                continue;
            }
            const double* y = FirstLevelBlock(e, first, m, 1);
            for (int32_t i = 0; i < q0; ++i)
                e->ring[(m * q0 + i) & e->ringMask] += y[i];
        }
        const int32_t len = count - done < q0 - phase ? count - done : q0 - phase;

        // The segment's input goes in first, so an in-place call may then overwrite it.
        Append(e, src + done, len);
        const double* x = e->input + (e->fill - len);
        if (e->pieceByTransform > 0 && len >= e->pieceByTransform)
            HeadByTransform(e, first, x - (q0 + phase), phase + len, dst + done, len);
        else
            e->correlate(e->headReversed, q0, x - (q0 - 1), dst + done, len);
        TakeTail(e, e->now, dst + done, len);
        e->now += len;
        done += len;

        KeepPace(e);
    }
}

void FirPartitionedRelease(FirPartitioned* e) {
    for (int32_t j = 0; j < e->levelCount; ++j)
        FftFree(e->level[j].spec);
}
