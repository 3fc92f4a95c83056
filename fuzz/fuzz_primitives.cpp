// The signal primitives with any orders, flags, lengths, frequencies, windows
// and pointers (null, valid, or a block that is no live object), over buffers
// of exactly the sizes the calls are told. Every status must be one of the
// documented codes, and a refused call must leave its outputs as they were.
//
// Orders above 12 are tried only where they must be refused before any memory
// is taken (28 and more), designs have at most 2^14 taps: the longest valid
// transforms and designs would only make each run slow.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Primitives.h"

namespace {

void CheckStatus(int32_t s) {
    switch (s) {
    case STATUS_OK:
    case STATUS_BAD_SIZE:
    case STATUS_NULL_POINTER:
    case STATUS_NO_MEMORY:
    case STATUS_BAD_ORDER:
    case STATUS_BAD_FLAG:
    case STATUS_BAD_OBJECT:
    case STATUS_BAD_TAP_COUNT:
        return;
    default:
        std::abort();
    }
}

// A block that is not a live object of either kind: its first word is never a tag.
struct alignas(64) FakeObject {
    uint8_t bytes[256];
};
FakeObject MakeFake(ByteReader& r) {
    FakeObject f;
    r.Bytes(f.bytes, sizeof f.bytes);
    uint32_t tag;
    std::memcpy(&tag, f.bytes, sizeof tag);
    if (tag == FFT_SPEC_TAG || tag == uint32_t(FIR_STATE_TAG)) f.bytes[0] ^= 0x80;
    return f;
}

double AnyDouble(ByteReader& r) {
    const uint8_t kind = r.U8();
    if (kind < 200) return r.Get<uint16_t>() / 65536.0 * 0.6 - 0.05; // around [0, 0.5]
    return r.Get<double>(); // any bit pattern
}

void Fft(ByteReader& r) {
    const uint8_t pick = r.U8();
    int32_t order = pick % 15 - 2; // -2 .. 12
    if (pick >= 240) order = 28 + pick % 4;
    int32_t flag = r.Get<int8_t>() % 10;
    if (r.U8() & 1) flag = 2;
    FftSpec* spec = nullptr;
    const int32_t s = FftInit(&spec, order, flag, r.Get<int32_t>());
    CheckStatus(s);
    if (s != STATUS_OK) {
        if (spec != nullptr) std::abort(); // refused: nothing handed out
        return;
    }
    if (spec == nullptr || order < 0 || order > 12) std::abort();
    const int32_t n = int32_t(1) << order;
    int32_t work = -1;
    CheckStatus(FftGetBufferSize(spec, &work));
    if (work < 0) std::abort();
    std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (int32_t i = 0; i < n && i < 64; ++i)
        a[size_t(i)] = r.Get<int16_t>() / 64.0;
    std::vector<uint8_t> workBuf(static_cast<size_t>(work) + 1);
    uint8_t* w = (r.U8() & 1) ? workBuf.data() : nullptr;
    CheckStatus(FftForward(a.data(), b.data(), spec, w));
    CheckStatus(FftInverse(b.data(), spec, w));
    CheckStatus(FftForwardInPlace(a.data(), spec, w));
    const int32_t len = r.Range(-2, n);
    std::vector<double> before = b;
    const int32_t m = SpectrumMultiply(a.data(), b.data(), len);
    CheckStatus(m);
    if (m != STATUS_OK && b != before) std::abort();
    // Wrong kinds and null pointers.
    FakeObject fake = MakeFake(r);
    before = b;
    CheckStatus(FftForward(a.data(), b.data(), reinterpret_cast<const FftSpec*>(&fake), w));
    CheckStatus(FftForward(nullptr, b.data(), spec, w));
    CheckStatus(FftInverse(nullptr, spec, w));
    CheckStatus(FftGetBufferSize(reinterpret_cast<const FftSpec*>(&fake), &work));
    CheckStatus(FftFree(reinterpret_cast<FftSpec*>(&fake)));
    if (b != before) std::abort();
    CheckStatus(FftFree(spec));
}

void Design(ByteReader& r) {
    const uint8_t which = r.U8() % 3;
    const double f1 = AnyDouble(r), f2 = AnyDouble(r);
    int32_t taps = r.Range(-8, 1024);
    if (r.U8() == 255) taps = r.Get<int32_t>() % (1 << 14);
    const int32_t window = r.Get<int32_t>();
    const int32_t normalize = r.Get<int32_t>();
    const size_t n = taps > 0 ? size_t(taps) : 1;
    std::vector<double> out(n, 7.0);
    double* p = (r.U8() == 0) ? nullptr : out.data();
    int32_t s;
    if (which == 0)
        s = DesignLowpass(f1, p, taps, window, normalize);
    else if (which == 1)
        s = DesignBandpass(f1, f2, p, taps, window, normalize);
    else
        s = DesignHighpass(f1, p, taps, window, normalize);
    CheckStatus(s);
    // Designed taps are finite. With normalize set, a reference gain that rounds to
    // zero (a cutoff of a few denormals, say) makes 1/|G| infinite: that case is the
    // caller's to avoid and is not checked here (the filter build never normalises).
    for (double v : out) {
        if (s != STATUS_OK && v != 7.0) std::abort(); // refused: untouched
        if (s == STATUS_OK && normalize == 0 && !std::isfinite(v)) {
            std::fprintf(stderr, "design %d f1=%.17g f2=%.17g taps=%d window=%d\n", which, f1,
                         f2, taps, window);
            std::abort();
        }
    }
}

void Fir(ByteReader& r) {
    const int32_t count = r.Range(-2, 600);
    const size_t n = count > 0 ? size_t(count) : 1;
    std::vector<double> taps(n), history(n);
    for (size_t i = 0; i < n && i < 64; ++i)
        taps[i] = r.Get<int16_t>() / 1024.0;
    for (size_t i = 0; i < n && i < 16; ++i)
        history[i] = r.Get<int16_t>();
    FirState* state = nullptr;
    const int32_t s = FirInit(&state, (r.U8() == 0) ? nullptr : taps.data(), count,
                              (r.U8() & 1) ? history.data() : nullptr);
    CheckStatus(s);
    if (s != STATUS_OK) {
        if (state != nullptr) std::abort();
        return;
    }
    int calls = 0;
    while (!r.Empty() && calls++ < 8) {
        const int32_t len = r.Range(-2, 2100);
        const size_t m = len > 0 ? size_t(len) : 1;
        std::vector<double> x(m), y(m, 5.0);
        for (size_t i = 0; i < m && i < 32; ++i)
            x[i] = r.Get<int16_t>();
        const uint8_t mode = r.U8() % 3;
        int32_t f;
        if (mode == 0) {
            f = FirFilter(x.data(), y.data(), len, state);
        } else if (mode == 1) {
            f = FirFilter(x.data(), x.data(), len, state); // in place
        } else {
            FakeObject fake = MakeFake(r);
            f = FirFilter(x.data(), y.data(), len, reinterpret_cast<FirState*>(&fake));
            if (f == STATUS_OK) std::abort();
        }
        CheckStatus(f);
        if (f != STATUS_OK)
            for (double v : y)
                if (v != 5.0) std::abort();
    }
    CheckStatus(FirFree(state));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    int steps = 0;
    while (!r.Empty() && steps++ < 8) {
        switch (r.U8() % 3) {
        case 0: Fft(r); break;
        case 1: Design(r); break;
        default: Fir(r); break;
        }
    }
    return 0;
}
