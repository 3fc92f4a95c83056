// filterhost: loads the Filter plug-in like a host application and uses it on
// audio files, lists its parameters, plots its response and runs a demo.
#include "AudioFile.h"
#if FILTERHOST_HAVE_EDITOR
#include "EditorDriver.h"
#endif
#include "EffectHost.h"
#include "OutputFile.h"
#include "ParameterText.h"
#include "PluginLibrary.h"
#include "Response.h"
#include "Settings.h"
#include "Validate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
// The Windows C runtime calls this function _isatty. The mapping lets RunProcess ask isatty(2) the
// same way on every platform when it decides whether to draw progress.
#define isatty _isatty
#else
#include <unistd.h>
#endif

using namespace filterhost;

namespace {

// Spelled out because M_PI is not part of standard C++ and some compilers hide it. RunDemo's test
// signal and ToneAmplitude's phases are both built on it.
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kDefaultBlock = 512;
constexpr int32_t kDefaultRate = 44100;
// 1 << 20 is 1048576 samples. It bounds what --block accepts and also caps the length ChooseBlock
// picks, so both ways of getting a block length keep the same limit.
constexpr int32_t kMaxBlock = 1 << 20;
constexpr int32_t kMaxRate = 10000000;
// A macro and not a constant, so that main can paste it into its format string as an adjacent
// literal.
#define FILTERHOST_VERSION "0.1.0"

// ---- Errors -----------------------------------------------------------------------------

struct Failure {
    // Printed by main after the prefix "filterhost: ", so messages carry neither the prefix nor a
    // line end.
    std::string message;
    // Becomes the exit status: 1 for something that failed while running, 2 for a bad command line
    // or a refused setting, as the main usage text promises.
    int code;
};

// Throws rather than calling exit, so the stack unwinds and the destructors of open outputs,
// effect instances and the plug-in library still run before main prints the message. The attribute
// tells the compiler that code after a call is not reached, which lets callers use a pointer right
// after the check that failed on null. Call it on the main thread only: an exception that leaves a
// std::thread function ends the whole process.
[[noreturn]] void Fail(const std::string& message, int code = 1) {
    throw Failure{message, code};
}

// Set by ParseArguments as soon as it meets -q or --quiet, and read by Warn, Note and the
// commands' summaries. Errors do not look at it: main prints a Failure either way.
bool quiet = false;

// Goes to stderr, as Note does, because stdout may be carrying the audio or the taps when the
// output is "-".
void Warn(const std::string& message) {
    if (!quiet) std::fprintf(stderr, "filterhost: warning: %s\n", message.c_str());
}

void Note(const std::string& message) {
    if (!quiet) std::fprintf(stderr, "filterhost: note: %s\n", message.c_str());
}

#if defined(_WIN32)
// Text for the help only. The path used when --plugin is absent comes from DefaultPluginPath, so a
// change there needs the matching change here. It has to stay a literal, since kMainUsage joins it
// with its neighbours at compile time.
#define DEFAULT_PLUGIN_HINT "Filter.dll beside filterhost.exe"
#else
#define DEFAULT_PLUGIN_HINT "<filterhost's folder>/../lib/libFilter.so"
#endif

// ---- Usage --------------------------------------------------------------------------------

const char* const kMainUsage =
    "usage: filterhost [--plugin PATH] COMMAND [options]\n"
    "\n"
    "Loads the Filter effect plug-in the way a host application does.\n"
    "\n"
    "commands:\n"
    "  process IN OUT   filter an audio file, one effect instance per channel\n"
    "  taps             write the filter's taps (.flt, CSV, text), or make a .flt of an\n"
    "                   impulse response\n"
    "  params           list the effect's eight parameters\n"
    "  response         measure the built filter's magnitude response\n"
    "  demo             filter a synthetic test signal in both domains\n"
    "  validate         run the host-side checks of a plug-in (validate --help)\n"
    "  editor           draw the effect's editor dialog as the settings leave it\n"
    "  help [COMMAND]   this text, or a command's\n"
    "\n"
    "options for every command (--opt VALUE and --opt=VALUE alike):\n"
    "  --plugin PATH    the plug-in library (default: " DEFAULT_PLUGIN_HINT ")\n"
    "  -q, --quiet      no notes, warnings, progress or summary; errors only\n"
    "  --help           help for a command: filterhost COMMAND --help\n"
    "  --version        filterhost's version\n"
    "\n"
    "exit status: 0 done, 1 failed while running (a file, the plug-in, the audio),\n"
    "2 bad command line or a setting the effect does not take.\n";

// A macro because the usage constants splice it between their own literals, which only works with
// string literals. The texts of process, params and response include it; taps and editor spell out
// the few of these options that they take.
#define SESSION_OPTIONS_HELP                                                                       \
    "  --custom-filter FILE   load the custom filter FILE (.flt, raw 64-bit taps) through the\n"   \
    "                         editor's Load button, after the --set assignments\n"                 \
    "  --state-in FILE        load a saved state (306 bytes) into the effect before the\n"         \
    "                         assignments, as a host restores its document\n"                      \
    "  --state-out FILE       save the effect's state (306 bytes) once the settings are applied\n"

// Shared by the usage texts of the five commands that accept --set. It ends in a line break, so
// whatever literal follows starts on a fresh line.
#define SET_HELP                                                                                   \
    "  --set \"NAME=VALUE\"     set a parameter by its display name before the build, e.g.\n"      \
    "                         --set \"Filter Type=Band-Pass\" --set \"High Freq [Hz]=2000\"\n"     \
    "                         (choices by label or number, switches ON/OFF/1/0). A value\n"        \
    "                         the effect refuses or changes is an error (exit 2)\n"

const char* const kProcessUsage =
    "usage: filterhost process IN OUT [--set \"NAME=VALUE\" ...] [--custom-filter F]\n"
    "                          [--block N] [--no-compensate | --delay N] [--bits B] [--dither]\n"
    "                          [--strict] [--state-in F] [--state-out F] [-q]\n"
    "\n"
    "Filters IN (any file the audio library reads; - for standard input) into OUT (- for\n"
    "standard output). OUT's format follows its extension (out.flac writes FLAC), else IN's;\n"
    "tags are kept. Each channel gets its own effect instance and thread; the file's sample\n"
    "rate is reported to the effect. An existing regular OUT is replaced only once it is\n"
    "complete; FIFOs, devices and symlinks are written through.\n"
    "\n"
    "By default the output is aligned with the input: the delay of a linear-phase filter,\n"
    "(taps - 1) / 2 samples, is removed, the filter's tail is flushed with silence, and OUT\n"
    "has as many frames as IN.\n"
    "\n" SET_HELP SESSION_OPTIONS_HELP
    "  --block N              samples per block (default: chosen for speed from the tap\n"
    "                         count; the output is the same for every block length)\n"
    "  --no-compensate        write the plug-in's own causal stream (delayed, tail cut)\n"
    "  --delay N              remove N samples of delay instead of the filter's own\n"
    "  --bits B               OUT's sample type: 8, 16, 24, 32, float or double\n"
    "  --dither               add TPDF dither when OUT has fewer bits than IN\n"
    "  --strict               an input shorter than its header declares is an error\n"
    "  --plugin PATH          the plug-in library\n";

const char* const kTapsUsage =
    "usage: filterhost taps --out FILE [--set \"NAME=VALUE\" ...] [--rate R] [--state-in F]\n"
    "       filterhost taps --from IR --out FILE.flt [--channel C]\n"
    "\n"
    "Writes the taps of the filter the settings design, as the effect builds them: FILE.flt\n"
    "(raw little-endian doubles, the custom filter format), FILE.csv (index,tap) or any\n"
    "other name (one tap per line). With --from, channel C (from 1, default 1) of the\n"
    "impulse-response audio file IR becomes a .flt file, so that it can be loaded as a\n"
    "custom filter.\n"
    "\n"
    "  --out FILE             where to write the taps (required; - for standard output)\n" SET_HELP
    "  --rate R               sample rate reported to the effect (default 44100)\n"
    "  --from IR              an impulse response to convert instead\n"
    "  --channel C            the channel of IR to take (default 1)\n"
    "  --state-in FILE        load a saved state (306 bytes) first\n";

const char* const kParamsUsage =
    "usage: filterhost params [--set \"NAME=VALUE\" ...] [--rate R] [--block N]\n"
    "                         [--custom-filter F] [--state-in F] [--state-out F]\n"
    "\n"
    "Lists the eight parameters: index, name, value type, current value, enabled flag and\n"
    "value domain, after the given assignments.\n"
    "\n" SET_HELP "  --rate R               sample rate reported to the effect (default 44100)\n"
    "  --block N              block length (default 512)\n" SESSION_OPTIONS_HELP;

const char* const kResponseUsage =
    "usage: filterhost response [--svg FILE] [--csv FILE] [--set \"NAME=VALUE\" ...] [--rate R]\n"
    "                           [--block N] [--custom-filter F] [--state-in F] [--state-out F]\n"
    "\n"
    "Builds the filter, pushes a unit impulse through it and prints a summary of its\n"
    "magnitude response, computed with the FFT; --svg also draws it (log frequency,\n"
    "magnitude in dB and group delay, cutoffs marked), --csv writes frequency, magnitude,\n"
    "phase and group delay.\n"
    "\n"
    "  --svg FILE             write the plot to FILE\n"
    "  --csv FILE             write frequency [Hz], magnitude [dB], phase [rad] and group\n"
    "                         delay [samples] to FILE\n" SET_HELP
    "  --rate R               sample rate (default 44100)\n"
    "  --block N              block length (default 512)\n" SESSION_OPTIONS_HELP;

const char* const kDemoUsage =
    "usage: filterhost demo [--out DIR]\n"
    "\n"
    "Synthesizes three seconds at 44.1 kHz (tones at 50 Hz and 5 kHz and a little noise),\n"
    "filters it with the default settings in the time and in the frequency domain and\n"
    "writes input.wav, output-time.wav, output-frequency.wav and response.svg into DIR\n"
    "(default ./filterhost-demo).\n";

const char* const kEditorUsage =
    "usage: filterhost editor --svg FILE [--set \"NAME=VALUE\" ...] [--custom-filter F]\n"
    "                         [--state-in F] [--rate R]\n"
    "\n"
    "Creates an effect instance, applies the state, assignments and custom filter given, and\n"
    "draws its editor dialog into FILE (SVG) as its windows show it: texts, check marks,\n"
    "selections, and greyed controls that are disabled.\n"
    "\n"
    "  --svg FILE             write the picture to FILE (required)\n" SET_HELP
    "  --custom-filter FILE   load a custom filter through the editor's Load button\n"
    "  --state-in FILE        load a saved state (306 bytes) first\n"
    "  --rate R               sample rate reported to the effect (default 44100)\n";

// KnownCommand and CommandList both read this table, so the check and the error text cannot drift
// apart. A new command also needs its options in ParseArguments, its text in UsageFor and its call
// in main.
const char* const kCommands[] = {"process", "taps",     "params", "response",
                                 "demo",    "validate", "editor", "help"};

// ---- Arguments -------------------------------------------------------------------------------

struct Options {
    std::string command;
    // Empty means the default path, which OpenPlugin asks for.
    std::string plugin;
    std::vector<std::string> positional;
    // NAME=VALUE strings in command-line order, handed on unparsed to ApplySettings by
    // NewInstance.
    std::vector<std::string> sets;
    int32_t block = kDefaultBlock;
    // Tells a typed --block 512 from the default of 512. RunProcess and RunResponse choose their
    // own length only while this is false.
    bool blockGiven = false;
    int32_t rate = kDefaultRate;
    bool rateGiven = false;
    std::string svg;
    std::string csv;
    // Target of taps. The demo's folder is outDir below, kept apart because it has a default while
    // a missing out must be reported as an error.
    std::string out;
    std::string outDir = "filterhost-demo";
    std::string customFilter;
    std::string stateIn;
    std::string stateOut;
    std::string from;
    // Counted from 1, as the user types it; RunTaps subtracts 1 for the index.
    int32_t channel = 1;
    bool compensate = true;
    int64_t delay = -1; // -1: the filter's own
    std::string bits;
    bool dither = false;
    bool strict = false;
    bool help = false;
    bool version = false;
};

// Accepts text only if strtoll used all of it: "512" passes, while "5k" stops at the k and "" is
// caught by its own test. A number too large for long long sets errno, which is why errno is
// cleared first. The range is tested on the 64-bit value, before the cast, so 4294967297 is
// refused and does not wrap to 1.
int32_t ParseCount(const std::string& option, const std::string& text, int32_t low, int32_t high) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno || *end || v < low || v > high)
        Fail("bad value \"" + text + "\" for " + option + " (expected an integer from " +
                 std::to_string(low) + " to " + std::to_string(high) + ")",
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

Options ParseArguments(int argc, char** argv) {
    Options o;
    // The options each command accepts (besides --plugin, --quiet and --help), and whether
    // they take a value.
    auto allowed = [&](const std::string& option) {
        // Captured by reference, so this sees the command as it stands when each option is parsed.
        // That is why a command's own options must come after the command name.
        const std::string& c = o.command;
        // These three commands take the full set of session options. The editor and taps commands
        // are added to single options below where they take them too.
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
        if (option == "--no-compensate" || option == "--delay" || option == "--bits" ||
            option == "--dither" || option == "--strict")
            return c == "process";
        // Reached for an option the table does not know and for the options of a command it does
        // not list, such as demo with --set. The caller turns false into an error with exit code
        // 2.
        return false;
    };
    auto takesValue = [](const std::string& option) {
        // Lists the switches; whatever else passes allowed() takes a value. An option added later
        // as a plain switch must be named here, or "--switch=x" would be accepted and x ignored.
        return option != "--no-compensate" && option != "--dither" && option != "--strict";
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
            // Splits at the first "=" only, because a --set value holds one itself: "--set=Filter
            // Type=Band-Pass" becomes the option --set with the value "Filter Type=Band-Pass".
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Yields the inline value or else takes the next argument and moves i past it, so call it
        // exactly once per option. The next argument is taken even if it starts with a dash, which
        // is how "--out -" names standard output.
        auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) Fail("option " + arg + " needs a value", 2);
            return argv[++i];
        };
        // These options are tested before the command's own, so they work on either side of the
        // command name.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--plugin") {
            o.plugin = value();
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // Without a command there is no table to look the option up in, so "filterhost --rate
            // 48000 params" stops here while "filterhost params --rate 48000" is fine.
            if (o.command.empty()) Fail("unknown option " + arg + " (try filterhost --help)", 2);
            if (!allowed(arg))
                Fail("unknown option " + arg + " for " + o.command + " (try filterhost " +
                         o.command + " --help)",
                     2);
            if (hasInline && !takesValue(arg)) Fail("option " + arg + " takes no value", 2);
            // Where an option is given twice the last value wins, except for --set, whose
            // assignments add up. The --out branch fills both out and outDir, since taps reads the
            // first and demo the second.
            if (arg == "--set")
                o.sets.push_back(value());
            else if (arg == "--block")
                o.block = ParseCount(arg, value(), 1, kMaxBlock), o.blockGiven = true;
            else if (arg == "--rate")
                o.rate = ParseCount(arg, value(), 1, kMaxRate), o.rateGiven = true;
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
                // The spelling is checked here so that a typo fails with exit code 2 before a file
                // is touched. Whether the chosen output format can hold that type is decided later
                // by FormatWithBits in RunProcess.
                o.bits = value();
                if (o.bits != "8" && o.bits != "16" && o.bits != "24" && o.bits != "32" &&
                    o.bits != "float" && o.bits != "double")
                    Fail("bad value \"" + o.bits + "\" for --bits (8, 16, 24, 32, float, double)",
                         2);
            } else if (arg == "--dither")
                o.dither = true;
            else if (arg == "--strict")
                o.strict = true;
        } else if (o.command.empty()) {
            // The first argument that is not an option is the command; the later ones become
            // positional. A lone "-" does not count as an option, so it can stand for standard
            // input or output after process.
            o.command = arg;
            if (!KnownCommand(o.command))
                Fail("unknown command \"" + arg + "\" (commands: " + CommandList() + ")", 2);
        } else {
            o.positional.push_back(arg);
        }
    }
    // Returns before the completeness checks, so "filterhost process --help" works without IN and
    // OUT. An unknown option or bad value met during the loop has already failed by then.
    if (o.help || o.version) return o;
    if (o.command.empty()) Fail("no command given (try filterhost --help)", 2);
    // help takes a command name as its argument, so it has to leave before the check below that
    // allows positional arguments to process alone.
    if (o.command == "help") {
        if (o.positional.size() > 1) Fail("help takes at most one command", 2);
        if (!o.positional.empty() && !KnownCommand(o.positional[0]))
            Fail("unknown command \"" + o.positional[0] + "\" (commands: " + CommandList() + ")",
                 2);
        return o;
    }
    if (o.command == "editor" && o.svg.empty())
        Fail("editor needs --svg FILE (try filterhost editor --help)", 2);
    if (o.command == "taps" && o.out.empty())
        Fail("taps needs --out FILE (try filterhost taps --help)", 2);
    if (o.command == "taps" && !o.from.empty() && (!o.sets.empty() || !o.stateIn.empty()))
        Fail("taps --from converts a file; it takes no --set or --state-in", 2);
    // delay starts at -1 and ParseCount refuses numbers below 0, so a value of 0 or more means
    // that --delay was given, --delay 0 included.
    if (!o.compensate && o.delay >= 0) Fail("--no-compensate and --delay exclude each other", 2);
