// A custom filter for the LV2 plug-ins: the taps of the chosen file, checked and
// scaled as the normalize control asks, one set per channel, and handed to the
// effect as a .flt file of its own that the effect reads when it builds.
#ifndef FILTER_LV2_CUSTOM_TAPS_H
#define FILTER_LV2_CUSTOM_TAPS_H

#include <cstdint>
#include <string>
#include <vector>

namespace filterlv2 {

struct CustomTaps {
    // One set of taps per channel of the plug-in (all the same for a one-channel file).
    std::vector<std::vector<double>> channels;
};

// Not real time. Reads path for a plug-in with the given channel count at the
// session's sample rate; false with a one-line *reason when the file cannot be used.
bool LoadCustomTaps(const std::string& path, int channels, int32_t sampleRate, int32_t normalize,
                    CustomTaps* out, std::string* reason);

// The taps as a temporary .flt file that the effect can read; removed with the object.
class TapsFile {
  public:
    TapsFile() = default;
    ~TapsFile();
    TapsFile(const TapsFile&) = delete;
    TapsFile& operator=(const TapsFile&) = delete;
    bool write(const std::vector<double>& taps, std::string* reason);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace filterlv2

#endif
