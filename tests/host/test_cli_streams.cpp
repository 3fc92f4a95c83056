// filterhost in real pipelines (ffmpeg and sox writing into it and reading from it),
// inputs cut short in every container, impulse responses as custom filters, and the
// command-line conventions users of those tools expect.
#include "AudioFile.h"
#include "Tags.h"
#include "Convolution.h"
#include "WavCodec.h"

#include "CliFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace filterhost;
using namespace clitest;
using support::Convolve;

namespace {

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// `channels` channels of distinct tones and clicks at 44.1 kHz, 3000 frames, float64.
WavData Tones(int channels, int frames = 3000) {
    WavData w;
    w.sampleRate = 44100;
    w.channels = channels;
    w.encoding = WavEncoding::Float64;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            w.interleaved.push_back(0.3 * std::sin(0.01 * (c + 1) * i) +
                                    (i % (400 + 50 * c) == 0 ? 0.4 : 0.0));
    return w;
}

std::vector<double> Channel(const Audio& a, int c) {
    return a.channels[static_cast<size_t>(c)];
}

std::vector<double> ReadFlt(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<double> taps;
    double v;
    while (f.read(reinterpret_cast<char*>(&v), sizeof v))
        taps.push_back(v);
    return taps;
}

} // namespace

class FilterhostStreams : public FilterhostFiles {
  protected:
    Audio read(const std::string& name) {
        Audio a;
        std::string error;
        EXPECT_TRUE(ReadAudio(path(name), &a, &error)) << name << ": " << error;
        return a;
    }
};