#if !FILTERHOST_HAVE_EDITOR
    // Custom filters are refused along with the editor command, because they are loaded through
    // the editor's Load button.
    if (o.command == "editor" || !o.customFilter.empty())
        Fail("this build of filterhost cannot reach the plug-in's editor windows", 2);
#endif
    // process needs exactly IN and OUT, other commands take no positional argument. In the message
    // below, a count that is neither 2 nor less than 2 is at least 3, so positional[2] exists.
    size_t want = o.command == "process" ? 2 : 0;
    if (o.positional.size() != want) {
        if (o.command == "process")
            Fail(o.positional.size() < 2 ? "process needs IN and OUT files"
                                         : "unexpected argument \"" + o.positional[2] + "\"",
                 2);
        Fail("unexpected argument \"" + o.positional[0] + "\" for " + o.command, 2);
    }
    return o;
}

// ---- Files -------------------------------------------------------------------------------------

bool FileExists(const std::string& path) {
    // stat follows symbolic links, so a link whose target is gone counts as absent, as does a path
    // that cannot be examined.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Creates one level only, so the parent folder must exist already. A folder that is there counts
// as success, which lets the demo run again into the same place. When creation fails, errno still
// holds the reason for RunDemo's message.
bool MakeDirectory(const std::string& path) {
    if (FileExists(path)) return true;
#if defined(_WIN32)
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

// Adds a slash only where one is needed: "out" and "out/" both give "out/input.wav". The backslash
// counts as a separator on every platform.
std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

// Whether the last part of a path has an extension (a dot not at its start).
bool HasExtension(const std::string& path) {
    // The folder part is cut off first, so the dot in "take.1/out" does not count. "out.wav" has
    // an extension; ".wav", "out." and "-" have none, and RunProcess then keeps the input's
    // format.
    const size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < base.size();
}

// An output opened now, so that a path that cannot be written fails before any work.
std::unique_ptr<OutputFile> PrepareOutput(const std::string& path) {
    auto f = std::make_unique<OutputFile>();
    std::string error;
    if (!f->open(path, &error)) Fail(error);
    return f;
}

// Hands over the whole content in one call. The callers open the file early with PrepareOutput and
// come here only when their bytes are ready.
void Commit(OutputFile& f, const std::string& bytes) {
    std::string error;
    if (!f.writeAll(bytes, &error)) Fail(error);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // The temporary returned by PrepareOutput lives until the end of the full statement, so the
    // file outlasts the call to Commit.
    Commit(*PrepareOutput(path), text);
}

// Keep the order write, finish, commit: finish lets the writer complete its stream before the file
// counts as done. The writer is declared after the file whose descriptor it uses, so it is also
// destroyed first on an error path. Each channel must hold at least audio.frames() samples, since
// the copy loop reads that many from each.
void WriteAudioFile(const std::string& path, const Audio& audio) {
    auto f = PrepareOutput(path);
    StreamInfo info;
    info.sampleRate = audio.sampleRate;
    info.channels = static_cast<int32_t>(audio.channels.size());
    info.format = audio.format;
    info.frames = audio.frames();
    std::string error;
    auto w = AudioWriter::Open(f->fd(), path, info, &error);
    if (!w) Fail(error);
    // The writer takes interleaved frames: sample c of frame i goes to i * channels + c, so in
    // stereo frame 3 of the second channel lands at index 7.
    std::vector<double> x(audio.channels.size() * static_cast<size_t>(audio.frames()));
    for (size_t i = 0; i < static_cast<size_t>(audio.frames()); ++i)
        for (size_t c = 0; c < audio.channels.size(); ++c)
            x[i * audio.channels.size() + c] = audio.channels[c][i];
    if (!w->write(x.data(), audio.frames(), &error) || !w->finish(&error)) Fail(error);
    if (!f->commit(&error)) Fail(error);
}

// ---- Effect sessions
// ------------------------------------------------------------------------------

std::unique_ptr<PluginLibrary> OpenPlugin(const Options& o) {
    std::string path = o.plugin.empty() ? DefaultPluginPath() : o.plugin;
    std::string error;
    auto lib = PluginLibrary::Open(path, &error);
    if (!lib) Fail(error);
    return lib;
}

// An effect instance as a host sets it up: created at the given rate and block length,
// parameters registered, then the session's state, assignments and custom filter, each
// checked to have taken.
std::unique_ptr<EffectHost> NewInstance(const PluginLibrary& lib, int32_t rate, int32_t block,
                                        const Options* session, bool needsFilter = false) {
    auto host = std::make_unique<EffectHost>(lib);
    host->setRecording(false);
    // Rate and block length are set before create, so that the instance starts with them. The
    // commands that want another block length destroy the instance and come here again instead of
    // changing a live one.
    host->setSampleRate(rate);
    host->setBlockLength(block);
    if (!host->create()) Fail("the plug-in could not create an effect instance");
    host->registerParameters();
    // RunDemo passes null to get the effect's default settings.
    if (session) {
        SettingsRequest request;
        request.sets = session->sets;
        request.stateIn = session->stateIn;
        request.customFilter = session->customFilter;
        // Set by process, taps and response, which go on to run the filter. params and editor
        // leave it false, since they only show settings.
        request.needsFilter = needsFilter;
        SettingsFailure failure;
        // The failure brings its own exit code, so a setting the effect refuses can end with 2
        // while other trouble ends with 1.
        if (!ApplySettings(*host, request, &failure)) Fail(failure.message, failure.code);
    }
    return host;
}

// The state the effect saves (slot 17) with its current settings, for --state-out.
std::vector<uint8_t> SavedState(EffectHost& host) {
    // stateBytes is read only after saveState has refreshed it. The size is checked so that a
    // state of the wrong length ends in an error and does not reach the --state-out file.
    host.saveState();
    std::vector<uint8_t> bytes = host.stateBytes();
    if (bytes.size() != static_cast<size_t>(kStateSize))
        Fail("the effect saved " + std::to_string(bytes.size()) + " bytes of state, not " +
             std::to_string(kStateSize));
    return bytes;
}

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Goes straight to getParameter without ReadParameter's test that the parameter is in use. The
// buffer starts as zeros and is much larger than an int, so the result is 0 if the effect writes
// nothing.
int32_t ReadInt(EffectHost& host, int32_t index) {
    int32_t v = 0;
    std::vector<uint8_t> buffer(512, 0);
    host.getParameter(index, buffer.data());
    std::memcpy(&v, buffer.data(), sizeof(v));
    return v;
}

// Returns false, leaving *v alone, when the parameter is not registered, cannot be read or gives
// fewer than 8 bytes. Summarize relies on this to leave out cutoffs that the current filter type
// does not use.
bool ReadDouble(EffectHost& host, int32_t index, double* v) {
    const ParameterInfo* p = host.parameter(index);
    std::vector<uint8_t> bytes;
    if (!p || !ReadParameter(host, *p, &bytes) || bytes.size() < sizeof(double)) return false;
    std::memcpy(v, bytes.data(), sizeof(double));
    return true;
}

// The tap count of the effect's settings, from its saved state (the fifth chunk).
int32_t TapCount(EffectHost& host) {
    host.saveState();
    const std::vector<uint8_t>& s = host.stateBytes();
    int32_t n = 0;
    // The count occupies bytes 32 to 35, so at least 36 bytes must be present. A shorter state
    // leaves n at 0 and the line below falls back to the parameter.
    if (s.size() >= 36) std::memcpy(&n, &s[32], sizeof(n));
    // Without a saved state, "Fir Length" gives the count (exact in the time domain).
    return n > 0 ? n : ReadInt(host, PARAM_FIRLEN);
}

// Gives the label the effect registered for a choice, or the plain number if the parameter or the
// value is unknown, so the summary has something to print either way.
std::string ChoiceName(EffectHost& host, int32_t index, int32_t value) {
    if (const ParameterInfo* p = host.parameter(index)) {
        for (const auto& c : p->choices) {
            if (c.value == value) return c.label;
        }
    }
    return std::to_string(value);
}

struct FilterSummary {
    std::string typeName;
    int32_t filterType = 0;
    int32_t taps = 0;
    // Holds none, one or two entries, the low frequency first. The plot marks them, and
    // DescribeFilter joins them with "to".
    std::vector<Marker> cutoffs;
};

FilterSummary Summarize(EffectHost& host) {
    FilterSummary s;
    // Reads settings only and needs no built filter, which is why MeasureResponse can call it
    // ahead of buildFilter.
    s.filterType = ReadInt(host, PARAM_FILTER_TYPE);
    s.typeName = ChoiceName(host, PARAM_FILTER_TYPE, s.filterType);
    s.taps = TapCount(host);
    double f;
    char label[64];
    if (ReadDouble(host, PARAM_LOW_FREQ, &f)) {
        std::snprintf(label, sizeof(label), "%.1f Hz", f);
        s.cutoffs.push_back({f, label});
    }
    if (ReadDouble(host, PARAM_HIGH_FREQ, &f)) {
        std::snprintf(label, sizeof(label), "%.1f Hz", f);
        s.cutoffs.push_back({f, label});
    }
    return s;
}

// Builds a text such as "Band-Pass, 101 taps, 200.0 Hz to 2000.0 Hz". With a single cutoff the
// "to" part is missing, and with none the text ends after the tap count.
std::string DescribeFilter(const FilterSummary& s) {
    std::string text = s.typeName + ", " + std::to_string(s.taps) + " taps";
    for (size_t i = 0; i < s.cutoffs.size(); ++i)
        text += (i == 0 ? ", " : " to ") + s.cutoffs[i].label;
    return text;
}

// ---- Taps and delay ------------------------------------------------------------------------

// The taps of the built filter, as its impulse response: what the stream is convolved with.
std::vector<double> BuiltTaps(EffectHost& host, int32_t taps) {
    // The filter is released again after measuring, so a caller that goes on to stream audio has
    // to call buildFilter once more, as RunProcess does.
    host.buildFilter();
    std::vector<double> h = MeasureImpulseResponse(host, std::max(taps, 1));
    host.releaseFilter();
    return h;
}

// 1 symmetric, -1 antisymmetric (both linear-phase, delay (L - 1) / 2), 0 neither.
int Symmetry(const std::vector<double>& h) {
    double peak = 0;
    for (double v : h)
        peak = std::max(peak, std::fabs(v));
    // Catches an all-zero filter, which would otherwise pass as symmetric. It also catches an
    // empty one, for which h.size() - 1 in the loop below would wrap round to a huge index.
    if (peak == 0) return 0;
    // Relative to the largest tap, so that rounding in the measured taps does not hide a symmetry
    // and the gain of the filter does not matter. With a peak of 0.5, two mirrored taps may differ
    // by 5e-10.
    const double tolerance = 1e-9 * peak;
    bool symmetric = true, antisymmetric = true;
    for (size_t i = 0, j = h.size() - 1; i < j; ++i, --j) {
        symmetric = symmetric && std::fabs(h[i] - h[j]) <= tolerance;
        antisymmetric = antisymmetric && std::fabs(h[i] + h[j]) <= tolerance;
    }
    // The loop never visits the middle tap of an odd count, and antisymmetry requires it to be
    // zero: {1, 0, -1} is antisymmetric but {1, 5, -1} is neither.
    if (h.size() % 2 == 1 && std::fabs(h[h.size() / 2]) > tolerance) antisymmetric = false;
    return symmetric ? 1 : antisymmetric ? -1 : 0;
}

// Infinite or NaN taps would spoil the output samples they reach. Finding them here costs one pass
// over the taps, and the message names how many there are and where the first one sits.
void RequireFiniteTaps(const std::vector<double>& h) {
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        if (!std::isfinite(h[i])) {
            if (bad++ == 0) first = i;
        }
    }
    if (bad)
        Fail("the filter's taps are not all finite (" + std::to_string(bad) + " of " +
             std::to_string(h.size()) + ", the first at tap " + std::to_string(first) +
             "): it cannot filter");
}

// A block length for speed: the effect transforms PowerOfTwoAtLeast(L + B - 1) points per
// block, so B fills a power of two of at least four times the taps (and 8192).
int32_t ChooseBlock(int32_t taps) {
    // For 101 taps, n stays 8192 and the block is 8192 - 101 + 1 = 8092, so L + B - 1 is 8192
    // again and no transform point is wasted. For 3000 taps, 4 * 3000 exceeds 8192, n doubles to
    // 16384 and the block is 13385. The 64-bit type keeps 4 * taps from overflowing, and the
    // result is held between 1 and kMaxBlock.
    int64_t n = 8192;
    while (n < 4 * int64_t(taps))
        n *= 2;
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(n - taps + 1, kMaxBlock)));
}

