/*
 * Turns argv into a filled Options, or throws a Failure that names the offending word.
 * ParseArguments walks the words once, and an option is judged against the command seen so far, so
 * the command has to come before its own options. Rules that span several options are checked
 * after the loop, and CheckOutputsAgainstInputs runs last, comparing files by identity rather than
 * by spelling. Nothing is opened or written here: the file system is only asked about paths. Apart
 * from the result, the one thing changed is the shared quiet flag.
 */
#include "Options.h"

#include "Messages.h"

#include "ImpulseResponse.h"
#include "Units.h"

#include <cmath>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace filterhost::cli {
namespace {

// Upper bound of --threads. The lower bound is 1, so the 0 in Options can only mean that the
// option was not given.
constexpr int32_t kMaxThreads = 1024;

// What tells two spellings of one file apart from two files: "-" for the standard
// streams; an existing file's device and inode, a file yet to be made its folder's and
// its name (Windows: the full path, case folded, since its stat has no inodes); empty
// for a device, which any number of outputs may share.
std::string FileIdentity(const std::string& path) {
    if (path == "-") return "-";
#if defined(_WIN32)
    char full[_MAX_PATH];
    std::string s = _fullpath(full, path.c_str(), sizeof full) ? full : path;
    if (s.rfind("\\\\.\\", 0) == 0) return ""; // a device: \\.\NUL, \\.\CON
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 may be.
    for (char& c : s)
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
#else
    struct stat st;
    // stat follows symbolic links, so a link and its target get one identity, as do two hard links
    // to one inode.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return ""; // /dev/null takes all
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    const size_t slash = path.find_last_of('/');
    // The slash stays on the folder, so "/x.wav" asks about "/" and not about an empty path.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "a.wav" and "./a.wav" both reach the current folder's inode with the name "a.wav", so they
    // match before the file exists.
    if (stat(folder.c_str(), &st) == 0)
        return "new " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
    // With no folder to ask, only equal spellings match. The prefixes "file", "new" and "path"
    // keep the three kinds of identity from colliding.
    return "path " + path;
#endif
}

// No two outputs of a run may be one file (the last one written would replace the
// other), and the side outputs (state, pictures, tables) may not be one of the inputs,
// which they would replace. OUT may be IN (filtered in place), and --state-out may be
// --state-in (a state file updated in place).
void CheckOutputsAgainstInputs(const Options& o) {
    using Named = std::pair<std::string, std::string>; // what, path
    std::vector<Named> outputs, inputs;
    const bool process = o.command == "process" && o.positional.size() == 2;
    if (process) outputs.push_back({"OUT", o.positional[1]});
    // Index of the first side output: 1 when OUT was pushed before it, otherwise 0. Entries below
    // it skip the comparison with the inputs, which is what lets OUT be IN.
    const size_t firstSide = outputs.size();
    for (const Named& side :
         {Named{"--state-out", o.stateOut}, Named{"--svg", o.svg}, Named{"--csv", o.csv}})
        if (!side.second.empty()) outputs.push_back(side);
    // Standard input is left out, here and below, because its "-" would equal the identity of
    // standard output: "response --state-in - --csv -" reads one stream and writes another, and
    // must pass.
    if (process && o.positional[0] != "-") inputs.push_back({"IN", o.positional[0]});
    for (const Named& in : {Named{"--custom-filter", o.customFilter},
                            Named{"--state-in", o.stateIn}, Named{"--from", o.from}})
        if (!in.second.empty() && in.second != "-") inputs.push_back(in);
    // ids[i] belongs to outputs[i]; the loops below rely on the two lists staying in step.
    std::vector<std::string> ids;
    for (const Named& out : outputs)
        ids.push_back(FileIdentity(out.second));
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            // An empty identity is a device, so two outputs may both go to /dev/null.
            if (ids[i].empty() || ids[i] != ids[j]) continue;
            Fail(outputs[i].first + " and " + outputs[j].first +
                     (ids[i] == "-" ? " both write standard output"
                                    : " name one file: " + outputs[j].second),
                 2);
        }
        if (i < firstSide) continue;
        for (const Named& in : inputs) {
            // Only this pair is exempt; --state-out is still compared with every other input.
            if (outputs[i].first == "--state-out" && in.first == "--state-in") continue;
            if (!ids[i].empty() && FileIdentity(in.second) == ids[i])
                Fail(outputs[i].first + " " + outputs[i].second + " is the input " + in.first +
                         ", which it would replace",
                     2);
        }
    }
}

// KnownCommand and CommandList both read this table. A new command also needs its options admitted
// in ParseArguments, where commands are compared by their spelling.
const char* const kCommands[] = {"process", "taps",     "params", "response",
                                 "demo",    "validate", "editor", "help"};

