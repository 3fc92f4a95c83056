/*
 * Ends a command by throwing a Failure, and prints warnings and notes to stderr unless `quiet` is
 * set.
 */
#include "Messages.h"

#include <cstdio>

namespace filterhost::cli {

[[noreturn]] void Fail(const std::string& message, int code) {
    throw Failure{message, code};
}

bool quiet = false;

void Warn(const std::string& message) {
    if (!quiet) std::fprintf(stderr, "filterhost: warning: %s\n", message.c_str());
}

void Note(const std::string& message) {
    if (!quiet) std::fprintf(stderr, "filterhost: note: %s\n", message.c_str());
}

} // namespace filterhost::cli
