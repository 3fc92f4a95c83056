// Stateful FIR filter: direct form for short calls, overlap-save fast convolution for long
// ones, and for long filters a partitioned fast convolution (FirPartitioned.h) that serves
// calls of every length, with the history carried across calls of any sizes.
//
// One 64-byte aligned block holds everything (the header below first, so its tag is the
// block's first word):
//   header | reversed taps | history area | scratch | region
// The history area holds the last L input samples, oldest first, followed by room for the
// first inputs of a call, so that the outputs that still reach into the history read one
// contiguous sequence. The region holds one of two parts, never both:
// - the fast part, planned for L >= 32: the kernel spectrum of the transforms of length
//   M = 2^(floor(log2 L) + 2) in their internal layout, their work area and one frame of M
//   values (the transforms' spec, made by FirInit, shares its tables with every spec of
//   that length, FftInitAtLevel);
// - the partitioned part, laid out by FirInit when its estimated cost per sample beats the
//   direct form's, in room for any layout FirPlanPartitions may choose for it. Filters of more
//   than kFastPartMaximumTaps taps that have one plan no fast part: its three arrays of 4L
//   values would be three times the partitioned part's spectra, and partitions of up to L taps
//   serve long calls too.
// The first call settles the method for the state's whole life: the partitioned part when it
// also beats what the other methods would do with calls of that length, the other methods
// otherwise, and the fast part is then built over the partitioned one (a transform of the taps,
// no memory obtained). Where one frame that holds a whole call of that length beats both, the
// fast part is built for that frame instead (its spec inside the region too), and every call
// from about the length where a frame beats the direct form takes it. Once in use the
// partitioned part takes every call, so its own input history and delay lines see every
// sample; a history given to FirInit is first run through it.
//
// A caller that knows the length of its calls (FirInitForCalls) has the method chosen for that
// length at once, and the block holds that method's part alone: the partitioned part of the
// plan for that length, or a fast part of frames of at most 2L values (one per call for short
// calls, several for long ones, its tables shared), or neither. No transform of such a state is
// longer than 2L.
#include "Primitives.h"

#include "FftInternal.h"
#include "IntegerMath.h"
#include "FirInternal.h"
#include "FirPartitioned.h"
#include "Kernels.h"
#include "PrimitiveMemory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

struct FirState {
    int32_t tag;       // FIR_STATE_TAG while live
    int32_t tapCount;  // L
    int32_t fftLength; // M, or -1 without a fast part (planned: built once the first call decides)
    int32_t owned;     // nonzero: FirFree releases the block
    int32_t headRoom;  // samples of room behind the history (L rounded up to 4, at most 4096)
    int32_t kernelLevel;
    FirCorrelateFn correlate;
    const double* reversed;           // h[L-1-i] at i, zero-padded to a multiple of 8 (shared);
                                      // null once a partitioned part made for the calls has them
    const double* sharedTaps;         // the taps' shared copy, which the shared blocks derive from
    const void* sharedKernels;        // the fast part's kernel spectrum or the partitioned part's
                                      // kernels when they are shared, else null
    double* history;                  // L history samples, then headRoom samples of room
    int32_t fastOrder;                // log2 M, or -1 without a fast part
    int32_t fastFrom;                 // shortest call the fast part takes
    uint8_t* region;                  // the fast part or the partitioned part
    uint64_t regionBytes;
    FftSpec* spec;                    // the fast part's transforms, or null
    FftSpec* ownedSpec;               // the one made by FirInit (spec, or one it replaced)
    const double* kernelSpectrum;     // M values, internal layout
    uint8_t* fftWork;                 // FftWorkFootprint bytes, or null
    double* frame;                    // M values
    double* scratch;                  // kScratchLength values for in-place calls
    FirPartitioned* partitionedPart;  // or null
    FirPartitionPlan plan;            // its layout
    FirPartitionedUse partitionedUse; // whether it takes the calls; undecided until the first
    int32_t forcedPlan; // nonzero: the partitioned part was forced, use it whatever it costs
    int64_t blockBytes; // of the whole block
};

