/*
 * Turns the asked-for settings into parameter values, sends them to the effect and compares what
 * it then reports with what was sent. ApplySettings drives the sequence: saved state, parsing into
 * a map keyed by parameter index, sending in a chosen order, reading back through Taken, then the
 * custom filter. The effect itself holds the state that the steps share, so the filter type and
 * domain are asked of it again where a decision depends on them. The first failure ends the run
 * through Fail, with nothing rolled back.
 */
#include "Settings.h"

#include "EffectSettings.h"

#include "ImpulseResponse.h"
#include "ParameterTable.h"
#include "ParameterText.h"
#include "ReadableFile.h"
#if FILTERHOST_HAVE_EDITOR
#include "EditorDriver.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace filterhost {

namespace {

struct Asked {
    const ParameterInfo* p = nullptr;
    std::string text;
    std::vector<uint8_t> bytes;
};

// Copies the smaller of the two sizes, so a short buffer leaves the rest of the value zero and a
// long one is read from its start: the 512-byte buffer of ReadInt gives its first four bytes.
// memcpy needs no alignment of the bytes.
template <typename T> T ValueOf(const std::vector<uint8_t>& b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(sizeof(T), b.size()));
    return v;
}

int32_t ReadInt(EffectHost& host, int32_t index) {
    std::vector<uint8_t> buffer(512, 0);
    host.getParameter(index, buffer.data());
    return ValueOf<int32_t>(buffer);
}

void Send(EffectHost& host, const Asked& a) {
    // The effect may read a whole value of valueSize bytes.
    std::vector<uint8_t> sent = a.bytes;
    // Only ever lengthens: 4 bytes for a valueSize of 8 go out with four zeros behind them. A
    // negative valueSize must become 0 before the cast, or it would turn into a huge size_t.
    sent.resize(std::max(a.bytes.size(), static_cast<size_t>(std::max(a.p->valueSize, 0))), 0);
    host.setParameter(a.p->index, sent.data());
}

std::string Hz(double v) {
    char text[48];
    std::snprintf(text, sizeof(text), "%g Hz", v);
    return text;
}

// Whether the effect reports what was asked, by the rules of each parameter; *got is
// what it reports and *why the rule the value broke.
bool Taken(EffectHost& host, const Asked& a, std::string* got, std::string* why) {
    const ParameterInfo& p = *a.p;
    std::vector<uint8_t> now;
    const bool written = ReadParameter(host, p, &now);
    const int32_t type = ReadInt(host, PARAM_FILTER_TYPE);
    const double half = host.sampleRate() * 0.5;
    *got = written ? FormatValue(p, now) : std::string("no value");
    if (!written) {
        *why = "the filter type in use has no such parameter";
        return false;
    }
    switch (p.valueType) {
    case PARAM_TYPE_FORMAT: {
        StreamFormat x = ValueOf<StreamFormat>(a.bytes), y = ValueOf<StreamFormat>(now);
        *why = "the effect does not take this pin format";
        return x.flags == y.flags && x.count == y.count;
    }
    case PARAM_TYPE_SWITCH:
        // Any non-zero value is on: 1 asked and 5 reported agree.
        return (ValueOf<int32_t>(now) != 0) == (ValueOf<int32_t>(a.bytes) != 0);
    case PARAM_TYPE_DOUBLE: {
        // The effect keeps what its edits show: one decimal.
        const double x = ValueOf<double>(a.bytes), y = ValueOf<double>(now);
        if (type == FILTER_BANDPASS)
            *why = "the band needs 0 < lower edge < upper edge < half the sample rate, " + Hz(half);
        else
            *why = "a cutoff must lie above 0 Hz and below half the sample rate, " + Hz(half);
        // Half of the last kept decimal, plus a relative sliver for rounding: 1000.04 reported as
        // 1000.0 passes, a value changed from 30000 to 22050 does not.
        return std::fabs(x - y) <= 0.05 + 1e-12 * std::fabs(x);
    }
    case PARAM_TYPE_INT32: {
        const int32_t x = ValueOf<int32_t>(a.bytes), y = ValueOf<int32_t>(now);
        if (p.index == PARAM_FIRLEN) {
            const parameters::Range& r = parameters::kDescriptions[PARAM_FIRLEN].range;
            *why = "the length must be from " + std::to_string(int32_t(r.minimum)) + " to " +
                   std::to_string(int32_t(r.maximum)) + " taps";
            // In the frequency domain the effect reports at most the block length - 1.
            int32_t want = x;
            // Asked for 4096 taps with a count of 1024 on pin 0, the effect is expected to report
            // 1023, and this still counts as taken.
            if (ReadInt(host, PARAM_FILTERING) != FILTERING_TIME)
                want = std::min(x, host.inputFormat(0).count - 1);
            return y == want;
        }
        *why = "not one of the parameter's choices";
        return x == y;
    }
    default:
        *why = "the parameter cannot be set";
        return false;
    }
}

