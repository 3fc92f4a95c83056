// Host parameters: registration of the eight descriptors and reading values.
#include <cstring>

#include "PlugIn.h"

namespace {

constexpr char kNotLoaded[] = "-- Custom Filter Not Loaded --";
// GetParameter writes at most this many bytes of the custom path.
constexpr size_t kPathValueBytes = 260;
// Host buffer size announced for the custom path.
constexpr int32_t kPathValueSize = 270;

void CopyName(char (&field)[kParameterNameSize], const char* text) {
    std::strncpy(field, text, kParameterNameSize - 1);
}

ParameterDescriptor Descriptor(int32_t index, const char* name, int32_t type, int32_t size,
                               uint8_t enabled) {
    ParameterDescriptor d;
    std::memset(&d, 0, sizeof d);
    CopyName(d.name, name);
    d.enabled = enabled;
    d.valueType = type;
    d.valueSize = size;
    d.index = index;
    return d;
}

// A choice list: the domain record followed in memory by its entries.
struct ChoiceList {
    ChoiceDomain domain;
    ChoiceEntry entries[4];
};

struct ChoiceLabel {
    const char* label;
    int32_t value;
};

void FillChoices(ChoiceList& list, const ChoiceLabel* labels, int32_t count,
                 const int32_t (&values)[4]) {
    std::memset(&list, 0, sizeof list);
    list.domain.domainKind = DOMAIN_CHOICES;
    list.domain.domainSize = int32_t(sizeof(ChoiceDomain));
    list.domain.choiceCount = count;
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
    range.upperLimit = 1e30;
    range.lowerLimit = -1e30;
}

template <typename T> void Store(void* buffer, T value) {
    std::memcpy(buffer, &value, sizeof value);
}

} // namespace

void PlugIn::RegisterParameters() {
    auto add = [this](int32_t second, ParameterDescriptor& d) {
        Host(HOST_ADD_PARAMETER, second, reinterpret_cast<HostArg>(&d));
    };

    ParameterDescriptor path =
        Descriptor(PARAM_CUSTOM_PATH, "Custom Filter Path", PARAM_TYPE_TEXT, kPathValueSize, 0);
    add(0, path);

    RangeDomain range;
    FillRange(range);
    ParameterDescriptor high =
        Descriptor(PARAM_HIGH_FREQ, "High Freq [Hz]", PARAM_TYPE_DOUBLE, sizeof(double), 0);
    high.domain = &range;
    add(1, high);

    FillRange(range);
    ParameterDescriptor low =
        Descriptor(PARAM_LOW_FREQ, "Low Freq [Hz]", PARAM_TYPE_DOUBLE, sizeof(double), 1);
    low.domain = &range;
    add(1, low);

    static const ChoiceLabel kTypes[] = {
        {"Custom Filter", 3}, {"High-Pass", 2}, {"Band-Pass", 1}, {"Low-Pass", 0}};
    ChoiceList choices;
    FillChoices(choices, kTypes, 4, choiceValues);
    ParameterDescriptor type =
        Descriptor(PARAM_FILTER_TYPE, "Filter Type", PARAM_TYPE_INT32, sizeof(int32_t), 1);
    type.domain = &choices.domain;
    add(1, type);

    ParameterDescriptor length =
        Descriptor(PARAM_FIRLEN, "Fir Length", PARAM_TYPE_INT32, sizeof(int32_t), 1);
    add(1, length);

    static const ChoiceLabel kModes[] = {{"Frequency", 1}, {"Time", 0}};
    FillChoices(choices, kModes, 2, choiceValues);
    ParameterDescriptor mode =
        Descriptor(PARAM_FILTERING, "Filtering", PARAM_TYPE_INT32, sizeof(int32_t), 1);
    mode.domain = &choices.domain;
    add(1, mode);

    SwitchDomain onOff;
    std::memset(&onOff, 0, sizeof onOff);
    onOff.domainKind = DOMAIN_SWITCH;
    onOff.domainSize = int32_t(sizeof(SwitchDomain));
    CopyName(onOff.onLabel, "ON");
    CopyName(onOff.offLabel, "OFF");
    ParameterDescriptor bypassParam =
        Descriptor(PARAM_BYPASS, "Bypass", PARAM_TYPE_SWITCH, sizeof(int32_t), 1);
    bypassParam.domain = &onOff;
    add(1, bypassParam);

    // The pin record is exchanged whole: 60 bytes on 32-bit builds.
    ParameterDescriptor pin =
        Descriptor(PARAM_PIN_TYPE, "Pin Type", PARAM_TYPE_FORMAT, sizeof(StreamFormat), 1);
    add(0, pin);
}

int32_t PlugIn::GetParameter(int32_t index, void* value) {
    if (value == nullptr) return 0;
    switch (index) {
    case PARAM_PIN_TYPE:
        Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(value));
        break;
    case PARAM_FILTERING:
        Store(value, filteringMode);
        break;
    case PARAM_FILTER_TYPE:
        Store(value, filterType);
        break;
    case PARAM_FIRLEN:
        if (filteringMode == FILTERING_TIME) {
            Store(value, firLength);
        } else {
            StreamFormat input{};
            Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
            const int64_t limit = int64_t(input.count) - 1;
            const int64_t shown = firLength < limit ? firLength : limit;
            Store(value, int32_t(shown < INT32_MIN ? INT32_MIN : shown));
        }
        break;
    case PARAM_LOW_FREQ:
        if (filterType == FILTER_LOWPASS) Store(value, lowPassFreq);
        if (filterType == FILTER_BANDPASS) Store(value, bandLowFreq);
        break;
    case PARAM_HIGH_FREQ:
        if (filterType == FILTER_HIGHPASS) Store(value, highPassFreq);
        if (filterType == FILTER_BANDPASS) Store(value, bandHighFreq);
        break;
    case PARAM_CUSTOM_PATH:
        if (filterType == FILTER_CUSTOM && customPath[0] != '\0') {
            // 260 bytes of the path, always ending in a NUL.
            std::memcpy(value, customPath, kPathValueBytes);
            static_cast<char*>(value)[kPathValueBytes - 1] = '\0';
        } else {
            std::memcpy(value, kNotLoaded, sizeof kNotLoaded);
        }
        break;
    case PARAM_BYPASS:
        Store(value, bypass);
        break;
    default:
        break;
    }
    return 0;
}