namespace {

constexpr int32_t kScratchLength = 4096;
constexpr int32_t kMaxHeadRoom = 4096;
constexpr int32_t kFastMinimumTaps = 32;
constexpr int32_t kFastMinimumSamples = 512;
// Below this tap count the direct kernels beat frames of M = 4L or so values; in-place
// chunks, whose method is free, then stay in the direct form.
constexpr int32_t kFastPaysOffTaps = 128;

// Below this tap count the direct form is always the cheaper (FirPlanPartitions' model).
constexpr int32_t kPartitionedMinimumTaps = 128;
// From this tap count on a state with a partitioned part has no fast part: its transforms of
// 4L values would take three times the memory of the partitioned part's spectra, which serve
// long calls as well (with partitions of up to L taps).
constexpr int32_t kFastPartMaximumTaps = 4095;
// The partitioned part must be estimated this much cheaper than the other methods: near the
// break-even point the estimates are not sharp enough to be sure it wins.
constexpr double kPartitionedMargin = 0.85;
// A call length made of whole blocks of every partition length, for the best case.
constexpr int32_t kWholeBlocks = 1 << 20;

std::atomic<int32_t> forcedHead{0};
std::atomic<int32_t> forcedRatio{0};

bool IsFirState(const FirState* state) {
    return state->tag == FIR_STATE_TAG;
}

// Byte offsets of the parts of the block.
struct Layout {
    uint64_t history = 0, scratch = 0, region = 0;
    uint64_t total = 0;
};

// Byte offsets of the fast part from the start of the region, and its size; a kernel spectrum
// shared between states lies outside.
struct FastLayout {
    uint64_t kernel = 0, work = 0, frame = 0, total = 0;
};

FastLayout PlanFastPart(int32_t order, bool withKernel = true) {
    FastLayout f;
    if (order < 0) return f;
    const uint64_t m = uint64_t(1) << order;
    uint64_t at = 0;
    f.kernel = at;
    if (withKernel) at += AlignUp(m * sizeof(double));
    f.work = at;
    at += AlignUp(FftWorkFootprint(order));
    f.frame = at;
    at += AlignUp(m * sizeof(double));
    f.total = at;
    return f;
}

Layout PlanLayout(int32_t taps, int32_t headRoom, uint64_t regionBytes) {
    Layout p;
    uint64_t at = AlignUp(sizeof(FirState));
    p.history = at;
    at += AlignUp((uint64_t(taps) + uint64_t(headRoom)) * sizeof(double));
    p.scratch = at;
    at += uint64_t(kScratchLength) * sizeof(double);
    p.region = at;
    at += AlignUp(regionBytes);
    p.total = at;
    return p;
}

// After a call of count samples the history holds the last L samples of old history
// followed by src.
void UpdateHistory(FirState* s, const double* src, int32_t count) {
    const int32_t taps = s->tapCount;
    double* h = s->history;
    if (count >= taps) {
        std::memcpy(h, src + (count - taps), sizeof(double) * taps);
    } else {
        std::memmove(h, h + count, sizeof(double) * (taps - count));
        std::memcpy(h + (taps - count), src, sizeof(double) * count);
    }
}

// Direct form. Output n needs input samples n-L+1..n: the first headRoom outputs (or all of a
// short call) are computed from the history area with the first inputs appended; the rest
// read src directly. Where the room is shorter than the history (L > 4096) a call longer than
// the room is taken in pieces of the room's length.
void FilterDirect(FirState* s, const double* src, double* dst, int32_t count) {
    const int32_t taps = s->tapCount;
    if (count > s->headRoom && s->headRoom < taps - 1) {
        for (int32_t done = 0; done < count; done += s->headRoom) {
            const int32_t piece = count - done < s->headRoom ? count - done : s->headRoom;
            FilterDirect(s, src + done, dst + done, piece);
        }
        return;
    }
    const int32_t head = count < s->headRoom ? count : s->headRoom;
    std::memcpy(s->history + taps, src, sizeof(double) * head);
    s->correlate(s->reversed, taps, s->history + 1, dst, head);
    if (count > head)
        s->correlate(s->reversed, taps, src + (head + 1 - taps), dst + head, count - head);
    UpdateHistory(s, src, count);
}

// Overlap-save with frames of M values, each bringing n = M - L + 1 new samples.
void FilterFast(FirState* s, const double* src, double* dst, int32_t count) {
    const int32_t taps = s->tapCount;
    const int32_t m = s->fftLength;
    const int32_t newPerFrame = m - taps + 1;
    const int32_t keep = taps - 1;
    double* frame = s->frame;

    // First frame: the L-1 most recent history samples, then the first new samples.
    int32_t take = count < newPerFrame ? count : newPerFrame;
    std::memcpy(frame, s->history + 1, sizeof(double) * keep);
    std::memcpy(frame + keep, src, sizeof(double) * take);
    std::memset(frame + keep + take, 0, sizeof(double) * (m - keep - take));
    UpdateHistory(s, src, count);
    FftForwardRaw(s->spec, frame, frame, s->fftWork);

    int32_t done = 0;
    for (;;) {
        FftSpecSpectrumMultiplyRaw(s->spec, s->kernelSpectrum, frame, m);
        FftInverseRaw(s->spec, frame, s->fftWork);
        std::memcpy(dst + done, frame + keep, sizeof(double) * take);
        done += take;
        if (done == count) break;
        // Later frames start L-1 samples before their first new sample, inside src.
        take = count - done < newPerFrame ? count - done : newPerFrame;
        const double* start = src + (done - keep);
        if (take == newPerFrame) {
            FftForwardRaw(s->spec, start, frame, s->fftWork);
        } else {
            std::memcpy(frame, start, sizeof(double) * (keep + take));
            std::memset(frame + keep + take, 0, sizeof(double) * (m - keep - take));
            FftForwardRaw(s->spec, frame, frame, s->fftWork);
        }
    }
}

// Calls of 512 samples or more use overlap-save whenever the state has it; an in-place chunk
// does so only where that is the faster method.
void FilterBlock(FirState* s, const double* src, double* dst, int32_t count, bool inPlace) {
    if (count >= s->fastFrom && s->fftLength > 0 &&
        (!inPlace || s->tapCount >= kFastPaysOffTaps))
        FilterFast(s, src, dst, count);
    else
        FilterDirect(s, src, dst, count);
}

// Builds the planned fast part in the region (over the partitioned part, which must be
// released); without it (none planned, or no spec for its transforms) calls of every length
// take the direct form.
// The fast part's kernel spectrum: the taps in natural order, zero-padded to M, transformed
// with the state's spec and work area.
void ComputeFastKernel(const FirState* s, double* kernel) {
    const int32_t m = int32_t(1) << s->fastOrder;
    const int32_t taps = s->tapCount;
    for (int32_t i = 0; i < taps; ++i)
        kernel[i] = s->reversed[taps - 1 - i];
    std::memset(kernel + taps, 0, sizeof(double) * (m - taps));
    FftForwardRaw(s->spec, kernel, kernel, s->fftWork);
}

// Points the fast part at its work area and frame in the region; false when there is none to
// build (no fast part planned, or no spec for its transforms).
bool LayFastPart(FirState* s, const FastLayout& f) {
    s->fftLength = -1;
    if (s->fastOrder < 0 || !s->spec) return false;
    s->fastFrom = kFastMinimumSamples;
    s->fftWork = FftWorkFootprint(s->fastOrder) ? s->region + f.work : nullptr;
    s->frame = reinterpret_cast<double*>(s->region + f.frame);
    return true;
}

void BuildFastPart(FirState* s) {
    const FastLayout f = PlanFastPart(s->fastOrder);
    if (!LayFastPart(s, f)) return;
    double* kernel = reinterpret_cast<double*>(s->region + f.kernel);
    ComputeFastKernel(s, kernel);
    s->kernelSpectrum = kernel;
    s->fftLength = int32_t(1) << s->fastOrder;
}

// The same with the kernel spectrum shared by every state of these taps, transform length and
// kernel level (the region holds no kernel); without it the calls take the direct form.
void BuildSharedFastPart(FirState* s) {
    if (!LayFastPart(s, PlanFastPart(s->fastOrder, false))) return;
    const int32_t m = int32_t(1) << s->fastOrder;
    bool fill = false;
    void* kernel = SharedAcquire(s->sharedTaps, SharedKey{SHARED_FIR_FAST_KERNEL, {m, s->kernelLevel, 0, 0}},
                                 size_t(m) * sizeof(double), &fill);
    if (!kernel) return;
    if (fill) {
        ComputeFastKernel(s, static_cast<double*>(kernel));
        SharedPublish(kernel, true);
    }
    s->sharedKernels = kernel;
    s->kernelSpectrum = static_cast<const double*>(kernel);
    s->fftLength = m;
}

// The other methods for good: the partitioned part gives its room to the fast part.
void LeavePartitioned(FirState* s) {
    if (s->partitionedPart) FirPartitionedRelease(s->partitionedPart);
    s->partitionedPart = nullptr;
    s->partitionedUse = FIR_PARTITIONED_UNUSED;
    if (!s->kernelSpectrum) BuildFastPart(s);
}

// The partitioned part takes every call from now on. A history given to FirInit is run through
// it, its outputs dropped, so that its delay lines hold the spectra of those samples. The
// history of a state given none is not read (its pages stay untouched).
void StartPartitioned(FirState* s, bool givenHistory = true) {
    s->partitionedUse = FIR_PARTITIONED_IN_USE;
    bool silent = true;
    for (int32_t i = 0; givenHistory && i < s->tapCount && silent; ++i)
        silent = s->history[i] == 0.0;
    for (int32_t done = 0; !silent && done < s->tapCount;) {
        const int32_t chunk =
            s->tapCount - done < kScratchLength ? s->tapCount - done : kScratchLength;
        FirPartitionedProcess(s->partitionedPart, s->history + done, s->scratch, chunk);
        done += chunk;
    }
}

// The order of the frame that holds a call of count samples and brings at least L - 1 new
// samples (so that later frames of a longer call start inside its input).
int32_t FrameOrderFor(int32_t taps, int32_t count) {
    const int64_t span = std::max(int64_t(taps) + count - 1, 2 * int64_t(taps) - 2);
    int32_t order = 0;
    while ((int64_t(1) << order) < span)
        ++order;
    return order;
}

// The longest frame a state made for its calls may take: at most 2L values, and at least
// 2L - 2 so that a frame brings L - 1 new samples (FrameOrderFor). Only tap counts of a power
// of two (M = 2L) or one more (M = 2L - 2) have one; the others take the partitioned part,
// whose transforms are all shorter than 2L, or the direct form. -1 without one.
int32_t CappedFrameOrder(int32_t taps) {
    if (taps < kFastMinimumTaps) return -1;
    const int32_t order = FloorLog2(2 * int64_t(taps));
    if ((int64_t(1) << order) < 2 * int64_t(taps) - 2 || FftSpecFootprint(order) == 0) return -1;
    return order;
}

// The transform order of one frame that holds a whole call of count samples, when the region
// has room for that fast part and its spec and the frame is shorter than the planned one's;
// else -1. A frame brings at least L - 1 new samples, so that in a call of several frames
// each later one starts inside the call's input.
int32_t CallFrameOrder(const FirState* s, int32_t count) {
    const int32_t order = FrameOrderFor(s->tapCount, count);
    if (order >= s->fastOrder || FftSpecFootprint(order) == 0) return -1;
    const uint64_t bytes = PlanFastPart(order).total + AlignUp(FftSpecFootprint(order));
    return bytes <= s->regionBytes ? order : -1;
}

// A fast part sized for a call's frame takes calls from the length where one of its frames
// costs less than the direct form.
void TakeFramesFromBreakEven(FirState* s) {
    const int32_t m = int32_t(1) << s->fastOrder;
    const double frame = FirSingleTransformCostEstimate(s->tapCount, m, m - s->tapCount + 1) *
                         double(m - s->tapCount + 1);
    const double from = frame / FirDirectCostEstimate(s->tapCount);
    s->fastFrom = from < double(m - s->tapCount + 1) ? int32_t(from) + 1 : m - s->tapCount + 1;
}

// Leaves the partitioned part for a fast part of one frame per call: its spec is built in the
// region behind its arrays (no memory obtained). Calls from the length where a frame costs
// less than the direct form take it. False, with nothing changed but the partitioned part
// released, when its FftSpec cannot be built.
bool LeaveForCallFrames(FirState* s, int32_t order) {
    if (s->partitionedPart) FirPartitionedRelease(s->partitionedPart);
    s->partitionedPart = nullptr;
    s->partitionedUse = FIR_PARTITIONED_UNUSED;
    const FastLayout f = PlanFastPart(order);
    FftSpec* spec = nullptr;
    if (FftSpecBuildAtLevel(s->region + f.total, order, FFT_SCALE_INVERSE, 0, s->kernelLevel,
                            &spec) != STATUS_OK)
        return false;
    s->spec = spec;
    s->fastOrder = order;
    BuildFastPart(s);
    TakeFramesFromBreakEven(s);
    return true;
}

// The first call chooses the method for good (see the top of the file).
void Decide(FirState* s, int32_t count) {
    if (!s->partitionedPart) {
        LeavePartitioned(s);
        return;
    }
    double other = count >= kFastMinimumSamples && s->fftLength > 0
                       ? FirSingleTransformCostEstimate(s->tapCount, s->fftLength, count)
                       : FirDirectCostEstimate(s->tapCount);
    const int32_t frameOrder = CallFrameOrder(s, count);
    const double frames = frameOrder < 0 ? 0.0
                                         : FirSingleTransformCostEstimate(
                                               s->tapCount, int32_t(1) << frameOrder, count);
    const bool callFrames = frameOrder >= 0 && frames < other;
    if (callFrames) other = frames;
    if (!s->forcedPlan) {
        // The layout for this call length; the one made by FirInit assumed cut blocks.
        const FirPartitionPlan plan = FirPlanPartitions(s->tapCount, count);
        if (plan.levels == 0 || plan.cost >= kPartitionedMargin * other) {
            if (!callFrames || !LeaveForCallFrames(s, frameOrder)) LeavePartitioned(s);
            return;
        }
        if (plan.q0 != s->plan.q0 || plan.ratio != s->plan.ratio || plan.levels != s->plan.levels) {
            FirPartitionedRelease(s->partitionedPart);
            s->partitionedPart = nullptr;
            if (!FirPartitionedBuild(s->region, s->tapCount, s->reversed, plan, s->kernelLevel,
                                     false, false, &s->partitionedPart)) {
                LeavePartitioned(s);
                return;
            }
        }
        s->plan = plan;
    }
    StartPartitioned(s);
}

// The taps reversed and padded to a multiple of 8 with zeros, shared by every state of these
// taps (from SharedTapsAcquire); null when memory is not obtained.
const double* AcquireReversed(const double* shared, int32_t taps) {
    const int32_t padded = (taps + 7) / 8 * 8;
    bool fill = false;
    void* block = SharedAcquire(shared, SharedKey{SHARED_FIR_REVERSED, {taps, 0, 0, 0}},
                                size_t(padded) * sizeof(double), &fill);
    if (block && fill) {
        double* r = static_cast<double*>(block);
        for (int32_t i = 0; i < taps; ++i)
            r[i] = shared[taps - 1 - i];
        for (int32_t i = taps; i < padded; ++i)
            r[i] = 0.0;
        SharedPublish(block, true);
    }
    return static_cast<const double*>(block);
}

// The partitioned part of a new state (its block zeroed). A state made for its calls shares
// the partitions' kernels with every state of the same taps, layout and kernel level, and the
// transforms' tables with every spec of their lengths; the others keep both in the region.
bool BuildPartitionedPart(FirState* s, const FirPartitionPlan& plan, bool shared) {
    if (!shared)
        return FirPartitionedBuild(s->region, s->tapCount, s->reversed, plan, s->kernelLevel,
                                   false, true, &s->partitionedPart);
    bool fill = false;
    void* kernels = SharedAcquire(
        s->sharedTaps, SharedKey{SHARED_FIR_PARTITIONS, {plan.q0, plan.ratio, plan.levels, s->kernelLevel}},
        FirPartitionedKernelFootprint(s->tapCount, plan), &fill);
    if (!kernels) return false;
    const bool ok = FirPartitionedBuild(s->region, s->tapCount, s->reversed, plan, s->kernelLevel,
                                        true, true, &s->partitionedPart, kernels, !fill);
    if (fill)
        SharedPublish(kernels, ok);
    else if (!ok)
        SharedRelease(kernels);
    if (ok) s->sharedKernels = kernels;
    return ok;
}

} // namespace

