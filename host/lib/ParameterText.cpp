/*
 * Turns host parameters into text and back. An assignment goes from ApplyAssignment through
 * SplitAssignment and ParseParameterValue into raw bytes, which are sent to the effect, read back
 * with ReadParameter and compared, so a value the effect changed or dropped ends in a note and not
 * in an error. FormatValue and DescribeDomain go the other way, from bytes and registered domains
 * to words. Values travel as untyped byte vectors, and valueType decides how both directions read
 * them.
 */
#include "ParameterText.h"
#include "Text.h"

#include "EffectSettings.h"
#include "Units.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace filterhost {

namespace {

// Accepts text that strtoll consumes to its end and that fits 32 bits; *out is written only then.
// "12x" stops at the x and is refused, and 2147483648 parses as a long long but fails the range
// test.
bool ParseInt32(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    // strtoll leaves errno alone on success, so an error left by an earlier call would be taken
    // for an overflow in this one.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

template <typename T> std::vector<uint8_t> BytesOf(const T& v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// Copies at most sizeof(T) bytes into a zeroed T, so a vector that is too short leaves the missing
// bytes zero instead of causing a read past its end.
template <typename T> T ValueOf(const std::vector<uint8_t>& b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(sizeof(T), b.size()));
    return v;
}

// Six significant digits, meant for reading: 1234567 becomes 1.23457e+06 and does not parse back
// to the same number. The n among the characters looked for keeps inf and nan from gaining a
// decimal.
std::string FormatDouble(double v) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.6g", v);
    // Show at least one decimal, like the editor does ("100.0").
    if (!std::strpbrk(text, ".eEn")) std::strncat(text, ".0", sizeof(text) - std::strlen(text) - 1);
    return text;
}

// The empty string for a value that no choice carries tells FormatValue to print the bare number.
std::string ChoiceLabel(const ParameterInfo& p, int32_t v) {
    for (const auto& c : p.choices) {
        if (c.value == v) return c.label;
    }
    return "";
}

// The label a switch registered for on (or off), or the usual word when its domain
// gave none.
std::string SwitchLabel(const ParameterInfo& p, bool on) {
    const char* label = on ? p.switchDomain.onLabel : p.switchDomain.offLabel;
    // Bounded, so a label that fills its field without a terminating zero is not read beyond
    // kParameterNameSize characters.
    const std::string text(label, strnlen(label, size_t(kParameterNameSize)));
    if (p.domainKind != DOMAIN_SWITCH || text.empty()) return on ? "ON" : "OFF";
    return text;
}

// The order of the tests is the precedence when several flags are set: a play buffer flag wins
// over vector, and vector over scalar.
std::string KindText(int32_t flags) {
    if (flags & FORMAT_PLAY_BUFFER) return "Play Buffer";
    if (flags & FORMAT_VECTOR) return "Vector";
    if (flags & FORMAT_SCALAR) return "Scalar";
    return "no kind";
}

// An empty result means that none of the four type flags is set; FormatValue then leaves the type
// out.
std::string TypeText(int32_t flags) {
    if (flags & FORMAT_DOUBLE64) return "Double 64bit";
    if (flags & FORMAT_FLOAT32) return "Float 32bit";
    if (flags & FORMAT_INT32) return "Integer 32bit";
    if (flags & FORMAT_INT16) return "Integer 16bit";
    return "";
}

} // namespace

const char* ValueTypeName(int32_t valueType) {
    switch (valueType) {
    case PARAM_TYPE_INT32:
        return "int32";
    case PARAM_TYPE_DOUBLE:
        return "double";
    case PARAM_TYPE_TEXT:
        return "text";
    case PARAM_TYPE_SWITCH:
        return "switch";
    case PARAM_TYPE_FORMAT:
        return "format";
    default:
        return "unknown";
    }
}

// The value may itself contain '=' and may be empty: "a=b=c" gives the name a and the value b=c.
// An empty name fails, but both outputs have been overwritten by then.
bool SplitAssignment(const std::string& assignment, std::string* name, std::string* value) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) return false;
    *name = Trim(assignment.substr(0, eq));
    *value = Trim(assignment.substr(eq + 1));
    return !name->empty();
}