// Pipelines of real tools: ffmpeg and sox stream into filterhost (open or placeholder
// sizes, every sample type, 1 to 6 channels, raw PCM) and read what it streams out; the
// result equals filterhost's own file-to-file output of the same audio, and no warning
// about a short input appears.
TEST_F(FilterhostStreams, PipelinesThroughFfmpegAndSox) {
    if (!Have("ffmpeg") || !Have("sox")) GTEST_SKIP() << "ffmpeg or sox is missing";
    struct Case {
        const char* what;
        int channels;
        std::string producer; // IN and OUT stand for its input and output ("-": a pipe)
        std::string args;     // filterhost's options in both runs
        std::string pipeArgs; // filterhost's options in the pipeline only
        std::string consumer; // reads the pipe (-) into OUT
    };
    // (sox is no consumer of float: it holds samples as 32-bit integers and changes the
    // last bits of floats on the way.)
    const std::string ffmpegOut = "ffmpeg -v error -f wav -i - -c:a copy -y OUT";
    const Case cases[] = {
        {"ffmpeg 16-bit stereo into ffmpeg", 2,
         "ffmpeg -v error -i IN -c:a pcm_s16le -f wav -y OUT", "", "", ffmpegOut},
        {"sox 24-bit stereo into sox", 2, "sox -D IN -b 24 -t wav OUT", "", "", "sox -t wav - OUT"},
        {"sox 32-bit, 4 channels into ffmpeg", 4, "sox -D IN -b 32 -e signed -t wav OUT", "", "",
         ffmpegOut},
        {"ffmpeg float, 6 channels into ffmpeg", 6,
         "ffmpeg -v error -i IN -c:a pcm_f32le -f wav -y OUT", "", "", ffmpegOut},
        {"sox 16-bit, 6 channels into sox", 6, "sox -D IN -b 16 -t wav OUT", "", "",
         "sox -t wav - OUT"},
        {"8-bit mono into sox", 1, "ffmpeg -v error -i IN -c:a pcm_s16le -f wav -y OUT", "--bits 8",
         "", "sox -t wav - OUT"},
        {"float to double into ffmpeg", 2, "sox -D IN -e floating-point -b 32 -t wav OUT",
         "--bits double", "", ffmpegOut},
        {"raw 24-bit PCM in and out", 2, "sox -D IN -t raw -e signed -b 24 OUT",
         "--raw 44100,2,s24le", "--type raw --bits 24",
         "sox -t raw -r 44100 -c 2 -e signed -b 24 - -b 24 OUT"},
        {"AU into sox", 2, "sox -D IN -b 16 -t wav OUT", "", "--type au", "sox -t au - OUT"},
        {"24-bit, 4 channels into libsndfile (filterhost, bypassed)", 4,
         "ffmpeg -v error -i IN -c:a pcm_s24le -f wav -y OUT", "", "",
         "FH -q process - OUT --set Bypass=ON"},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(WriteWav(path("src.wav"), Tones(c.channels), &error)) << error;
        auto producer = [&](const std::string& out) {
            std::string p = c.producer;
            p.replace(p.find("IN"), 2, "src.wav");
            p.replace(p.find("OUT"), 3, out);
            return p;
        };
        std::string consumer = c.consumer;
        consumer.replace(consumer.find("OUT"), 3, "piped.wav");
        // The same audio from a file, into a file: the reference.
        CommandResult r = shell(producer("mid") + " && FH -q process mid ref.wav " + c.args);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        r = shell(producer("-") + " | FH process - - " + c.args + " " + c.pipeArgs + " | " +
                  consumer);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("frames (the file ends"), std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.what << ": " << r.err;
        const Audio ref = read("ref.wav"), piped = read("piped.wav");
        ASSERT_EQ(piped.channels.size(), size_t(c.channels)) << c.what;
        ASSERT_EQ(piped.frames(), 3000) << c.what;
        EXPECT_EQ(IntegerBits(piped.format), IntegerBits(ref.format)) << c.what;
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<double> a = Channel(piped, ch), b = Channel(ref, ch);
            ASSERT_EQ(a, b) << c.what << ", channel " << ch;
        }
    }
    // Wave64 of a known length streams to ffmpeg; FLAC on a pipe is refused in one line.
    std::string error;
    ASSERT_TRUE(WriteWav(path("src.wav"), Tones(2), &error)) << error;
    CommandResult r = shell("FH -q process src.wav - --type w64 | ffmpeg -v error "
                            "-f w64 -i - -c:a copy -y w64.wav && FH -q process src.wav ref.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Channel(read("w64.wav"), 1), Channel(read("ref.wav"), 1));
    r = shell("FH process src.wav - --type flac | cat >/dev/null");
    EXPECT_EQ(r.status, 0); // the status of cat
    EXPECT_NE(r.err.find("cannot be written to a pipe"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A regular file cut in half warns "N of M frames" (and fails with --strict, leaving no
// output) in every container; the same bytes through a pipe, and a file whose data size
// is a streaming placeholder, are read to their end in silence. A WAV written from a
// placeholder input has true sizes.
TEST_F(FilterhostStreams, ShortInputsInEveryContainer) {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    std::string error;
    ASSERT_TRUE(WriteWav(path("src.wav"), Tones(2), &error)) << error;
    struct Case {
        const char* what;
        std::string make; // src.wav into cut
    };
    const Case cases[] = {
        {"WAV", "ffmpeg -v error -i src.wav -c:a pcm_s16le -f wav -y cut"},
        {"AIFF", "ffmpeg -v error -i src.wav -c:a pcm_s16be -f aiff -y cut"},
        {"Wave64", "ffmpeg -v error -i src.wav -c:a pcm_s16le -f w64 -y cut"},
        {"RF64", "ffmpeg -v error -i src.wav -c:a pcm_s16le -f wav -rf64 always -y cut"},
    };
    for (const Case& c : cases) {
        fs::remove(path("o.wav"));
        CommandResult r = shell(c.make + " && truncate -s $(( $(stat -c %s cut) - 6000 )) cut");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        r = shell("FH -q process cut o.wav --strict");
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("1500 of 3000 frames"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("o.wav"))) << c.what;
        r = shell("FH process cut o.wav");
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("warning: cut: 1500 of 3000 frames"), std::string::npos)
            << c.what << ": " << r.err;
    }
    // Through a pipe: no promise, no warning.
    CommandResult r = shell(cases[0].make + " && truncate -s 6044 cut && cat cut | FH process - "
                                            "o.wav --strict");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // ffmpeg's streamed WAV saved to a file: sizes 0xFFFFFFFF.
    r = shell(
        "ffmpeg -v error -i src.wav -c:a pcm_s16le -f wav - > open.wav && FH process open.wav "
        "o.wav --strict && FH -q process open.wav - > streamed.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* name : {"o.wav", "streamed.wav"}) {
        const std::string bytes = ReadText(path(name));
        ASSERT_GE(bytes.size(), 8u);
        uint32_t riff = 0;
        for (int i = 3; i >= 0; --i)
            riff = riff << 8 | uint8_t(bytes[4 + i]);
        EXPECT_EQ(riff, bytes.size() - 8) << name;
        EXPECT_EQ(read(name).frames(), 3000) << name;
    }
}

// Impulse responses given to process as audio files: resampled to the input's rate and
// convolved with the tail kept (input + L - 1 - D frames), one response for both
// channels or one per channel, normalised on request; the 2^21-tap limit is named.
TEST_F(FilterhostStreams, ImpulseResponses) {
    std::string error;
    const WavData in = Tones(2);
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error)) << error;
    // Two-channel response of 300 frames at 44.1 kHz, and its mono half at 48 kHz.
    WavData ir;
    ir.sampleRate = 44100;
    ir.channels = 2;
    ir.encoding = WavEncoding::Float64;
    for (int i = 0; i < 300; ++i) {
        ir.interleaved.push_back(std::exp(-i / 40.0) * std::cos(0.3 * i) * 0.2);
        ir.interleaved.push_back(i == 0 ? 0.5 : std::exp(-i / 20.0) * 0.1 * ((i % 2) ? -1 : 1));
    }
    ASSERT_TRUE(WriteWav(path("ir2.wav"), ir, &error)) << error;
    WavData mono48 = ir;
    mono48.channels = 1;
    mono48.sampleRate = 48000;
    mono48.interleaved.clear();
    for (size_t i = 0; i < ir.interleaved.size(); i += 2)
        mono48.interleaved.push_back(ir.interleaved[i]);
    ASSERT_TRUE(WriteWav(path("ir48.wav"), mono48, &error)) << error;
    auto channelOf = [](const WavData& w, int c) {
        std::vector<double> x;
        for (size_t i = static_cast<size_t>(c); i < w.interleaved.size(); i += size_t(w.channels))
            x.push_back(w.interleaved[i]);
        return x;
    };
    // y = x * h over the whole length x + L - 1.
    auto full = [](std::vector<double> x, const std::vector<double>& h) {
        x.resize(x.size() + h.size() - 1, 0.0);
        return Convolve(x, h);
    };
    struct Case {
        const char* what;
        std::string options;
        std::string reference; // writes the taps of channel 0 (and 1) as t0.flt (t1.flt)
        bool tail;
    };
    const Case cases[] = {
        {"one response per channel, tail kept", "--custom-filter ir2.wav --keep-tail",
         "FH -q taps --from ir2.wav --channel 1 --out t0.flt && FH -q taps --from ir2.wav "
         "--channel 2 --out t1.flt",
         true},
        {"a chosen channel for both, aligned", "--custom-filter ir2.wav --ir-channel 2",
         "FH -q taps --from ir2.wav --channel 2 --out t0.flt && cp t0.flt t1.flt", false},
        {"48 kHz response on 44.1 kHz audio", "--custom-filter ir48.wav --keep-tail",
         "FH -q taps --from ir48.wav --rate 44100 --out t0.flt && cp t0.flt t1.flt", true},
        {"peak-normalised", "--custom-filter ir2.wav --ir-channel 1 --normalize peak --keep-tail",
         "FH -q taps --from ir2.wav --normalize peak --out t0.flt && cp t0.flt t1.flt", true},
    };
    for (const Case& c : cases) {
        CommandResult r = shell(c.reference);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        r = shell("FH process in.wav o.wav --bits double " + c.options);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        WavData out;
        ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << error;
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double> h = ReadFlt(path("t" + std::to_string(ch) + ".flt"));
            ASSERT_FALSE(h.empty()) << c.what;
            std::vector<double> want = full(channelOf(in, ch), h);
            if (!c.tail) want.resize(in.frames()); // not linear-phase: no delay removed
            const std::vector<double> got = channelOf(out, ch);
            ASSERT_EQ(got.size(), want.size()) << c.what;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-12) << c.what << ", channel " << ch << ", " << i;
        }
        if (std::string(c.what).find("48 kHz") != std::string::npos) {
            EXPECT_NE(r.err.find("resampled from 48000 Hz to 44100 Hz"), std::string::npos)
                << r.err;
        }
    }
    // The normalisations do what they say to the taps.
    struct Norm {
        const char* name;
        std::function<double(const std::vector<double>&)> measure;
    } norms[] = {
        {"peak",
         [](const std::vector<double>& h) {
             double m = 0;
             for (double v : h)
                 m = std::max(m, std::fabs(v));
             return m;
         }},
        {"dc",
         [](const std::vector<double>& h) {
             double s = 0;
             for (double v : h)
                 s += v;
             return s;
         }},
        {"energy",
         [](const std::vector<double>& h) {
             double s = 0;
             for (double v : h)
                 s += v * v;
             return s;
         }},
    };
    for (const Norm& n : norms) {
        CommandResult r =
            shell(std::string("FH -q taps --from ir2.wav --normalize ") + n.name + " --out n.flt");
        ASSERT_EQ(r.status, 0) << n.name << ": " << r.err;
        EXPECT_NEAR(n.measure(ReadFlt(path("n.flt"))), 1.0, 1e-12) << n.name;
    }
    // Refusals: a response with channels that match neither 1 nor the input's, one
    // longer than 2^21 taps, and --ir-channel without a response.
    WavData three = ir;
    three.channels = 3;
    three.interleaved.resize(900, 0.1);
    ASSERT_TRUE(WriteWav(path("ir3.wav"), three, &error)) << error;
    WavData tooLong;
    tooLong.sampleRate = 44100;
    tooLong.channels = 1;
    tooLong.encoding = WavEncoding::Pcm16;
    tooLong.interleaved.assign((size_t(1) << 21) + 1, 0.0);
    tooLong.interleaved[0] = 0.5;
    ASSERT_TRUE(WriteWav(path("long.wav"), tooLong, &error)) << error;
    tooLong.interleaved.pop_back();
    ASSERT_TRUE(WriteWav(path("limit.wav"), tooLong, &error)) << error;
    {
        std::ofstream over(path("over.flt"), std::ios::binary);
        const std::vector<double> taps((size_t(1) << 21) + 1, 1e-3);
        over.write(reinterpret_cast<const char*>(taps.data()),
                   static_cast<std::streamsize>(taps.size() * sizeof(double)));
    }
    // A response whose gain clips the output: the warning names --normalize.
    WavData loud;
    loud.sampleRate = 44100;
    loud.channels = 1;
    loud.encoding = WavEncoding::Float64;
    loud.interleaved = {8.0, 0.0, 0.5};
    ASSERT_TRUE(WriteWav(path("loud.wav"), loud, &error)) << error;
    run({
        {"a response that clips", "FH process in.wav o.wav --custom-filter loud.wav --bits 16", 0,
         "samples clipped to the sample type's range (an impulse response's gain: --normalize "
         "peak, dc or energy)",
         nullptr},
        {"2^21 + 1 raw taps", "FH process in.wav o.wav --custom-filter over.flt", 1,
         "more than the limit of 2097152 (2^21)", nullptr},
        {"channels that match neither", "FH process in.wav o.wav --custom-filter ir3.wav", 2,
         "--ir-channel", nullptr},
        {"2^21 + 1 taps to process", "FH process in.wav o.wav --custom-filter long.wav", 1, "2^21",
         nullptr},
        {"2^21 + 1 taps to taps --from", "FH taps --from long.wav --out l.flt", 1, "2^21", nullptr},
        {"exactly 2^21 taps", "FH -q taps --from limit.wav --out l.flt", 0, "",
         [&](const std::string& what) {
             EXPECT_EQ(fs::file_size(path("l.flt")), (uintmax_t(1) << 21) * 8) << what;
         }},
        {"--ir-channel without a response", "FH process in.wav o.wav --ir-channel 1", 2,
         "--custom-filter", nullptr},
    });
}