int32_t FirStateKernelLevel(const FirState* state) {
    if (!state || !IsFirState(state)) return STATUS_BAD_OBJECT;
    return state->kernelLevel;
}

int32_t FirStateFftLength(const FirState* state) {
    if (!state || !IsFirState(state)) return STATUS_BAD_OBJECT;
    return state->fftLength;
}

int64_t FirStateBytes(const FirState* state) {
    if (!state || !IsFirState(state)) return 0;
    return state->blockBytes;
}

void FirForcePartitionPlan(int32_t q0, int32_t ratio, int32_t* previousQ0, int32_t* previousRatio) {
    const int32_t q = forcedHead.exchange(q0), r = forcedRatio.exchange(ratio);
    if (previousQ0) *previousQ0 = q;
    if (previousRatio) *previousRatio = r;
}

int32_t FirStatePartitionPlan(const FirState* state, int32_t* q0, int32_t* ratio, int32_t* levels) {
    if (!state || !IsFirState(state)) return STATUS_BAD_OBJECT;
    const bool some = state->partitionedPart != nullptr;
    if (q0) *q0 = some ? state->plan.q0 : 0;
    if (ratio) *ratio = some ? state->plan.ratio : 0;
    if (levels) *levels = some ? state->plan.levels : 0;
    return state->partitionedPart ? state->partitionedUse : FIR_PARTITIONED_UNUSED;
}