// *bytes is written only on success and *error only on failure. The length of *bytes follows from
// the value type and not from p.valueSize; ApplyAssignment does the padding before it sends.
bool ParseParameterValue(const ParameterInfo& p, const std::string& rawText, int32_t blockLength,
                         std::vector<uint8_t>* bytes, std::string* error) {
    const std::string text = Trim(rawText);
    auto bad = [&](const std::string& why) {
        *error = "bad value \"" + text + "\" for " + p.name + ": " + why;
        return false;
    };
    switch (p.valueType) {
    case PARAM_TYPE_INT32: {
        int32_t v = 0;
        if (p.domainKind == DOMAIN_CHOICES) {
            std::string choices;
            // Labels are tried before numbers, so a label that looks like a number wins over the
            // choice holding that value. The list for the error message grows in the same pass and
            // is complete once no label has matched.
            for (const auto& c : p.choices) {
                if (SameTextIgnoringCase(c.label, text)) {
                    *bytes = BytesOf(c.value);
                    return true;
                }
                choices +=
                    (choices.empty() ? "" : ", ") + c.label + " (" + std::to_string(c.value) + ")";
            }
            // A number has to be the value of a registered choice: with choices 0 and 1, the text
            // 2 parses but still ends in the error below.
            if (ParseInt32(text, &v)) {
                for (const auto& c : p.choices) {
                    if (c.value == v) {
                        *bytes = BytesOf(v);
                        return true;
                    }
                }
            }
            return bad("expected one of " + choices);
        }
        if (!ParseInt32(text, &v)) return bad("expected an integer");
        *bytes = BytesOf(v);
        return true;
    }
    case PARAM_TYPE_SWITCH: {
        const std::string on = SwitchLabel(p, true), off = SwitchLabel(p, false);
        int32_t v;
        // The registered labels come before the digits, so a switch whose on label is "0" is
        // turned on by 0.
        if (SameTextIgnoringCase(text, on) || text == "1")
            v = 1;
        else if (SameTextIgnoringCase(text, off) || text == "0")
            v = 0;
        else
            return bad("expected " + on + ", " + off + ", 1 or 0");
        *bytes = BytesOf(v);
        return true;
    }
    case PARAM_TYPE_DOUBLE: {
        double v;
        std::string hint;
        // Hz is the unit for every double parameter here. A hint from ParseQuantity replaces the
        // general message.
        if (!ParseQuantity(text, "Hz", &v, &hint))
            return bad(hint.empty() ? "expected a number, in Hz (1000, 1k, 2.5 kHz, 300Hz)" : hint);
        *bytes = BytesOf(v);
        return true;
    }
    case PARAM_TYPE_FORMAT: {
        // The format record is built from blockLength, the only use this function has for that
        // argument.
        if (!SameTextIgnoringCase(text, "Play Buffer"))
            return bad("filterhost streams doubles, so only \"Play Buffer\" is possible");
        *bytes = BytesOf(EffectHost::PlayBufferFormat(blockLength));
        return true;
    }
    case PARAM_TYPE_TEXT:
        *error = p.name + " cannot be set by a host (the effect takes it from its editor only)";
        return false;
    default:
        *error = p.name + " has a value type this host does not know (" +
                 std::to_string(p.valueType) + ")";
        return false;
    }
}

// Finds out whether the effect answered by comparing the buffer after the call with an identical
// copy of its fill pattern. When the result is false, *bytes holds just that pattern, so callers
// must test the result before they use the bytes.
bool ReadParameter(EffectHost& host, const ParameterInfo& p, std::vector<uint8_t>* bytes) {
    // Room for the value, and for a whole pin record whatever the build's record size.
    size_t size = std::max<size_t>(
        {static_cast<size_t>(std::max(p.valueSize, 0)), sizeof(StreamFormat), 512});
    std::vector<uint8_t> untouched(size, 0xA5), buffer = untouched;
    host.getParameter(p.index, buffer.data());
    bool written = buffer != untouched;
    // A negative valueSize counts as zero. A format is then given the size of a whole
    // StreamFormat, whatever size was declared, so that ValueOf finds all its fields.
    buffer.resize(static_cast<size_t>(std::max(p.valueSize, 0)));
    if (p.valueType == PARAM_TYPE_FORMAT) buffer.resize(sizeof(StreamFormat));
    *bytes = std::move(buffer);
    return written;
}