// ---- Progress
// ----------------------------------------------------------------------------------------

class Progress {
  public:
    Progress(bool shown, int64_t total) : shown_(shown), total_(total) {
        // A steady clock, so that setting the system time during a run cannot upset the estimate.
        start_ = std::chrono::steady_clock::now();
    }
    void update(int64_t done) {
        if (!shown_) return;
        auto now = std::chrono::steady_clock::now();
        double elapsed = std::chrono::duration<double>(now - start_).count();
        // Redraws at most five times a second. Because last_ starts at 0, a run shorter than 0.2
        // seconds draws nothing.
        if (elapsed - last_ < 0.2) return;
        last_ = elapsed;
        if (total_ > 0) {
            // Limited to 1 because an input can hold more frames than its header declares; width -
            // filled would then turn negative. The remaining time assumes a steady pace: 10
            // seconds for a quarter of the work gives 10 * 0.75 / 0.25 = 30 seconds to go.
            double f = std::min(1.0, double(done) / double(total_));
            const int width = 30;
            int filled = static_cast<int>(f * width);
            double eta = f > 0 ? elapsed * (1 - f) / f : 0;
            std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  ETA %d:%02d ", filled,
                         "##############################", width - filled,
                         "..............................", static_cast<int>(f * 100),
                         static_cast<int>(eta) / 60, static_cast<int>(eta) % 60);
        } else {
            // Without a known total there is no fraction to show, only the frames written so far.
            std::fprintf(stderr, "\r%lld frames ", static_cast<long long>(done));
        }
        std::fflush(stderr);
        drawn_ = true;
    }
    void end() {
        // Overwrites the bar with 60 blanks and returns to the line's start, so the summary does
        // not mix with it. Nothing is printed if no bar was ever drawn.
        if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
    }

  private:
    bool shown_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    double last_ = 0;
    bool drawn_ = false;
};

