// Helpers of the FIR filter tests: a long-double reference convolution, states made and freed
// in a scope, kernel levels chosen for a scope, and filtering a signal in a pattern of calls.
#ifndef FILTER_TESTS_FIR_TEST_SUPPORT_H
#define FILTER_TESTS_FIR_TEST_SUPPORT_H

#include "Primitives.h"

#include "FirInternal.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// y[n] = sum_k h[k] x[n-k] in long double; x[-1-j] = past[j] (past may be shorter than h).
inline std::vector<double> Convolve(const std::vector<double>& h, const std::vector<double>& x,
                                    const std::vector<double>& past = {}) {
    std::vector<double> y(x.size());
    const long n = static_cast<long>(x.size());
    for (long i = 0; i < n; ++i) {
        long double acc = 0.0L;
        for (long k = 0; k < static_cast<long>(h.size()); ++k) {
            long idx = i - k;
            double v = idx >= 0                                           ? x[idx]
                       : static_cast<std::size_t>(-1 - idx) < past.size() ? past[-1 - idx]
                                                                          : 0.0;
            acc += static_cast<long double>(h[k]) * v;
        }
        y[i] = static_cast<double>(acc);
    }
    return y;
}

// Largest error the two methods may show: a few units of rounding of the sum of |terms|.
inline double Tolerance(const std::vector<double>& h) {
    double sum = 0.0;
    for (double v : h)
        sum += std::fabs(v);
    return 1e-14 * sum;
}

// Chooses the kernel set for the states made in a scope.
class KernelLevel {
  public:
    explicit KernelLevel(int32_t level) : previous_(FirForceKernelLevel(level)) {}
    ~KernelLevel() { FirForceKernelLevel(previous_); }

  private:
    int32_t previous_;
};

// Every kernel level this processor runs, the AVX-512 source built for AVX2 included.
inline std::vector<int32_t> AvailableLevels() {
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < KERNEL_LEVEL_COUNT; ++level)
        if (KernelLevelAvailable(level)) levels.push_back(level);
    return levels;
}

struct StateHolder {
    FirState* state = nullptr;
    StateHolder(const std::vector<double>& taps, const double* delayLine = nullptr) {
        EXPECT_EQ(FirInit(&state, taps.data(), static_cast<int32_t>(taps.size()), delayLine),
                  STATUS_OK);
    }
    ~StateHolder() {
        if (state) {
            EXPECT_EQ(FirFree(state), STATUS_OK);
        }
    }
    StateHolder(const StateHolder&) = delete;
    StateHolder& operator=(const StateHolder&) = delete;
};

// Filters x through one state, calling with the sizes of pattern in turn (repeated).
inline std::vector<double> FilterInCalls(FirState* state, const std::vector<double>& x,
                                         const std::vector<int32_t>& pattern, bool inPlace) {
    std::vector<double> y(x.size(), -7.0);
    if (inPlace) y = x;
    std::size_t pos = 0;
    for (std::size_t call = 0; pos < x.size(); ++call) {
        std::size_t n = std::min<std::size_t>(pattern[call % pattern.size()], x.size() - pos);
        const double* src = inPlace ? y.data() + pos : x.data() + pos;
        EXPECT_EQ(FirFilter(src, y.data() + pos, static_cast<int32_t>(n), state), STATUS_OK);
        pos += n;
    }
    return y;
}

inline std::string Describe(const std::vector<int32_t>& pattern) {
    std::string s;
    for (int32_t n : pattern)
        s += std::to_string(n) + " ";
    return s;
}

} // namespace

#endif // FILTER_TESTS_FIR_TEST_SUPPORT_H
