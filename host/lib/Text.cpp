/*
 * Compares, trims and escapes strings one byte at a time, each byte made an unsigned char before
 * the ctype calls, which do not take negative char values.
 */
#include "Text.h"

#include <cctype>

namespace filterhost {

bool SameTextIgnoringCase(const std::string& x, const std::string& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(x[i])) !=
            std::tolower(static_cast<unsigned char>(y[i])))
            return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // Bounded by e, so a string of white space alone ends with b == e and gives an empty result.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string EscapeXml(const std::string& s, XmlSource source) {
    std::string out;
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        // One pass over the input, so the & of an entity just added is not escaped again. Byte
        // 0xE9 becomes &#233; as ANSI and stays as it is as UTF-8.
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (source == XmlSource::Ansi && byte < 0x20)
            out += ' ';
        else if (source == XmlSource::Ansi && byte >= 0x80)
            out += "&#" + std::to_string(byte) + ";";
        else
            out += c;
    }
    return out;
}

} // namespace filterhost