// Parses a decimal integer and accepts it only if the whole text was used and it lies within low
// and high, both included.
int32_t ParseCount(const std::string& option, const std::string& text, int32_t low, int32_t high) {
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, since there end already points at the terminator. "12x" and
    // "12.5" fail on *end, and a number too long for long long fails on errno.
    if (text.empty() || errno || *end || v < low || v > high)
        Fail("bad value \"" + text + "\" for " + option + " (expected an integer from " +
                 std::to_string(low) + " to " + std::to_string(high) + ")",
             2);
    return static_cast<int32_t>(v);
}

// A sample rate as sox takes one: 48000, 48k, 44.1k, 96 kHz.
int32_t ParseRate(const std::string& text) {
    double v = 0;
    std::string hint;
    // The comparison with floor rejects 0.5 and also NaN, which is unequal to itself; infinity
    // passes it and is stopped by kMaxRate. If the parser left a hint, that replaces the general
    // text in the message.
    if (!ParseQuantity(text, "Hz", &v, &hint) || v != std::floor(v) || v < 1 || v > kMaxRate)
        Fail("bad value \"" + text + "\" for --rate (" +
                 (hint.empty() ? "a whole number of hertz from 1 to " + std::to_string(kMaxRate) +
                                     ", as 48000, 48k or 44.1k"
                               : hint) +
                 ")",
             2);
    return static_cast<int32_t>(v);
}

bool KnownCommand(const std::string& c) {
    for (const char* k : kCommands)
        if (c == k) return true;
    return false;
}

std::string CommandList() {
    std::string list;
    for (const char* k : kCommands)
        list += (list.empty() ? "" : ", ") + std::string(k);
    return list;
}

} // namespace

