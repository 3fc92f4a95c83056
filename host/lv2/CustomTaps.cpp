#include "CustomTaps.h"

#include "Ports.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace filterlv2 {

namespace {

constexpr size_t kMaxTaps = size_t(1) << 21;

bool ReadFlt(const std::string& path, std::vector<double>* taps, std::string* reason) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *reason = "cannot open the custom filter " + path;
        return false;
    }
    taps->assign(kMaxTaps + 1, 0.0);
    const size_t n = std::fread(taps->data(), sizeof(double), taps->size(), f);
    std::fclose(f);
    taps->resize(n);
    if (n == 0) {
        *reason = path + " holds no tap (a .flt file is a sequence of 8-byte doubles)";
        return false;
    }
    if (n > kMaxTaps) {
        *reason = path + " holds more than " + std::to_string(kMaxTaps) + " taps";
        return false;
    }
    return true;
}

void Scale(std::vector<double>* taps, int32_t normalize) {
    double by = 0;
    if (normalize == NORMALIZE_PEAK)
        for (double v : *taps)
            by = std::max(by, std::fabs(v));
    else if (normalize == NORMALIZE_DC)
        for (double v : *taps)
            by += v;
    else
        return;
    if (by == 0 || !std::isfinite(by)) return;
    for (double& v : *taps)
        v /= by;
}

} // namespace

bool LoadCustomTaps(const std::string& path, int channels, int32_t, int32_t normalize,
                    CustomTaps* out, std::string* reason) {
    std::vector<double> taps;
    if (!ReadFlt(path, &taps, reason)) return false;
    for (size_t i = 0; i < taps.size(); ++i)
        if (!std::isfinite(taps[i])) {
            *reason = path + ": tap " + std::to_string(i) + " is not a finite number";
            return false;
        }
    Scale(&taps, normalize);
    out->channels.assign(static_cast<size_t>(channels), taps);
    return true;
}

TapsFile::~TapsFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

bool TapsFile::write(const std::vector<double>& taps, std::string* reason) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/filter-lv2-XXXXXX.flt";
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        *reason = "cannot make a temporary file for the custom filter in " + name;
        return false;
    }
    path_ = name;
    const char* bytes = reinterpret_cast<const char*>(taps.data());
    size_t left = taps.size() * sizeof(double);
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n <= 0) {
            close(fd);
            *reason = "cannot write the custom filter's taps to " + name;
            return false;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

} // namespace filterlv2