// Tags and the cover picture go from input to output, checked with metaflac and ffprobe
// (readers we did not write): FLAC to FLAC exactly (names in their own case, a second
// COMMENT, custom fields, the picture), through WAV and AIFF and back with every field
// and the picture, into Ogg, and a WAV's INFO chunk into WAV.
TEST_F(FilterhostStreams, TagsAndPicturesAreKept) {
    if (!Have("metaflac") || !Have("sox") || !Have("ffprobe")) GTEST_SKIP() << "tools missing";
    CommandResult r =
        shell("printf 'not really a png' > cover.png && "
              "sox -D in.wav t.flac && metaflac --remove-all-tags --set-tag=TITLE=Song "
              "--set-tag=Artist=Someone --set-tag=ALBUMARTIST=Band "
              "--set-tag=COMPOSER=Writer --set-tag=DISCNUMBER=2 --set-tag=COMMENT=first "
              "--set-tag=COMMENT=second --set-tag=MY_FIELD=custom "
              "--import-picture-from='3|image/png|front|16x16x24|cover.png' t.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    auto tags = [&](const std::string& file, bool anyCase) {
        CommandResult t = shell("metaflac --export-tags-to=- " + file);
        std::vector<std::string> lines;
        std::istringstream in(t.out);
        for (std::string line; std::getline(in, line);) {
            if (anyCase) {
                const size_t eq = line.find('=');
                for (size_t i = 0; i < eq; ++i)
                    line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
            }
            lines.push_back(line);
        }
        if (anyCase) std::sort(lines.begin(), lines.end());
        return lines;
    };
    auto picture = [&](const std::string& file) {
        return shell("metaflac --list --block-type=PICTURE " + file +
                     " | grep -E 'type: 3|MIME|description|data length'")
            .out;
    };
    const std::vector<std::string> exact = tags("t.flac", false), anyCase = tags("t.flac", true);
    const std::string cover = picture("t.flac");
    ASSERT_EQ(exact.size(), 8u);
    ASSERT_NE(cover.find("image/png"), std::string::npos) << cover;
    r = shell("FH -q process t.flac o.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tags("o.flac", false), exact);
    EXPECT_EQ(picture("o.flac"), cover);
    for (const char* via : {"wav", "aiff"}) {
        r = shell(std::string("FH -q process t.flac o.") + via + " && FH -q process o." + via +
                  " back.flac");
        ASSERT_EQ(r.status, 0) << via << ": " << r.err;
        EXPECT_EQ(tags("back.flac", true), anyCase) << via;
        EXPECT_EQ(picture("back.flac"), cover) << via;
    }
    r = shell("FH -q process t.flac o.ogg && ffprobe -v error -show_entries stream_tags -of "
              "compact o.ogg");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* want :
         {"TITLE=Song", "COMMENT=first;second", "MY_FIELD=custom", "Cover (front)"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << ": " << r.out;
    r = shell("ffmpeg -v error -i in.wav -metadata title=Named -metadata artist=Maker -y info.wav "
              "&& FH -q process info.wav o.wav && ffprobe -v error -show_entries format_tags -of "
              "compact o.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("artist=Maker"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("title=Named"), std::string::npos) << r.out;
}

// TagLib is loaded (through its module) only for an input that may hold tags: a WAV
// without tag chunks is filtered without it, one with an INFO list or an ID3 chunk, and a
// FLAC file, with it (and their tags arrive). The dynamic loader's own log says which
// libraries the run loaded; no run warns of tags it could not carry.
TEST_F(FilterhostStreams, TagLibraryIsLoadedOnlyForInputsThatMayHoldTags) {
    if (!HaveTagLibrary() || !Have("ffmpeg") || !Have("ffprobe") || !Have("sox"))
        GTEST_SKIP() << "no TagLib in this build, or tools missing";
    CommandResult r = shell(
        "ffmpeg -v error -i in.wav -metadata title=Listed -y info.wav && "
        "sox in.wav --comment 'TITLE=Commented' c.flac && FH -q process c.flac id3.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    struct LoadCase {
        const char* input;
        bool loaded;
        const char* title; // the output's title, as ffprobe reads it
    };
    for (const LoadCase& c : {LoadCase{"in.wav", false, nullptr}, LoadCase{"info.wav", true, "Listed"},
                              LoadCase{"id3.wav", true, "Commented"},
                              LoadCase{"c.flac", true, "Commented"}}) {
        // Not quiet: a tag copy that fails would say so.
        r = shell(std::string("LD_DEBUG=files FH process ") + c.input + " o.wav");
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
        EXPECT_EQ(r.err.find("libtag.so") != std::string::npos, c.loaded) << c.input;
        EXPECT_EQ(r.err.find("filterhost: warning"), std::string::npos) << c.input << ": " << r.err;
        if (!c.title) continue;
        r = shell("ffprobe -v error -show_entries format_tags=title -of compact o.wav");
        EXPECT_NE(r.out.find(std::string("title=") + c.title), std::string::npos)
            << c.input << ": " << r.out;
    }
}

// A Broadcast Wave file's bext record (description, originator, the time reference that
// places it on a timeline) goes into WAV outputs, as ffprobe reads them, with a line of
// coding history for each pass.
TEST_F(FilterhostStreams, BroadcastWaveRecordIsKept) {
    if (!Have("ffmpeg") || !Have("ffprobe") || !HaveSndfile())
        GTEST_SKIP() << "ffmpeg or libsndfile is missing";
    CommandResult r = shell(
        "ffmpeg -v error -i in.wav -fflags +bitexact -write_bext 1 -metadata "
        "time_reference=172800000123 -metadata originator='Recorder X' -metadata "
        "description='Take 5' -c:a pcm_s24le -y bwf.wav && FH -q process bwf.wav once.wav && "
        "FH -q process once.wav twice.wav --bits 16");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"once.wav", "twice.wav"}) {
        r = shell(std::string("ffprobe -v error -show_entries format_tags -of compact ") + file);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* want :
             {"time_reference=172800000123", "encoded_by=Recorder X", "comment=Take 5"})
            EXPECT_NE(r.out.find(want), std::string::npos) << file << ": " << want << ": " << r.out;
        const std::string history = r.out.substr(r.out.find("coding_history="));
        size_t lines = 0;
        for (size_t at = 0; (at = history.find("A=PCM", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, std::string(file) == "once.wav" ? 1u : 2u) << r.out;
    }
}

// Two channels on eight workers are cut into segments far apart, read and written at their
// places in the files: the output (a Broadcast Wave record, 16 and 24 bits, a kept tail,
// a delay) has the bytes one worker writes front to back, and a write that fails on the
// way (the file size limit) leaves neither the output nor a temporary file.
TEST_F(FilterhostStreams, SegmentsFarApartGiveTheBytesOfOneWorker) {
    if (!Have("ffmpeg") || !HaveSndfile()) GTEST_SKIP() << "ffmpeg or libsndfile is missing";
    CommandResult r = shell(
        "ffmpeg -v error -f lavfi -i anoisesrc=d=12:a=0.3:seed=5 -ac 2 -ar 44100 -fflags "
        "+bitexact -write_bext 1 -metadata description='Take 1' -c:a pcm_s16le -y long.wav && "
        "ffmpeg -v error -i long.wav -c:a pcm_s24le -y long24.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    // Two taps of 4 (a gain of 8): the clipped samples are counted once each.
    {
        const double taps[2] = {4.0, 4.0};
        std::ofstream(path("loud.flt"), std::ios::binary)
            .write(reinterpret_cast<const char*>(taps), sizeof taps);
    }
    // (Dither's noise is one sequence in stream order, the same for any count of workers.)
    for (const std::string args :
         {"long.wav", "long.wav --bits 24", "long.wav --keep-tail --set 'Fir Length=2001'",
          "long.wav --delay 100000", "long24.wav --bits 16 --dither",
          "long.wav --custom-filter loud.flt"}) {
        SCOPED_TRACE(args);
        r = shell("FH process " + args + " one.wav --threads 1 2> one.txt > /dev/null && "
                  "FH process " + args + " many.wav --threads 8 2> many.txt && "
                  "cmp one.wav many.wav && sed s/one.wav/many.wav/ one.txt | cmp - many.txt && "
                  "cat many.txt");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("by 8 workers"), std::string::npos) << r.out;
        if (args.find("loud") != std::string::npos) {
            EXPECT_NE(r.out.find("samples clipped"), std::string::npos) << r.out;
        }
    }
    // ulimit -f in 512-byte blocks (dash): 1 MB of a 2.1 MB output.
    r = shell("ulimit -f 2000; FH -q process long.wav big.wav --threads 8");
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(fs::exists(path("big.wav")));
    for (const std::string& f : files())
        EXPECT_NE(f[0], '.') << "a temporary file is left: " << f;
}

// A WAV's cue points (markers, which ffprobe shows as chapters) and its sampler loop
// (smpl: base note, loop start and end) go into WAV outputs at the same frames.
TEST_F(FilterhostStreams, MarkersAndLoopsAreKept) {
    if (!Have("ffprobe") || !HaveSndfile()) GTEST_SKIP() << "ffprobe or libsndfile is missing";
    // A 16-bit mono WAV of 8000 frames with two cue points and one forward loop.
    std::string bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += char(v >> (8 * i));
    };
    auto put16 = [&](uint32_t v) { bytes += char(v), bytes += char(v >> 8); };
    const uint32_t frames = 8000;
    bytes += "RIFF";
    put32(4 + (8 + 16) + (8 + 4 + 2 * 24) + (8 + 36 + 24) + (8 + 2 * frames));
    bytes += "WAVEfmt ";
    put32(16), put16(1), put16(1), put32(44100), put32(88200), put16(2), put16(16);
    bytes += "cue ";
    put32(4 + 2 * 24), put32(2);
    for (uint32_t id : {1u, 2u}) {
        put32(id), put32(1500 * id);
        bytes += "data";
        put32(0), put32(0), put32(1500 * id);
    }
    bytes += "smpl";
    put32(36 + 24);
    put32(0), put32(0), put32(22676), put32(60), put32(0), put32(0), put32(0), put32(1), put32(0);
    put32(7), put32(0), put32(1000), put32(6000), put32(0), put32(0);
    bytes += "data";
    put32(2 * frames);
    for (uint32_t i = 0; i < frames; ++i)
        put16((i * 37) % 4000);
    {
        std::ofstream f(path("marked.wav"), std::ios::binary);
        f << bytes;
    }
    CommandResult r = shell("FH -q process marked.wav once.wav && FH -q process once.wav twice.wav "
                            "--bits 24");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"once.wav", "twice.wav"}) {
        r = shell(std::string("ffprobe -v error -show_chapters -of compact ") + file);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("start=1500|"), std::string::npos) << file << ": " << r.out;
        EXPECT_NE(r.out.find("start=3000|"), std::string::npos) << file << ": " << r.out;
        // The loop's start and end, read from the smpl chunk's bytes.
        const std::string out = ReadText(path(file));
        const size_t smpl = out.find("smpl");
        ASSERT_NE(smpl, std::string::npos) << file;
        ASSERT_GE(out.size(), smpl + 8 + 36 + 24) << file;
        auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = v << 8 | uint8_t(out[at + size_t(i)]);
            return v;
        };
        EXPECT_EQ(le32(smpl + 8 + 12), 60u) << file << ": base note";
        EXPECT_EQ(le32(smpl + 8 + 28), 1u) << file << ": loops";
        EXPECT_EQ(le32(smpl + 8 + 36 + 8), 1000u) << file << ": loop start";
        EXPECT_EQ(le32(smpl + 8 + 36 + 12), 6000u) << file << ": loop end";
    }
}

