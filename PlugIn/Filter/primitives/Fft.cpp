// Power-of-two real FFT with a packed spectrum, the spectrum product, and the
// aligned allocation shared by the primitives.
//
// A spec built in caller memory is one 64-byte aligned block: the FftSpec header
// followed by the twiddle tables of its plan. A spec of FftInit is a header of its own
// over the tables of its order and kind (TableKind) that every such spec shares (computed
// once, read only, freed with the last one). The transforms run through the kernel set chosen when
// the FftSpec was built (Kernels.h).
#include "FftInternal.h"
#include "IntegerMath.h"
#include "FftPlan.h"
#include "Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>

struct FftSpec {
    int32_t tag; // FFT_SPEC_TAG while valid, 0 once invalidated
    int32_t order;
    int32_t forwardScaled;
    int32_t inverseScaled;
    double scale;
    int32_t hint;     // stored only
    int32_t workSize; // internal work bytes of the transforms, 0 when none
    int32_t owned;    // FftFree releases block
    int32_t level;    // kernel level (Kernels.h) of kernels
    int32_t shared;   // nonzero: the tables are the shared ones of this order (FftInit)
    int32_t kind;     // TableKind of the tables
    void* block;
    const KernelSet* kernels;
    FftPlan plan;
};

namespace {

// Orders up to this one run with a work area on the stack (n complex = N doubles).
const int32_t kMaxStackOrder = 11;

// ---- Tables --------------------------------------------------------------

// The angle 2 pi k / M in long double.
long double OctantAngle(size_t k, size_t M) {
    const long double twoPi = 6.283185307179586476925286766559005768L;
    return twoPi * (long double)k / (long double)M;
}

// cos and sin of 2 pi k / M in long double, for 8 k <= M (the first octant, where the
// argument needs no reduction).
void OctantCosSinLong(size_t k, size_t M, long double* c, long double* s) {
    const long double a = OctantAngle(k, M);
    *c = cosl(a);
    *s = sinl(a);
}

// Split table entry k (see FftPlan): real part at [0], imaginary part at [4].
double* SplitEntry(double* table, size_t k) {
    return table + 8 * (k >> 1) + 2 * (k & 1);
}

// e^(-2 pi i m / N) from the first quarter of the roots (quarter turns are exact).
// N = 2^order is at least 4, so the reductions are masks and shifts.
inline void Root(const double* quarterRoots, int32_t order, size_t m, double* w) {
    m &= (size_t(1) << order) - 1;
    const size_t quarter = size_t(1) << (order - 2);
    const double* entry = quarterRoots + 8 * ((m & (quarter - 1)) >> 1) + 2 * (m & 1);
    const double c = entry[0], s = entry[4];
    switch (m >> (order - 2)) {
    case 0:
        w[0] = c, w[1] = s;
        break;
    case 1:
        w[0] = s, w[1] = -c;
        break;
    case 2:
        w[0] = -c, w[1] = -s;
        break;
    default:
        w[0] = -s, w[1] = c;
        break;
    }
}

// True when long double arithmetic carries more bits than double here (an x87 control word
// set to double precision, or a long double that is a double, makes it false).
bool LongDoubleIsWider() {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-60L;
    return one + tiny != one;
}

// v rounded to double when every value within 2^-60 of v (relative; 16 long-double ulps at
// most) rounds to the same double; false when v is that close to the midpoint of two doubles.
bool RoundsClearly(long double v, double* out) {
    const double d = (double)v;
    const long double margin = fabsl(v) * 0x1p-60L;
    if ((double)(v + margin) != d || (double)(v - margin) != d) return false;
    *out = d;
    return true;
}

// The split entries k = 0..N/8 (the first octant of the roots): each cos and sin evaluated
// in long double (OctantCosSinLong) and rounded to double. A sin/cos call per entry is the
// slow part of making tables, so the angle is taken apart as k = hB + l and the entry computed
// from the long-double cos and sin of the coarse angle hB and the fine angle l (2 sqrt(N/8)
// calls in all) by the angle-sum formulas. That sum differs from the directly evaluated value
// by a few long-double ulps at most (both terms of the sine are positive and the cosine is at
// least 0.7 here, so nothing cancels; at most 4 x 2^-64 of the value seen up to N = 2^22, a
// quarter of the margin RoundsClearly leaves), which decides the rounding to double only when
// the value lies within that distance of a midpoint; those few values (about 1 in 80), and
// every entry where long double is no wider than double, are evaluated directly. The coarse
// and fine values are kept meanwhile in the table's entries above N/8 (N/2 doubles from pair
// N/16 + 1 on), which are written after these.
void FillFirstOctant(double* split, int32_t order) {
    const size_t N = size_t(1) << order;
    const size_t last = N / 8;
    const auto put = [split](size_t k, double c, double s) {
        double* entry = SplitEntry(split, k);
        entry[0] = entry[1] = c;
        entry[4] = entry[5] = -s;
    };
    const auto exact = [N, &put](size_t k) {
        long double c, s;
        OctantCosSinLong(k, N, &c, &s);
        put(k, (double)c, (double)s);
    };
    if (order < 8 || !LongDoubleIsWider()) {
        for (size_t k = 0; k <= last; ++k)
            exact(k);
        return;
    }
    const size_t fine = size_t(1) << ((order - 2) / 2); // B, about sqrt(N/8)
    const size_t coarse = last / fine + 1;
    static_assert(sizeof(long double) <= 2 * sizeof(double), "scratch holds the rotations");
    long double* fineCos = reinterpret_cast<long double*>(split + 8 * (N / 16 + 1));
    long double* fineSin = fineCos + fine;
    long double* coarseCos = fineSin + fine;
    long double* coarseSin = coarseCos + coarse;
    for (size_t l = 0; l < fine; ++l)
        OctantCosSinLong(l, N, fineCos + l, fineSin + l);
    for (size_t h = 0; h < coarse; ++h)
        OctantCosSinLong(h * fine, N, coarseCos + h, coarseSin + h);
    for (size_t h = 0, k = 0; h < coarse; ++h) {
        for (size_t l = 0; l < fine && k <= last; ++l, ++k) {
            const long double c = coarseCos[h] * fineCos[l] - coarseSin[h] * fineSin[l];
            const long double s = coarseSin[h] * fineCos[l] + coarseCos[h] * fineSin[l];
            double cd, sd;
            if (!RoundsClearly(c, &cd)) cd = (double)cosl(OctantAngle(k, N));
            if (!RoundsClearly(s, &sd)) sd = (double)sinl(OctantAngle(k, N));
            put(k, cd, sd);
        }
    }
}

struct Layout {
    int32_t stageCount;
    int32_t lastRadix;
    int32_t stageRadix[FFT_MAX_STAGES];
    size_t stageBytes[FFT_MAX_STAGES];
    size_t splitBytes;
    size_t total;
};

// From this many bits of n = N/2 on (N = 2048) tables of radix-8 kind have radix-8 stages.
const int32_t kRadix8MinBits = 10;

// The stages a plan may have: radix 4 only, or radix 8 as well. The width-8 kernels run
// long transforms faster in radix-8 stages; the AVX2 kernels, whose sixteen registers do not
// hold a radix-8 butterfly with its twiddles, and the SSE2 ones run them in radix-4 stages.
enum TableKind { TABLES_RADIX4 = 0, TABLES_RADIX8 = 1, TABLE_KINDS = 2 };

int32_t TableKindOf(int32_t level) {
    return level == KERNELS_AVX512 || level == KERNELS_WIDE8_ON_AVX2 ? TABLES_RADIX8
                                                                     : TABLES_RADIX4;
}

// From this many bits of n = N/2 on (N = 65536) a radix-4 plan keeps its first stage's
// twiddles compact as well: the transform no longer fits the L2 cache, and the table of that
// stage in the pair layout (twice the size of the data) costs more to stream than the compact
// one's shuffles.
const int32_t kCompactFirstMinBits = 15;

// Whether the first stage of a plan of these stages for n = 2^bits has compact twiddles: with
// radix-8 stages, or from kCompactFirstMinBits bits on.
bool CompactFirstStage(int32_t bits, const int32_t* radix, int32_t count) {
    return bits >= kCompactFirstMinBits || std::find(radix, radix + count, 8) != radix + count;
}

// Doubles of the twiddles of stage i of radix r and length L in a plan whose first stage is
// compact or not (FftPlan.h).
size_t StageTwiddleDoubles(int32_t i, size_t r, size_t L, bool compactFirst) {
    const size_t pairs = (L / r + 1) / 2;
    if (r == 8 || (i == 0 && compactFirst)) return (r - 1) * 2 * (L / r);
    return pairs * (i == 0 ? 24 : 12);
}

// The radices of the stages of n = 2^bits complex values. Radix-4 stages down to a last
// radix of at most 16, or 8 from 4096 values on (a last radix-16 stage reads 16 streams n
// bytes apart, which thrash the L1 sets once n reaches 4096). Tables of radix-8 kind from
// kRadix8MinBits bits on, where the passes over memory dominate: as few stages of radix 8 and
// 4 (these first) as a last radix of 2, 4 or 8 allows.
int32_t StageRadices(int32_t bits, int32_t kind, int32_t* radix) {
    int32_t count = 0;
    if (kind == TABLES_RADIX4 || bits < kRadix8MinBits) {
        const size_t n = size_t(1) << bits;
        size_t L = n;
        while (L > 16 || (L == 16 && n > 2048)) {
            radix[count++] = 4;
            L /= 4;
        }
        return count;
    }
    int32_t best = -1, bestFours = 0, bestEights = 0;
    for (int32_t last = 3; last >= 1; --last) {
        const int32_t rest = bits - last;
        for (int32_t fours = 0; 2 * fours <= rest; ++fours) {
            if ((rest - 2 * fours) % 3 != 0) continue;
            const int32_t eights = (rest - 2 * fours) / 3;
            if (best < 0 || fours + eights < best) {
                best = fours + eights;
                bestFours = fours;
                bestEights = eights;
            }
            break; // more radix-4 stages never make fewer stages
        }
    }
    for (int32_t i = 0; i < bestFours; ++i)
        radix[count++] = 4;
    for (int32_t i = 0; i < bestEights; ++i)
        radix[count++] = 8;
    return count;
}

Layout PlanLayout(int32_t order, int32_t kind) {
    Layout layout = {};
    size_t total = AlignUp(sizeof(FftSpec));
    if (order >= 2) {
        const size_t n = size_t(1) << (order - 1);
        layout.stageCount = StageRadices(order - 1, kind, layout.stageRadix);
        const bool compact = CompactFirstStage(order - 1, layout.stageRadix, layout.stageCount);
        size_t L = n;
        for (int32_t i = 0; i < layout.stageCount; ++i) {
            const size_t r = (size_t)layout.stageRadix[i];
            layout.stageBytes[i] = AlignUp(StageTwiddleDoubles(i, r, L, compact) * sizeof(double));
            total += layout.stageBytes[i];
            L /= r;
        }
        layout.lastRadix = (int32_t)L;
        layout.splitBytes = AlignUp((n / 2 + 2) * 4 * sizeof(double));
        total += layout.splitBytes;
    }
    layout.total = total;
    return layout;
}

int32_t CheckInitArguments(int32_t order, int32_t flag) {
    if (order < 0 || order > 30) return STATUS_BAD_ORDER;
    if (flag != FFT_SCALE_FORWARD && flag != FFT_SCALE_INVERSE && flag != FFT_SCALE_SQRT &&
        flag != FFT_SCALE_NONE)
        return STATUS_BAD_FLAG;
    if (order > FFT_MAX_ORDER) return STATUS_BAD_ORDER;
    return STATUS_OK;
}

// Points plan at the twiddle tables laid out from table (TablesBytes of them) and, when fill
// is set, computes them.
void LayTables(uint8_t* table, int32_t order, const Layout& layout, FftPlan& plan, bool fill) {
    if (order < 2) return;
    const size_t N = size_t(1) << order;
    const size_t n = N / 2;
    // The split table holds the first quarter of the N-th roots; every stage twiddle
    // is one of them up to an exact quarter turn.
    double* split = reinterpret_cast<double*>(
        table +
        std::accumulate(layout.stageBytes, layout.stageBytes + layout.stageCount, size_t(0)));
    plan.splitTwiddles = split;
    const size_t quarter = N / 4;
    if (fill) {
        FillFirstOctant(split, order);
        for (size_t k = quarter; 8 * k > N; --k) {
            const double* mirror = SplitEntry(split, quarter - k);
            double* entry = SplitEntry(split, k);
            entry[0] = entry[1] = -mirror[4];
            entry[4] = entry[5] = -mirror[0];
        }
    }
    const bool compact = CompactFirstStage(order - 1, layout.stageRadix, layout.stageCount);
    plan.compactFirst = compact ? 1 : 0;
    size_t L = n;
    for (int32_t i = 0; i < layout.stageCount; ++i) {
        double* tw = reinterpret_cast<double*>(table);
        const size_t r = (size_t)layout.stageRadix[i];
        const size_t step = N / L;
        for (size_t p = 0; fill && p < L / r; ++p) {
            if (r == 8 || (i == 0 && compact)) {
                // For each j = 1..r-1 the (re, im) pairs of p = 0..L/r-1.
                for (size_t j = 1; j < r; ++j)
                    Root(split, order, j * p * step, tw + 2 * ((j - 1) * (L / r) + p));
            } else if (i == 0) {
                // Per pair p, p+1 and j = 1..3: re(p), re(p), re(p+1), re(p+1), then
                // the imaginary parts alike.
                double* w = tw + 24 * (p >> 1) + 2 * (p & 1);
                for (size_t j = 1; j < 4; ++j) {
                    double root[2];
                    Root(split, order, j * p * step, root);
                    double* part = w + 8 * (j - 1);
                    part[0] = part[1] = root[0];
                    part[4] = part[5] = root[1];
                }
            } else {
                double* w = tw + 2 * ((p >> 1) * 6 + (p & 1));
                Root(split, order, p * step, w);
                Root(split, order, 2 * p * step, w + 4);
                Root(split, order, 3 * p * step, w + 8);
            }
        }
        plan.stageRadix[i] = (int32_t)r;
        plan.radix8 |= r == 8 ? 1 : 0;
        plan.stageTwiddles[i] = tw;
        table += layout.stageBytes[i];
        L /= r;
    }
}

// Bytes of the twiddle tables of an order (after the header in a spec's own block).
size_t TablesBytes(int32_t order, int32_t kind) {
    return PlanLayout(order, kind).total - AlignUp(sizeof(FftSpec));
}

// The header in memory; the tables follow it there (computed) or are the shared ones given.
FftSpec* Build(void* memory, int32_t order, int32_t flag, int32_t hint, int32_t owned,
               int32_t level, uint8_t* sharedTables) {
    const int32_t kind = TableKindOf(level);
    const Layout layout = PlanLayout(order, kind);
    FftSpec* spec = static_cast<FftSpec*>(memory);
    std::memset(spec, 0, sizeof(FftSpec));
    const size_t N = size_t(1) << order;
    spec->order = order;
    spec->forwardScaled = (flag == FFT_SCALE_FORWARD || flag == FFT_SCALE_SQRT) ? 1 : 0;
    spec->inverseScaled = (flag == FFT_SCALE_INVERSE || flag == FFT_SCALE_SQRT) ? 1 : 0;
    if (flag == FFT_SCALE_SQRT)
        spec->scale = (double)(1.0L / sqrtl((long double)N));
    else if (flag == FFT_SCALE_NONE)
        spec->scale = 1.0;
    else
        spec->scale = 1.0 / (double)N;
    spec->hint = hint;
    spec->workSize = order > kMaxStackOrder ? (int32_t)(N * sizeof(double)) : 0;
    spec->owned = owned;
    spec->shared = sharedTables != nullptr;
    spec->kind = kind;
    spec->block = memory;

    spec->level = level;
    spec->kernels = &KernelsAt(level);

    FftPlan& plan = spec->plan;
    plan.order = order;
    plan.stageCount = layout.stageCount;
    plan.lastRadix = layout.lastRadix;
    plan.forwardFactor = spec->forwardScaled ? spec->scale : 1.0;
    plan.inverseFactor = spec->inverseScaled ? spec->scale : 1.0;
    if (sharedTables != nullptr)
        LayTables(sharedTables, order, layout, plan, false);
    else
        LayTables(static_cast<uint8_t*>(memory) + AlignUp(sizeof(FftSpec)), order, layout, plan,
                  true);
    spec->tag = FFT_SPEC_TAG;
    return spec;
}

// The twiddle tables of the specs FftInit makes, one block per order and kind shared by all of
// them (read-only once computed), counted and freed with the last spec that uses it.
struct SharedTables {
    uint8_t* block = nullptr;
    int32_t users = 0;
};
std::mutex sharedLock;
SharedTables sharedTables[FFT_MAX_ORDER + 1][TABLE_KINDS];

// The shared tables of order (computed on first use); null when memory is not obtained.
uint8_t* AcquireTables(int32_t order, int32_t kind) {
    std::lock_guard<std::mutex> hold(sharedLock);
    SharedTables& t = sharedTables[order][kind];
    if (t.users == 0) {
        t.block = static_cast<uint8_t*>(PrimitiveAlloc(TablesBytes(order, kind)));
        if (t.block == nullptr) return nullptr;
        FftPlan scratch{};
        LayTables(t.block, order, PlanLayout(order, kind), scratch, true);
    }
    ++t.users;
    return t.block;
}

void ReleaseTables(int32_t order, int32_t kind) {
    std::lock_guard<std::mutex> hold(sharedLock);
    SharedTables& t = sharedTables[order][kind];
    if (--t.users == 0) {
        PrimitiveFree(t.block);
        t.block = nullptr;
    }
}

// A spec of its own header over the shared tables (orders below 2 have none).
int32_t InitShared(FftSpec** specOut, int32_t order, int32_t flag, int32_t hint, int32_t level) {
    void* header = PrimitiveAlloc(AlignUp(sizeof(FftSpec)));
    if (header == nullptr) return STATUS_NO_MEMORY;
    uint8_t* tables = nullptr;
    if (order >= 2) {
        tables = AcquireTables(order, TableKindOf(level));
        if (tables == nullptr) {
            PrimitiveFree(header);
            return STATUS_NO_MEMORY;
        }
    }
    *specOut = Build(header, order, flag, hint, 1, level, tables);
    return STATUS_OK;
}

bool IsLive(const FftSpec* spec) {
    return spec->tag == FFT_SPEC_TAG;
}

// Runs a transform with the caller's work (moved up to 64 bytes), its own, or the stack.
template <class Run> int32_t WithWork(const FftSpec* spec, uint8_t* work, Run run) {
    if (spec->workSize == 0) {
        alignas(kBlockAlignment) double stack[size_t(1) << kMaxStackOrder];
        run(stack);
        return STATUS_OK;
    }
    if (work != nullptr) {
        const uintptr_t address = AlignUp(reinterpret_cast<uintptr_t>(work));
        run(reinterpret_cast<double*>(address));
        return STATUS_OK;
    }
    void* own = PrimitiveAlloc((size_t)spec->workSize);
    if (own == nullptr) return STATUS_NO_MEMORY;
    run(static_cast<double*>(own));
    PrimitiveFree(own);
    return STATUS_OK;
}

} // namespace

