// filterhost's commands, each in a file of its own; each returns the exit status or
// throws a Failure.
#ifndef FILTERHOST_COMMANDS_H
#define FILTERHOST_COMMANDS_H

#include "Options.h"

namespace filterhost::cli {

int RunProcess(const Options& o);
int RunTaps(const Options& o);
int RunParams(const Options& o);
int RunResponse(const Options& o);
#if FILTERHOST_HAVE_EDITOR
int RunEditor(const Options& o);
#endif
int RunDemo(const Options& o);

} // namespace filterhost::cli

#endif
