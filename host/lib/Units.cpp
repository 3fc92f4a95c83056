#include "Units.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace filterhost {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

} // namespace

bool ParseQuantity(const std::string& text, const std::string& unit, double* out,
                   std::string* hint) {
    hint->clear();
    const std::string t = Trimmed(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || errno || !std::isfinite(v)) return false;
    std::string rest = Trimmed(std::string(end));
    double scale = 1;
    if (!rest.empty() && (rest[0] == 'k' || rest[0] == 'K' || rest[0] == 'M') &&
        (rest.size() == 1 || SameIgnoringCase(rest.substr(1), unit))) {
        scale = rest[0] == 'M' ? 1e6 : 1e3;
        rest = rest.substr(1);
    }
    if (!rest.empty() && !SameIgnoringCase(rest, unit)) {
        // "2,5": a decimal comma, as many locales write it.
        if (rest[0] == ',' && rest.size() > 1 && std::isdigit(static_cast<unsigned char>(rest[1]))) {
            std::string fixed = t;
            fixed[static_cast<size_t>(end - t.c_str())] = '.';
            *hint = "write decimals with a point: " + fixed;
        }
        return false;
    }
    *out = v * scale;
    return std::isfinite(*out);
}

} // namespace filterhost