// ---- Internal interface --------------------------------------------------

void* PrimitiveAlloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
    return ::operator new(bytes, std::align_val_t(kBlockAlignment), std::nothrow);
}

void PrimitiveFree(void* p) {
    if (p != nullptr) ::operator delete(p, std::align_val_t(kBlockAlignment));
}

int32_t FftSpecKernelLevel(const FftSpec* spec) {
    return spec->level;
}

void FftSpecRoot(const FftSpec* spec, size_t k, double* w) {
    const double* entry = spec->plan.splitTwiddles + 8 * (k >> 1) + 2 * (k & 1);
    w[0] = entry[0];
    w[1] = entry[4];
}

size_t FftSpecFootprint(int32_t order) {
    if (order < 0 || order > FFT_MAX_ORDER) return 0;
    return std::max(PlanLayout(order, TABLES_RADIX4).total, PlanLayout(order, TABLES_RADIX8).total);
}

int32_t FftSpecBuildAt(void* memory, int32_t order, int32_t flag, int32_t hint, FftSpec** specOut) {
    if (specOut == nullptr || memory == nullptr) return STATUS_NULL_POINTER;
    const int32_t status = CheckInitArguments(order, flag);
    if (status != STATUS_OK) return status;
    *specOut = Build(memory, order, flag, hint, 0, FftKernelLevelInForce(), nullptr);
    return STATUS_OK;
}

