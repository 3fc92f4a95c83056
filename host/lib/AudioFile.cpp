#include "AudioFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define fdopen _fdopen
#define fileno _fileno
#else
#include <unistd.h>
#endif

#if FILTERHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace filterhost {

namespace {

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
    size_t n = channels.size(), frames = channels.empty() ? 0 : channels[0].size();
    std::vector<double> x(n * frames);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < n; ++c)
            x[i * n + c] = channels[c][i];
    }
    return x;
}

bool IsRegularFd(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

std::string Extension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

[[maybe_unused]] bool EncodingForBits(const std::string& bits, WavEncoding* e) {
    if (bits == "16")
        *e = WavEncoding::Pcm16;
    else if (bits == "24")
        *e = WavEncoding::Pcm24;
    else if (bits == "32")
        *e = WavEncoding::Pcm32;
    else if (bits == "float")
        *e = WavEncoding::Float32;
    else if (bits == "double")
        *e = WavEncoding::Float64;
    else
        return false;
    return true;
}

int EncodingBits(WavEncoding e) {
    switch (e) {
    case WavEncoding::Pcm16:
        return 16;
    case WavEncoding::Pcm24:
        return 24;
    case WavEncoding::Pcm32:
        return 32;
    default:
        return 0;
    }
}

// The built-in writer over a duplicate of the caller's descriptor.
class WavStreamWriter : public AudioWriter {
  public:
    bool open(int fd, const std::string& name, const StreamInfo& info, WavEncoding encoding,
              std::string* error) {
        int copy = dup(fd);
        std::FILE* f = copy >= 0 ? fdopen(copy, "wb") : nullptr;
        if (!f) {
            *error = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
        return writer_.open(f, true, name, info.sampleRate, info.channels, encoding, info.frames,
                            error);
    }
    bool write(const double* x, int64_t frames, std::string* error) override {
        return writer_.write(x, frames, error);
    }
    bool finish(std::string* error) override { return writer_.finish(error); }
    int64_t clipped() const override { return writer_.clipped(); }

  private:
    WavWriter writer_;
};

class WavStreamReader : public AudioReader {
  public:
    bool open(std::FILE* f, bool owns, const std::string& name, std::string* error) {
        if (!reader_.open(f, owns, name, error)) return false;
        info_.sampleRate = reader_.sampleRate();
        info_.channels = reader_.channels();
        info_.format.native = 0;
        info_.format.encoding = reader_.encoding();
        info_.frames = reader_.declaredFrames();
        return true;
    }
    int64_t read(double* x, int64_t frames, std::string* error) override {
        return reader_.read(x, frames, error);
    }

  private:
    WavReader reader_;
};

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
    return SF_FORMAT_FLOAT;
}

int FormatWord(const AudioFormat& f) {
    return f.native ? f.native : (SF_FORMAT_WAV | SndfileSubtype(f.encoding));
}

// Bits of an integer PCM subtype, 0 for every other subtype (those stay normalised
// by libsndfile itself).
// x rounded to the nearest integer, ties to even, as nearbyint does in the default rounding
// mode, below 2^51 in magnitude; larger values (far outside every sample range), infinities
// and NaN pass unchanged.
double RoundToNearest(double x) {
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52
    return std::fabs(x) < 2251799813685248.0 ? (x + kShift) - kShift : x;
}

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

bool WavEncodingOf(int format, WavEncoding* e) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        *e = WavEncoding::Pcm16;
        return true;
    case SF_FORMAT_PCM_24:
        *e = WavEncoding::Pcm24;
        return true;
    case SF_FORMAT_PCM_32:
        *e = WavEncoding::Pcm32;
        return true;
    case SF_FORMAT_FLOAT:
        *e = WavEncoding::Float32;
        return true;
    case SF_FORMAT_DOUBLE:
        *e = WavEncoding::Float64;
        return true;
    default:
        return false;
    }
}

