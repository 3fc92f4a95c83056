// filterhost: loads the Filter plug-in like a host application and uses it on
// audio files, lists its parameters, plots its response and runs a demo. This file
// parses the command line and hands it to the command.
#include "Commands.h"
#include "FilterVersion.h"
#include "Memory.h"
#include "Messages.h"
#include "Options.h"
#include "Usage.h"
#include "Validate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using namespace filterhost;
using namespace filterhost::cli;

namespace {

// A standard stream the caller closed (2>&-) is given /dev/null, opened the other way
// round, before anything else is opened: otherwise the next file opened (a temporary
// output file) takes its number, and the notes meant for stderr land in the audio. Reads
// and writes of the stream still fail as they did on the closed one.
void HoldClosedStandardStreams() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
#endif
}

// What a command printed on standard output must have reached it: a full disk or a
// closed pipe (with SIGPIPE ignored) is a failure, not a run that did its work.
int Finish(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if ((!flushed || std::ferror(stdout)) && status == 0) {
        std::fprintf(stderr, "filterhost: cannot write standard output: %s\n",
                     error ? std::strerror(error) : "a write failed");
        return 1;
    }
    return status;
}

int Run(int argc, char** argv) {
    // validate has its own command line (Validate.cpp).
    if (const int status = ValidateCommand(argc, argv); status >= 0) return status;
    try {
        Options o = ParseArguments(argc, argv);
        if (o.version) {
            std::printf("filterhost " FILTER_VERSION "\n");
            return 0;
        }
        if (o.command == "help" && !o.positional.empty() && o.positional[0] == "validate") {
            char program[] = "filterhost", command[] = "validate", help[] = "--help";
            char* args[] = {program, command, help, nullptr};
            return ValidateCommand(3, args);
        }
        if (o.help || o.command == "help") {
            std::fputs(UsageFor(o.command == "help" && !o.positional.empty() ? o.positional[0]
                                                                             : o.command),
                       stdout);
            return 0;
        }
        if (o.command == "process") return RunProcess(o);
        if (o.command == "taps") return RunTaps(o);
        if (o.command == "params") return RunParams(o);
        if (o.command == "response") return RunResponse(o);
#if FILTERHOST_HAVE_EDITOR
        if (o.command == "editor") return RunEditor(o);
#endif
        return RunDemo(o);
    } catch (const Failure& f) {
        std::fprintf(stderr, "filterhost: %s\n", f.message.c_str());
        return f.code;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "filterhost: %s\n", OutOfMemoryMessage().c_str());
        return 1;
    } catch (const std::length_error&) {
        std::fprintf(stderr, "filterhost: %s\n", OutOfMemoryMessage().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "filterhost: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Names are UTF-8 (the manifest's code page): a console shows them as such.
    SetConsoleOutputCP(CP_UTF8);
#endif
    HoldClosedStandardStreams();
    return Finish(Run(argc, argv));
}
