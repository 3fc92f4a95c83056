// What a registration should be: the descriptors an effect hands the host in its
// HOST_ADD_PARAMETER requests, compared with the parameter table, request by request.
#ifndef FILTERHOST_REGISTRATION_H
#define FILTERHOST_REGISTRATION_H

#include "EffectHost.h"

#include <string>
#include <vector>

namespace filterhost {

// added: the descriptors of one registration, in the order of their requests. Returns
// the first difference from the table (count, order of indices, then per parameter its
// name, value type and size, enabled byte, add argument, domain kind, range limits,
// choice labels and values in order, switch labels) as one line, or "" when there is
// none.
std::string RegistrationDifference(const std::vector<ParameterInfo>& added);

// The descriptors of every HOST_ADD_PARAMETER in the host's request log, in order.
std::vector<ParameterInfo> AddedParameters(const EffectHost& host);

} // namespace filterhost

#endif