// ---- Commands
// ------------------------------------------------------------------------------------------

// One chunk of the stream: `frames` frames from stream position `start`, interleaved as
// read, and each channel's filtered samples.
struct Chunk {
    int64_t start = 0;
    std::vector<double> interleaved;
    // One vector per channel in each. A channel's thread touches only its own two, which is why
    // the threads need no lock.
    std::vector<std::vector<double>> in, out;
};

int RunProcess(const Options& o) {
    const std::string& inPath = o.positional[0];
    const std::string& outPath = o.positional[1];
    const std::string inName = inPath == "-" ? "standard input" : inPath;
    std::string error;

    // Everything that can fail without audio fails first: the input's header, OUT's
    // format and folder, the other outputs, the plug-in and every setting.
    auto reader = AudioReader::Open(inPath, &error);
    if (!reader) Fail(error);
    const StreamInfo in = reader->info();
    if (in.channels <= 0) Fail(inName + " has no channels");
    // Only a declared length of zero is refused here. A stream whose header gives no usable count
    // is checked again after the run through totalRead.
    if (in.frames == 0) Fail(inName + " holds no audio frames");
    // Starts as a copy of the input's description, so what the name and --bits do not change is
    // carried over. The extension must be applied before --bits, because FormatWithBits works on
    // the format chosen so far.
    StreamInfo outInfo = in;
    if (HasExtension(outPath) && !FormatForName(outPath, in.format, &outInfo.format))
        Fail("cannot tell a format this build writes from the name " + outPath +
                 (HaveSndfile() ? " (use an extension such as .wav, .flac, .aiff, .ogg)"
                                : " (this build writes .wav only)"),
             2);
    if (!o.bits.empty() && !FormatWithBits(outInfo.format, o.bits, &outInfo.format, &error))
        Fail("cannot write " + outPath + ": " + error, 2);
    auto out = PrepareOutput(outPath);
    // Asked only after the format is final, since whether it can be streamed depends on the
    // container and sample type together.
    if (out->streamed() && !CanStream(outInfo.format))
        Fail("cannot write " + out->name() + ": " + DescribeFormat(outInfo.format) +
             " cannot be written to a pipe or device (name a file, or write WAV)");
    std::unique_ptr<OutputFile> stateOut;
    if (!o.stateOut.empty()) stateOut = PrepareOutput(o.stateOut);
    // Declared before the hosts, so it is destroyed after them: the instances run code from this
    // library and must be gone before it is.
    auto lib = OpenPlugin(o);

    const int channels = in.channels;
    int32_t block = o.block;
    std::vector<std::unique_ptr<EffectHost>> hosts;
    hosts.push_back(NewInstance(*lib, in.sampleRate, block, &o, true));
    // The tap count depends on the settings, so one instance has to exist before the block length
    // can be chosen. If the choice differs from the default, that instance is dropped and made
    // again with the right length.
    const int32_t taps = TapCount(*hosts[0]);
    if (!o.blockGiven && ChooseBlock(taps) != block) {
        block = ChooseBlock(taps);
        hosts.clear();
        hosts.push_back(NewInstance(*lib, in.sampleRate, block, &o, true));
    }
    // One instance per channel, since a filter carries history from block to block and channels
    // sharing one would mix. Each goes through the same state, assignments and custom filter.
    while (static_cast<int>(hosts.size()) < channels)
        hosts.push_back(NewInstance(*lib, in.sampleRate, block, &o, true));
    std::vector<uint8_t> state;
    // Taken before the filter is built and run, but written out only at the very end, once the
    // audio itself has been committed.
    if (stateOut) state = SavedState(*hosts[0]);

    // The delay to remove: (L - 1) / 2 for linear-phase taps.
    const bool bypass = ReadInt(*hosts[0], PARAM_BYPASS) != 0;
    int64_t delay = 0;
    // A bypassed effect is not measured, and no delay is removed unless --delay asks for one.
    if (!bypass) {
        const std::vector<double> h = BuiltTaps(*hosts[0], taps);
        RequireFiniteTaps(h);
        if (std::all_of(h.begin(), h.end(), [](double v) { return v == 0; }))
            Fail("the effect built no filter from these settings: its " + std::to_string(taps) +
                 " taps are all zero (the output would be silence)");
        if (o.compensate && o.delay < 0) {
            if (Symmetry(h) != 0)
                delay = (int64_t(taps) - 1) / 2;
            else
                Note("the taps are not symmetric (not linear-phase): no delay removed; --delay N "
                     "removes N samples");
        }
    }
    // A given --delay replaces the computed value, also for asymmetric taps and in bypass.
    if (o.delay >= 0) delay = o.delay;

    const int inBits = IntegerBits(in.format), outBits = IntegerBits(outInfo.format);
    // Dither needs an integer output that is coarser than the input; an inBits of 0 stands for an
    // input without integer samples and counts as finer. Going from 24 to 16 bits gets dither,
    // going from 16 to 24 does not.
    const bool dither = o.dither && outBits > 0 && (inBits == 0 || inBits > outBits);
    if (o.dither && !dither)
        Note("no dither: " + out->name() + " has no fewer bits than " + inName);
    outInfo.frames = in.frames;
    auto writer = AudioWriter::Open(out->fd(), out->name(), outInfo, &error);
    if (!writer) Fail(error);

    for (auto& h : hosts) {
        h->buildFilter();
        h->setRunning(true);
    }
    // The smallest multiple of the block that reaches 65536 frames, so a chunk divides into whole
    // blocks: 512 gives 128 blocks or 65536 frames, 8092 gives 9 blocks or 72828. Longer blocks
    // make one block per chunk.
    const int64_t chunkFrames = int64_t(block) * std::max<int64_t>(1, (65536 + block - 1) / block);
    Chunk chunks[2];
    for (Chunk& c : chunks) {
        c.interleaved.resize(static_cast<size_t>(chunkFrames * channels));
        c.in.assign(channels, std::vector<double>(static_cast<size_t>(chunkFrames)));
        c.out.assign(channels, std::vector<double>(static_cast<size_t>(chunkFrames)));
    }
    // totalRead counts input frames, streamPos counts frames handed to the filter including the
    // silence, and written counts output frames. Only fill and emit change them, both on the main
    // thread, so they need no lock.
    int64_t totalRead = 0, streamPos = 0, written = 0;
    bool ended = false;
    // Reads the next chunk (silence after the input, to flush the delay); false when the
    // stream needs no more.
    auto fill = [&](Chunk& c) {
        // After the input ends, chunks of silence follow until the stream covers the input plus
        // the delay. With 72828 frames read, a chunk of 72828 and a delay of 50, one more chunk is
        // needed to bring out the last 50 samples.
        if (ended && streamPos >= totalRead + delay) return false;
        c.start = streamPos;
        int64_t got = 0;
        // A read may return fewer frames than asked for, so the loop goes on until the chunk is
        // full. Only a return of 0 marks the end.
        while (!ended && got < chunkFrames) {
            int64_t n =
                reader->read(c.interleaved.data() + got * channels, chunkFrames - got, &error);
            if (n < 0) Fail(error);
            if (n == 0) ended = true;
            got += n;
        }
        // The chunk buffers are used again and again, so without this the frames after the end
        // would be old audio. Zeroing them also keeps the blocks given to the effect at full
        // length.
        std::fill(c.interleaved.begin() + got * channels, c.interleaved.end(), 0.0);
        totalRead += got;
        streamPos += chunkFrames;
        return true;
    };
    auto filter = [&](Chunk& c, int ch) {
        std::vector<double>& x = c.in[ch];
        for (int64_t i = 0; i < chunkFrames; ++i)
            x[i] = c.interleaved[i * channels + ch];
        // Blocks go to the instance in stream order, which its history requires. The loop may step
        // by block without a remainder because chunkFrames is a multiple of it.
        for (int64_t b = 0; b < chunkFrames; b += block)
            hosts[ch]->process(x.data() + b, c.out[ch].data() + b, block);
    };
    // A fixed seed, drawn from on the main thread only and in frame order, so a repeated run of
    // the same program adds the same dither.
    std::mt19937_64 noise(0x5EED);
    // One step of the output type at a full scale of 1: for 16 bits it is 2^-15, or 1/32768. The
    // sum of two uniform values in emit then spans one step to either side, with small values the
    // most likely.
    const double lsb = outBits > 0 ? std::ldexp(1.0, -(outBits - 1)) : 0;
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> outBuffer(static_cast<size_t>(chunkFrames * channels));
    Progress progress(!quiet && isatty(2) && inPath != "-", in.frames);
    // Writes what of the chunk belongs to the output: stream positions from `delay` on,
    // as many as the input had.
    auto emit = [&](Chunk& c) {
        // Example with 100000 input frames, a delay of 50 and chunks of 72828. The first chunk
        // yields positions 50 to 72827, which are 72778 frames. The second yields 72828 up to
        // 100050, which are 27222. Together that is 100000, the length of the input. A chunk that
        // lies wholly inside the delay yields nothing.
        const int64_t from = std::max(c.start, delay);
        const int64_t to = std::min(c.start + chunkFrames, totalRead + delay);
        if (to <= from) return;
        const int64_t n = to - from;
        for (int64_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                double v = c.out[ch][from - c.start + i];
                if (dither) v += (uniform(noise) + uniform(noise)) * lsb;
                outBuffer[i * channels + ch] = v;
            }
        }
        if (!writer->write(outBuffer.data(), n, &error)) Fail(error);
        written += n;
        progress.update(written);
    };
    // Two chunks take turns. While current is being filtered, the other first gives up its
    // finished output and is then refilled as the next input.
    Chunk* current = &chunks[0];
    Chunk* other = &chunks[1];
    // Null in the first pass, when nothing has been filtered yet.
    Chunk* pending = nullptr;
    bool have = fill(*current);
    while (have) {
        // The channels filter on their own threads while this one writes the previous
        // chunk and reads the next.
        std::vector<std::thread> workers;
        for (int ch = 1; ch < channels; ++ch)
            workers.emplace_back(filter, std::ref(*current), ch);
        std::thread first(filter, std::ref(*current), 0);
        bool more = false;
        try {
            // Write before reading: from the second pass on, pending and other are the same chunk,
            // so filling it first would mix the next input's position with the finished output.
            if (pending) emit(*pending);
            more = fill(*other);
        } catch (...) {
            // The threads must be joined before the exception leaves. Destroying a std::thread
            // that is still joinable ends the process, and the threads are still using chunks and
            // hosts that belong to this function.
            first.join();
            for (auto& w : workers)
                w.join();
            throw;
        }
        // No chunk changes its role until all channels are done, so emit never sees a
        // half-filtered one.
        first.join();
        for (auto& w : workers)
            w.join();
        pending = current;
        std::swap(current, other);
        have = more;
    }
    // The loop writes each chunk one pass late, so the last one is still waiting here.
    if (pending) emit(*pending);
    progress.end();
    // Undoes the steps in reverse order: stop, release the filter, destroy. This comes after the
    // last join, so no thread is inside an instance any more.
    for (auto& h : hosts) {
        h->setRunning(false);
        h->releaseFilter();
        h->destroy();
    }
    if (totalRead == 0) Fail(inName + " holds no audio frames");
    // finish comes before commit, and the --strict check sits between the two, so a short input
    // ends the run without the output being committed.
    if (!writer->finish(&error)) Fail(error);
    if (in.frames > 0 && totalRead < in.frames) {
        const std::string shortfall = inName + ": " + std::to_string(totalRead) + " of " +
                                      std::to_string(in.frames) +
                                      " frames (the file ends before its header says)";
        if (o.strict) Fail(shortfall + "; nothing written (--strict)");
        Warn(shortfall);
    }
    if (writer->clipped() > 0)
        Warn(out->name() + ": " + std::to_string(writer->clipped()) +
             " samples clipped to the sample type's range");
    if (!out->commit(&error)) Fail(error);
    if (stateOut) Commit(*stateOut, Bytes(state));
    if (!quiet) {
        // With --no-compensate, delay is still 0, since --delay cannot be combined with it, and so
        // the text names the plug-in's own stream.
        std::string how = o.compensate ? ", delay of " + std::to_string(delay) + " samples removed"
                                       : ", the plug-in's own stream";
        // When the audio itself goes to stdout, the summary moves to stderr so that it cannot end
        // up inside the data. RunTaps does the same.
        std::fprintf(outPath == "-" ? stderr : stdout,
                     "%s: %lld frames x %d channel%s at %d Hz (%s) filtered in blocks of %d%s%s\n",
                     out->name().c_str(), static_cast<long long>(written), channels,
                     channels == 1 ? "" : "s", in.sampleRate,
                     DescribeFormat(outInfo.format).c_str(), block,
                     o.blockGiven ? "" : " (chosen for speed)", how.c_str());
    }
    return 0;
}