bool Fail(SettingsFailure* f, const std::string& message, int code) {
    f->message = message;
    f->code = code;
    return false;
}

} // namespace

// Reads the file to its end in pieces of 8192 doubles (65536 bytes), then judges in order: no
// taps, non-finite taps, too many. *taps is written only on success.
bool CheckCustomFilterFile(const std::string& path, int64_t* taps, std::string* error) {
    filterfiles::Opened opened;
    std::FILE* f = filterfiles::OpenFileForReading(path.c_str(), filterfiles::Accept::RegularFiles,
                                                   &opened);
    if (!f) {
        *error = opened.refusal == filterfiles::Refusal::NotAFile
                     ? "the custom filter " + path + " is not a file"
                     : "cannot read the custom filter " + path + ": " + filterfiles::Describe(opened);
        return false;
    }
    std::vector<double> block(8192);
    int64_t count = 0, bad = 0, firstBad = -1;
    bool first = true;
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size() * sizeof(double), f);
        if (first) {
            first = false;
            // Only the first piece can carry a container's signature. The test comes before the
            // bytes are taken as numbers, since audio data read as doubles may well be finite and
            // would pass the later checks.
            if (const char* kind = AudioContainerOf(reinterpret_cast<const unsigned char*>(block.data()), n)) {
                std::fclose(f);
                *error = "the custom filter " + path + " is a " + kind +
                         " audio file, not raw 64-bit taps: give it a name with its own "
                         "extension (process takes impulse responses as audio files), or "
                         "convert one channel with filterhost taps --from " +
                         path + " --channel 1 --out taps.flt";
                return false;
            }
        }
        size_t values = n / sizeof(double);
        for (size_t i = 0; i < values; ++i) {
            if (!std::isfinite(block[i])) {
                // count still holds only the earlier pieces, so the index is zero-based over the
                // whole file: element 5 of the second piece is tap 8197.
                if (firstBad < 0) firstBad = count + int64_t(i);
                ++bad;
            }
        }
        count += static_cast<int64_t>(values);
        if (n < block.size() * sizeof(double)) break;
    }
    std::fclose(f);
    // A file of 1 to 7 bytes lands here too, having no whole double; the size in the message tells
    // it from an empty one.
    if (count == 0) {
        *error = "the custom filter " + path + " holds no taps (" + std::to_string(opened.size) +
                 " bytes; each tap is an 8-byte double)";
        return false;
    }
    if (bad > 0) {
        *error = "the custom filter " + path + " holds " + std::to_string(bad) + " of " +
                 std::to_string(count) + " taps that are not finite numbers (the first is tap " +
                 std::to_string(firstBad) + "): it is not a filter";
        return false;
    }
    if (count > kMaxCustomTaps) {
        *error = "the custom filter " + path + " holds " + std::to_string(count) +
                 " taps, more than the limit of " + std::to_string(kMaxCustomTaps) +
                 " (2^21) the effect takes";
        return false;
    }
    *taps = count;
    return true;
}