extern "C" int32_t FirInit(FirState** stateOut, const double* taps, int32_t tapCount,
                           const double* delayLine) {
    return FirInitForCalls(stateOut, taps, tapCount, delayLine, 0);
}

int32_t FirInitForCalls(FirState** stateOut, const double* taps, int32_t tapCount,
                        const double* delayLine, int32_t callLength) {
    if (!stateOut || !taps) return STATUS_NULL_POINTER;
    if (tapCount <= 0) return STATUS_BAD_TAP_COUNT;

    // Room for the first inputs of a call behind the history. Long calls of long filters go to
    // the transforms; the direct form takes them in pieces only for filters too long to have a
    // fast part (L >= 2^26).
    const int32_t headRoom = tapCount > kMaxHeadRoom ? kMaxHeadRoom : (tapCount + 3) & ~3;
    int32_t order = -1;
    if (tapCount >= kFastMinimumTaps) {
        const int32_t o = FloorLog2(tapCount) + 2;
        if (FftSpecFootprint(o) > 0) order = o;
    }
    const int32_t plannedOrder = order; // M = 4L or so
    // The partitioned part: a forced layout, or the cheapest one where it beats the direct form.
    const int32_t head = forcedHead.load(), ratio = forcedRatio.load();
    // Room for every layout the first call may choose, when at its best (calls of whole blocks)
    // it beats the direct form; built for calls of unknown length.
    FirPartitionPlan plan{};
    uint64_t partitionedBytes = 0;
    bool decided = false; // the method is chosen here, for calls of callLength samples
    if (head > 0 && ratio > 1) {
        plan = FirPlanPartitions(tapCount, 0, head, ratio);
        if (plan.levels > 0) partitionedBytes = FirPartitionedFootprint(tapCount, plan);
    } else if (head == 0 && callLength > 0) {
        // The method for calls of callLength samples: the partitioned part, or a fast part whose
        // frames are at most 2L values (CappedFrameOrder) and hold one such call where it is
        // short, or neither.
        decided = true;
        const double direct = FirDirectCostEstimate(tapCount);
        // No fast part where even whole frames cost more than the direct form.
        order = CappedFrameOrder(tapCount);
        if (order >= 0 && FirSingleTransformCostEstimate(tapCount, int32_t(1) << order,
                                                         (int32_t(1) << order) - tapCount + 1) >=
                              direct)
            order = -1;
        // Shorter calls than the overlap-save threshold take frames of their own when one such
        // frame beats the direct form; a call of more than one frame takes several, where they
        // beat it too.
        const int32_t frame = FrameOrderFor(tapCount, callLength);
        const int32_t callOrder = std::min(order, frame);
        const bool fast =
            order >= 0 && (callLength >= kFastMinimumSamples || frame <= order) &&
            FirSingleTransformCostEstimate(tapCount, int32_t(1) << callOrder, callLength) < direct;
        if (fast) order = callOrder;
        const double other =
            fast ? FirSingleTransformCostEstimate(tapCount, int32_t(1) << order, callLength)
                 : direct;
        if (tapCount >= kPartitionedMinimumTaps) {
            const FirPartitionPlan best = FirPlanPartitions(tapCount, callLength);
            if (best.levels > 0 && best.cost < kPartitionedMargin * other) {
                plan = best;
                partitionedBytes = FirPartitionedFootprint(tapCount, plan, true, true);
            }
        }
    } else if (head == 0 && tapCount >= kPartitionedMinimumTaps) {
        const FirPartitionPlan best = FirPlanPartitions(tapCount, kWholeBlocks);
        if (best.levels > 0 && best.cost < kPartitionedMargin * FirDirectCostEstimate(tapCount)) {
            plan = FirPlanPartitions(tapCount, 0);
            partitionedBytes = FirPartitionedLargestFootprint(tapCount);
        }
    }
    // The region holds the larger of the two parts; long filters with a partitioned part have
    // no fast part, unless their partitioned part cannot be had. A state made for its calls
    // shares its kernels with every state of the same taps and layout: they lie outside.
    const int32_t aloneOrder = order; // the fast part's, should the partitioned part fail
    if (partitionedBytes && (decided || tapCount > kFastPartMaximumTaps)) order = -1;
    uint64_t fastBytes = PlanFastPart(order, !decided).total;
    Layout p =
        PlanLayout(tapCount, headRoom, partitionedBytes > fastBytes ? partitionedBytes : fastBytes);
    // The reversed taps, shared by every state of these taps.
    const double* shared = SharedTapsAcquire(taps, tapCount);
    const double* reversed = shared ? AcquireReversed(shared, tapCount) : nullptr;
    // Zeroed: the history and the partitioned part's delay lines start cleared, and where the
    // block is fresh pages those that the calls never reach stay untouched.
    uint8_t* base = !reversed || p.total > SIZE_MAX
                        ? nullptr
                        : static_cast<uint8_t*>(ZeroedAlloc(static_cast<size_t>(p.total)));
    if (!base && reversed && partitionedBytes) { // the partitioned part is optional
        partitionedBytes = 0;
        order = aloneOrder;
        fastBytes = PlanFastPart(order, !decided).total;
        p = PlanLayout(tapCount, headRoom, fastBytes);
        if (p.total <= SIZE_MAX)
            base = static_cast<uint8_t*>(ZeroedAlloc(static_cast<size_t>(p.total)));
    }
    // The fast part's transforms (their tables shared with every spec of their length).
    const int32_t level = FirKernelLevelInForce();
    FftSpec* spec = nullptr;
    if (base && order >= 0 &&
        FftInitAtLevel(&spec, order, FFT_SCALE_INVERSE, 0, level) != STATUS_OK) {
        ZeroedFree(base);
        base = nullptr;
    }
    if (!base) {
        SharedRelease(reversed);
        SharedRelease(shared);
        return STATUS_NO_MEMORY;
    }

    FirState* s = reinterpret_cast<FirState*>(base);
    s->tag = FIR_STATE_TAG;
    s->owned = 1;
    s->tapCount = tapCount;
    s->fftLength = -1;
    s->headRoom = headRoom;
    s->spec = spec;
    s->ownedSpec = spec;
    s->fastFrom = kFastMinimumSamples;
    s->kernelLevel = level;
    s->correlate = KernelsAt(level).firCorrelate;
    s->reversed = reversed;
    s->sharedTaps = shared;
    s->history = reinterpret_cast<double*>(base + p.history);
    s->scratch = reinterpret_cast<double*>(base + p.scratch);
    s->region = base + p.region;
    s->regionBytes = p.total - p.region;
    s->fastOrder = order;
    s->blockBytes = int64_t(p.total);

    // History oldest first: history[L-1-j] = x[-1-j] = delayLine[j]; without one it is the
    // block's zeros.
    if (delayLine) {
        for (int32_t j = 0; j < tapCount; ++j)
            s->history[tapCount - 1 - j] = delayLine[j];
    }

    // The partitioned part when there is one (the first call may leave it for the fast
    // part), else the fast part at once.
    if (partitionedBytes && BuildPartitionedPart(s, plan, decided)) {
        s->plan = plan;
        s->forcedPlan = head > 0 && ratio > 1;
        s->fftLength = order >= 0 ? int32_t(1) << order : -1;
        if (decided) {
            StartPartitioned(s, delayLine != nullptr);
            // The partitioned part takes every call for good and holds its own copies of the
            // taps (the head's, the partitions' spectra): the reversed taps go.
            SharedRelease(s->reversed);
            s->reversed = nullptr;
        }
    } else if (decided && partitionedBytes) { // its transforms were not obtained
        FirFree(s);
        return STATUS_NO_MEMORY;
    } else {
        s->partitionedPart = nullptr;
        if (decided)
            BuildSharedFastPart(s);
        else
            BuildFastPart(s);
        if (decided) {
            s->partitionedUse = FIR_PARTITIONED_UNUSED;
            if (s->fftLength > 0 && order != plannedOrder) TakeFramesFromBreakEven(s);
        }
    }

    *stateOut = s;
    return STATUS_OK;
}