// A file's speaker layout goes from input to output, as ffprobe reads it: through
// libsndfile (file to file) and through the built-in codec (pipes), for layouts that are
// and are not the usual one of their channel count. (libsndfile's Wave64 and CAF writers
// take no layout.)
TEST_F(FilterhostStreams, SpeakerLayoutsAreKept) {
    if (!Have("ffmpeg") || !Have("ffprobe")) GTEST_SKIP() << "ffmpeg is missing";
    const auto layoutOf = [&](const std::string& file) {
        CommandResult r = shell("ffprobe -v error -show_entries stream=channel_layout -of "
                                "default=nw=1:nk=1 " +
                                file);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        return r.out.substr(0, r.out.find('\n'));
    };
    struct Case {
        const char* layout;
        int channels;
    };
    const Case cases[] = {{"5.1", 6}, {"5.1(side)", 6}, {"6.0", 6}, {"quad", 4},
                          {"7.1", 8}, {"4.0", 4}};
    for (const Case& c : cases) {
        std::string pan = std::string("pan=") + c.layout;
        for (int ch = 0; ch < c.channels; ++ch)
            pan += "|c" + std::to_string(ch) + "=c0";
        CommandResult r = shell("ffmpeg -v error -f lavfi -i anoisesrc=d=0.2:r=48000 -af '" + pan +
                                "' -c:a pcm_s24le -y src.wav");
        ASSERT_EQ(r.status, 0) << c.layout << ": " << r.err;
        ASSERT_EQ(layoutOf("src.wav"), c.layout);
        r = shell("FH -q process src.wav file.wav && FH -q process - piped.wav < src.wav && "
                  "cat src.wav | FH -q process - - > out.wav && FH -q process file.wav back.wav");
        ASSERT_EQ(r.status, 0) << c.layout << ": " << r.err;
        for (const char* out : {"file.wav", "piped.wav", "out.wav", "back.wav"})
            EXPECT_EQ(layoutOf(out), c.layout) << out;
    }
}

