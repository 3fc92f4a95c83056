/*
 * Reads a number with strtod, then matches what is left against an optional prefix and unit.
 */
#include "Units.h"

#include "Text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace filterhost {


bool ParseQuantity(const std::string& text, const std::string& unit, double* out,
                   std::string* hint) {
    hint->clear();
    const std::string t = Trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || errno || !std::isfinite(v)) return false;
    std::string rest = Trim(std::string(end));
    double scale = 1;
    // A prefix counts only when it stands alone or the unit follows at once: "2.5 kHz" leaves
    // "kHz", which sets scale to 1000 and leaves "Hz" for the unit test.
    if (!rest.empty() && (rest[0] == 'k' || rest[0] == 'K' || rest[0] == 'M') &&
        (rest.size() == 1 || SameTextIgnoringCase(rest.substr(1), unit))) {
        scale = rest[0] == 'M' ? 1e6 : 1e3;
        rest = rest.substr(1);
    }
    if (!rest.empty() && !SameTextIgnoringCase(rest, unit)) {
        // "2,5": a decimal comma, as many locales write it.
        if (rest[0] == ',' && rest.size() > 1 &&
            std::isdigit(static_cast<unsigned char>(rest[1]))) {
            std::string fixed = t;
            fixed[static_cast<size_t>(end - t.c_str())] = '.';
            *hint = "write decimals with a point: " + fixed;
        }
        return false;
    }
    *out = v * scale;
    // The product can overflow where v did not: "1e308M" is infinite, so *out has been set
    // although the result is false.
    return std::isfinite(*out);
}

} // namespace filterhost