extern "C" int32_t FirFilter(const double* src, double* dst, int32_t sampleCount, FirState* state) {
    if (!state || !src || !dst) return STATUS_NULL_POINTER;
    if (sampleCount <= 0) return STATUS_BAD_SIZE;
    if (!IsFirState(state)) return STATUS_BAD_OBJECT;

    if (state->partitionedUse == FIR_PARTITIONED_UNDECIDED) Decide(state, sampleCount);
    if (state->partitionedUse == FIR_PARTITIONED_IN_USE) {
        FirPartitionedProcess(state->partitionedPart, src, dst, sampleCount);
        return STATUS_OK;
    }
    if (src != dst) {
        FilterBlock(state, src, dst, sampleCount, false);
        return STATUS_OK;
    }
    // In place: each chunk is filtered into the scratch area, then copied over itself.
    for (int32_t done = 0; done < sampleCount;) {
        const int32_t chunk =
            sampleCount - done < kScratchLength ? sampleCount - done : kScratchLength;
        FilterBlock(state, dst + done, state->scratch, chunk, true);
        std::memcpy(dst + done, state->scratch, sizeof(double) * chunk);
        done += chunk;
    }
    return STATUS_OK;
}

extern "C" int32_t FirFree(FirState* state) {
    if (!state) return STATUS_NULL_POINTER;
    if (!IsFirState(state)) return STATUS_BAD_OBJECT;
    if (state->spec && state->spec != state->ownedSpec) FftFree(state->spec); // in the region
    if (state->ownedSpec) FftFree(state->ownedSpec);
    if (state->partitionedPart) FirPartitionedRelease(state->partitionedPart);
    SharedRelease(state->sharedKernels);
    SharedRelease(state->reversed);
    SharedRelease(state->sharedTaps);
    state->sharedKernels = nullptr;
    state->reversed = nullptr;
    state->sharedTaps = nullptr;
    if (state->owned) {
        state->tag = 0;
        ZeroedFree(state);
    }
    return STATUS_OK;
}