// The conventions sox and ffmpeg users expect: -q everywhere, values with units, our own
// words for inputs that are missing, folders or not audio, the real bounds in params,
// float into FLAC at 24 bits, taps on standard output, a state through a pipe for every
// channel, and a file size limit (SIGXFSZ) that leaves no temporary file.
TEST_F(FilterhostStreams, Conventions) {
    std::string error;
    WavData f32 = Tones(2);
    f32.encoding = WavEncoding::Float32;
    ASSERT_TRUE(WriteWav(path("f32.wav"), f32, &error)) << error;
    ASSERT_TRUE(WriteWav(path("long.wav"), Tones(2, 100000), &error)) << error;
    fs::create_directory(path("folder"));
    std::ofstream(path("text.wav")) << "just some text, not audio\n";
    auto outHas = [&](const std::string& text) {
        return [this, text](const std::string& what) {
            EXPECT_NE(ReadText(path("stdout.txt")).find(text), std::string::npos) << what;
        };
    };
    auto quietly = [&](const std::string& file) {
        return [this, file](const std::string& what) {
            EXPECT_EQ(ReadText(path("stdout.txt")), "") << what;
            EXPECT_TRUE(fs::exists(path(file))) << what;
        };
    };
    run({
        {"-q response", "FH -q response --svg r.svg", 0, "", quietly("r.svg")},
        {"-q editor", "FH -q editor --svg e.svg", 0, "", quietly("e.svg")},
        {"-q demo", "FH -q demo --out demo", 0, "", quietly("demo/response.svg")},
        {"1k", "FH -q params --set 'Low Freq [Hz]=1k'", 0, "", outHas("1000.0")},
        {"2.5 kHz", "FH -q params --set 'Low Freq [Hz]=2.5 kHz'", 0, "", outHas("2500.0")},
        {"300Hz", "FH -q params --set 'Low Freq [Hz]=300Hz'", 0, "", outHas("300.0")},
        {"a rate of 48k", "FH -q params --rate 48k", 0, "", outHas("at 48000 Hz")},
        {"a decimal comma", "FH -q params --set 'Low Freq [Hz]=2,5k'", 2,
         "write decimals with a point: 2.5k", nullptr},
        {"the bounds at the rate", "FH -q params --rate 48000", 0, "",
         outHas("above 0 and below 24000 Hz")},
        {"a missing input", "FH process missing.wav o.wav", 1,
         "cannot read missing.wav: no such file", nullptr},
        {"a folder as input", "FH process folder o.wav", 1,
         "cannot read folder: not a regular file", nullptr},
        {"text as input", "FH process text.wav o.wav", 1,
         "cannot read text.wav: not an audio file this build reads", nullptr},
        {"taps --from to standard output", "FH -q taps --from in.wav --channel 2 --out - > t.txt",
         0, "",
         [&](const std::string& what) {
             const std::string text = ReadText(path("t.txt"));
             EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000) << what;
         }},
        {"a state through a pipe for both channels",
         "FH -q params --set 'Fir Length=301' --state-out st.bin && bash -c \"FH process in.wav "
         "o.wav --state-in <(cat st.bin)\" && grep -q 'delay of 150 samples' stdout.txt",
         0, "", nullptr},
    });
    if (Have("metaflac")) {
        CommandResult r = shell("FH -q process f32.wav o.flac && metaflac --show-bps o.flac");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "24\n");
    }
    // ulimit -f in 512-byte blocks (dash): 40 kB of a 400 kB output.
    CommandResult r = shell("ulimit -f 80; FH -q process long.wav big.wav");
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(fs::exists(path("big.wav")));
    for (const std::string& f : files())
        EXPECT_NE(f[0], '.') << "a temporary file is left: " << f;
    // A reader that stops early (head) ends the run by SIGPIPE, and the state file that
    // was to come with the audio goes with it (400 kB of output: more than a pipe holds).
    r = shell("FH -q process long.wav - --state-out s.state | head -c 100 > /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(path("s.state")));
    for (const std::string& f : files())
        EXPECT_NE(f[0], '.') << "a temporary file is left after SIGPIPE: " << f;
}
