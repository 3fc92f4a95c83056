// White noise for tests and benchmarks: uniform samples from a seeded mt19937,
// the same sequence on every platform and build for a given seed.
#ifndef FILTER_TESTS_SUPPORT_NOISE_H
#define FILTER_TESTS_SUPPORT_NOISE_H

#include <cstddef>
#include <random>
#include <vector>

namespace support {

// n samples uniform in [-amplitude, amplitude), drawn at the precision of Sample.
template <typename Sample = double>
std::vector<Sample> Noise(size_t n, unsigned seed, Sample amplitude = Sample(1)) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<Sample> u(-amplitude, amplitude);
    std::vector<Sample> x(n);
    for (Sample& v : x)
        v = u(rng);
    return x;
}

// Doubles that are all float values, so that every sample type from 32-bit float
// up holds them exactly.
inline std::vector<double> FloatValuedNoise(size_t n, unsigned seed) {
    const std::vector<float> f = Noise<float>(n, seed);
    return std::vector<double>(f.begin(), f.end());
}

} // namespace support

#endif // FILTER_TESTS_SUPPORT_NOISE_H
