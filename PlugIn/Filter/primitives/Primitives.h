/* Signal primitives: power-of-two real FFT with a packed spectrum, windowed FIR
 * design and a stateful FIR filter.
 *
 * Plain functions over caller-owned arrays. Every operation returns a status
 * (0 on success, a negative code otherwise) and never throws. Arguments are
 * tested before any output is written, so a failing call leaves its outputs
 * exactly as they were. Every memory block the primitives obtain is aligned to
 * 64 bytes.
 *
 * This header is self-contained (C and C++); the folder builds on its own.
 */
#ifndef FILTER_PRIMITIVES_H
#define FILTER_PRIMITIVES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes -------------------------------------------------------- */
enum {
    STATUS_OK = 0,               /* done */
    STATUS_BAD_SIZE = -6,        /* length, count or normalised frequency out of range */
    STATUS_NULL_POINTER = -8,    /* required pointer null (designs: also failed work allocation) */
    STATUS_NO_MEMORY = -9,       /* memory was not obtained */
    STATUS_BAD_ORDER = -15,      /* FFT order outside 0..27 */
    STATUS_BAD_FLAG = -16,       /* FFT scaling flag not 1, 2, 4 or 8 */
    STATUS_BAD_OBJECT = -17,     /* not a live object of the expected kind */
    STATUS_BAD_TAP_COUNT = -26   /* FIR tap count not positive */
};

/* ---- Real FFT ------------------------------------------------------------ */

/* Scaling flags of FftInit: which direction is multiplied by what. */
enum {
    FFT_SCALE_FORWARD = 1, /* forward x 1/N, inverse x 1 */
    FFT_SCALE_INVERSE = 2, /* forward x 1, inverse x 1/N (circular convolution with gain 1) */
    FFT_SCALE_SQRT = 4,    /* both x 1/sqrt(N) */
    FFT_SCALE_NONE = 8     /* both x 1 */
};

/* Kind tags found in the first 32-bit word of the opaque objects. */
enum {
    FFT_SPEC_TAG = 9,                /* live FftSpec; 0 once invalidated */
    FIR_STATE_TAG = 0x46493133       /* live FirState */
};

/* Longest transform: N = 2^FFT_MAX_ORDER. */
enum { FFT_MAX_ORDER = 27 };

/* Opaque transform set-up for one length N = 2^order and one scaling choice.
 * Read-only after FftInit: several threads may share one spec, each with its
 * own work buffer. */
typedef struct FftSpec FftSpec;

/* Packed spectrum of N reals (X[k] = bin k of the forward transform):
 *   N = 1:  X0
 *   N = 2:  X0, X1                      (both real)
 *   N >= 4: Re X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), Re X(N/2)
 */

/* Builds a spec for N = 2^order in *specOut.
 * -8 specOut null; -15 order < 0 or > 30; then -16 flag not 1/2/4/8; then -15 order > 27;
 * -9 no memory (nothing left allocated). hint is stored only. */
int32_t FftInit(FftSpec** specOut, int32_t order, int32_t flag, int32_t hint);

/* Work bytes the transforms of this spec need: 0 for orders up to 11, otherwise the
 * internal size plus 64 bytes of slack for alignment. -8 null; -17 not a live spec. */
int32_t FftGetBufferSize(const FftSpec* spec, int32_t* sizeOut);

/* Packed spectrum of src (N reals) into dst; src may equal dst (no partial overlap).
 * work: at least FftGetBufferSize bytes, or null (the call obtains its own when needed).
 * -8 spec null; -17 not a live spec; -8 src/dst null; -9 own work memory not obtained. */
int32_t FftForward(const double* src, double* dst, const FftSpec* spec, uint8_t* work);

/* FftForward with src = dst = buffer. */
int32_t FftForwardInPlace(double* buffer, const FftSpec* spec, uint8_t* work);

/* Real sequence in place of the packed spectrum in buffer. Same statuses as FftForward. */
int32_t FftInverse(double* buffer, const FftSpec* spec, uint8_t* work);

/* buffer <- buffer x factor, bin by bin over packed spectra of length values
 * (real DC bin, real Nyquist bin when length is even, plain complex products).
 * factor may equal buffer. -8 a pointer null; -6 length < 1. */
int32_t SpectrumMultiply(const double* factor, double* buffer, int32_t length);

/* Invalidates the FftSpec (tag 0) and releases it. -8 null; -17 not a live spec. */
int32_t FftFree(FftSpec* spec);

/* ---- Windowed FIR design ------------------------------------------------- */

/* Windows of the designs; any other value means no window (rectangular). */
enum {
    FIR_WINDOW_BARTLETT = 0,
    FIR_WINDOW_BLACKMAN = 1,
    FIR_WINDOW_HAMMING = 2,
    FIR_WINDOW_HANN = 3
};

/* Linear-phase designs by the window method into taps[0..tapCount-1]; frequencies are
 * fractions of the sampling rate, strictly between 0 and 0.5 (NaN and infinities are out
 * of range). normalize != 0 scales to unit gain at DC / the band centre / Nyquist.
 * -8 taps null or work storage not obtained; -6 tapCount < 5 or a frequency out of range
 * (band edges must be strictly increasing). On failure the taps are untouched. */
int32_t DesignLowpass(double cutoff, double* taps, int32_t tapCount, int32_t window,
                      int32_t normalize);
int32_t DesignBandpass(double lowEdge, double highEdge, double* taps, int32_t tapCount,
                       int32_t window, int32_t normalize);
int32_t DesignHighpass(double cutoff, double* taps, int32_t tapCount, int32_t window,
                       int32_t normalize);

/* ---- FIR filter ---------------------------------------------------------- */

/* Opaque stateful FIR filter: private copy of the taps, the history, (for 32 taps or more) a
 * fast-convolution part used for calls of 512 samples or more, and for long filters a
 * partitioned fast convolution without added latency that takes calls of every length once the
 * first call finds it the cheaper method. One thread at a time. */
typedef struct FirState FirState;

/* Creates a state with its own copy of taps[0..tapCount-1]. delayLine: initial history,
 * newest first (delayLine[j] = x[-1-j]), or null for silence.
 * -8 stateOut or taps null; -26 tapCount <= 0; -9 no memory. */
int32_t FirInit(FirState** stateOut, const double* taps, int32_t tapCount,
                const double* delayLine);

/* y[n] = sum_k h[k] x[n-k] over sampleCount samples, history carried across calls of any
 * sizes. src == dst (in place) or non-overlapping. Obtains no memory.
 * -8 a pointer null; -6 sampleCount <= 0; -17 not a live FIR state. Failure writes nothing. */
int32_t FirFilter(const double* src, double* dst, int32_t sampleCount, FirState* state);

/* Releases the state. -8 null; -17 not a live FIR state. */
int32_t FirFree(FirState* state);

#ifdef __cplusplus
}
#endif

#endif /* FILTER_PRIMITIVES_H */
