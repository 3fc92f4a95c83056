/*
 * Holds the help texts of the main program and its commands and picks one by command name. Texts
 * that are the same in a given build are string literals pasted together from shared option
 * macros, while those of process and taps are assembled at run time, because they ask which audio,
 * tag and resampling libraries are available. UsageFor is the way in: it builds those two once, on
 * its first call, and hands out pointers that stay valid afterwards. An option described in a
 * shared macro changes in several commands' help at once.
 */
#include "Usage.h"

#include "AudioFile.h"
#include "ImpulseResponse.h"
#include "Tags.h"

#include <string>

namespace filterhost::cli {
namespace {

#if defined(_WIN32)
// Both variants must expand to string literals, because the hint is pasted between the
// neighbouring literals of kMainUsage at compile time.
#define DEFAULT_PLUGIN_HINT "Filter.dll beside filterhost.exe"
#else
// FILTERHOST_PLUGIN_FROM_BIN has to be a string literal too, or this concatenation does not
// compile. It continues the path after the slash, so it is relative to the program's folder.
#define DEFAULT_PLUGIN_HINT "<filterhost's folder>/" FILTERHOST_PLUGIN_FROM_BIN
#endif

// Commands are listed by hand here, so a new one needs a line in this list as well as a branch in
// UsageFor; without the branch its help falls back to this text.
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

#if FILTERHOST_HAVE_EDITOR
// The option stays in the help of both builds, and the two variants differ in what they say about
// it. Each one ends in a newline, since other option lines are pasted directly after it.
#define CUSTOM_FILTER_HELP                                                                         \
    "  --custom-filter FILE   load the custom filter FILE (.flt, raw 64-bit taps) through the\n"   \
    "                         editor's Load button, after the --set assignments\n"
#else
#define CUSTOM_FILTER_HELP                                                                         \
    "  --custom-filter FILE   (not in this build: it cannot reach the plug-in's editor)\n"
#endif
// STATE_OPTIONS_HELP is defined just below, which is fine: a macro is expanded where it is used,
// and the uses come after both definitions. The state lines have a name of their own because
// ProcessUsage puts further text between them and the custom filter lines.
#define SESSION_OPTIONS_HELP CUSTOM_FILTER_HELP STATE_OPTIONS_HELP
#define STATE_OPTIONS_HELP                                                                         \
    "  --state-in FILE        load a saved state (306 bytes) into the effect before the\n"         \
    "                         assignments, as a host restores its document\n"                      \
    "  --state-out FILE       save the effect's state (306 bytes) once the settings are applied\n"

// Shared by the texts of process, taps, params, response and editor. It begins at an option line
// and ends in a newline, so it can stand anywhere between two options, but not in the middle of a
// line.
#define SET_HELP                                                                                   \
    "  --set \"NAME=VALUE\"     set a parameter by its display name before the build, e.g.\n"      \
    "                         --set \"Filter Type=Band-Pass\" --set \"High Freq [Hz]=2000\"\n"     \
    "                         (choices by label or number, switches ON/OFF/1/0). A value\n"        \
    "                         the effect refuses or changes is an error (exit 2)\n"

// process's text says what this build reads and writes.
std::string ProcessUsage() {
    // Asked at run time through a function, unlike the editor support, which is a compile-time
    // macro. The variable chooses between wordings in several places below, so that the formats
    // named at the top agree with those listed under --type.
    const bool sndfile = HaveSndfile();
    std::string s =
        "usage: filterhost process IN OUT [--set \"NAME=VALUE\" ...] [--custom-filter F]\n"
        "                          [--ir-channel C] [--normalize N] [--keep-tail]\n"
        "                          [--block N] [--no-compensate | --delay N] [--bits B] [--dither]\n"
        "                          [--type T] [--raw R,C,E] [--strict] [--threads N]\n"
        "                          [--state-in F] [--state-out F] [-q]\n"
        "\n";
    // Both branches end a paragraph's line with a newline, so the optional tag sentence after them
    // can be left out without joining two lines. Keep that when editing either one.
    s += sndfile ? "Filters IN (any file libsndfile reads: WAV, FLAC, AIFF, Ogg, CAF, W64, RF64, ...;\n"
                   "- for standard input, which takes WAV or raw PCM) into OUT (- for standard\n"
                   "output). OUT's format follows --type, else its extension (out.flac writes\n"
                   "FLAC), else IN's.\n"
                 : "Filters IN (a WAV file; - for standard input) into OUT (- for standard output):\n"
                   "this build reads and writes WAV, Wave64 (written only) and raw PCM, and no\n"
                   "tags.\n";
    // Tag support is queried separately from libsndfile, so this sentence is added on its own
    // condition and does not follow from the branch above.
    if (HaveTagLibrary())
        s += "Tags and cover pictures are kept (FLAC, Ogg, WAV INFO and ID3, AIFF).\n";
    s += HaveSndfile()
             ? "A WAV's speaker layout, Broadcast Wave record (time reference), markers and\n"
               "sampler loops are kept.\n"
             : "A WAV's speaker layout is kept.\n";
    // The adjacent literals and the two macros form a single literal before the append.
    // CUSTOM_FILTER_HELP has to be the last piece, because the next statement may add lines that
    // continue its description.
    s += "The stream is filtered by a fixed set of worker threads, each with an effect\n"
         "instance of its own that takes any channel, or any segment of a channel (so that a\n"
         "mono file uses every core too), run first over the samples before it where it does\n"
         "not go on from where it left off; the file's sample rate is reported to the effect.\n"
         "An existing regular OUT is replaced only once it is complete, so OUT may be IN\n"
         "itself (filtered in place); FIFOs, devices and symlinks are written through.\n"
         "\n"
         "By default the output is aligned with the input: the delay of a linear-phase filter,\n"
         "(taps - 1) / 2 samples, is removed, the filter's tail is flushed with silence, and OUT\n"
         "has as many frames as IN (--keep-tail: the tail too).\n"
         "\n" SET_HELP CUSTOM_FILTER_HELP;
    // These lines carry on the --custom-filter entry, which is why they start with "..." and must
    // follow it directly. FILTERHOST_HAVE_EDITOR is used here as an ordinary expression, so it
    // must be defined with a value such as 0 or 1; leaving it undefined would pass the #if above
    // but not compile here. The std::string in the middle makes the whole branch a std::string, to
    // which the empty literal of the other branch is converted.
    s += sndfile && FILTERHOST_HAVE_EDITOR
             ? "                         ... or an impulse response as an audio file, resampled to\n"
                   "                         IN's rate" +
                       std::string(HaveResampler() ? "" : " (not in this build: same rate only)") +
                       ": one channel for all, or one per\n"
                       "                         channel when it has as many as IN\n"
                 : "";
    // Added separately from the custom filter lines, for the continuation above has to come
    // between the two.
    s += STATE_OPTIONS_HELP;
    // These options act on an impulse response that goes in as a custom filter, so their lines
    // appear under the same macro that decides whether --custom-filter is offered.
    if (FILTERHOST_HAVE_EDITOR)
        s += "  --ir-channel C         the impulse response's channel C (from 1) for every channel\n"
             "  --normalize N          the impulse response's gain: peak, dc or energy (unit peak,\n"
             "                         unit gain at 0 Hz, unit energy)\n";
    // A worked case for --keep-tail: with 101 taps the linear-phase delay removed is (101 - 1) / 2
    // = 50 samples, so OUT has IN's frames plus 101 - 1 - 50 = 50. Without the option the two
    // lengths are equal.
    s += "  --keep-tail            also write the filter's tail after the input's end: IN's\n"
         "                         frames + taps - 1 - the delay removed\n"
         "  --block N              samples per block (default: chosen for speed from the tap\n"
         "                         count, or for memory with long filters on many channels;\n"
         "                         the output is the same for every block length)\n"
         "  --no-compensate        write the plug-in's own causal stream (delayed, tail cut)\n"
         "  --delay N              remove N samples of delay instead of the filter's own\n"
         "  --bits B               OUT's sample type: 8, 16, 24, 32, float or double (a float\n"
         "                         IN into a container without float, such as FLAC, becomes\n"
         "                         24-bit; --bits float or double there is refused)\n"
         "  --dither               add TPDF dither when OUT has fewer bits than IN\n";
    // The container list depends on the library: au and flac are named when libsndfile is there,
    // and the shorter list matches the formats given in the opening paragraph of the same build.
    s += sndfile ? "  --type T               OUT's container: wav, w64, au, raw or flac (flac is\n"
                   "                         refused on a pipe); a pipe takes wav, w64, au and raw\n"
                 : "  --type T               OUT's container: wav, w64 or raw\n";
    s += "  --raw R,C,E            IN is headerless PCM: rate, channels and encoding (s8, u8,\n"
         "                         s16le, s24le, s32le, f32le, f64le), e.g. 48000,2,s24le\n"
         "  --strict               an input shorter than its header declares is an error (a\n"
         "                         pipe, or a streaming size such as 0xFFFFFFFF, is read to\n"
         "                         its end)\n"
         "  --threads N            worker threads (default: one per processor; one for\n"
         "                         a stream short enough for one chunk, about 1.5 s)\n"
         "  --plugin PATH          the plug-in library\n"
         "\n"
         "Frequencies take units as sox does: 1000, 1k, 2.5k, 300Hz, \"3 kHz\".\n";
    return s;
}

// Assembled in pieces because two phrases in the middle of sentences depend on the build. The
// pieces carry their own spaces, commas and newlines, so a change to one has to be read together
// with its neighbours.
std::string TapsUsage() {
    std::string s =
        "usage: filterhost taps --out FILE [--set \"NAME=VALUE\" ...] [--rate R] [--state-in F]\n"
        "       filterhost taps --from IR --out FILE [--channel C] [--rate R] [--normalize N]\n"
        "\n"
        "Writes the taps of the filter the settings design, as the effect builds them: FILE.flt\n"
        "(raw little-endian doubles, the custom filter format), FILE.csv (index,tap) or any\n"
        "other name, - included (one tap per line). With --from, channel C (from 1, default 1)\n"
        "of the impulse response IR (an audio file";
    // Completes "(an audio file" from the line before, giving either "(an audio file libsndfile
    // reads, or a .flt)" or "(an audio file, WAV in this build, or a .flt)".
    s += HaveSndfile() ? " libsndfile reads" : ", WAV in this build";
    s += ", or a .flt) becomes taps; its\n"
         "sample rate is noted, and at most 2^21 taps are taken.\n"
         "\n"
         "  --out FILE             where to write the taps (required; - for standard output)\n" SET_HELP
         "  --rate R               sample rate reported to the effect (default 44100); with\n"
         "                         --from, the rate IR is resampled to";
    // The --rate line was left without its newline so that this remark can still be put at its
    // end. The newline comes with the next append, whichever way the condition goes.
    s += HaveResampler() ? "" : " (not in this build)";
    s += "\n"
         "  --from IR              an impulse response to convert instead\n"
         "  --channel C            the channel of IR to take (default 1)\n"
         "  --normalize N          IR's gain: peak, dc or energy\n"
         "  --state-in FILE        load a saved state (306 bytes) first\n";
    return s;
}

// Being constant, this text needs no function: the macros in it are settled when the program is
// compiled.
const char* const kParamsUsage =
    "usage: filterhost params [--set \"NAME=VALUE\" ...] [--rate R] [--block N]\n"
    "                         [--custom-filter F] [--state-in F] [--state-out F]\n"
    "\n"
    "Lists the eight parameters: index, name, value type, current value, enabled flag and\n"
    "value domain, after the given assignments.\n"
    "\n" SET_HELP "  --rate R               sample rate reported to the effect (default 44100)\n"
    "  --block N              block length (default 512)\n" SESSION_OPTIONS_HELP;

// The usage lines at the top are written out by hand while the option descriptions come partly
// from macros, so an option added to SET_HELP or SESSION_OPTIONS_HELP also has to be added to the
// synopsis here.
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

// The shared option macros are left out, as the synopsis takes nothing but --out.
const char* const kDemoUsage =
    "usage: filterhost demo [--out DIR]\n"
    "\n"
    "Synthesizes three seconds at 44.1 kHz (tones at 50 Hz and 5 kHz and a little noise),\n"
    "filters it with the default settings in the time and in the frequency domain and\n"
    "writes input.wav, output-time.wav, output-frequency.wav and response.svg into DIR\n"
    "(default ./filterhost-demo).\n";

// The custom filter and state lines are spelled out here instead of using SESSION_OPTIONS_HELP,
// because that macro also describes --state-out, which this command's synopsis does not list.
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

} // namespace

// The returned pointer belongs to this file and must not be freed. Command names are compared
// exactly, with case.
const char* UsageFor(const std::string& command) {
    // Static, since the caller gets a pointer into these strings and a local one would be gone on
    // return. Both are built on the first call, whichever command was asked for, and C++
    // guarantees that this happens once even with several threads.
    static const std::string process = ProcessUsage(), taps = TapsUsage();
    if (command == "process") return process.c_str();
    if (command == "taps") return taps.c_str();
    if (command == "params") return kParamsUsage;
    if (command == "response") return kResponseUsage;
    if (command == "demo") return kDemoUsage;
    if (command == "editor") return kEditorUsage;
    // The fallback also serves "help" and "validate", which have no branch here.
    return kMainUsage;
}

} // namespace filterhost::cli