class SndfileReader : public AudioReader {
  public:
    ~SndfileReader() override {
        if (file_) sf_close(file_);
    }
    bool open(const std::string& path, std::string* error, filterfiles::Accept accept) {
        SF_INFO info{};
        const bool standardInput = path == "-";
        const std::string name = standardInput ? "standard input" : path;
        bool stream = standardInput;
        if (standardInput) {
            file_ = sf_open_fd(0, SFM_READ, &info, SF_FALSE);
        } else {
            const filterfiles::Opened opened = filterfiles::OpenForReading(path.c_str(), accept);
            if (opened.fd < 0) {
                *error = "cannot read " + name + ": " + filterfiles::Describe(opened);
                return false;
            }
            stream = opened.size < 0;
            file_ = sf_open_fd(opened.fd, SFM_READ, &info, SF_TRUE);
            if (!file_) close(opened.fd);
        }
        if (!file_) {
            *error = "cannot read " + name + ": " + sf_strerror(nullptr) +
                     (stream ? " (a pipe takes WAV; name other files)" : "");
            return false;
        }
        if (info.channels <= 0 || info.samplerate <= 0) {
            *error = name + " has no channels or no sample rate";
            return false;
        }
        name_ = name;
        const int major = info.format & SF_FORMAT_TYPEMASK;
        if (stream &&
            (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG)) {
            AudioFormat container{major, WavEncoding::Float32};
            const std::string kind = DescribeFormat(container);
            *error = "cannot read " + kind.substr(0, kind.find(' ')) +
                     " from " + (standardInput ? std::string("standard input") : name) +
                     " (libsndfile loses its place in a pipe): name "
                     "the file, or send WAV";
            return false;
        }
        bits_ = PcmBits(info.format);
        if (bits_) sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        info_.sampleRate = info.samplerate;
        info_.channels = info.channels;
        info_.format.native = info.format;
        WavEncodingOf(info.format, &info_.format.encoding);
        info_.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX / 2 ? info.frames : -1;
        // libsndfile counts the frames a WAV file holds, not what its header claims: the
        // claim comes from the header itself, so that a truncated file shows.
        // (Only a regular file is opened a second time: a FIFO would lose what it gave.)
        if (!stream && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            if (std::FILE* f = filterfiles::OpenFileForReading(path.c_str())) {
                WavReader header;
                std::string ignored;
                if (header.open(f, true, path, &ignored) && header.declaredFrames() > info_.frames)
                    info_.frames = header.declaredFrames();
            }
        }
        for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
            if (const char* text = sf_get_string(file_, id); text && *text)
                info_.tags.push_back({id, text});
        }
        return true;
    }
    int64_t read(double* x, int64_t frames, std::string* error) override {
        sf_count_t n = sf_readf_double(file_, x, frames);
        if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            *error = "cannot read " + name_ + ": " + sf_strerror(file_);
            return -1;
        }
        if (bits_) {
            const double scale = std::ldexp(1.0, -(bits_ - 1));
            for (sf_count_t i = 0; i < n * info_.channels; ++i)
                x[i] *= scale;
        }
        return n;
    }

  private:
    SNDFILE* file_ = nullptr;
    std::string name_;
    int bits_ = 0;
};

class SndfileWriter : public AudioWriter {
  public:
    ~SndfileWriter() override {
        if (file_) sf_close(file_);
    }
    bool open(int fd, const std::string& name, const StreamInfo& stream, std::string* error) {
        SF_INFO info{};
        info.samplerate = stream.sampleRate;
        info.channels = stream.channels;
        info.format = FormatWord(stream.format);
        name_ = name;
        if (info.channels <= 0 || !sf_format_check(&info)) {
            *error = "cannot write " + name + ": " + DescribeFormat(stream.format) +
                     " with this channel count or rate is not a format libsndfile writes";
            return false;
        }
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (!file_) {
            *error = "cannot write " + name + ": " + sf_strerror(nullptr);
            return false;
        }
        channels_ = info.channels;
        bits_ = PcmBits(info.format);
        if (bits_) sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        for (const AudioTag& t : stream.tags)
            sf_set_string(file_, t.id, t.text.c_str());
        return true;
    }
    bool write(const double* x, int64_t frames, std::string* error) override {
        sf_count_t done;
        if (bits_) {
            // Rounded (to nearest, ties to even) and clipped here, then handed over as the
            // top bits of 32-bit integers, which libsndfile only packs (its own conversion
            // of doubles truncates).
            const double scale = std::ldexp(1.0, bits_ - 1);
            const unsigned shift = static_cast<unsigned>(32 - bits_);
            const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
            ints_.resize(n);
            for (size_t i = 0; i < n; ++i) {
                double v = RoundToNearest(x[i] * scale);
                if (!(v >= -scale)) v = -scale, ++clipped_; // NaN too
                if (v > scale - 1) v = scale - 1, ++clipped_;
                ints_[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v))
                                                << shift);
            }
            done = sf_writef_int(file_, ints_.data(), frames);
        } else {
            done = sf_writef_double(file_, x, frames);
        }
        if (done != frames) {
            *error = "cannot write " + name_ + ": " + sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool finish(std::string* error) override {
        int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) {
            *error = "cannot write " + name_ + ": " + sf_error_number(status);
            return false;
        }
        return true;
    }
    int64_t clipped() const override { return clipped_; }

  private:
    SNDFILE* file_ = nullptr;
    std::string name_;
    int channels_ = 0;
    int bits_ = 0;
    int64_t clipped_ = 0;
    std::vector<int32_t> ints_;
};
#endif

} // namespace

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, std::string* error,
                                               filterfiles::Accept accept) {
#if FILTERHOST_HAVE_SNDFILE
    auto r = std::make_unique<SndfileReader>();
    if (!r->open(path, error, accept)) return nullptr;
    return r;
#else
    std::FILE* f = nullptr;
    if (path == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        f = stdin;
    } else {
        filterfiles::Opened opened;
        f = filterfiles::OpenFileForReading(path.c_str(), accept, &opened);
        if (!f) {
            *error = "cannot read " + path + ": " + filterfiles::Describe(opened);
            return nullptr;
        }
    }
    auto r = std::make_unique<WavStreamReader>();
    if (!r->open(f, f != stdin, path == "-" ? "standard input" : path, error)) return nullptr;
    return r;
#endif
}

