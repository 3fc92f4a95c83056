// filterhost taps: the taps the settings design, or a .flt made of an impulse response.
#include "Commands.h"
#include "Messages.h"
#include "Outputs.h"
#include "Session.h"

#include "AudioFile.h"
#include "ImpulseResponse.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace filterhost::cli {

// The taps come either from an impulse response file or from the effect itself, and both paths
// leave them in one vector that is then written in the format the extension picks.
int RunTaps(const Options& o) {
    auto target = PrepareOutput(o.out);
    std::vector<double> taps;
    // The last four characters are compared in all lower or all upper case, so "a.Flt" is written
    // as text, as is a name under four characters such as "-".
    const std::string ext = o.out.size() >= 4 ? o.out.substr(o.out.size() - 4) : "";
    const bool flt = ext == ".flt" || ext == ".FLT";
    if (!o.from.empty()) {
        // The shared loader: the channel asked for, resampled to --rate when one is given,
        // normalised on request; more than 2^21 taps are refused with the limit named.
        RequireIrChannel(o.from, o.channel, "--channel");
        IrSource source;
        source.path = o.from;
        source.channel = o.channel;
        source.targetRate = o.rateGiven ? o.rate : 0;
        if (!o.normalize.empty()) ParseIrNormalize(o.normalize, &source.normalize);
        ImpulseResponse ir;
        std::string error;
        if (!LoadImpulseResponse(source, &ir, &error)) Fail(error);
        // One channel was asked of the loader, so its taps are taken from index 0 whatever
        // --channel said.
        taps = ir.channels[0];
        if (ir.resampled)
            Note(o.from + ": resampled from " + std::to_string(ir.fileRate) + " Hz to " +
                 std::to_string(ir.rate) + " Hz");
        else if (ir.fileRate > 0)
            Note(o.from + " is at " + std::to_string(ir.fileRate) +
                 " Hz: the taps filter audio of that rate as recorded (--rate R resamples "
                 "them; process --custom-filter " +
                 o.from + " resamples to the input's rate by itself)");
        if (ir.gain != 1) {
            char text[64];
            std::snprintf(text, sizeof(text), " (gain %.6g)", ir.gain);
            Note(o.from + ": normalised, " + IrNormalizeName(source.normalize) + text);
        }
    } else {
        auto lib = OpenPlugin(o);
        // The first instance serves to learn the tap count, on which ChooseBlock bases the block
        // length. It is destroyed, and a second one built at that length supplies the taps.
        auto host = NewInstance(*lib, o.rate, kDefaultBlock, &o, true);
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
            // Shifting the bit pattern out lowest byte first gives a little-endian file on any
            // host: 1.0 is 0x3FF0000000000000 and is written as six zero bytes, then F0 3F.
            std::memcpy(&bits, &taps[i], 8);
            for (int k = 0; k < 8; ++k)
                bytes[i * 8 + k] = static_cast<char>(bits >> (8 * k));
        }
    } else {
        const bool csv = ext == ".csv" || ext == ".CSV";
        if (csv) bytes = "index,tap\n";
        char line[64];
        // Seventeen significant digits are enough for a double to read back unchanged.
        for (size_t i = 0; i < taps.size(); ++i) {
            if (csv)
                std::snprintf(line, sizeof(line), "%zu,%.17g\n", i, taps[i]);
            else
                std::snprintf(line, sizeof(line), "%.17g\n", taps[i]);
            bytes += line;
        }
    }
    // The complete contents are handed over in one call, after everything that can fail while
    // making the taps.
    Commit(*target, bytes);
    if (!quiet)
        std::fprintf(o.out == "-" ? stderr : stdout, "%s: %zu taps\n", target->name().c_str(),
                     taps.size());
    return 0;
}

} // namespace filterhost::cli
