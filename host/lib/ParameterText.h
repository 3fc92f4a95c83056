// Host parameters as text: parsing "NAME=VALUE" assignments into the bytes that
// SetParameter takes, and describing values and domains for people.
#ifndef FILTERHOST_PARAMETER_TEXT_H
#define FILTERHOST_PARAMETER_TEXT_H

#include "EffectHost.h"

#include <string>
#include <vector>

namespace filterhost {

// Bytes of the value text for parameter p: int32 for int32 and switch parameters
// (choices by label, case-insensitive, or by their number; a switch by its
// registered on and off labels, 1 or 0), a double for double parameters (finite), a
// StreamFormat for the pin type ("Play Buffer", the only kind whose samples are the
// doubles this host streams).
// Text parameters are refused: the effect takes its custom filter path only from its
// editor. On failure returns false with a one-line reason.
bool ParseParameterValue(const ParameterInfo& p, const std::string& text, int32_t blockLength,
                         std::vector<uint8_t>* bytes, std::string* error);

// Splits "NAME=VALUE" at the first '=' (spaces around both kept out).
bool SplitAssignment(const std::string& assignment, std::string* name, std::string* value);

// Parses and sends one assignment through SetParameter. *note receives a remark
// when the value read back differs from the one sent (the effect limited or
// ignored it); it stays empty otherwise.
bool ApplyAssignment(EffectHost& host, const std::string& assignment, std::string* error,
                     std::string* note);

// Reads a parameter through GetParameter; false when the effect wrote nothing.
bool ReadParameter(EffectHost& host, const ParameterInfo& p, std::vector<uint8_t>* bytes);

std::string FormatValue(const ParameterInfo& p, const std::vector<uint8_t>& bytes);
// The domain the parameter registers. With a sample rate, the values the effect really
// takes at that rate where the registered range is wider: cutoffs above 0 Hz and below
// half the rate, the FIR length from 5 to 131072 taps.
std::string DescribeDomain(const ParameterInfo& p, int32_t sampleRate = 0);
const char* ValueTypeName(int32_t valueType);

} // namespace filterhost

#endif
