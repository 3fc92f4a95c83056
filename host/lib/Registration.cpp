/*
 * Checks the parameters an effect registered against the table they are expected to match.
 * AddedParameters takes the descriptors out of the host's request log, and RegistrationDifference
 * walks them in step with kRegistrationOrder, handing each to RowDifference. The first mismatch
 * ends the walk and is the whole answer, so a later one shows up only when the earlier ones are
 * gone.
 */
#include "Registration.h"

#include "ParameterTable.h"

#include <cstdio>
#include <cstring>

namespace filterhost {

namespace {

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// For label fields of fixed size: the text ends at the first zero byte, or at size when there is
// none.
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The difference of one registered parameter from its row, or "".
std::string RowDifference(const ParameterInfo& p, const parameters::Description& d) {
    // Uses the name the effect registered, so a misnamed parameter appears under its wrong name
    // and the index tells which one it is.
    const std::string who = Quoted(p.name) + " (index " + std::to_string(p.index) + ")";
    auto differs = [&](const char* what, const std::string& got, const std::string& want) {
        return who + " has " + what + " " + got + ", expected " + want;
    };
    if (p.name != d.name) return differs("the name", Quoted(p.name), Quoted(d.name));
    if (p.valueType != d.valueType)
        return differs("value type", std::to_string(p.valueType), std::to_string(d.valueType));
    if (p.valueSize != d.valueSize)
        return differs("value size", std::to_string(p.valueSize), std::to_string(d.valueSize));
    if (p.descriptor.enabled != d.enabled.registered)
        return differs("enabled byte", std::to_string(p.descriptor.enabled),
                       std::to_string(d.enabled.registered));
    if (p.addArgument != d.addArgument)
        return differs("add argument", std::to_string(p.addArgument),
                       std::to_string(d.addArgument));
    if (p.domainKind != d.domain.kind)
        return differs("domain kind", std::to_string(p.domainKind), std::to_string(d.domain.kind));
    // The kinds are known to be equal here, so p is read through the same kind of domain as the
    // table row.
    switch (d.domain.kind) {
    case DOMAIN_RANGE:
        // An exact comparison; every range parameter is held to the same pair of limits.
        if (p.range.upperLimit != parameters::kRangeUpper ||
            p.range.lowerLimit != parameters::kRangeLower) {
            char got[64], want[64];
            std::snprintf(got, sizeof got, "%g .. %g", p.range.lowerLimit, p.range.upperLimit);
            std::snprintf(want, sizeof want, "%g .. %g", parameters::kRangeLower,
                          parameters::kRangeUpper);
            return differs("the range", got, want);
        }
        break;
    case DOMAIN_CHOICES:
        // The counts must agree first, because the loop below indexes p.choices up to the table's
        // count.
        if (p.choices.size() != size_t(d.domain.choiceCount))
            return differs("choice count", std::to_string(p.choices.size()),
                           std::to_string(d.domain.choiceCount));
        for (int32_t i = 0; i < d.domain.choiceCount; ++i) {
            const parameters::Choice& want = d.domain.choices[i];
            const ParameterInfo::Choice& got = p.choices[size_t(i)];
            // Position matters: the right choices in another order are a difference.
            if (got.label != want.label || got.value != want.value)
                return differs(("choice " + std::to_string(i)).c_str(),
                               Quoted(got.label) + " = " + std::to_string(got.value),
                               Quoted(want.label) + " = " + std::to_string(want.value));
        }
        break;
    case DOMAIN_SWITCH: {
        const std::string on = Text(p.switchDomain.onLabel, sizeof p.switchDomain.onLabel);
        const std::string off = Text(p.switchDomain.offLabel, sizeof p.switchDomain.offLabel);
        if (on != d.domain.onLabel || off != d.domain.offLabel)
            return differs("switch labels", Quoted(on) + "/" + Quoted(off),
                           Quoted(d.domain.onLabel) + "/" + Quoted(d.domain.offLabel));
        break;
    }
    default:
        break;
    }
    return "";
}

} // namespace

std::string RegistrationDifference(const std::vector<ParameterInfo>& added) {
    // Stops at the shorter of the two lists and leaves the count for afterwards. If a request in
    // the middle is missing, the message therefore names the place where the order first breaks,
    // which says more than a wrong total.
    for (size_t i = 0; i < added.size() && i < size_t(PARAM_COUNT); ++i) {
        const int32_t want = parameters::kRegistrationOrder[i];
        // The index comes first because it selects the row; otherwise a swapped pair would be
        // reported as a wrong name. Requests are counted from 1 in the message.
        if (added[i].index != want)
            return "request " + std::to_string(i + 1) + " registers index " +
                   std::to_string(added[i].index) + ", expected " + std::to_string(want) + " (" +
                   Quoted(parameters::kDescriptions[size_t(want)].name) + ")";
        const std::string row = RowDifference(added[i], parameters::kDescriptions[size_t(want)]);
        if (!row.empty()) return row;
    }
    // Reached only when each compared request matched, so what is missing or extra is at the end
    // of the list.
    if (added.size() != size_t(PARAM_COUNT))
        return std::to_string(added.size()) + " parameters registered, expected " +
               std::to_string(PARAM_COUNT);
    return "";
}

std::vector<ParameterInfo> AddedParameters(const EffectHost& host) {
    std::vector<ParameterInfo> added;
    // The pointer is tested before it is followed, so an add request logged without a descriptor
    // is passed over.
    for (const RecordedRequest& r : host.requests())
        if (r.code == HOST_ADD_PARAMETER && r.parameter) added.push_back(*r.parameter);
    return added;
}

} // namespace filterhost
