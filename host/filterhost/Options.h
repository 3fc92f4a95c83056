// filterhost's command line: the options of every command, parsed and checked
// before any work.
#ifndef FILTERHOST_OPTIONS_H
#define FILTERHOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "EffectSettings.h"

namespace filterhost::cli {

constexpr int32_t kDefaultBlock = 512;
constexpr int32_t kDefaultRate = 44100;
constexpr int32_t kMaxBlock = kMaxPinCount; // the longest block the effect takes
constexpr int32_t kMaxRate = 10000000;

struct Options {
    std::string command;
    std::string plugin;
    std::vector<std::string> positional;
    std::vector<std::string> sets;
    int32_t block = kDefaultBlock;
    bool blockGiven = false;
    int32_t rate = kDefaultRate;
    bool rateGiven = false;
    std::string svg;
    std::string csv;
    std::string out;
    std::string outDir = "filterhost-demo";
    std::string customFilter;
    std::string stateIn;
    std::string stateOut;
    std::string from;
    int32_t channel = 1;
    bool compensate = true;
    int64_t delay = -1; // -1: the filter's own
    std::string bits;
    bool dither = false;
    bool strict = false;
    int32_t threads = 0; // 0: one per processor
    std::string type;      // --type: OUT's container (wav, w64, au, raw, flac)
    std::string raw;       // --raw RATE,CHANNELS,ENCODING: IN is headerless PCM
    bool keepTail = false; // --keep-tail: the filter's tail after the input's end
    std::string normalize; // --normalize peak|dc|energy for an impulse response
    int32_t irChannel = 0; // --ir-channel: the IR's channel for every input channel
    bool help = false;
    bool version = false;
};

// Parses and checks the whole command line; a bad one throws a Failure with status 2.
Options ParseArguments(int argc, char** argv);

} // namespace filterhost::cli

#endif
