/*
 * Fits a chosen impulse response to the plug-in's channels, and puts one set of taps on disk as
 * raw doubles. LoadCustomTaps leaves reading and scaling to LoadImpulseResponse and settles only
 * the channel count. A TapsFile deletes its file when destroyed, so it must outlive the build that
 * reads the path.
 */
#include "CustomTaps.h"

#include "ImpulseResponse.h"
#include "Ports.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace filterlv2 {

bool LoadCustomTaps(const std::string& path, int channels, int32_t sampleRate, int32_t normalize,
                    CustomTaps* out, std::string* reason) {
    filterhost::IrSource source;
    source.path = path;
    source.targetRate = sampleRate;
    source.normalize = normalize == NORMALIZE_PEAK ? filterhost::IrNormalize::Peak
                        : normalize == NORMALIZE_DC ? filterhost::IrNormalize::Dc
                                                    : filterhost::IrNormalize::Off;
    filterhost::ImpulseResponse ir;
    if (!filterhost::LoadImpulseResponse(source, &ir, reason)) return false;
    const size_t have = ir.channels.size();
    if (have != 1 && have != static_cast<size_t>(channels)) {
        *reason = path + " holds " + std::to_string(have) + " channels; the " +
                  (channels == 1 ? std::string("mono plug-in takes a one-channel response")
                                 : std::string("stereo plug-in takes one or two channels"));
        return false;
    }
    // Cleared only after the checks, so a refused file leaves out as it was. With channels 2, a
    // one-channel response goes to both.
    out->channels.clear();
    for (int c = 0; c < channels; ++c)
        out->channels.push_back(ir.channels[have == 1 ? 0 : static_cast<size_t>(c)]);
    return true;
}

TapsFile::~TapsFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

bool TapsFile::write(const std::vector<double>& taps, std::string* reason) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/filter-lv2-XXXXXX.flt";
    // The 4 is the length of ".flt", which mkstemps keeps while it fills in the X's in name
    // itself.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        *reason = "cannot make a temporary file for the custom filter in " + name;
        return false;
    }
    // Set before the first byte is written, so the destructor also removes a file that a failure
    // below leaves incomplete.
    path_ = name;
    const char* bytes = reinterpret_cast<const char*>(taps.data());
    size_t left = taps.size() * sizeof(double);
    while (left > 0) {
        // One call may take fewer bytes than asked, so the loop resumes after those taken.
        const ssize_t n = ::write(fd, bytes, left);
        if (n <= 0) {
            close(fd);
            *reason = "cannot write the custom filter's taps to " + name;
            return false;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    // A file system that reports its failure only at the close (a network one, a quota)
    // would leave the effect reading short taps.
    if (close(fd) != 0) {
        *reason = "cannot write the custom filter's taps to " + name;
        return false;
    }
    return true;
}

} // namespace filterlv2
