// How filterhost's commands report: a failure is thrown as one line with its exit
// status; notes and warnings go to standard error unless -q keeps only errors.
#ifndef FILTERHOST_MESSAGES_H
#define FILTERHOST_MESSAGES_H

#include <string>

namespace filterhost::cli {

struct Failure {
    std::string message;
    int code;
};

[[noreturn]] void Fail(const std::string& message, int code = 1);

// -q: no notes, warnings, progress or summary.
extern bool quiet;

void Warn(const std::string& message);
void Note(const std::string& message);

} // namespace filterhost::cli

#endif
