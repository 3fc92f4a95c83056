// Host parameters: registration of the eight descriptors and reading values, both
// from the parameter table.
#include <cstring>

#include "ParameterTable.h"
#include "PlugIn.h"

using namespace parameters;

namespace {

// Copies at most kParameterNameSize - 1 bytes and never writes the last one, so a text that long
// is terminated only because the callers zero the whole record first.
void CopyName(char (&field)[kParameterNameSize], const char* text) {
    std::strncpy(field, text, kParameterNameSize - 1);
}

// A choice list: the domain record followed in memory by its entries.
struct ChoiceList {
    ChoiceDomain domain;
    ChoiceEntry entries[kMaxChoiceCount];
};

// Each entry points at the element of values that its code indexes. The constructor sets
// choiceValues[i] to i, so an entry for code 2 refers to a word holding 2. TableIsConsistent keeps
// count and every code within both arrays.
void FillChoices(ChoiceList& list, const Choice* labels, int32_t count,
                 const int32_t (&values)[kMaxChoiceCount]) {
    std::memset(&list, 0, sizeof list);
    list.domain.domainKind = DOMAIN_CHOICES;
    list.domain.domainSize = int32_t(sizeof(ChoiceDomain));
    list.domain.choiceCount = count;
    // This points into list itself, so a copied or moved list would still refer to the old
    // entries.
    list.domain.choices = list.entries;
    for (int32_t i = 0; i < count; ++i) {
        CopyName(list.entries[i].label, labels[i].label);
        list.entries[i].valueRef = &values[labels[i].value];
    }
}

void FillRange(RangeDomain& range) {
    std::memset(&range, 0, sizeof range);
    range.domainKind = DOMAIN_RANGE;
    range.domainSize = int32_t(sizeof(RangeDomain));
    range.flag8 = 1;
    range.word12 = 0;
    range.upperLimit = kRangeUpper;
    range.lowerLimit = kRangeLower;
}

void FillSwitch(SwitchDomain& onOff, const Domain& d) {
    std::memset(&onOff, 0, sizeof onOff);
    onOff.domainKind = DOMAIN_SWITCH;
    onOff.domainSize = int32_t(sizeof(SwitchDomain));
    CopyName(onOff.onLabel, d.onLabel);
    CopyName(onOff.offLabel, d.offLabel);
}

// Copying bytes puts no alignment demand on the host's buffer. T decides how many bytes are
// written, so it must match the valueType and valueSize of the parameter's row.
template <typename T> void Store(void* buffer, T value) {
    std::memcpy(buffer, &value, sizeof value);
}

} // namespace

void PlugIn::RegisterParameters() {
    for (int32_t index : kRegistrationOrder) {
        const Info& p = kTable[index];
        ParameterDescriptor d;
        // Zeroing leaves d.domain null for rows without a domain and supplies the NUL that
        // CopyName relies on.
        std::memset(&d, 0, sizeof d);
        CopyName(d.name, p.name);
        d.enabled = p.enabled.registered;
        d.valueType = p.valueType;
        d.valueSize = p.valueSize;
        d.index = p.index;
        // The domain records live for this request only.
        RangeDomain range;
        ChoiceList choices;
        SwitchDomain onOff;
        switch (p.domain.kind) {
        case DOMAIN_RANGE:
            FillRange(range);
            d.domain = &range;
            break;
        case DOMAIN_CHOICES:
            // choiceValues belongs to the effect, so the words the entries refer to outlive this
            // request although the entries do not.
            FillChoices(choices, p.domain.choices, p.domain.choiceCount, choiceValues);
            d.domain = &choices.domain;
            break;
        case DOMAIN_SWITCH:
            FillSwitch(onOff, p.domain);
            d.domain = &onOff;
            break;
        default:
            break;
        }
        Host(HOST_ADD_PARAMETER, p.addArgument, reinterpret_cast<HostArg>(&d));
    }
}

// The result is 0 whether or not a value was written. The index is checked before it reaches the
// table, and the read functions rely on the null check made here.
int32_t PlugIn::GetParameter(int32_t index, void* value) {
    if (value == nullptr || index < 0 || index >= PARAM_COUNT) return 0;
    kTable[index].read(*this, value);
    return 0;
}

namespace parameters {

void ReadPinType(PlugIn& e, void* value) {
    e.Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(value));
}

void ReadFiltering(PlugIn& e, void* value) {
    Store(value, e.filteringMode);
}

void ReadFilterType(PlugIn& e, void* value) {
    Store(value, e.filterType);
}

// Time mode gives the stored length. Otherwise the answer is capped at the input count minus one:
// 500 taps with a count of 256 read as 255, and a count of 0 reads as -1. firLength itself is not
// changed.
void ReadFirLength(PlugIn& e, void* value) {
    if (e.filteringMode == FILTERING_TIME) {
        Store(value, e.firLength);
        return;
    }
    StreamFormat input{};
    e.Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
    // Worked in 64 bits so that subtracting one from the smallest 32-bit count cannot overflow;
    // the store below clamps the result back.
    const int64_t limit = int64_t(input.count) - 1;
    const int64_t shown = e.firLength < limit ? e.firLength : limit;
    Store(value, int32_t(shown < INT32_MIN ? INT32_MIN : shown));
}

// Under the high-pass and custom types nothing is written, and the caller's buffer keeps what it
// held.
void ReadLowFreq(PlugIn& e, void* value) {
    if (e.filterType == FILTER_LOWPASS) Store(value, e.lowPassFreq);
    if (e.filterType == FILTER_BANDPASS) Store(value, e.bandLowFreq);
}

void ReadHighFreq(PlugIn& e, void* value) {
    if (e.filterType == FILTER_HIGHPASS) Store(value, e.highPassFreq);
    if (e.filterType == FILTER_BANDPASS) Store(value, e.bandHighFreq);
}

void ReadCustomPath(PlugIn& e, void* value) {
    if (e.filterType == FILTER_CUSTOM && e.customPath[0] != '\0') {
        // kPathValueBytes bytes of the path, always ending in a NUL.
        std::memcpy(value, e.customPath, kPathValueBytes);
        static_cast<char*>(value)[kPathValueBytes - 1] = '\0';
    } else {
        // The size includes the NUL; the bytes of the buffer after it stay untouched.
        std::memcpy(value, kNotLoaded, sizeof kNotLoaded);
    }
}

void ReadBypass(PlugIn& e, void* value) {
    Store(value, e.bypass);
}

} // namespace parameters