// Fail does not return, so each check may rely on those before it. When an option is repeated the
// last value stands, except --set, whose values pile up in order.
Options ParseArguments(int argc, char** argv) {
    Options o;
    // The options each command accepts (besides --plugin, --quiet and --help), and whether
    // they take a value.
    auto allowed = [&](const std::string& option) {
        // Read at the time of the call, so the answer depends on the command already having been
        // stored.
        const std::string& c = o.command;
        const bool session = c == "process" || c == "params" || c == "response";
        if (option == "--set") return session || c == "editor" || c == "taps";
        if (option == "--block") return session;
        if (option == "--rate")
            return c == "params" || c == "response" || c == "editor" || c == "taps";
        if (option == "--svg") return c == "response" || c == "editor";
        if (option == "--csv") return c == "response";
        if (option == "--custom-filter") return session || c == "editor";
        if (option == "--state-in") return session || c == "editor" || c == "taps";
        if (option == "--state-out") return session;
        if (option == "--out") return c == "demo" || c == "taps";
        if (option == "--from" || option == "--channel") return c == "taps";
        if (option == "--normalize") return c == "process" || c == "taps";
        if (option == "--no-compensate" || option == "--delay" || option == "--bits" ||
            option == "--dither" || option == "--strict" || option == "--threads" ||
            option == "--type" || option == "--raw" || option == "--keep-tail" ||
            option == "--ir-channel")
            return c == "process";
        return false;
    };
    // Asked only after allowed() has accepted the option, so the four flags are the only names it
    // has to know.
    auto takesValue = [](const std::string& option) {
        return option != "--no-compensate" && option != "--dither" && option != "--strict" &&
               option != "--keep-tail";
    };
    // "--" ends the options: every argument after it is a command or a file, so that a
    // script can pass names that begin with "-".
    bool optionsEnded = false;
    // The first word is the command, the others its files.
    auto word = [&](const std::string& arg) {
        if (!o.command.empty()) {
            o.positional.push_back(arg);
            return;
        }
        o.command = arg;
        if (!KnownCommand(o.command))
            Fail("unknown command \"" + arg + "\" (commands: " + CommandList() + ")", 2);
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Only the first "--" is the marker; a second one is an ordinary word.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            word(arg);
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        // Only long options are split, and at the first "=": "--rate=48k" becomes "--rate" and
        // "48k", while "--set=a=b" keeps "a=b" as its value.
        if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Without an inline value this consumes the next word by advancing i, so a branch must
        // call it exactly once. The word is taken even if it begins with "-", which is how "--svg
        // -" works.
        auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) Fail("option " + arg + " needs a value", 2);
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--plugin") {
            o.plugin = value();
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // Without a command there is nothing to judge the option by, so "--rate 48000 params"
            // fails while "params --rate 48000" is accepted.
            if (o.command.empty()) Fail("unknown option " + arg + " (try filterhost --help)", 2);
            if (!allowed(arg))
                Fail("unknown option " + arg + " for " + o.command + " (try filterhost " +
                         o.command + " --help)",
                     2);
            // The flags' branches never call value(), so without this check the text in
            // "--dither=no" would be dropped unnoticed.
            if (hasInline && !takesValue(arg)) Fail("option " + arg + " takes no value", 2);
            if (arg == "--set")
                o.sets.push_back(value());
            else if (arg == "--block")
                o.block = ParseCount(arg, value(), 1, kMaxBlock), o.blockGiven = true;
            else if (arg == "--rate")
                o.rate = ParseRate(value()), o.rateGiven = true;
            else if (arg == "--svg")
                o.svg = value();
            else if (arg == "--csv")
                o.csv = value();
            else if (arg == "--out")
                o.out = o.outDir = value();
            else if (arg == "--custom-filter")
                o.customFilter = value();
            else if (arg == "--state-in")
                o.stateIn = value();
            else if (arg == "--state-out")
                o.stateOut = value();
            else if (arg == "--from")
                o.from = value();
            else if (arg == "--channel")
                o.channel = ParseCount(arg, value(), 1, 65535);
            else if (arg == "--no-compensate")
                o.compensate = false;
            else if (arg == "--delay")
                o.delay = ParseCount(arg, value(), 0, 1 << 30);
            else if (arg == "--bits") {
                o.bits = value();
                if (o.bits != "8" && o.bits != "16" && o.bits != "24" && o.bits != "32" &&
                    o.bits != "float" && o.bits != "double")
                    Fail("bad value \"" + o.bits + "\" for --bits (8, 16, 24, 32, float, double)",
                         2);
            } else if (arg == "--dither")
                o.dither = true;
            else if (arg == "--strict")
                o.strict = true;
            else if (arg == "--threads")
                o.threads = ParseCount(arg, value(), 1, kMaxThreads);
            else if (arg == "--keep-tail")
                o.keepTail = true;
            else if (arg == "--type")
                o.type = value();
            else if (arg == "--raw")
                o.raw = value();
            else if (arg == "--ir-channel")
                o.irChannel = ParseCount(arg, value(), 1, 65535);
            else if (arg == "--normalize") {
                // The text itself is kept, and n serves only to test it. An empty normalize later
                // means that the option was not given.
                o.normalize = value();
                IrNormalize n;
                if (!ParseIrNormalize(o.normalize, &n))
                    Fail("bad value \"" + o.normalize + "\" for --normalize (peak, dc, energy, off)",
                         2);
            }
        } else {
            word(arg);
        }
    }
    // Leaves before the checks for missing words, so "process --help" works without files. Errors
    // found in the loop have been thrown already.
    if (o.help || o.version) return o;
    if (o.command.empty()) Fail("no command given (try filterhost --help)", 2);
    if (o.command == "help") {
        if (o.positional.size() > 1) Fail("help takes at most one command", 2);
        if (!o.positional.empty() && !KnownCommand(o.positional[0]))
            Fail("unknown command \"" + o.positional[0] + "\" (commands: " + CommandList() + ")",
                 2);
        return o;
    }
    if (o.command == "editor" && o.svg.empty())
        Fail("editor needs --svg FILE (try filterhost editor --help)", 2);
    // out has no default, unlike outDir, which --out also sets, so an empty out shows that the
    // option is missing.
    if (o.command == "taps" && o.out.empty())
        Fail("taps needs --out FILE (try filterhost taps --help)", 2);
    if (o.command == "taps" && !o.from.empty() && (!o.sets.empty() || !o.stateIn.empty()))
        Fail("taps --from converts a file; it takes no --set or --state-in", 2);
    // The default delay is -1, so an explicit "--delay 0" conflicts too.
    if (!o.compensate && o.delay >= 0) Fail("--no-compensate and --delay exclude each other", 2);
    // irChannel is at least 1 when given, so 0 means absent. Either --custom-filter or --from
    // supplies the impulse response.
    if ((o.irChannel > 0 || !o.normalize.empty()) && o.customFilter.empty() && o.from.empty())
        Fail(std::string(o.irChannel > 0 ? "--ir-channel" : "--normalize") +
                 " applies to an impulse response: give --custom-filter FILE",
             2);
#if !FILTERHOST_HAVE_EDITOR
    if (o.command == "editor" || !o.customFilter.empty())
        Fail("this build of filterhost cannot reach the plug-in's editor windows", 2);
#endif
    size_t want = o.command == "process" ? 2 : 0;
    if (o.positional.size() != want) {
        // With the count known not to be 2, it is either below 2 or at least 3, so positional[2]
        // exists when it is named.
        if (o.command == "process")
            Fail(o.positional.size() < 2 ? "process needs IN and OUT files"
                                         : "unexpected argument \"" + o.positional[2] + "\"",
                 2);
        Fail("unexpected argument \"" + o.positional[0] + "\" for " + o.command, 2);
    }
    // Comes after the count check, so for process both IN and OUT are present.
    CheckOutputsAgainstInputs(o);
    return o;
}

} // namespace filterhost::cli
