// The 306 bytes of a saved state (the eight chunks end to end), for tests that
// hand the effect a state to load.
#ifndef FILTER_TESTS_EDITOR_STORED_STATE_H
#define FILTER_TESTS_EDITOR_STORED_STATE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> StoredState(double lowPass, double bandLow, double bandHigh,
                                        double highPass, int32_t firLength, int32_t filterType,
                                        int32_t mode, const std::string& path = "") {
    std::vector<uint8_t> s(306, 0);
    const double f[4] = {lowPass, bandLow, bandHigh, highPass};
    const int32_t ints[3] = {firLength, filterType, mode};
    std::memcpy(&s[0], f, sizeof f);
    std::memcpy(&s[32], ints, sizeof ints);
    std::memcpy(&s[44], path.data(), path.size() < 262 ? path.size() : 262);
    return s;
}

#endif // FILTER_TESTS_EDITOR_STORED_STATE_H