int32_t FftSpecBuildAtLevel(void* memory, int32_t order, int32_t flag, int32_t hint, int32_t level,
                            FftSpec** specOut) {
    if (specOut == nullptr || memory == nullptr) return STATUS_NULL_POINTER;
    const int32_t status = CheckInitArguments(order, flag);
    if (status != STATUS_OK) return status;
    *specOut = Build(memory, order, flag, hint, 0, KernelLevelOrBest(level), nullptr);
    return STATUS_OK;
}

size_t FftWorkFootprint(int32_t order) {
    return order > kMaxStackOrder ? (size_t(1) << order) * sizeof(double) : 0;
}

void FftForwardRaw(const FftSpec* spec, const double* src, double* dst, uint8_t* alignedWork) {
    if (spec->workSize == 0) {
        alignas(kBlockAlignment) double stack[size_t(1) << kMaxStackOrder];
        spec->kernels->fftForward(&spec->plan, src, dst, stack, 0);
    } else {
        spec->kernels->fftForward(&spec->plan, src, dst, reinterpret_cast<double*>(alignedWork), 0);
    }
}

void FftInverseRaw(const FftSpec* spec, double* buffer, uint8_t* alignedWork) {
    if (spec->workSize == 0) {
        alignas(kBlockAlignment) double stack[size_t(1) << kMaxStackOrder];
        spec->kernels->fftInverse(&spec->plan, buffer, stack, 0);
    } else {
        spec->kernels->fftInverse(&spec->plan, buffer, reinterpret_cast<double*>(alignedWork), 0);
    }
}

