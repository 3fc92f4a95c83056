// filterhost: loads the Filter plug-in like a host application and uses it on
// audio files, lists its parameters, plots its response and runs a demo.
#include "AudioFile.h"
#if FILTERHOST_HAVE_EDITOR
#include "EditorDriver.h"
#endif
#include "EffectHost.h"
#include "ParameterText.h"
#include "PluginLibrary.h"
#include "Validate.h"
#include "Response.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#define isatty _isatty
#define getpid _getpid
#else
#include <unistd.h>
#endif

using namespace filterhost;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kDefaultBlock = 512;
constexpr int32_t kDefaultRate = 44100;
constexpr int32_t kMaxBlock = 1 << 20;
constexpr int32_t kMaxRate = 10000000;

// ---- Errors -----------------------------------------------------------------------------

struct Failure {
    std::string message;
    int code;
};

[[noreturn]] void Fail(const std::string& message, int code = 1) {
    throw Failure{message, code};
}

#if defined(_WIN32)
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
    "  params           list the effect's eight parameters\n"
    "  response         measure the built filter's magnitude response\n"
    "  demo             filter a synthetic test signal in both domains\n"
    "  validate         run the host-side checks of a plug-in (validate --help)\n"
    "  editor           draw the effect's editor dialog as the settings leave it\n"
    "\n"
    "options for every command:\n"
    "  --plugin PATH    the plug-in library (default: " DEFAULT_PLUGIN_HINT ")\n"
    "  --help           help for a command: filterhost COMMAND --help\n";

#define SESSION_OPTIONS_HELP                                                                       \
    "  --custom-filter FILE   load the custom filter FILE (.flt, raw 64-bit taps) through the\n"   \
    "                         editor's Load button, after the --set assignments\n"                 \
    "  --state-in FILE        load a saved state (306 bytes) into the effect before the\n"         \
    "                         assignments, as a host restores its document\n"                      \
    "  --state-out FILE       save the effect's state (306 bytes) once the settings are applied\n"

const char* const kProcessUsage =
    "usage: filterhost process IN OUT [--block N] [--set \"NAME=VALUE\" ...] [--custom-filter F]\n"
    "                          [--state-in F] [--state-out F]\n"
    "\n"
    "Filters IN (any file the audio library reads) into OUT, in IN's format. Each channel\n"
    "gets its own effect instance; the file's sample rate is reported to the effect.\n"
    "\n"
    "  --block N              samples per block (default 512)\n"
    "  --set \"NAME=VALUE\"     set a parameter by its display name before the build, e.g.\n"
    "                         --set \"Filter Type=Band-Pass\" --set \"High Freq [Hz]=2000\"\n"
    "                         (choices by label or number, switches "
    "ON/OFF/1/0)\n" SESSION_OPTIONS_HELP "  --plugin PATH          the plug-in library\n";

const char* const kParamsUsage =
    "usage: filterhost params [--set \"NAME=VALUE\" ...] [--rate R] [--block N]\n"
    "                         [--custom-filter F] [--state-in F] [--state-out F]\n"
    "\n"
    "Lists the eight parameters: index, name, value type, current value, enabled flag and\n"
    "value domain, after the given assignments.\n"
    "\n"
    "  --set \"NAME=VALUE\"     set a parameter by its display name first\n"
    "  --rate R               sample rate reported to the effect (default 44100)\n"
    "  --block N              block length (default 512)\n" SESSION_OPTIONS_HELP;

const char* const kResponseUsage =
    "usage: filterhost response [--svg FILE] [--set \"NAME=VALUE\" ...] [--rate R] [--block N]\n"
    "                           [--custom-filter F] [--state-in F] [--state-out F]\n"
    "\n"
    "Builds the filter, pushes a unit impulse through it and prints a summary of its\n"
    "magnitude response; --svg also draws it (log frequency, dB, cutoffs marked).\n"
    "\n"
    "  --svg FILE             write the plot to FILE\n"
    "  --set \"NAME=VALUE\"     set a parameter by its display name first\n"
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
    "  --svg FILE             write the picture to FILE (required)\n"
    "  --set \"NAME=VALUE\"     set a parameter by its display name first\n"
    "  --custom-filter FILE   load a custom filter through the editor's Load button\n"
    "  --state-in FILE        load a saved state (306 bytes) first\n"
    "  --rate R               sample rate reported to the effect (default 44100)\n";

// ---- Arguments -------------------------------------------------------------------------------

