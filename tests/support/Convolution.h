// The reference a filter's output is checked against: the causal convolution in
// double precision, summed over the taps in order.
#ifndef FILTER_TESTS_SUPPORT_CONVOLUTION_H
#define FILTER_TESTS_SUPPORT_CONVOLUTION_H

#include <cstddef>
#include <vector>

namespace support {

// y[n] = sum_k h[k] x[n + delay - k], with silence before and after x, as long as x:
// the output of a filter started from silence, `delay` samples earlier.
inline std::vector<double> Convolve(const std::vector<double>& x, const double* h, size_t taps,
                                    size_t delay = 0) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        const size_t t = n + delay;
        double s = 0;
        for (size_t k = 0; k < taps && k <= t; ++k)
            if (t - k < x.size()) s += h[k] * x[t - k];
        y[n] = s;
    }
    return y;
}

inline std::vector<double> Convolve(const std::vector<double>& x, const std::vector<double>& h,
                                    size_t delay = 0) {
    return Convolve(x, h.data(), h.size(), delay);
}

} // namespace support

#endif // FILTER_TESTS_SUPPORT_CONVOLUTION_H
