// filterhost taps: the taps the settings design, or a .flt made of an impulse response.
#include "Commands.h"
#include "Messages.h"
#include "Outputs.h"
#include "Session.h"

#include "AudioFile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace filterhost::cli {

int RunTaps(const Options& o) {
    auto target = PrepareOutput(o.out);
    std::vector<double> taps;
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
            std::memcpy(&bits, &taps[i], 8);
            for (int k = 0; k < 8; ++k)
                bytes[i * 8 + k] = static_cast<char>(bits >> (8 * k));
        }
    } else {
        const bool csv = ext == ".csv" || ext == ".CSV";
        if (csv) bytes = "index,tap\n";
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

} // namespace filterhost::cli