struct Options {
    std::string command;
    std::string plugin;
    std::vector<std::string> positional;
    std::vector<std::string> sets;
    int32_t block = kDefaultBlock;
    int32_t rate = kDefaultRate;
    bool rateGiven = false;
    std::string svg;
    std::string outDir = "filterhost-demo";
    std::string customFilter;
    std::string stateIn;
    std::string stateOut;
    bool help = false;
};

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

Options ParseArguments(int argc, char** argv) {
    Options o;
    // The options each command accepts (besides --plugin and --help).
    auto allowed = [&](const std::string& option) {
        const std::string& c = o.command;
        if (option == "--set")
            return c == "process" || c == "params" || c == "response" || c == "editor";
        if (option == "--block") return c == "process" || c == "params" || c == "response";
        if (option == "--rate") return c == "params" || c == "response" || c == "editor";
        if (option == "--svg") return c == "response" || c == "editor";
        if (option == "--custom-filter" || option == "--state-in")
            return c == "process" || c == "params" || c == "response" || c == "editor";
        if (option == "--state-out") return c == "process" || c == "params" || c == "response";
        if (option == "--out") return c == "demo";
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("option " + arg + " needs a value", 2);
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--plugin") {
            o.plugin = value();
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            if (o.command.empty()) Fail("unknown option " + arg + " (try filterhost --help)", 2);
            if (!allowed(arg))
                Fail("unknown option " + arg + " for " + o.command + " (try filterhost " +
                         o.command + " --help)",
                     2);
            if (arg == "--set")
                o.sets.push_back(value());
            else if (arg == "--block")
                o.block = ParseCount(arg, value(), 1, kMaxBlock);
            else if (arg == "--rate")
                o.rate = ParseCount(arg, value(), 1, kMaxRate), o.rateGiven = true;
            else if (arg == "--svg")
                o.svg = value();
            else if (arg == "--out")
                o.outDir = value();
            else if (arg == "--custom-filter")
                o.customFilter = value();
            else if (arg == "--state-in")
                o.stateIn = value();
            else if (arg == "--state-out")
                o.stateOut = value();
        } else if (o.command.empty()) {
            o.command = arg;
            if (o.command != "process" && o.command != "params" && o.command != "response" &&
                o.command != "demo" && o.command != "editor")
                Fail("unknown command \"" + arg +
                         "\" (commands: process, params, response, demo, editor)",
                     2);
        } else {
            o.positional.push_back(arg);
        }
    }
    if (o.help) return o;
    if (o.command.empty()) Fail("no command given (try filterhost --help)", 2);
    if (o.command == "editor" && o.svg.empty())
        Fail("editor needs --svg FILE (try filterhost editor --help)", 2);
#if !FILTERHOST_HAVE_EDITOR
    if (o.command == "editor" || !o.customFilter.empty())
        Fail("this build of filterhost cannot reach the plug-in's editor windows", 2);