namespace {

// The product in the internal layout (the two real bins first) with one kernel set.
void MultiplyInternal(const KernelSet* kernels, const double* factor, double* buffer,
                      int32_t length) {
    buffer[0] *= factor[0];
    buffer[1] *= factor[1];
    kernels->multiplyComplex(factor + 2, buffer + 2, (size_t)(length - 2) / 2);
}

} // namespace

void SpectrumMultiplyRaw(const double* factor, double* buffer, int32_t length) {
    MultiplyInternal(&KernelsAt(FftKernelLevelInForce()), factor, buffer, length);
}

void FftSpecSpectrumMultiplyRaw(const FftSpec* spec, const double* factor, double* buffer,
                                int32_t length) {
    MultiplyInternal(spec->kernels, factor, buffer, length);
}

// ---- Public interface ----------------------------------------------------

int32_t FftInit(FftSpec** specOut, int32_t order, int32_t flag, int32_t hint) {
    if (specOut == nullptr) return STATUS_NULL_POINTER;
    const int32_t status = CheckInitArguments(order, flag);
    if (status != STATUS_OK) return status;
    return InitShared(specOut, order, flag, hint, FftKernelLevelInForce());
}

int32_t FftInitAtLevel(FftSpec** specOut, int32_t order, int32_t flag, int32_t hint,
                       int32_t level) {
    if (specOut == nullptr) return STATUS_NULL_POINTER;
    const int32_t status = CheckInitArguments(order, flag);
    if (status != STATUS_OK) return status;
    return InitShared(specOut, order, flag, hint, KernelLevelOrBest(level));
}

