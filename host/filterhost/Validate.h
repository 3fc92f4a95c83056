// filterhost validate: loads a plug-in and runs a battery of host-side checks on
// it (exports, registration, defaults, state, hostile input, automation while
// processing, stream changes, many instances, both domains, allocation per
// block), printing one line per check and a summary.
#ifndef FILTERHOST_VALIDATE_H
#define FILTERHOST_VALIDATE_H

#include <cstdio>
#include <string>

namespace filterhost {

// strictness 1..10 scales the repetitions of the stress checks; quiet prints the
// failed checks only. Returns 0 when every check passed, 1 when one failed or the
// plug-in could not be loaded (said on stderr, as the other commands say it).
int RunValidate(const std::string& pluginPath, int strictness, std::FILE* out, bool quiet = false);

// The command line of filterhost when its command is validate:
//   filterhost [--plugin PATH] validate [--plugin PATH] [--strictness 1..10] [-q]
//              [--help] [--version]  (--opt=value as well)
// Returns -1 when the command is another one (nothing is done), otherwise the
// exit status (2 for a bad command line).
int ValidateCommand(int argc, char** argv);

} // namespace filterhost

#endif