bool ApplySettings(EffectHost& host, const AskedSettings& settings, SettingsFailure* failure) {
    // State goes in before the assignments so that they override it. Bytes already in memory win
    // over a file name; either way loadState follows the handing over.
    if (!settings.state.empty()) {
        host.setStateBytes(settings.state);
        host.loadState();
    } else if (!settings.stateIn.empty()) {
        std::string error;
        if (!host.loadStateFile(settings.stateIn, &error)) return Fail(failure, error, 1);
        host.loadState();
    }
    // Every assignment parsed before the first is sent.
    std::map<int32_t, Asked> asked;
    for (const std::string& s : settings.sets) {
        std::string name, value, error;
        if (!SplitAssignment(s, &name, &value))
            return Fail(failure, "bad assignment \"" + s + "\": expected NAME=VALUE", 2);
        const ParameterInfo* p = host.findParameter(name);
        if (!p) {
            std::string names;
            for (const auto& q : host.parameters())
                names += (names.empty() ? "" : ", ") + q.name;
            return Fail(failure, "unknown parameter \"" + name + "\" (parameters: " + names + ")",
                        2);
        }
        Asked a;
        a.p = p;
        a.text = value;
        if (!ParseParameterValue(*p, value, host.blockLength(), &a.bytes, &error))
            return Fail(failure, error, 2);
        // Keyed by index, so of 100 and then 200 for one parameter only 200 is sent, though both
        // had to parse.
        asked[p->index] = a;
    }
    std::map<int32_t, bool> sent;
    // Marks an index as done whether or not it was asked for. The closing loop over the whole map
    // can therefore call it again without sending a value twice.
    auto send = [&](int32_t index) {
        auto it = asked.find(index);
        if (it != asked.end() && !sent[index]) Send(host, it->second);
        sent[index] = true;
    };
    // The type and the length first, so that the cutoffs are judged by the type they
    // belong to; the band's edges in the order in which neither is refused for lying on
    // the wrong side of the other's old value.
    for (int32_t index : {PARAM_PIN_TYPE, PARAM_FILTERING, PARAM_FILTER_TYPE, PARAM_FIRLEN})
        send(index);
    auto low = asked.find(PARAM_LOW_FREQ), high = asked.find(PARAM_HIGH_FREQ);
    if (low != asked.end() && high != asked.end() &&
        ReadInt(host, PARAM_FILTER_TYPE) == FILTER_BANDPASS) {
        std::vector<uint8_t> now;
        double upper = 0;
        if (ReadParameter(host, *high->second.p, &now)) upper = ValueOf<double>(now);
        // With the effect at 100 to 200 Hz and 500 to 800 asked, 500 >= 200, so the upper edge
        // moves first (100 to 800, then 500 to 800). With 20 to 50 asked, the lower edge moves
        // first (20 to 200, then 20 to 50).
        if (ValueOf<double>(low->second.bytes) >= upper) {
            send(PARAM_HIGH_FREQ);
            send(PARAM_LOW_FREQ);
        } else {
            send(PARAM_LOW_FREQ);
            send(PARAM_HIGH_FREQ);
        }
    } else {
        send(PARAM_LOW_FREQ);
        send(PARAM_HIGH_FREQ);
    }
    // Then every other parameter, in index order.
    for (const auto& entry : asked)
        send(entry.first);
    // Reading back waits until the last value is sent, so one that a later value changed is caught
    // as well.
    for (const auto& entry : asked) {
        std::string got, why;
        if (!Taken(host, entry.second, &got, &why))
            return Fail(failure,
                        entry.second.p->name + "=" + entry.second.text +
                            " did not take: the effect reports " + got + " (" + why + ")",
                        2);
    }

    // Loading comes after the read-back, so the length the file brings is not held against an
    // asked PARAM_FIRLEN.
    if (!settings.customFilter.empty()) {
#if FILTERHOST_HAVE_EDITOR
        int64_t taps = 0;
        std::string error;
        if (!CheckCustomFilterFile(settings.customFilter, &taps, &error))
            return Fail(failure, error, 1);
        if (!LoadCustomFilterThroughEditor(host, settings.customFilter, &error))
            return Fail(failure, error, 1);
        int32_t reported = ReadInt(host, PARAM_FIRLEN);
        // The reported length is the proof of loading, under the same frequency-domain cap as in
        // Taken: 5000 taps with a count of 4096 must show as 4095.
        int64_t want = taps;
        if (ReadInt(host, PARAM_FILTERING) != FILTERING_TIME)
            want = std::min<int64_t>(taps, host.inputFormat(0).count - 1);
        if (reported != want)
            return Fail(failure,
                        "the effect refused the custom filter " + settings.customFilter + " (" +
                            std::to_string(taps) + " taps): it reports a length of " +
                            std::to_string(reported),
                        1);
#else
        return Fail(failure, "this build of filterhost cannot reach the plug-in's editor windows",
                    2);
#endif
    }
    if (settings.needsFilter && ReadInt(host, PARAM_FILTER_TYPE) == FILTER_CUSTOM) {
        std::vector<uint8_t> path(512, 0);
        host.getParameter(PARAM_CUSTOM_PATH, path.data());
        const char* text = reinterpret_cast<const char*>(path.data());
        // Both the placeholder text and an empty path mean that no file is loaded.
        if (std::strcmp(text, parameters::kNotLoaded) == 0 || !*text)
            return Fail(failure,
                        "the Custom Filter type needs a taps file: give --custom-filter FILE", 1);
    }
    return true;
}

} // namespace filterhost