int32_t FftGetBufferSize(const FftSpec* spec, int32_t* sizeOut) {
    if (spec == nullptr || sizeOut == nullptr) return STATUS_NULL_POINTER;
    if (!IsLive(spec)) return STATUS_BAD_OBJECT;
    *sizeOut = spec->workSize > 0 ? spec->workSize + (int32_t)kBlockAlignment : 0;
    return STATUS_OK;
}

int32_t FftForward(const double* src, double* dst, const FftSpec* spec, uint8_t* work) {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    if (!IsLive(spec)) return STATUS_BAD_OBJECT;
    if (src == nullptr || dst == nullptr) return STATUS_NULL_POINTER;
    return WithWork(spec, work,
                    [&](double* w) { spec->kernels->fftForward(&spec->plan, src, dst, w, 1); });
}

int32_t FftForwardInPlace(double* buffer, const FftSpec* spec, uint8_t* work) {
    return FftForward(buffer, buffer, spec, work);
}

int32_t FftInverse(double* buffer, const FftSpec* spec, uint8_t* work) {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    if (!IsLive(spec)) return STATUS_BAD_OBJECT;
    if (buffer == nullptr) return STATUS_NULL_POINTER;
    return WithWork(spec, work,
                    [&](double* w) { spec->kernels->fftInverse(&spec->plan, buffer, w, 1); });
}

int32_t SpectrumMultiply(const double* factor, double* buffer, int32_t length) {
    if (factor == nullptr || buffer == nullptr) return STATUS_NULL_POINTER;
    if (length < 1) return STATUS_BAD_SIZE;
    buffer[0] *= factor[0];
    if (length % 2 == 0) buffer[length - 1] *= factor[length - 1];
    const size_t pairs = (size_t)(length - 1) / 2; // (length - 2) / 2 when even
    KernelsAt(FftKernelLevelInForce()).multiplyComplex(factor + 1, buffer + 1, pairs);
    return STATUS_OK;
}

int32_t FftFree(FftSpec* spec) {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    if (!IsLive(spec)) return STATUS_BAD_OBJECT;
    spec->tag = 0;
    if (spec->shared) ReleaseTables(spec->order, spec->kind);
    if (spec->owned) PrimitiveFree(spec->block);
    return STATUS_OK;
}