#endif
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
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool MakeDirectory(const std::string& path) {
    if (FileExists(path)) return true;
#if defined(_WIN32)
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

// A file written under a temporary name beside its destination and renamed into place
// only when complete; removed when the writer gives up.
class PendingFile {
  public:
    explicit PendingFile(std::string destination)
        : destination_(std::move(destination)),
          temporary_(destination_ + ".partial-" + std::to_string(getpid())) {}
    ~PendingFile() {
        if (!committed_) std::remove(temporary_.c_str());
    }
    const std::string& path() const { return temporary_; }
    void commit() {
#if defined(_WIN32)
        bool ok = MoveFileExA(temporary_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
        bool ok = std::rename(temporary_.c_str(), destination_.c_str()) == 0;
#endif
        if (!ok) Fail("cannot write " + destination_ + ": " + std::strerror(errno));
        committed_ = true;
    }

  private:
    std::string destination_;
    std::string temporary_;
    bool committed_ = false;
};

void WriteTextFile(const std::string& path, const std::string& text) {
    PendingFile pending(path);
    FILE* f = std::fopen(pending.path().c_str(), "wb");
    if (!f) Fail("cannot create " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) Fail("cannot write " + path);
    pending.commit();
}

void WriteAudioFile(const std::string& path, const Audio& audio) {
    PendingFile pending(path);
    std::string error;
    if (!WriteAudio(pending.path(), audio, &error)) Fail("cannot write " + path + ": " + error);
    pending.commit();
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
// parameters registered, the assignments applied through SetParameter.
// With a session's options, a saved state is loaded (slot 18) before the assignments and
// a custom filter is loaded through the editor after them.
std::unique_ptr<EffectHost> NewInstance(const PluginLibrary& lib, int32_t rate, int32_t block,
                                        const std::vector<std::string>& sets, bool reportNotes,
                                        const Options* session = nullptr) {
    auto host = std::make_unique<EffectHost>(lib);
    host->setRecording(false);
    host->setSampleRate(rate);
    host->setBlockLength(block);
    if (!host->create()) Fail("the plug-in could not create an effect instance");
    host->registerParameters();
    if (session && !session->stateIn.empty()) {
        std::string error;
        if (!host->loadStateFile(session->stateIn, &error)) Fail(error);
        host->loadState();
    }
    for (const std::string& s : sets) {
        std::string error, note;
        if (!ApplyAssignment(*host, s, &error, &note)) Fail(error, 2);
        if (reportNotes && !note.empty())
            std::fprintf(stderr, "filterhost: note: %s\n", note.c_str());
    }
#if FILTERHOST_HAVE_EDITOR
    if (session && !session->customFilter.empty()) {
        std::string error;
        if (!LoadCustomFilterThroughEditor(*host, session->customFilter, &error)) Fail(error);
    }
#endif
    return host;
}

// The state the effect saves (slot 17) with its current settings, for --state-out.
std::vector<uint8_t> SavedState(EffectHost& host) {
    host.saveState();
    std::vector<uint8_t> bytes = host.stateBytes();
    if (bytes.size() != static_cast<size_t>(kStateSize))
        Fail("the effect saved " + std::to_string(bytes.size()) + " bytes of state, not " +
             std::to_string(kStateSize));
    return bytes;
}

void WriteStateFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

int32_t ReadInt(EffectHost& host, int32_t index) {
    int32_t v = 0;
    std::vector<uint8_t> buffer(512, 0);
    host.getParameter(index, buffer.data());
    std::memcpy(&v, buffer.data(), sizeof(v));
    return v;
}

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
    if (s.size() >= 36) std::memcpy(&n, &s[32], sizeof(n));
    // Without a saved state, "Fir Length" gives the count (exact in the time domain).
    return n > 0 ? n : ReadInt(host, PARAM_FIRLEN);
}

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
    std::vector<Marker> cutoffs;
};

FilterSummary Summarize(EffectHost& host) {
    FilterSummary s;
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

std::string DescribeFilter(const FilterSummary& s) {
    std::string text = s.typeName + ", " + std::to_string(s.taps) + " taps";
    for (size_t i = 0; i < s.cutoffs.size(); ++i)
        text += (i == 0 ? ", " : " to ") + s.cutoffs[i].label;
    return text;
}

// ---- Progress
// ----------------------------------------------------------------------------------------

struct Progress {
    bool shown = false;
    int channel = 0, channels = 1;
    int lastPercent = -1;
};

void ShowProgress(double fraction, void* context) {
    auto* p = static_cast<Progress*>(context);
    if (!p->shown) return;
    double overall = (p->channel + fraction) / p->channels;
    int percent = static_cast<int>(overall * 100);
    if (percent == p->lastPercent) return;
    p->lastPercent = percent;
    const int width = 40;
    int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  channel %d/%d", filled,
                 "########################################", width - filled,
                 "........................................", percent, p->channel + 1, p->channels);
    std::fflush(stderr);
}

// ---- Commands
// ------------------------------------------------------------------------------------------

int RunProcess(const Options& o) {
    const std::string& inPath = o.positional[0];
    const std::string& outPath = o.positional[1];
    Audio in;
    std::string error;
    if (!ReadAudio(inPath, &in, &error)) Fail(error);
    if (in.channels.empty()) Fail(inPath + " has no channels");
    auto lib = OpenPlugin(o);

    Audio out;
    out.sampleRate = in.sampleRate;
    out.format = in.format;
    Progress progress;
    progress.channels = static_cast<int>(in.channels.size());
    progress.shown = isatty(2) && in.frames() > int64_t(in.sampleRate) * 3;
    std::vector<uint8_t> state;
    for (size_t c = 0; c < in.channels.size(); ++c) {
        auto host = NewInstance(*lib, in.sampleRate, o.block, o.sets, c == 0, &o);
        if (c == 0 && !o.stateOut.empty()) state = SavedState(*host);
        host->buildFilter();
        host->setRunning(true);
        progress.channel = static_cast<int>(c);
        out.channels.push_back(
            ProcessSignal(*host, in.channels[c], o.block, &ShowProgress, &progress));
        host->setRunning(false);
        host->releaseFilter();
        host->destroy();
    }
    if (progress.shown) std::fprintf(stderr, "\n");
    WriteAudioFile(outPath, out);
    if (!o.stateOut.empty()) WriteStateFile(o.stateOut, state);
    std::printf("%s: %lld frames x %zu channel%s at %d Hz (%s) filtered in blocks of %d\n",
                outPath.c_str(), static_cast<long long>(in.frames()), in.channels.size(),
                in.channels.size() == 1 ? "" : "s", in.sampleRate,
                DescribeFormat(in.format).c_str(), o.block);
    return 0;
}

int RunParams(const Options& o) {
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, o.block, o.sets, true, &o);
    if (!o.stateOut.empty()) WriteStateFile(o.stateOut, SavedState(*host));
    std::printf("%s: %zu parameters at %d Hz, block %d\n", host->effectName().c_str(),
                host->parameters().size(), o.rate, o.block);
    std::printf("  %-2s %-19s %-7s %-32s %-8s %s\n", "#", "name", "type", "value", "enabled",
                "domain");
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
    m.filter = Summarize(host);
    host.buildFilter();
    m.impulse = MeasureImpulseResponse(host, std::max(m.filter.taps, 1));
    host.releaseFilter();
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
        std::vector<double> x = Crossings(m.curve, drop);
        std::printf("  -%.0f dB points ", drop);
        if (x.empty()) std::printf(" none in the plotted range");
        for (double f : x)
            std::printf(" %.1f Hz", f);
        std::printf("\n");
    }
    std::printf("  gain at");
    for (double f : {0.0, 50.0, 1000.0, 5000.0, rate / 2 - 1}) {
        if (f >= rate / 2) continue;
        std::printf("  %.0f Hz: %.1f dB", f, MagnitudeDbAt(m.impulse, rate, f));
    }
    std::printf("\n");
}

