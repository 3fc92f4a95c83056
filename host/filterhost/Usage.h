// The help texts of filterhost and its commands.
#ifndef FILTERHOST_USAGE_H
#define FILTERHOST_USAGE_H

#include <string>

namespace filterhost::cli {

// The help of COMMAND, or filterhost's own for an empty or unknown one.
const char* UsageFor(const std::string& command);

} // namespace filterhost::cli

#endif