std::unique_ptr<AudioWriter> AudioWriter::Open(int fd, const std::string& name,
                                               const StreamInfo& info, std::string* error) {
    const bool regular = IsRegularFd(fd);
#if FILTERHOST_HAVE_SNDFILE
    if (regular || (info.format.native & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
        if (!regular && !CanStream(info.format)) {
            *error = "cannot write " + name + ": " + DescribeFormat(info.format) +
                     " cannot be written to a pipe or device (write a file, or WAV)";
            return nullptr;
        }
        auto w = std::make_unique<SndfileWriter>();
        if (!w->open(fd, name, info, error)) return nullptr;
        return w;
    }
    // libsndfile cannot write WAV without rewinding: the built-in writer streams it.
    WavEncoding e;
    if (!WavEncodingOf(info.format.native, &e)) {
        *error = "cannot write " + name + ": " + DescribeFormat(info.format) +
                 " cannot be written to a pipe or device (use --bits 16, 24, 32 or float)";
        return nullptr;
    }
    auto w = std::make_unique<WavStreamWriter>();
    if (!w->open(fd, name, info, e, error)) return nullptr;
    return w;
#else
    (void)regular;
    auto w = std::make_unique<WavStreamWriter>();
    if (!w->open(fd, name, info, info.format.encoding, error)) return nullptr;
    return w;
#endif
}

bool CanStream(const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    WavEncoding e;
    return (format.native == 0) || ((format.native & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
                                    WavEncodingOf(format.native, &e));
#else
    (void)format;
    return true;
#endif
}

int IntegerBits(const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    if (format.native) return PcmBits(format.native);
#endif
    return EncodingBits(format.encoding);
}

bool FormatForName(const std::string& path, const AudioFormat& input, AudioFormat* out) {
    const std::string ext = Extension(path);
    if (ext.empty()) return false;
#if FILTERHOST_HAVE_SNDFILE
    int major = 0;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    for (int i = 0; i < count && !major; ++i) {
        SF_FORMAT_INFO f{};
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof(f)) == 0 && f.extension &&
            ext == f.extension)
            major = f.format;
    }
    // Names the table lists under another extension.
    if (ext == "aif" || ext == "aifc") major = SF_FORMAT_AIFF;
    if (ext == "ogg" || ext == "opus") major = SF_FORMAT_OGG;
    if (ext == "mp3" || ext == "mp2") major = SF_FORMAT_MPEG;
    if (!major) return false;
    const int word = FormatWord(input);
    if ((word & SF_FORMAT_TYPEMASK) == major) {
        *out = input;
        return true;
    }
    SF_INFO check{};
    check.samplerate = 44100;
    check.channels = 1;
    // The input's sample type if the container takes it, else the nearest it does.
    const int bits = PcmBits(word);
    // Lossy containers: the codec the extension names.
    const int lossy = ext == "opus"  ? SF_FORMAT_OPUS
                      : ext == "mp2" ? SF_FORMAT_MPEG_LAYER_II
                      : ext == "mp3" ? SF_FORMAT_MPEG_LAYER_III
                                     : SF_FORMAT_VORBIS;
    const int candidates[] = {ext == "opus" ? lossy : word & SF_FORMAT_SUBMASK,
                              bits > 16 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16,
                              SF_FORMAT_PCM_24,
                              SF_FORMAT_PCM_16,
                              lossy,
                              SF_FORMAT_FLOAT};
    for (int sub : candidates) {
        check.format = major | sub;
        if (sf_format_check(&check)) {
            out->native = check.format;
            WavEncodingOf(check.format, &out->encoding);
            return true;
        }
    }
    return false;
#else
    if (ext != "wav") return false;
    *out = input;
    return true;
#endif
}