int RunResponse(const Options& o) {
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, o.block, o.sets, true, &o);
    std::vector<uint8_t> state;
    if (!o.stateOut.empty()) state = SavedState(*host);
    Measured m = MeasureResponse(*host, o.rate);
    PrintResponseSummary(m, o.rate);
    if (!o.svg.empty()) {
        WriteTextFile(o.svg,
                      ResponseSvg(m.curve, o.rate, m.filter.cutoffs, ResponseTitle(m, o.rate)));
        std::printf("  plot written to %s\n", o.svg.c_str());
    }
    if (!o.stateOut.empty()) WriteStateFile(o.stateOut, state);
    return 0;
}

#if FILTERHOST_HAVE_EDITOR
int RunEditor(const Options& o) {
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, kDefaultBlock, o.sets, true, &o);
    WriteTextFile(o.svg, EditorSvg(EditorWindow(*host)));
    std::printf("editor of %s at %d Hz drawn to %s\n", host->effectName().c_str(), o.rate,
                o.svg.c_str());
    return 0;
}
#endif

// Amplitude of the component at `hertz` over x[from ...], Hann-weighted so that the
// other tone does not leak into the estimate.
double ToneAmplitude(const std::vector<double>& x, size_t from, double hertz, double rate) {
    const size_t n = x.size() > from ? x.size() - from : 0;
    if (n < 2) return 0;
    double re = 0, im = 0, weights = 0;
    for (size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n - 1));
        double phase = 2 * kPi * hertz * double(from + i) / rate;
        re += w * x[from + i] * std::cos(phase);
        im -= w * x[from + i] * std::sin(phase);
        weights += w;
    }
    return 2 * std::sqrt(re * re + im * im) / weights;
}

double Db(double ratio) {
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
        seed = seed * 1664525u + 1013904223u;
        double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
        double t = double(i) / rate;
        signal[i] = 0.5 * std::sin(2 * kPi * 50 * t) + 0.3 * std::sin(2 * kPi * 5000 * t) + noise;
    }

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
        auto host = NewInstance(*lib, rate, block, {}, false);
        if (r.mode != 0) {
            int32_t mode = r.mode;
            host->setParameter(PARAM_FILTERING, &mode);
        }
        r.modeReported = ReadInt(*host, PARAM_FILTERING);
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
        std::printf("  %-16s %15.1f dB %13.2f dB\n", r.name, -Db(a5k / in5k), Db(a50 / in50));
    }
    double largest = 0;
    for (size_t i = 0; i < frames; ++i)
        largest = std::max(largest, std::fabs(runs[0].out[i] - runs[1].out[i]));
    std::printf("\n  largest difference between the two domains: %.3g", largest);
    if (largest > 0) std::printf(" (%.1f dB below full scale)", -Db(largest));
    std::printf("\n");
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

const char* UsageFor(const std::string& command) {
    if (command == "process") return kProcessUsage;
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
    try {
        Options o = ParseArguments(argc, argv);
        if (o.help) {
            std::fputs(UsageFor(o.command), stdout);
            return 0;
        }
        if (o.command == "process") return RunProcess(o);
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