int RunTaps(const Options& o) {
    auto target = PrepareOutput(o.out);
    std::vector<double> taps;
    // The last four characters decide the format. A shorter name such as "-" gives an empty string
    // and falls through to plain text, one tap per line.
    const std::string ext = o.out.size() >= 4 ? o.out.substr(o.out.size() - 4) : "";
    const bool flt = ext == ".flt" || ext == ".FLT";
    if (!o.from.empty()) {
        if (!flt) Fail("taps --from writes a .flt file, not " + o.out, 2);
        Audio ir;
        std::string error;
        if (!ReadAudio(o.from, &ir, &error)) Fail(error);
        if (o.channel > static_cast<int32_t>(ir.channels.size()))
            Fail(o.from + " has " + std::to_string(ir.channels.size()) + " channel" +
                     (ir.channels.size() == 1 ? "" : "s") + ", not " + std::to_string(o.channel),
                 2);
        taps = ir.channels[static_cast<size_t>(o.channel - 1)];
        if (taps.empty()) Fail(o.from + " holds no audio frames");
        RequireFiniteTaps(taps);
    } else {
        auto lib = OpenPlugin(o);
        auto host = NewInstance(*lib, o.rate, kDefaultBlock, &o, true);
        // The first instance serves only to learn the tap count. The second is created with a
        // block chosen for that count, and its measured impulse response becomes the taps.
        const int32_t count = TapCount(*host);
        host->destroy();
        host = NewInstance(*lib, o.rate, ChooseBlock(count), &o, true);
        taps = BuiltTaps(*host, count);
        RequireFiniteTaps(taps);
    }
    std::string bytes;
    if (flt) {
        bytes.resize(taps.size() * 8);
        for (size_t i = 0; i < taps.size(); ++i) {
            uint64_t bits;
            // Copies the bit pattern and stores it lowest byte first by shifting, so the file is
            // the same whatever the machine's byte order. 1.0 is 3FF0000000000000 in hex and is
            // written as 00 00 00 00 00 00 F0 3F.
            std::memcpy(&bits, &taps[i], 8);
            for (int k = 0; k < 8; ++k)
                bytes[i * 8 + k] = static_cast<char>(bits >> (8 * k));
        }
    } else {
        const bool csv = ext == ".csv" || ext == ".CSV";
        if (csv) bytes = "index,tap\n";
        // 17 significant digits are enough to read a 64-bit double back exactly. An index, a comma
        // and such a number fit well within 64 characters.
        char line[64];
        for (size_t i = 0; i < taps.size(); ++i) {
            if (csv)
                std::snprintf(line, sizeof(line), "%zu,%.17g\n", i, taps[i]);
            else
                std::snprintf(line, sizeof(line), "%.17g\n", taps[i]);
            bytes += line;
        }
    }
    Commit(*target, bytes);
    if (!quiet)
        std::fprintf(o.out == "-" ? stderr : stdout, "%s: %zu taps\n", target->name().c_str(),
                     taps.size());
    return 0;
}

