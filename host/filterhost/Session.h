// Effect sessions of the commands: the plug-in opened, instances set up as a host
// sets them up, what the settings built (taps, delay, response), read back.
#ifndef FILTERHOST_SESSION_H
#define FILTERHOST_SESSION_H

#include "EffectHost.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "Response.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace filterhost::cli {

std::unique_ptr<PluginLibrary> OpenPlugin(const Options& o);

// A channel asked of an impulse response that it does not have is a usage error (exit
// 2), found from its header before anything is loaded.
void RequireIrChannel(const std::string& path, int32_t channel, const std::string& option);

// An effect instance as a host sets it up: created at the given rate and block length,
// parameters registered, then the session's state, assignments and custom filter, each
// checked to have taken.
std::unique_ptr<EffectHost> NewInstance(const PluginLibrary& lib, int32_t rate, int32_t block,
                                        const Options* session, bool needsFilter = false);

// The state the effect saves (slot 17) with its current settings, for --state-out.
std::vector<uint8_t> SavedState(EffectHost& host);
std::string Bytes(const std::vector<uint8_t>& v);

int32_t ReadInt(EffectHost& host, int32_t index);
bool ReadDouble(EffectHost& host, int32_t index, double* v);
// The tap count of the effect's settings, from its saved state (the fifth chunk).
int32_t TapCount(EffectHost& host);

struct FilterSummary {
    std::string typeName;
    int32_t filterType = 0;
    int32_t taps = 0;
    std::vector<Marker> cutoffs;
};

FilterSummary Summarize(EffectHost& host);
std::string DescribeFilter(const FilterSummary& s);

// The taps of the built filter, as its impulse response: what the stream is convolved with.
std::vector<double> BuiltTaps(EffectHost& host, int32_t taps);
// Builds the instance's filter; a build that could not obtain its memory ends the run
// with the out-of-memory line.
void BuildOrFail(EffectHost& host);
// 1 symmetric, -1 antisymmetric (both linear-phase, delay (L - 1) / 2), 0 neither.
int Symmetry(const std::vector<double>& h);
// The same for n taps whose largest magnitude is `peak`, read in pieces by
// read(from, count, out) (false: they cannot be read, and neither is returned).
int SymmetryOf(int64_t n, double peak,
               const std::function<bool(int64_t from, int64_t count, double* out)>& read);
void RequireFiniteTaps(const std::vector<double>& h);
// A block length for speed. In the time domain B fills a power of two of at least four
// times the taps (and 8192): the FIR state takes any block in frames of at most 2L. In the
// frequency domain (frequencyDomain) the effect transforms PowerOfTwoAtLeast(L + B - 1)
// points per block, so B fills the smallest power of two of at least 2L - 1 (and 2048):
// blocks of L + 1 and transforms of 2L for a power of two of taps. Either is the smallest
// one whose block still takes the whole stream of `streamFrames` frames (-1: unknown) in
// one. Filters of kMaxBlock taps and more, on streams longer than kLongFilterBlock, get
// blocks of kLongFilterBlock in the time domain.
constexpr int32_t kLongFilterBlock = int32_t(1) << 18;
int32_t ChooseBlock(int32_t taps, int64_t streamFrames = -1, bool frequencyDomain = false);

// The built filter's impulse response and magnitude response.
struct Measured {
    FilterSummary filter;
    std::vector<double> impulse;
    std::vector<ResponsePoint> curve;
};

Measured MeasureResponse(EffectHost& host, double rate);
std::string ResponseTitle(const Measured& m, double rate);

} // namespace filterhost::cli

#endif