bool FormatWithBits(const AudioFormat& format, const std::string& bits, AudioFormat* out,
                    std::string* error) {
#if FILTERHOST_HAVE_SNDFILE
    const int word = FormatWord(format);
    const int major = word & SF_FORMAT_TYPEMASK;
    int sub = 0;
    if (bits == "8")
        sub = major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    else if (bits == "16")
        sub = SF_FORMAT_PCM_16;
    else if (bits == "24")
        sub = SF_FORMAT_PCM_24;
    else if (bits == "32")
        sub = SF_FORMAT_PCM_32;
    else if (bits == "float")
        sub = SF_FORMAT_FLOAT;
    else if (bits == "double")
        sub = SF_FORMAT_DOUBLE;
    SF_INFO check{};
    check.samplerate = 44100;
    check.channels = 1;
    check.format = major | sub;
    if (!sub || !sf_format_check(&check)) {
        AudioFormat container{major, WavEncoding::Float32};
        std::string name = DescribeFormat(container);
        name = name.substr(0, name.find(','));
        *error = name + " cannot hold " + bits + (sub ? "-bit samples" : " (--bits)");
        if (bits == "float" || bits == "double")
            *error = name + " cannot hold " + bits + " samples";
        return false;
    }
    out->native = check.format;
    WavEncodingOf(check.format, &out->encoding);
    return true;
#else
    (void)format;
    WavEncoding e;
    if (!EncodingForBits(bits, &e)) {
        *error =
            "this build of filterhost writes WAV with 16, 24 or 32 bits, float or double, not " +
            bits;
        return false;
    }
    out->native = 0;
    out->encoding = e;
    return true;
#endif
}

// ---- Whole files ------------------------------------------------------------------------

bool HaveSndfile() {
    return FILTERHOST_HAVE_SNDFILE != 0;
}

bool ReadAudio(const std::string& path, Audio* out, std::string* error) {
    auto reader = AudioReader::Open(path, error);
    if (!reader) return false;
    const StreamInfo& info = reader->info();
    std::vector<double> x, block(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
    for (;;) {
        int64_t n = reader->read(block.data(), 4096, error);
        if (n < 0) return false;
        if (n == 0) break;
        x.insert(x.end(), block.begin(), block.begin() + n * info.channels);
    }
    out->sampleRate = info.sampleRate;
    out->format = info.format;
    out->channels = Deinterleave(x, info.channels);
    return true;
}

bool WriteAudio(const std::string& path, const Audio& audio, std::string* error) {
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
#endif
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    StreamInfo info;
    info.sampleRate = audio.sampleRate;
    info.channels = static_cast<int32_t>(audio.channels.size());
    info.format = audio.format;
    info.frames = audio.frames();
    bool ok = false;
    if (auto w = AudioWriter::Open(fd, path, info, error)) {
        std::vector<double> x = Interleave(audio.channels);
        ok = w->write(x.data(), audio.frames(), error) && w->finish(error);
    }
#if defined(_WIN32)
    ok = _close(fd) == 0 && ok;
#else
    ok = ::close(fd) == 0 && ok;
#endif
    return ok;
}

std::string DescribeFormat(const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    int word = FormatWord(format);
    SF_FORMAT_INFO major{}, sub{};
    major.format = word & SF_FORMAT_TYPEMASK;
    sub.format = word & SF_FORMAT_SUBMASK;
    std::string text;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0 && major.name)
        text = major.name;
    if (sub.format && sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof(sub)) == 0 && sub.name)
        text += (text.empty() ? "" : ", ") + std::string(sub.name);
    return text.empty() ? std::string("audio") : text;
#else
    return std::string("WAV ") + WavEncodingName(format.encoding);
#endif
}

} // namespace filterhost