int RunParams(const Options& o) {
    std::unique_ptr<OutputFile> stateOut;
    if (!o.stateOut.empty()) stateOut = PrepareOutput(o.stateOut);
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, o.block, &o);
    if (stateOut) Commit(*stateOut, Bytes(SavedState(*host)));
    std::printf("%s: %zu parameters at %d Hz, block %d\n", host->effectName().c_str(),
                host->parameters().size(), o.rate, o.block);
    std::printf("  %-2s %-19s %-7s %-32s %-8s %s\n", "#", "name", "type", "value", "enabled",
                "domain");
    // Pointers are sorted, not the parameters, so the host keeps its own order while the table is
    // printed by index.
    std::vector<const ParameterInfo*> byIndex;
    for (const auto& p : host->parameters())
        byIndex.push_back(&p);
    std::sort(byIndex.begin(), byIndex.end(),
              [](const ParameterInfo* a, const ParameterInfo* b) { return a->index < b->index; });
    for (const ParameterInfo* p : byIndex) {
        std::vector<uint8_t> bytes;
        std::string value =
            ReadParameter(*host, *p, &bytes) ? FormatValue(*p, bytes) : "(not used by this type)";
        std::printf("  %-2d %-19s %-7s %-32s %-8s %s\n", p->index, p->name.c_str(),
                    ValueTypeName(p->valueType), value.c_str(), p->enabled ? "yes" : "no",
                    DescribeDomain(*p).c_str());
    }
    return 0;
}