// False means that nothing was sent: the assignment was malformed, the name unknown or the value
// refused. Once the value has gone out the result is true, even if the effect did not keep it.
bool ApplyAssignment(EffectHost& host, const std::string& assignment, std::string* error,
                     std::string* note) {
    note->clear();
    std::string name, value;
    if (!SplitAssignment(assignment, &name, &value)) {
        *error = "bad assignment \"" + assignment + "\": expected NAME=VALUE";
        return false;
    }
    const ParameterInfo* p = host.findParameter(name);
    if (!p) {
        std::string names;
        for (const auto& q : host.parameters())
            names += (names.empty() ? "" : ", ") + q.name;
        *error = "unknown parameter \"" + name + "\" (parameters: " + names + ")";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ParseParameterValue(*p, value, host.blockLength(), &bytes, error)) return false;
    // The effect may read a whole value of valueSize bytes.
    std::vector<uint8_t> sent = bytes;
    // Padded with zeros but not cut: an int32 for a parameter with valueSize 8 goes out as its 4
    // bytes and 4 zeros, while a value longer than valueSize keeps its length.
    sent.resize(std::max(bytes.size(), static_cast<size_t>(std::max(p->valueSize, 0))), 0);
    host.setParameter(p->index, sent.data());

    std::vector<uint8_t> now;
    bool written = ReadParameter(host, *p, &now);
    bool same;
    // For a format only flags and count decide; other parts of the record may differ without
    // raising a note.
    if (p->valueType == PARAM_TYPE_FORMAT) {
        StreamFormat a = ValueOf<StreamFormat>(bytes), b = ValueOf<StreamFormat>(now);
        same = written && a.flags == b.flags && a.count == b.count;
    } else if (p->valueType == PARAM_TYPE_SWITCH) {
        // Any nonzero value is on, so an effect that reports 255 for a switch set to 1 has taken
        // it.
        same = written && (ValueOf<int32_t>(now) != 0) == (ValueOf<int32_t>(bytes) != 0);
    } else {
        // Compares the bytes both sides have, with no tolerance: a double that comes back
        // different in its last bit counts as changed.
        size_t n = std::min(bytes.size(), now.size());
        same = written && std::memcmp(bytes.data(), now.data(), n) == 0;
    }
    if (!same) {
        *note = p->name + " = " + value + " did not take: the effect reports " +
                (written ? FormatValue(*p, now) : std::string("no value")) +
                (p->enabled ? "" : " (the parameter is disabled)");
    }
    return true;
}

// Copes with a short vector: missing bytes of a number count as zero, and text ends at the first
// zero byte or at the end of the vector.
std::string FormatValue(const ParameterInfo& p, const std::vector<uint8_t>& bytes) {
    switch (p.valueType) {
    case PARAM_TYPE_INT32: {
        int32_t v = ValueOf<int32_t>(bytes);
        std::string label = ChoiceLabel(p, v);
        return std::to_string(v) + (label.empty() ? "" : " (" + label + ")");
    }
    case PARAM_TYPE_SWITCH:
        return SwitchLabel(p, ValueOf<int32_t>(bytes) != 0);
    case PARAM_TYPE_DOUBLE:
        return FormatDouble(ValueOf<double>(bytes));
    case PARAM_TYPE_TEXT: {
        const char* s = reinterpret_cast<const char*>(bytes.data());
        return "\"" + std::string(s, strnlen(s, bytes.size())) + "\"";
    }
    case PARAM_TYPE_FORMAT: {
        StreamFormat f = ValueOf<StreamFormat>(bytes);
        // A play buffer is printed without its sample type. With just the scalar and 32-bit float
        // flags set and a count of 1, the text is "Scalar Float 32bit, 1 sample".
        std::string type = (f.flags & FORMAT_PLAY_BUFFER) ? "" : TypeText(f.flags);
        return KindText(f.flags) + (type.empty() ? "" : " " + type) + ", " +
               std::to_string(f.count) + (f.count == 1 ? " sample" : " samples");
    }
    default:
        return "?";
    }
}

// With a positive rate, the two cutoffs and the FIR length are picked out by index before the
// registered domain is looked at. At 48000 a cutoff reads "above 0 and below 24000 Hz (half the
// rate)"; at rate 0 it shows its registered domain like the other parameters.
std::string DescribeDomain(const ParameterInfo& p, int32_t sampleRate) {
    if (sampleRate > 0) {
        char text[96];
        if (p.index == PARAM_LOW_FREQ || p.index == PARAM_HIGH_FREQ) {
            std::snprintf(text, sizeof(text), "above 0 and below %g Hz (half the rate)",
                          sampleRate / 2.0);
            return text;
        }
        if (p.index == PARAM_FIRLEN) {
            std::snprintf(text, sizeof(text), "%d .. %d taps designed (a custom filter: up to %d)",
                          int(kMinDesignedTaps), int(kMaxDesignedTaps), int(kMaxCustomTaps));
            return text;
        }
    }
    switch (p.domainKind) {
    case 0:
        return "-";
    case DOMAIN_RANGE: {
        char text[96];
        std::snprintf(text, sizeof(text), "range %g .. %g", p.range.lowerLimit, p.range.upperLimit);
        return text;
    }
    case DOMAIN_CHOICES: {
        std::string s;
        for (const auto& c : p.choices)
            s += (s.empty() ? "" : ", ") + c.label + "=" + std::to_string(c.value);
        return "choices " + s;
    }
    case DOMAIN_SWITCH:
        return "switch " +
               std::string(p.switchDomain.onLabel, strnlen(p.switchDomain.onLabel, 280)) + "/" +
               std::string(p.switchDomain.offLabel, strnlen(p.switchDomain.offLabel, 280));
    default:
        return "domain kind " + std::to_string(p.domainKind);
    }
}

} // namespace filterhost
