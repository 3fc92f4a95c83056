// filterhost response: the built filter's magnitude response, summarised, plotted, tabled.
#include "Commands.h"
#include "Messages.h"
#include "Outputs.h"
#include "Session.h"

#include "Response.h"

#include <cstdio>
#include <vector>

namespace filterhost::cli {
namespace {

// The peak comes from the curve's points, so its frequency is one of theirs, while the gains on
// the last line are evaluated from the taps at exact frequencies.
void PrintResponseSummary(const Measured& m, double rate) {
    std::printf("%s at %.0f Hz\n", DescribeFilter(m.filter).c_str(), rate);
    double peak = -300, peakHz = 0;
    for (const auto& p : m.curve) {
        // The strict comparison keeps the first of several equally high points.
        if (p.db > peak) peak = p.db, peakHz = p.hertz;
    }
    // The peak starts at -300, so an empty curve, or one with no point above -299 dB, counts as
    // silence and skips the crossings.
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
    // Frequencies at or above half the rate are left out: at 8000 Hz the 5000 Hz entry is skipped
    // and the last one is 3999 Hz.
    for (double f : {0.0, 50.0, 1000.0, 5000.0, rate / 2 - 1}) {
        if (f >= rate / 2) continue;
        std::printf("  %.0f Hz: %.1f dB", f, MagnitudeDbAt(m.impulse, rate, f));
    }
    std::printf("\n");
}

} // namespace

int RunResponse(const Options& o) {
    // A null pointer means the option was not given; the later steps test these pointers, not the
    // options.
    std::unique_ptr<OutputFile> stateOut, svg, csv;
    if (!o.stateOut.empty()) stateOut = PrepareOutput(o.stateOut);
    if (!o.svg.empty()) svg = PrepareOutput(o.svg);
    if (!o.csv.empty()) csv = PrepareOutput(o.csv);
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, o.block, &o, true);
    // Without --block, one block long enough to hold the whole impulse response.
    if (!o.blockGiven) {
        // The first instance serves only to learn the tap count from the applied settings. With
        // 1000 taps, ChooseBlock returns 8192 - 1000 + 1 = 7193, provided kMaxBlock allows it.
        const int32_t block = ChooseBlock(TapCount(*host));
        host->destroy();
        host = NewInstance(*lib, o.rate, block, &o, true);
    }
    std::vector<uint8_t> state;
    // The state is taken before the filter is built but committed last, after the taps have passed
    // the finite check.
    if (stateOut) state = SavedState(*host);
    Measured m = MeasureResponse(*host, o.rate);
    RequireFiniteTaps(m.impulse);
    if (!quiet) PrintResponseSummary(m, o.rate);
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

} // namespace filterhost::cli