struct Measured {
    FilterSummary filter;
    std::vector<double> impulse;
    std::vector<ResponsePoint> curve;
};

Measured MeasureResponse(EffectHost& host, double rate) {
    Measured m;
    // Leaves the filter released, like BuiltTaps. RunDemo therefore builds it again before it
    // streams the signal.
    m.filter = Summarize(host);
    host.buildFilter();
    m.impulse = MeasureImpulseResponse(host, std::max(m.filter.taps, 1));
    host.releaseFilter();
    // The curve starts at 10 Hz, or two octaves below the lowest cutoff if that is lower, but not
    // below 1 Hz on account of a cutoff: 200 Hz keeps 10, 20 Hz moves the start to 5, and 2 Hz to
    // 1. It ends at half the sample rate.
    double low = 10.0;
    for (const auto& c : m.filter.cutoffs)
        low = std::min(low, std::max(c.hertz / 4, 1.0));
    m.curve = MagnitudeResponse(m.impulse, rate, low, rate / 2, 600);
    return m;
}

std::string ResponseTitle(const Measured& m, double rate) {
    char text[64];
    std::snprintf(text, sizeof(text), " at %.0f Hz", rate);
    return "Filter response: " + DescribeFilter(m.filter) + text;
}

void PrintResponseSummary(const Measured& m, double rate) {
    std::printf("%s at %.0f Hz\n", DescribeFilter(m.filter).c_str(), rate);
    // Starts at the floor of -300 dB, the value that Db uses for zero. A curve that never rises
    // above -299 is reported as silence, and the figures below, which would mean nothing, are
    // skipped.
    double peak = -300, peakHz = 0;
    for (const auto& p : m.curve) {
        if (p.db > peak) peak = p.db, peakHz = p.hertz;
    }
    bool silent = peak <= -299;
    if (silent) {
        std::printf("  the filter outputs silence (all taps are zero)\n");
        return;
    }
    std::printf("  peak gain      %7.2f dB at %.1f Hz\n", peak, peakHz);
    for (double drop : {3.0, 6.0}) {
        std::vector<double> x = Crossings(m.curve, drop, m.impulse, rate);
        std::printf("  -%.0f dB points ", drop);
        if (x.empty()) std::printf(" none in the plotted range");
        for (double f : x)
            std::printf(" %.2f Hz", f);
        std::printf("\n");
    }
    std::printf("  gain at");
    for (double f : {0.0, 50.0, 1000.0, 5000.0, rate / 2 - 1}) {
        // Frequencies at or above half the rate cannot occur in the signal. At 8000 Hz the 5000 Hz
        // column is dropped and the last one is 3999 Hz.
        if (f >= rate / 2) continue;
        std::printf("  %.0f Hz: %.1f dB", f, MagnitudeDbAt(m.impulse, rate, f));
    }
    std::printf("\n");
}

int RunResponse(const Options& o) {
    std::unique_ptr<OutputFile> stateOut, svg, csv;
    // The files are opened before the plug-in is loaded, so a path that cannot be written is
    // reported before any measuring. They are written only after the taps have proved finite.
    if (!o.stateOut.empty()) stateOut = PrepareOutput(o.stateOut);
    if (!o.svg.empty()) svg = PrepareOutput(o.svg);
    if (!o.csv.empty()) csv = PrepareOutput(o.csv);
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, o.block, &o, true);
    // Without --block, one block long enough to hold the whole impulse response.
    if (!o.blockGiven) {
        // The first instance gives the tap count, and the second is made with the block length
        // that follows from it.
        const int32_t block = ChooseBlock(TapCount(*host));
        host->destroy();
        host = NewInstance(*lib, o.rate, block, &o, true);
    }
    std::vector<uint8_t> state;
    if (stateOut) state = SavedState(*host);
    Measured m = MeasureResponse(*host, o.rate);
    RequireFiniteTaps(m.impulse);
    PrintResponseSummary(m, o.rate);
    if (svg) {
        Commit(*svg, ResponseSvg(m.curve, o.rate, m.filter.cutoffs, ResponseTitle(m, o.rate)));
        if (!quiet) std::printf("  plot written to %s\n", svg->name().c_str());
    }
    if (csv) {
        Commit(*csv, ResponseCsv(m.impulse, o.rate));
        if (!quiet) std::printf("  table written to %s\n", csv->name().c_str());
    }
    if (stateOut) Commit(*stateOut, Bytes(state));
    return 0;
}

#if FILTERHOST_HAVE_EDITOR
int RunEditor(const Options& o) {
    // Opened first, so that an unwritable path fails before the plug-in is loaded and its dialog
    // drawn.
    auto svg = PrepareOutput(o.svg);
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, kDefaultBlock, &o);
    Commit(*svg, EditorSvg(EditorWindow(*host)));
    std::printf("editor of %s at %d Hz drawn to %s\n", host->effectName().c_str(), o.rate,
                o.svg.c_str());
    return 0;
}
#endif

