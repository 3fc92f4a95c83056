#include "Usage.h"

namespace filterhost::cli {
namespace {

#if defined(_WIN32)
#define DEFAULT_PLUGIN_HINT "Filter.dll beside filterhost.exe"
#else
#define DEFAULT_PLUGIN_HINT "<filterhost's folder>/" FILTERHOST_PLUGIN_FROM_BIN
#endif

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

#define SESSION_OPTIONS_HELP                                                                       \
    "  --custom-filter FILE   load the custom filter FILE (.flt, raw 64-bit taps) through the\n"   \
    "                         editor's Load button, after the --set assignments\n"                 \
    "  --state-in FILE        load a saved state (306 bytes) into the effect before the\n"         \
    "                         assignments, as a host restores its document\n"                      \
    "  --state-out FILE       save the effect's state (306 bytes) once the settings are applied\n"

#define SET_HELP                                                                                   \
    "  --set \"NAME=VALUE\"     set a parameter by its display name before the build, e.g.\n"      \
    "                         --set \"Filter Type=Band-Pass\" --set \"High Freq [Hz]=2000\"\n"     \
    "                         (choices by label or number, switches ON/OFF/1/0). A value\n"        \
    "                         the effect refuses or changes is an error (exit 2)\n"

const char* const kProcessUsage =
    "usage: filterhost process IN OUT [--set \"NAME=VALUE\" ...] [--custom-filter F]\n"
    "                          [--block N] [--no-compensate | --delay N] [--bits B] [--dither]\n"
    "                          [--strict] [--threads N] [--state-in F] [--state-out F] [-q]\n"
    "\n"
    "Filters IN (any file the audio library reads; - for standard input) into OUT (- for\n"
    "standard output). OUT's format follows its extension (out.flac writes FLAC), else IN's;\n"
    "tags are kept. The stream is filtered by a fixed set of worker threads, each channel (or\n"
    "each segment of a channel, so that a mono file uses every core too) by an effect\n"
    "instance of its own; the file's sample rate is reported to the effect. An existing regular "
    "OUT is replaced only once it is\n"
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
    "  --threads N            worker threads (default: one per processor)\n"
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

} // namespace

const char* UsageFor(const std::string& command) {
    if (command == "process") return kProcessUsage;
    if (command == "taps") return kTapsUsage;
    if (command == "params") return kParamsUsage;
    if (command == "response") return kResponseUsage;
    if (command == "demo") return kDemoUsage;
    if (command == "editor") return kEditorUsage;
    return kMainUsage;
}

} // namespace filterhost::cli
