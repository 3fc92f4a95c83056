/* Primitives.h compiled as C99 (-pedantic, warnings as errors) and called from C: a C
 * program builds, links against the library's C names and gets the expected values back.
 * Exit status 0 when every check holds; each failed check prints one line. */
#include "Primitives.h"

#include <math.h>
#include <stdio.h>

static int failures = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Round trip of an 8-point transform; the spectrum of a unit impulse is flat. */
    FftSpec* spec = NULL;
    FftSpec* built;
    double x[8] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double y[8];
    int32_t i, flat = 1, back = 1;
    Check(FftInit(&spec, 3, FFT_SCALE_INVERSE, 0) == STATUS_OK, "FftInit");
    built = spec;
    Check(FftInit(&spec, 28, FFT_SCALE_INVERSE, 0) == STATUS_BAD_ORDER && spec == built,
          "FftInit of order 28 fails and leaves its output");
    if (spec != NULL) {
        Check(FftForward(x, y, spec, NULL) == STATUS_OK, "FftForward");
        /* Packed: Re X0, Re X1, Im X1, Re X2, Im X2, Re X3, Im X3, Re X4. */
        for (i = 0; i < 8; ++i)
            flat &= y[i] == ((i == 0 || i % 2 == 1) ? 1.0 : 0.0);
        Check(flat, "impulse spectrum");
        Check(FftInverse(y, spec, NULL) == STATUS_OK, "FftInverse");
        for (i = 0; i < 8; ++i)
            back &= fabs(y[i] - x[i]) < 1e-15;
        Check(back, "round trip");
        Check(FftFree(spec) == STATUS_OK, "FftFree");
    }

    /* A FIR filter with taps 0.5, 0.25 over the history x[-1] = 2: y0 = 0.5 + 0.25 * 2. */
    {
        const double taps[2] = {0.5, 0.25};
        const double history[2] = {2.0, 0.0};
        double in[3] = {1.0, 0.0, 0.0}, out[3];
        FirState* state = NULL;
        Check(FirInit(&state, taps, 2, history) == STATUS_OK, "FirInit");
        Check(FirInit(&state, taps, 0, NULL) == STATUS_BAD_TAP_COUNT, "FirInit 0 taps");
        if (state != NULL) {
            Check(FirFilter(in, out, 3, state) == STATUS_OK, "FirFilter");
            Check(out[0] == 1.0 && out[1] == 0.25 && out[2] == 0.0, "FIR outputs");
            Check(FirFree(state) == STATUS_OK, "FirFree");
        }
    }

    /* A normalized low-pass design has unit gain at DC. */
    {
        double lowpass[31], sum = 0.0;
        Check(DesignLowpass(0.1, lowpass, 31, FIR_WINDOW_HAMMING, 1) == STATUS_OK, "DesignLowpass");
        for (i = 0; i < 31; ++i)
            sum += lowpass[i];
        Check(fabs(sum - 1.0) < 1e-12, "low-pass gain at DC");
    }
    return failures == 0 ? 0 : 1;
}