// Amplitude of the component at `hertz` over x[from ...], Hann-weighted so that the
// other tone does not leak into the estimate.
double ToneAmplitude(const std::vector<double>& x, size_t from, double hertz, double rate) {
    const size_t n = x.size() > from ? x.size() - from : 0;
    // A single sample would make n - 1 zero in the window's divisor. The line above also keeps the
    // subtraction from wrapping when from lies past the end.
    if (n < 2) return 0;
    double re = 0, im = 0, weights = 0;
    for (size_t i = 0; i < n; ++i) {
        // The weight rises from 0 at the first sample to 1 in the middle and falls back to 0 at
        // the last.
        double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n - 1));
        double phase = 2 * kPi * hertz * double(from + i) / rate;
        re += w * x[from + i] * std::cos(phase);
        im -= w * x[from + i] * std::sin(phase);
        weights += w;
    }
    // A tone of amplitude A adds up to about A * weights / 2 after the multiplication, so twice
    // the magnitude over weights returns A. For the 0.3 tone of the demo the result is close to
    // 0.3, whatever its phase.
    return 2 * std::sqrt(re * re + im * im) / weights;
}

double Db(double ratio) {
    // A ratio of 0.1 gives -20 dB. Zero has no logarithm and maps to the floor of -300.
    return ratio > 0 ? 20 * std::log10(ratio) : -300;
}

int RunDemo(const Options& o) {
    const int32_t rate = kDefaultRate, block = kDefaultBlock;
    const double seconds = 3.0;
    auto lib = OpenPlugin(o);
    if (!MakeDirectory(o.outDir))
        Fail("cannot create the folder " + o.outDir + ": " + std::strerror(errno));

    // Test signal: 50 Hz and 5 kHz tones and a little white noise (fixed seed).
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> signal(frames);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined. The top 24 bits divided
        // by 2^24 lie in [0, 1), so the noise runs from -0.01 to just below 0.01.
        seed = seed * 1664525u + 1013904223u;
        double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
        double t = double(i) / rate;
        signal[i] = 0.5 * std::sin(2 * kPi * 50 * t) + 0.3 * std::sin(2 * kPi * 5000 * t) + noise;
    }

    // One pass of the demo per domain; mode is the value given to the Filtering parameter, and
    // modeReported is what the effect says afterwards.
    struct Run {
        const char* name;
        const char* file;
        int32_t mode;
        int32_t modeReported = -1;
        std::vector<double> out;
    };
    Run runs[2] = {{"time", "output-time.wav", 0, -1, {}},
                   {"frequency", "output-frequency.wav", 1, -1, {}}};
    Measured measured;
    for (Run& r : runs) {
        auto host = NewInstance(*lib, rate, block, nullptr);
        if (r.mode != 0) {
            int32_t mode = r.mode;
            host->setParameter(PARAM_FILTERING, &mode);
        }
        r.modeReported = ReadInt(*host, PARAM_FILTERING);
        // Measured once, with the time-domain settings. That result supplies the plot, the title
        // and the tap count for settle, so the run with mode 0 has to stay in the list.
        if (r.mode == 0) measured = MeasureResponse(*host, rate);
        host->buildFilter();
        host->setRunning(true);
        r.out = ProcessSignal(*host, signal, block);
        host->setRunning(false);
        host->releaseFilter();
        host->destroy();
    }

    Audio audio;
    audio.sampleRate = rate;
    audio.format.encoding = WavEncoding::Float32;
    audio.channels = {signal};
    const std::string inputPath = JoinPath(o.outDir, "input.wav");
    WriteAudioFile(inputPath, audio);
    for (Run& r : runs) {
        audio.channels = {r.out};
        WriteAudioFile(JoinPath(o.outDir, r.file), audio);
    }
    const std::string svgPath = JoinPath(o.outDir, "response.svg");
    WriteTextFile(svgPath, ResponseSvg(measured.curve, rate, measured.filter.cutoffs,
                                       ResponseTitle(measured, rate)));

    // Figures: tones measured after the filter has filled its history.
    const size_t settle = static_cast<size_t>(std::max(measured.filter.taps, 0));
    double in50 = ToneAmplitude(signal, settle, 50, rate);
    double in5k = ToneAmplitude(signal, settle, 5000, rate);
    std::printf("filterhost demo: %s, %.0f s at %d Hz in blocks of %d\n",
                DescribeFilter(measured.filter).c_str(), seconds, rate, block);
    std::printf("  input: 50 Hz tone (amplitude 0.5) + 5 kHz tone (0.3) + noise (0.01)\n\n");
    std::printf("  %-16s %18s %16s\n", "domain", "5 kHz attenuation", "50 Hz gain");
    for (const Run& r : runs) {
        double a5k = ToneAmplitude(r.out, settle, 5000, rate);
        double a50 = ToneAmplitude(r.out, settle, 50, rate);
        // Both figures compare output with input at the same tone. If 0.3 shrinks to 0.003, the
        // ratio is 0.01, Db gives -40, and the sign change prints an attenuation of 40 dB.
        std::printf("  %-16s %15.1f dB %13.2f dB\n", r.name, -Db(a5k / in5k), Db(a50 / in50));
    }
    double largest = 0;
    // The outputs are compared index by index, with no alignment. Full scale is 1, so a largest
    // difference of 1e-6 is printed as 120 dB below it.
    for (size_t i = 0; i < frames; ++i)
        largest = std::max(largest, std::fabs(runs[0].out[i] - runs[1].out[i]));
    std::printf("\n  largest difference between the two domains: %.3g", largest);
    if (largest > 0) std::printf(" (%.1f dB below full scale)", -Db(largest));
    std::printf("\n");
    // Explains a difference of zero that could otherwise be taken for perfect agreement: if the
    // effect did not accept the frequency domain, both runs took the same path.
    if (runs[1].modeReported != 1) {
        std::printf("  note: the effect still reports Filtering = %d after being set to 1, so both "
                    "runs used the same domain%s\n",
                    runs[1].modeReported, largest == 0 ? " (the outputs are identical)" : "");
    }
    std::printf("\n  wrote %s, %s, %s and %s\n", inputPath.c_str(),
                JoinPath(o.outDir, runs[0].file).c_str(), JoinPath(o.outDir, runs[1].file).c_str(),
                svgPath.c_str());
    return 0;
}

// Returns the main text for an empty name, which is how "filterhost --help" without a command gets
// it.
const char* UsageFor(const std::string& command) {
    if (command == "process") return kProcessUsage;
    if (command == "taps") return kTapsUsage;
    if (command == "params") return kParamsUsage;
    if (command == "response") return kResponseUsage;
    if (command == "demo") return kDemoUsage;
    if (command == "editor") return kEditorUsage;
    return kMainUsage;
}

} // namespace

int main(int argc, char** argv) {
    // validate has its own command line (Validate.cpp).
    if (const int status = ValidateCommand(argc, argv); status >= 0) return status;
    // Failure is not derived from std::exception, so it needs its own handler, which keeps its
    // exit code. Other standard exceptions, such as a failed allocation, end with 1.
    try {
        Options o = ParseArguments(argc, argv);
        // --version is tested before help, so it wins when both are given.
        if (o.version) {
            std::printf("filterhost " FILTERHOST_VERSION "\n");
            return 0;
        }
        if (o.command == "help" && !o.positional.empty() && o.positional[0] == "validate") {
            // Writable arrays, because ValidateCommand takes char** as main does and string
            // literals are constant. The list ends in a null pointer, as a real argv does, and 3
            // leaves it out of the count.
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "filterhost: %s\n", e.what());
        return 1;
    }
}
