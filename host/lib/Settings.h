// Bringing an effect instance to the settings a user asked for on the command line,
// and proving that they took: a saved state, "NAME=VALUE" assignments and a custom
// filter file. Every value is parsed before the first is sent, the values are sent in
// an order in which none can be clamped against another, and each one is read back
// afterwards: a value the effect refused or changed is an error, not a note.
#ifndef FILTERHOST_SETTINGS_H
#define FILTERHOST_SETTINGS_H

#include "EffectHost.h"

#include <string>
#include <vector>

namespace filterhost {

// What the user asked for.
struct AskedSettings {
    std::vector<std::string> sets; // "NAME=VALUE"; a later one for the same parameter wins
    std::string stateIn;           // a saved state (kStateSize bytes) loaded first
    std::vector<uint8_t> state;    // or its bytes, read once (a pipe gives them only once)
    std::string customFilter;      // a .flt file loaded through the editor last
    bool needsFilter = false;      // the custom type without a file is an error
};

struct SettingsFailure {
    std::string message; // one line
    int code = 1;        // 2: a bad assignment (usage); 1: a file or the effect refused
};

// Applies the settings to a created instance with registered parameters. False with the
// failure filled in.
bool ApplySettings(EffectHost& host, const AskedSettings& settings, SettingsFailure* failure);

// Checks a custom filter file without loading it: readable, not an audio file, at least
// one tap, every tap finite. Sets *taps to the tap count.
bool CheckCustomFilterFile(const std::string& path, int64_t* taps, std::string* error);

} // namespace filterhost

#endif
