/*
 * Loads and stores whole audio files as one vector of doubles per channel, through libsndfile or
 * the built-in WAV codec as FILTERHOST_HAVE_SNDFILE selects at compile time. Both variants pass
 * samples through one interleaved buffer, split after reading and merged before writing. In the
 * libsndfile variant, integer PCM is scaled here by a power of two instead of by the library.
 * Failures return false.
 */
#include "AudioFile.h"

#include <cmath>

#if FILTERHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace filterhost {

namespace {

// Sample c of frame i sits at i * channels + c, so in stereo x[5] is channel 1 of frame 2.
// channels must be at least 1 because it divides; a trailing partial frame is dropped.
std::vector<std::vector<double>> Deinterleave(const std::vector<double>& x, int32_t channels) {
    std::vector<std::vector<double>> out(static_cast<size_t>(channels));
    size_t frames = x.size() / static_cast<size_t>(channels);
    for (auto& c : out)
        c.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c)
            out[c][i] = x[i * channels + c];
    }
    return out;
}

std::vector<double> Interleave(const std::vector<std::vector<double>>& channels) {
    // Channel 0 sets the frame count, so every other channel must hold at least as many samples.
    // No channels gives an empty result.
    size_t n = channels.size(), frames = channels.empty() ? 0 : channels[0].size();
    std::vector<double> x(n * frames);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < n; ++c)
            x[i * n + c] = channels[c][i];
    }
    return x;
}

#if FILTERHOST_HAVE_SNDFILE
int SndfileSubtype(WavEncoding e) {
    switch (e) {
    case WavEncoding::Pcm16:
        return SF_FORMAT_PCM_16;
    case WavEncoding::Pcm24:
        return SF_FORMAT_PCM_24;
    case WavEncoding::Pcm32:
        return SF_FORMAT_PCM_32;
    case WavEncoding::Float32:
        return SF_FORMAT_FLOAT;
    case WavEncoding::Float64:
        return SF_FORMAT_DOUBLE;
    }
    // Encodings without a case, such as PcmS8, become 32-bit float.
    return SF_FORMAT_FLOAT;
}

// Bits of an integer PCM subtype, 0 for every other subtype (those stay normalised
// by libsndfile itself).
int PcmBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}
#endif

} // namespace

#if FILTERHOST_HAVE_SNDFILE

bool HaveSndfile() {
    return true;
}

bool ReadAudio(const std::string& path, Audio* out, std::string* error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(f);
        *error = path + " has no channels or no sample rate";
        return false;
    }
    int bits = PcmBits(info.format);
    // With normalisation off, integer samples arrive as whole numbers and are scaled below.
    if (bits) sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    std::vector<double> x;
    std::vector<double> chunk(static_cast<size_t>(4096) * info.channels);
    // Reads until no frames come back instead of relying on info.frames; a short last chunk adds
    // only the n frames it holds.
    for (;;) {
        sf_count_t n = sf_readf_double(f, chunk.data(), 4096);
        if (n <= 0) break;
        x.insert(x.end(), chunk.begin(), chunk.begin() + n * info.channels);
    }
    // An error ends the loop just as the end of file does, so the status tells them apart. It must
    // be fetched before sf_close frees the handle.
    int status = sf_error(f);
    sf_close(f);
    if (status != SF_ERR_NO_ERROR) {
        *error = "cannot read " + path + ": " + sf_error_number(status);
        return false;
    }
    if (bits) {
        // For 16 bits the factor is 1/32768: -32768 becomes -1 and 32767 just under 1.
        double scale = std::ldexp(1.0, -(bits - 1));
        for (double& v : x)
            v *= scale;
    }
    out->sampleRate = info.samplerate;
    // Keeps the container and subtype together, so writing with this format reproduces both; a
    // nonzero native overrides encoding.
    out->format.native = info.format;
    out->channels = Deinterleave(x, info.channels);
    return true;
}

bool WriteAudio(const std::string& path, const Audio& audio, std::string* error) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = static_cast<int>(audio.channels.size());
    info.format = audio.format.native ? audio.format.native
                                      : (SF_FORMAT_WAV | SndfileSubtype(audio.format.encoding));
    if (info.channels <= 0 || !sf_format_check(&info)) {
        *error = "cannot write " + path + ": unsupported format";
        return false;
    }
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        *error = "cannot create " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    int bits = PcmBits(info.format);
    std::vector<double> x = Interleave(audio.channels);
    if (bits) {
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        // Rounded and clipped here: libsndfile's own conversion truncates.
        double scale = std::ldexp(1.0, bits - 1);
        // At 16 bits scale is 32768: -1.0 fits as -32768, but 1.0 gives 32768 and is clipped to
        // 32767.
        for (double& v : x) {
            v = std::nearbyint(v * scale);
            if (!(v >= -scale)) v = -scale; // NaN too
            if (v > scale - 1) v = scale - 1;
        }
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t frames = static_cast<sf_count_t>(audio.frames());
    bool ok = sf_writef_double(f, x.data(), frames) == frames;
    // sf_close stands first so that it runs even after a short write; its own failure also counts.
    ok = (sf_close(f) == 0) && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

std::string DescribeFormat(const AudioFormat& format) {
    int word = format.native ? format.native : (SF_FORMAT_WAV | SndfileSubtype(format.encoding));
    SF_FORMAT_INFO major{}, sub{};
    major.format = word & SF_FORMAT_TYPEMASK;
    sub.format = word & SF_FORMAT_SUBMASK;
    std::string text;
    // sf_command returns 0 on success. A name that isn't found is left out, and with neither the
    // text is "audio".
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0 && major.name)
        text = major.name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof(sub)) == 0 && sub.name)
        text += (text.empty() ? "" : ", ") + std::string(sub.name);
    return text.empty() ? std::string("audio") : text;
}

#else // the built-in WAV codec

bool HaveSndfile() {
    return false;
}

bool ReadAudio(const std::string& path, Audio* out, std::string* error) {
    WavData w;
    if (!ReadWav(path, &w, error)) return false;
    out->sampleRate = w.sampleRate;
    // Zero marks that encoding alone describes the format here.
    out->format.native = 0;
    out->format.encoding = w.encoding;
    out->channels = Deinterleave(w.interleaved, w.channels);
    return true;
}

bool WriteAudio(const std::string& path, const Audio& audio, std::string* error) {
    WavData w;
    w.sampleRate = audio.sampleRate;
    w.channels = static_cast<int32_t>(audio.channels.size());
    w.encoding = audio.format.encoding;
    w.interleaved = Interleave(audio.channels);
    return WriteWav(path, w, error);
}

std::string DescribeFormat(const AudioFormat& format) {
    return std::string("WAV ") + WavEncodingName(format.encoding);
}

#endif

} // namespace filterhost
