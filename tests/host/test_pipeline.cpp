// process's stages one by one and together: the plan, the aligner, the worker pool, and
// the pipeline over in-memory audio against the exact convolution, with lanes cut into
// primed segments and without.
#include "Memory.h"
#include "Messages.h"
#include "Options.h"
#include "Pipeline.h"
#include "Session.h"
#include "TestPlugin.h"

#include "Convolution.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

using namespace filterhost;
using namespace filterhost::cli;

namespace {

// Interleaved frames from memory; a read error once `failAt` frames are read. With
// `seekable` it is read from any position.
class MemoryReader : public AudioReader {
  public:
    MemoryReader(std::vector<double> interleaved, int channels, int64_t failAt = -1,
                 bool seekable = false)
        : data_(std::move(interleaved)), failAt_(failAt), seekable_(seekable) {
        info_.channels = channels;
        info_.sampleRate = 44100;
        info_.frames = static_cast<int64_t>(data_.size()) / channels;
    }
    int64_t seekableFrames() const override { return seekable_ ? info_.frames : -1; }
    // With `again`: another reader of the same frames, counted in `opened`.
    bool again = false;
    mutable std::atomic<int> opened{0};
    std::unique_ptr<AudioReader> openAgain(std::string*) const override {
        if (!again) return nullptr;
        ++opened;
        return std::make_unique<MemoryReader>(data_, info_.channels, failAt_, seekable_);
    }
    bool seek(int64_t frame, std::string* error) override {
        if (!seekable_) return AudioReader::seek(frame, error);
        at_ = frame;
        ++seeks;
        return true;
    }
    int seeks = 0;
    int64_t read(double* x, int64_t frames, std::string* error) override {
        const int c = info_.channels;
        if (failAt_ >= 0 && at_ >= failAt_) {
            *error = "read error";
            return -1;
        }
        const int64_t n = std::min(frames, info_.frames - at_);
        std::copy(data_.begin() + at_ * c, data_.begin() + (at_ + n) * c, x);
        at_ += n;
        return n;
    }

  private:
    std::vector<double> data_;
    int64_t failAt_, at_ = 0;
    bool seekable_;
};

// Keeps what is written; a write error once `failAt` frames are written (or, placed, past
// frame `failAt`). With `placed` encoded frames are written at their positions.
class MemoryWriter : public AudioWriter {
  public:
    explicit MemoryWriter(int64_t failAt = -1, bool placed = false)
        : failAt_(failAt), placed_(placed) {}
    bool positioned() const override { return placed_; }
    // Samples beyond `clipAbove` (0: none) count as clipped where they are encoded, and the
    // counts placed writes report are summed in `clippedReported`.
    double clipAbove = 0;
    std::atomic<int64_t> clippedReported{0};
    int64_t encodeChannels(const double* const* planar, int channels, int first, int count,
                           int64_t frames, uint8_t* out) const override {
        AudioWriter::encodeChannels(planar, channels, first, count, frames, out);
        int64_t beyond = 0;
        for (int k = 0; k < count && clipAbove > 0; ++k)
            for (int64_t i = 0; i < frames; ++i)
                beyond += std::fabs(planar[k][i]) > clipAbove;
        return beyond;
    }
    bool writeEncodedAt(const uint8_t* bytes, int64_t frames, int64_t at, int64_t clipped,
                        std::string* error) override {
        if (!placed_) return AudioWriter::writeEncodedAt(bytes, frames, at, 0, error);
        clippedReported += clipped;
        if (failAt_ >= 0 && at + frames > failAt_) {
            *error = "disk full";
            return false;
        }
        const double* x = reinterpret_cast<const double*>(bytes);
        if (data.size() < size_t((at + frames) * channels))
            data.resize(size_t((at + frames) * channels));
        std::copy(x, x + frames * channels, data.begin() + at * channels);
        placedFrames += frames;
        return true;
    }
    int64_t placedFrames = 0;
    bool write(const double* x, int64_t frames, std::string* error) override {
        if (failAt_ >= 0 && written_ + frames > failAt_) {
            *error = "disk full";
            return false;
        }
        data.insert(data.end(), x, x + frames * channels);
        written_ += frames;
        return true;
    }
    bool finish(std::string*) override { return true; }
    int64_t clipped() const override { return 0; }
    std::vector<double> data;
    int channels = 1;

  private:
    int64_t failAt_, written_ = 0;
    bool placed_;
};

struct StagesRun {
    std::vector<double> output; // interleaved
    std::vector<double> taps;
    int64_t primings = 0;
    int64_t takeovers = 0;
    int instances = 0;
    int seeks = 0;
    int64_t placedFrames = 0;
    int readersOpened = 0;
    int64_t clippedReported = 0; // samples beyond kClipAbove, as the placed writes report them
};

constexpr double kClipAbove = 0.1;

// `count` running instances of the plug-in with options `o`, at the plan's block length:
// their owners, and the pointers ChannelWorkers takes. They are stopped, released and
// destroyed with this.
struct RunningInstances {
    std::vector<std::unique_ptr<EffectHost>> hosts;
    std::vector<EffectHost*> pointers;
    RunningInstances() = default;
    RunningInstances(RunningInstances&&) = default;
    ~RunningInstances() {
        for (auto& h : hosts) {
            h->setRunning(false);
            h->releaseFilter();
            h->destroy();
        }
    }
};
RunningInstances MakeRunningInstances(int count, const PipelinePlan& plan, Options* o) {
    RunningInstances r;
    for (int i = 0; i < count; ++i) {
        r.hosts.push_back(NewInstance(Plugin(), 44100, plan.block, o, true));
        r.hosts.back()->buildFilter();
        r.hosts.back()->setRunning(true);
        r.pointers.push_back(r.hosts.back().get());
    }
    return r;
}

// The stages over `frames` frames of noise in `channels` channels, with the effect's
// settings `sets` and the plan given; `bound`: an instance per lane.
// `poolSize` workers (0: the plan's); with `ownReaders` the lanes of segments far apart
// open readers of their own.
StagesRun RunStages(const std::vector<double>& input, const PipelinePlan& plan, int64_t delay,
                    const std::vector<std::string>& sets, bool bound = false,
                    int64_t tail = -1, int poolSize = 0, bool ownReaders = false) {
    Options o;
    o.sets = sets;
    std::vector<std::unique_ptr<EffectHost>> hosts;
    const int count = bound || !plan.switching ? plan.lanes() : plan.instances();
    for (int i = 0; i < count; ++i)
        hosts.push_back(NewInstance(Plugin(), 44100, plan.block, &o, true));
    StagesRun r;
    r.taps = BuiltTaps(*hosts[0], TapCount(*hosts[0]));
    std::vector<EffectHost*> instances;
    for (auto& h : hosts) {
        h->buildFilter();
        h->setRunning(true);
        instances.push_back(h.get());
    }
    // Segments far apart need an input and an output at any position.
    MemoryReader source(input, plan.channels, -1, plan.stride > 0);
    MemoryWriter sink(-1, plan.stride > 0);
    sink.channels = plan.channels;
    sink.clipAbove = kClipAbove;
    source.again = ownReaders;
    ChunkReader reader(source, plan, tail < 0 ? delay : tail);
    reader.setOpener([&](std::string* e) { return source.openAgain(e); });
    ChannelWorkers workers(std::move(instances), plan, bound);
    WorkerPool pool(poolSize > 0 ? poolSize : plan.workers());
    ChunkWriter writer(sink, plan.channels, 0.0, nullptr);
    EXPECT_EQ(RunPipeline(reader, workers, pool, writer, plan, delay, tail),
              source.info().frames);
    r.output = std::move(sink.data);
    r.primings = workers.primings();
    r.takeovers = workers.takeovers();
    r.instances = count;
    r.seeks = source.seeks;
    r.placedFrames = sink.placedFrames;
    r.readersOpened = source.opened;
    r.clippedReported = sink.clippedReported;
    for (auto& h : hosts) {
        h->setRunning(false);
        h->releaseFilter();
        h->destroy();
    }
    return r;
}

PipelinePlan Plan(int channels, int threads, int32_t block, int64_t prime, int segments,
                  int64_t segmentFrames) {
    PipelinePlan p;
    p.channels = channels;
    p.threads = threads;
    p.block = block;
    p.prime = prime;
    p.segments = segments;
    p.segmentFrames = segmentFrames;
    p.switching = prime > 0;
    return p;
}

} // namespace

// Lanes primed with the samples before them give what one instance gives over the whole
// stream, and both the exact convolution, in either domain: lanes cut into segments, and
// instances shared by more channels than workers (primed with L - 1 samples, not whole
// blocks, as they go from channel to channel) or bound to a lane each. The output is
// aligned (the delay removed, the tail flushed) and as long as the input.
TEST(Pipeline, PrimedLanesEqualOneInstanceAndTheExactConvolution) {
    struct Case {
        const char* name;
        int channels, threads;
        int32_t taps, block;
        int segments;
        int64_t segmentBlocks, frames, delay;
        const char* filtering;
        // primes: some instance must switch lanes whatever the schedule (more channels than
        // instances, or segments of lanes bound to instances of their own); where a worker
        // could take every segment of a channel in turn, it may never need to.
        bool exactPrime, bound, primes;
    };
    const Case cases[] = {
        {"mono, 4 segments, time", 1, 4, 255, 256, 4, 4, 10000, 127, "Time", false, false, false},
        {"stereo, 3 segments, prime of 3 blocks", 2, 4, 255, 100, 3, 5, 7777, 0, "Time", false,
         false, false},
        {"stereo, 3 segments, frequency", 2, 4, 255, 128, 3, 4, 9001, 127, "Frequency", false,
         false, false},
        {"3 channels, one segment each", 3, 4, 101, 512, 1, 2, 5000, 50, "Time", false, false,
         false},
        {"input shorter than a chunk", 1, 4, 255, 256, 4, 4, 700, 127, "Time", false, false,
         false},
        {"5 channels on 2 workers, partial-block prime", 5, 2, 255, 100, 1, 3, 9000, 127, "Time",
         true, false, true},
        {"7 channels on 3 workers, frequency", 7, 3, 300, 128, 1, 4, 6000, 0, "Frequency", true,
         false, true},
        {"4 channels on 4 workers, 2 segments", 4, 4, 255, 256, 2, 2, 8000, 127, "Time", true,
         false, false},
        {"3 channels, 2 segments, bound to lanes", 3, 2, 255, 256, 2, 2, 8000, 127, "Frequency",
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> sets = {"Fir Length=" + std::to_string(c.taps),
                                               "Low Freq [Hz]=3000",
                                               std::string("Filtering=") + c.filtering};
        const int64_t prime =
            c.exactPrime ? c.taps - 1 : (c.taps - 1 + c.block - 1) / c.block * c.block;
        const bool primed = c.segments > 1 || c.channels > c.threads;
        const std::vector<double> input =
            support::Noise(static_cast<size_t>(c.frames * c.channels), 7);
        const PipelinePlan plan = Plan(c.channels, c.threads, c.block, primed ? prime : 0,
                                       c.segments, c.segmentBlocks * c.block);
        const StagesRun cut = RunStages(input, plan, c.delay, sets, c.bound);
        const StagesRun whole = RunStages(input, Plan(c.channels, c.channels, c.block, 0, 1,
                                                      64 * c.block),
                                          c.delay, sets);
        if (!c.bound && primed) {
            EXPECT_EQ(cut.instances, std::min(c.threads, plan.lanes()));
        }
        if (c.primes) {
            EXPECT_GT(cut.primings, 0);
        }
        ASSERT_EQ(cut.output.size(), input.size());
        ASSERT_EQ(whole.output.size(), input.size());
        double gain = 0;
        for (double t : cut.taps)
            gain += std::fabs(t);
        const double tolerance = 1e-13 * gain;
        for (int ch = 0; ch < c.channels; ++ch) {
            std::vector<double> x(static_cast<size_t>(c.frames));
            for (int64_t i = 0; i < c.frames; ++i)
                x[i] = input[i * c.channels + ch];
            const std::vector<double> exact =
                support::Convolve(x, cut.taps, static_cast<size_t>(c.delay));
            for (int64_t i = 0; i < c.frames; ++i) {
                const size_t at = static_cast<size_t>(i * c.channels + ch);
                ASSERT_NEAR(cut.output[at], exact[i], tolerance)
                    << "channel " << ch << " frame " << i;
                ASSERT_NEAR(cut.output[at], whole.output[at], tolerance)
                    << "channel " << ch << " frame " << i;
            }
        }
    }
}

// Segments far apart (the input read and the output written at any position): each lane
// keeps its instance from its segment's start to its end, primed there once, and the
// output, written where it belongs, equals one instance's and the exact convolution,
// aligned, in either domain; segments that reach past the stream's end add nothing, and
// a kept tail comes out whole. So also with fewer workers than lanes: a worker with a
// whole segment, with lanes of two segments, or with every lane, and a segment whose
// channels are on two workers (encoded through its ring); and with a reader per segment
// a worker filters (or one shared by all).
TEST(Pipeline, SegmentsFarApartArePrimedOnceAndEqualOneInstance) {
    struct Case {
        const char* name;
        int channels, segments;
        int32_t taps, block;
        int64_t sliceBlocks, frames, delay, tail;
        const char* filtering;
        int pool;        // workers (0: one per lane)
        bool ownReaders; // each lane's group opens its reader
        int64_t strideSlices = 0; // 0: the segments share the stream evenly
    };
    const Case cases[] = {
        {"mono, 4 segments, time", 1, 4, 255, 256, 2, 20000, 127, -1, "Time", 0, true},
        {"stereo, 3 segments, frequency", 2, 3, 255, 128, 4, 9001, 0, -1, "Frequency", 0, false},
        {"stereo, a kept tail past the last segment's start", 2, 3, 301, 100, 3, 2000, 0, 300,
         "Time", 0, true},
        {"3 channels, 2 segments, a delay of more than a slice", 3, 2, 301, 64, 1, 5000, 150,
         -1, "Frequency", 0, false},
        {"segments shorter than the prime, which reaches before the stream", 1, 3, 301, 100, 1,
         500, 0, -1, "Time", 0, false},
        {"stereo, 3 segments on 4 workers: two segments split between workers", 2, 3, 255, 128,
         2, 9001, 60, -1, "Frequency", 4, true},
        {"3 channels, 2 segments on 2 workers: a segment each", 3, 2, 301, 64, 2, 5000, 150, -1,
         "Time", 2, true},
        {"stereo, 3 segments on one worker", 2, 3, 255, 128, 2, 9001, 0, -1, "Time", 1, false},
        // The stream fills the first segments only: the lanes of the others take over the
        // later halves of theirs (a segment's two lanes together, through a ring).
        {"mono, 4 segments, two of them past the stream's end", 1, 4, 255, 128, 2, 200000, 127,
         -1, "Time", 0, true, 400},
        {"stereo, 3 segments, the last past the stream's end", 2, 3, 255, 128, 2, 200000, 0, -1,
         "Frequency", 0, true, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> sets = {"Fir Length=" + std::to_string(c.taps),
                                               "Low Freq [Hz]=3000",
                                               std::string("Filtering=") + c.filtering};
        const std::vector<double> input =
            support::Noise(static_cast<size_t>(c.frames * c.channels), 11);
        PipelinePlan plan = Plan(c.channels, c.channels * c.segments, c.block, c.taps - 1,
                                 c.segments, c.sliceBlocks * c.block);
        plan.switching = false;
        const int64_t tail = c.tail < 0 ? c.delay : c.tail;
        const int64_t slice = plan.segmentFrames;
        plan.stride = c.strideSlices > 0 ? c.strideSlices * slice
                                         : (c.frames + tail + c.segments * slice - 1) /
                                               (c.segments * slice) * slice;
        const StagesRun cut =
            RunStages(input, plan, c.delay, sets, true, c.tail, c.pool, c.ownReaders);
        const StagesRun whole = RunStages(input, Plan(c.channels, c.channels, c.block, 0, 1,
                                                      64 * c.block),
                                          c.delay, sets, false, c.tail);
        // Each segment but the first primed once, and each lane that went on with the
        // later half of another's part primed there.
        const int64_t filled = std::min<int64_t>(
            c.segments, (c.frames + tail + plan.stride - 1) / plan.stride);
        EXPECT_EQ(cut.primings, c.channels * (filled - 1) + cut.takeovers);
        if (c.strideSlices > 0) {
            EXPECT_GT(cut.takeovers, 0);
        }
        // A reader for each group of a segment's lanes on one worker, or the shared one.
        const int groups = c.pool == 0 ? plan.lanes() : c.pool == 4 ? 5 : c.segments;
        if (c.ownReaders) {
            EXPECT_EQ(cut.readersOpened, groups);
        } else {
            EXPECT_GT(cut.seeks, 0);
        }
        const int64_t outFrames = c.frames + tail - c.delay;
        EXPECT_EQ(cut.placedFrames, outFrames);
        ASSERT_EQ(cut.output.size(), size_t(outFrames * c.channels));
        ASSERT_EQ(whole.output.size(), cut.output.size());
        // Every slice's clipped samples are reported once, however its channels met.
        const int64_t beyond = std::count_if(cut.output.begin(), cut.output.end(),
                                             [](double y) { return std::fabs(y) > kClipAbove; });
        EXPECT_GT(beyond, 0);
        EXPECT_EQ(cut.clippedReported, beyond);
        double gain = 0;
        for (double t : cut.taps)
            gain += std::fabs(t);
        for (int ch = 0; ch < c.channels; ++ch) {
            std::vector<double> x(static_cast<size_t>(c.frames + tail), 0.0); // silence after
            for (int64_t i = 0; i < c.frames; ++i)
                x[i] = input[i * c.channels + ch];
            const std::vector<double> exact = support::Convolve(x, cut.taps, 0);
            for (int64_t i = 0; i < outFrames; ++i) {
                const size_t at = static_cast<size_t>(i * c.channels + ch);
                ASSERT_NEAR(cut.output[at], exact[size_t(i + c.delay)], 1e-13 * gain)
                    << "channel " << ch << " frame " << i;
                ASSERT_NEAR(cut.output[at], whole.output[at], 1e-13 * gain)
                    << "channel " << ch << " frame " << i;
            }
        }
    }
}

// A failing reader or writer stops the whole pipeline with its own message.
TEST(Pipeline, AFailingStageStopsTheOthersWithItsMessage) {
    struct Case {
        const char* name;
        int64_t readFailsAt, writeFailsAt;
        const char* message;
    };
    const Case cases[] = {
        {"reader at the start", 0, -1, "read error"},
        {"reader in the third chunk", 5000, -1, "read error"},
        {"writer in the second chunk", -1, 3000, "disk full"},
    };
    // Also with one chunk in flight, where the stages run in turn on the calling thread, and
    // with segments far apart (two of 10240 frames per channel), read and written at their
    // positions.
    for (const int layout : {3, 1, -1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", layout " + std::to_string(layout));
            PipelinePlan plan = Plan(2, 3, 256, 256, 2, 4 * 256);
            if (layout > 0) plan.chunks = layout;
            if (layout < 0) {
                plan.stride = 10 * 1024;
                plan.switching = false;
            }
            Options o;
            RunningInstances running = MakeRunningInstances(plan.lanes(), plan, &o);
            std::vector<EffectHost*> instances = running.pointers;
            MemoryReader source(std::vector<double>(2 * 20000, 0.25), 2, c.readFailsAt,
                                layout < 0);
            MemoryWriter sink(c.writeFailsAt, layout < 0);
            sink.channels = 2;
            ChunkReader reader(source, plan, 0);
            ChannelWorkers workers(std::move(instances), plan);
            WorkerPool pool(plan.workers());
            ChunkWriter writer(sink, 2, 0.0, nullptr);
            try {
                RunPipeline(reader, workers, pool, writer, plan, 0);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& f) {
                EXPECT_EQ(f.message, c.message);
            }
        }
    }
}

// An allocation that fails in a stage reaches the caller as such, and becomes the line
// that names the work and the estimate.
TEST(Pipeline, AllocationFailuresReachTheCallerAndNameTheWork) {
    class Exhausted : public MemoryWriter {
      public:
        bool write(const double*, int64_t, std::string*) override { throw std::bad_alloc(); }
    };
    const PipelinePlan plan = Plan(1, 2, 256, 0, 1, 4 * 256);
    Options o;
    auto host = NewInstance(Plugin(), 44100, plan.block, &o, true);
    host->buildFilter();
    host->setRunning(true);
    MemoryReader source(std::vector<double>(5000, 0.25), 1);
    Exhausted sink;
    ChunkReader reader(source, plan, 0);
    ChannelWorkers workers({host.get()}, plan);
    WorkerPool pool(plan.threads);
    ChunkWriter writer(sink, 1, 0.0, nullptr);
    EXPECT_THROW(RunPipeline(reader, workers, pool, writer, plan, 0), std::bad_alloc);
    host->setRunning(false);
    host->releaseFilter();

    SetMemoryContext("", -1);
    EXPECT_EQ(OutOfMemoryMessage(), "not enough memory");
    SetMemoryContext("12 channels at 65536 taps", 310000000);
    EXPECT_EQ(OutOfMemoryMessage(),
              "not enough memory for 12 channels at 65536 taps (about 310 MB needed)");
    SetMemoryContext("", -1);
}

// The writer interleaves the span of every channel, and with a step given adds TPDF dither
// of that step (the sum of two uniform values of half a step each way), over spans longer
// than its pieces.
TEST(ChunkWriter, InterleavesTheSpanAndAddsTpdfDither) {
    const PipelinePlan plan = Plan(2, 1, 1000, 0, 1, 50000);
    Chunk c(plan);
    c.start = 1000;
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < c.frames; ++i)
            c.samples(ch)[i] = ch == 0 ? double(i) : -double(i);
    const Span span{1500, 1500 + 40000};
    const double lsb = 1.0 / 32768;
    for (const double step : {0.0, lsb}) {
        SCOPED_TRACE(step);
        MemoryWriter sink;
        sink.channels = 2;
        ChunkWriter writer(sink, 2, step, nullptr);
        writer.write(c, span);
        EXPECT_EQ(writer.written(), span.size());
        ASSERT_EQ(sink.data.size(), size_t(2 * span.size()));
        double sum = 0, squares = 0, largest = 0;
        for (int64_t i = 0; i < span.size(); ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const double source = c.samples(ch)[span.from - c.start + i];
                const double d = sink.data[size_t(2 * i + ch)] - source;
                if (step == 0) {
                    ASSERT_EQ(d, 0.0) << i;
                }
                sum += d;
                squares += d * d;
                largest = std::max(largest, std::fabs(d));
            }
        }
        if (step == 0) continue;
        const double n = 2.0 * double(span.size());
        EXPECT_LE(largest, step);
        EXPECT_NEAR(sum / n, 0.0, 0.01 * step);
        EXPECT_NEAR(squares / n, step * step / 6, 0.03 * step * step / 6); // TPDF's variance
    }
}

// Without dither the workers encode the output and the writer only writes what they
// encoded, from threads other than the writer's; with dither the writer interleaves and
// writes itself.
TEST(Pipeline, WorkersEncodeAndTheWriterOnlyWritesUnlessDithered) {
    class Recording : public MemoryWriter {
      public:
        int64_t encodeChannels(const double* const* planar, int channels, int first, int count,
                               int64_t frames, uint8_t* out) const override {
            std::lock_guard<std::mutex> lock(m);
            encoders.insert(std::this_thread::get_id());
            return AudioWriter::encodeChannels(planar, channels, first, count, frames, out);
        }
        bool writeEncoded(const uint8_t* data, int64_t frames, int64_t clipped,
                          std::string* error) override {
            encodedFrames += frames;
            writer = std::this_thread::get_id();
            EXPECT_EQ(clipped, 0);
            return MemoryWriter::write(reinterpret_cast<const double*>(data), frames, error);
        }
        bool write(const double* x, int64_t frames, std::string* error) override {
            plainFrames += frames;
            return MemoryWriter::write(x, frames, error);
        }
        mutable std::mutex m;
        mutable std::set<std::thread::id> encoders;
        std::thread::id writer;
        int64_t encodedFrames = 0, plainFrames = 0;
    };
    const PipelinePlan plan = Plan(2, 3, 256, 0, 2, 4 * 256);
    const int64_t frames = 20000;
    for (const double lsb : {0.0, 1.0 / 32768}) {
        SCOPED_TRACE(lsb);
        Options o;
        RunningInstances running = MakeRunningInstances(plan.lanes(), plan, &o);
        std::vector<EffectHost*> instances = running.pointers;
        MemoryReader source(std::vector<double>(size_t(2 * frames), 0.25), 2);
        Recording sink;
        sink.channels = 2;
        ChunkReader reader(source, plan, 0);
        ChannelWorkers workers(std::move(instances), plan);
        WorkerPool pool(plan.workers());
        ChunkWriter writer(sink, 2, lsb, nullptr);
        RunPipeline(reader, workers, pool, writer, plan, 0);
        EXPECT_EQ(sink.data.size(), size_t(2 * frames));
        if (lsb == 0) {
            EXPECT_EQ(sink.encodedFrames, frames);
            EXPECT_EQ(sink.plainFrames, 0);
            EXPECT_FALSE(sink.encoders.empty());
            EXPECT_EQ(sink.encoders.count(sink.writer), 0u);
        } else {
            EXPECT_EQ(sink.encodedFrames, 0);
            EXPECT_EQ(sink.plainFrames, frames);
        }
    }
}

// The pool runs every task once per run on its own threads, however many runs, and passes
// a task's exception on after the others are done.
TEST(WorkerPool, RunsEachTaskOnceOnItsOwnThreadsAndPassesFailuresOn) {
    WorkerPool pool(4);
    std::mutex m;
    std::set<std::thread::id> threads;
    for (int run = 0; run < 20; ++run) {
        std::vector<std::atomic<int>> counts(37);
        pool.run(37, [&](int task, int worker) {
            EXPECT_GE(worker, 0);
            EXPECT_LT(worker, 4);
            ++counts[task];
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
        });
        for (auto& c : counts)
            ASSERT_EQ(c.load(), 1) << "run " << run;
    }
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_THROW(pool.run(8,
                          [](int task, int) {
                              if (task == 3) throw std::runtime_error("task 3");
                          }),
                 std::runtime_error);
    std::atomic<int> after{0};
    pool.run(5, [&](int, int) { ++after; });
    EXPECT_EQ(after.load(), 5);

    // A pool of one runs the tasks in turn on the thread that asks, once each per run
    // (runEach once), and stops at a failure.
    WorkerPool one(1);
    EXPECT_EQ(one.size(), 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    one.run(4, [&](int task, int worker) {
        EXPECT_EQ(worker, 0);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(task);
    });
    one.runEach([&](int task, int) { order.push_back(10 + task); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 10}));
    EXPECT_THROW(one.run(8,
                         [&](int task, int) {
                             order.push_back(task);
                             if (task == 1) throw std::runtime_error("task 1");
                         }),
                 std::runtime_error);
    EXPECT_EQ(order.size(), 7u);
}

// Plans: whole blocks everywhere but the prime; segments only where there are fewer
// channels than workers and the stream fills them; wherever an instance may take a lane it
// does not continue (segments, or more channels than workers) it is primed with at least
// the taps less one, and then the instances are no more than the workers; a segment is at
// least four times its priming.
TEST(PlanPipeline, CutsOnlyWhereWorkersWouldIdleAndPrimesEnough) {
    struct Case {
        int channels, threads;
        int32_t block, taps;
        int64_t streamFrames;
        bool segmented;
        int instances;
    };
    const Case cases[] = {
        {1, 8, 7169, 1024, 26460000, true, 8},
        {2, 8, 196609, 65536, 26460000, true, 4},
        {2, 15, 7169, 1024, -1, true, 15},
        {8, 8, 7169, 1024, 26460000, false, 8},
        {12, 8, 196609, 65536, 26460000, false, 8},
        {12, 3, 7169, 1024, 26460000, false, 3},
        {12, 8, 1, 1, 26460000, false, 8},
        {2, 8, 196609, 65536, 44100 + 32767, false, 2},
        {1, 1, 7169, 1024, 26460000, false, 1},
        {1, 8, 7169, 0, 26460000, true, 8},
        {2, 8, 1048576, 2097152, 44100 + 1048575, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.threads) +
                     " threads, " + std::to_string(c.taps) + " taps");
        const PipelinePlan p = PlanPipeline(c.channels, c.threads, c.block, c.taps, c.streamFrames);
        EXPECT_EQ(p.segments > 1, c.segmented);
        EXPECT_EQ(p.instances(), c.instances);
        EXPECT_LE(p.workers(), c.threads);
        EXPECT_EQ(p.segmentFrames % c.block, 0);
        EXPECT_GT(p.segmentFrames, 0);
        // The estimate covers the chunks in flight.
        if (p.chunkFrames() * p.channels <= (int64_t(1) << 24)) {
            const Chunk chunk(p);
            size_t doubles = 0;
            for (const auto& v : chunk.in)
                doubles += v.size();
            for (const auto& v : chunk.primes)
                doubles += v.size();
            EXPECT_GE(PipelineBytes(p), int64_t(p.chunks * 8 * doubles));
        }
        if (p.instances() < p.lanes()) {
            EXPECT_TRUE(p.switching);
            EXPECT_GE(p.prime, c.taps - 1);
        }
        if (p.segments > 1) {
            EXPECT_GE(p.prime, c.taps - 1);
            // The priming (whole calls of the effect) adds at most a quarter, or a half where
            // segments four primes long leave no two in a chunk (65536 taps in blocks of
            // 3L + 1).
            const int64_t primeCalls = (p.prime + c.block - 1) / c.block;
            EXPECT_GE(p.segmentFrames, (c.taps > 1024 ? 2 : 4) * primeCalls * c.block);
            EXPECT_LE(p.lanes(), c.threads + c.channels - 1);
            if (c.streamFrames >= 0) {
                EXPECT_LE(p.chunkFrames(), c.streamFrames);
            }
        }
    }
}

// Where the stream can be read and written at any position, fewer channels than workers
// are cut into segments far apart: as many per channel as the workers take, each covering
// its share of the stream in whole slices and at least eight primes long; too short a stream, or channels enough for the workers, are cut as before.
TEST(PlanPipeline, PositionedStreamsGetSegmentsFarApart) {
    struct Case {
        int channels, threads;
        int32_t block, taps;
        int64_t streamFrames;
        int segments; // 0: not far apart
    };
    const Case cases[] = {
        {2, 8, 196609, 65536, 26460000, 4},   {1, 8, 7169, 1024, 26460000, 8},
        {2, 15, 7169, 1024, 26460000, 7},     {2, 8, 7169, 0, 26460000, 4},
        {2, 8, 196609, 65536, 44100 + 32767, 0}, {8, 8, 7169, 1024, 26460000, 0},
        {12, 8, 196609, 65536, 26460000, 0},  {1, 8, 262144, 2097152, 26460000, 0},
        {1, 8, 7169, 1024, 3 * 71690, 3},
        {2, 15, 262144, 1048576, 26460000, 3}, // primes of 2^20 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.threads) +
                     " threads, " + std::to_string(c.taps) + " taps, " +
                     std::to_string(c.streamFrames) + " frames");
        const PipelinePlan p =
            PlanPipeline(c.channels, c.threads, c.block, c.taps, c.streamFrames, true);
        const PipelinePlan ordered =
            PlanPipeline(c.channels, c.threads, c.block, c.taps, c.streamFrames, false);
        EXPECT_EQ(ordered.stride, 0);
        if (c.segments == 0) {
            EXPECT_EQ(p.stride, 0);
            EXPECT_EQ(p.segments, ordered.segments);
            continue;
        }
        EXPECT_EQ(p.segments, c.segments);
        EXPECT_FALSE(p.switching);
        EXPECT_EQ(p.instances(), p.lanes());
        EXPECT_LE(p.lanes(), c.threads);
        EXPECT_EQ(p.prime, std::max(c.taps - 1, 0));
        EXPECT_EQ(p.segmentFrames % c.block, 0);
        EXPECT_EQ(p.stride % p.segmentFrames, 0);
        EXPECT_GE(p.segments * p.stride, c.streamFrames);
        EXPECT_LT((p.segments * p.stride - c.streamFrames) / p.segments, p.segmentFrames);
        const int64_t primeCalls = (p.prime + c.block - 1) / c.block;
        EXPECT_GE(p.stride, 8 * primeCalls * c.block);
        // Each worker holds a slice of every channel of its lanes' segment.
        EXPECT_GE(PipelineBytes(p, 0), 8 * p.workers() * p.channels * p.segmentFrames);
    }
}

TEST(AlignedSpan, KeepsTheDelayedInputsPositions) {
    struct Case {
        int64_t start, frames, delay, input, from, to;
    };
    const Case cases[] = {
        {0, 100, 0, 1000, 0, 100},        // no delay
        {0, 100, 30, 1000, 30, 100},      // the delay cut from the first chunk
        {100, 100, 30, 1000, 100, 200},   // a middle chunk whole
        {900, 100, 30, 950, 900, 980},    // the input ended: its tail and the delay
        {1000, 100, 30, 950, 1000, 1000}, // past it: nothing
        {0, 100, 150, 1000, 150, 150},    // the whole chunk within the delay
    };
    for (const Case& c : cases) {
        const Span s = AlignedSpan(c.start, c.frames, c.delay, c.input);
        EXPECT_EQ(s.from, c.from) << c.start;
        EXPECT_EQ(s.size(), c.to - c.from) << c.start;
    }
}

// The block for speed fills a power of two of at least four times the taps, up to the
// longest block; a stream that half of it still takes in one block gets the smaller
// transform; filters as long as the longest block get shorter blocks, on long streams. In
// the frequency domain, where the block sets the effect's transform, it fills a power of two
// of at least 2L - 1 and 2048.
TEST(ChooseBlock, FillsFourTimesTheTapsOrJustTheStream) {
    struct Case {
        int32_t taps;
        int64_t streamFrames;
        int32_t block;
    };
    const Case cases[] = {
        {1024, -1, 8192 - 1023},            // the smallest transform
        {1024, 100, 8192 - 1023},           // no smaller than 8192 points
        {65536, -1, 262144 - 65535},        // 4L
        {65536, 26460000, 262144 - 65535},  // a long stream
        {65536, 65537, 131072 - 65535},     // half the transform takes it whole
        {65536, 65538, 262144 - 65535},     // one frame more: it does not
        {65536, 44100 + 32767, 262144 - 65535},
        {16384, 1000, 32768 - 16383},       // halved once: a quarter would not take it
        {4097, 100, 8192 - 4096},           // halved twice, down to 8192 points
        {5000, -1, 32768 - 4999},           // 16384 would be less than 4L
        {1 << 19, -1, 1 << 20},             // 3L + 1 would pass the longest block
        {(1 << 20) - 1, -1, 1 << 20},
        {1 << 20, -1, 1 << 18},             // as long as the longest block: partitions
        {1 << 21, 26460000, 1 << 18},
        {1 << 21, (1 << 18) + 1, 1 << 18},
        {1 << 21, 1 << 18, 1 << 20},        // a short stream: the fewest calls
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBlock(c.taps, c.streamFrames), c.block)
            << c.taps << " taps, " << c.streamFrames << " frames";
    const Case frequencyDomain[] = {
        {1024, -1, 1025},                   // a transform of 2L
        {1024, 26460000, 1025},
        {65536, -1, 65537},
        {1000, -1, 2048 - 999},             // the smallest power of two of at least 2L - 1
        {1025, -1, 4096 - 1024},
        {64, -1, 2048 - 63},                // no fewer than 2048 points
        {64, 100, 2048 - 63},
        {16384, 1000, 32768 - 16383},       // half would not take the stream
        {4097, 100, 8192 - 4096},           // halved: it still does, in less than 2L
        {1 << 20, -1, 1 << 20},             // no partitions: blocks as long as the taps
        {1 << 21, -1, kMaxBlock},
    };
    for (const Case& c : frequencyDomain)
        EXPECT_EQ(ChooseBlock(c.taps, c.streamFrames, true), c.block)
            << c.taps << " taps, " << c.streamFrames << " frames, frequency domain";
}

// Symmetry, which decides the delay removed, compares tap i with tap L - 1 - i a piece from
// each end at a time: pairs that meet across a piece's edge, the middle tap of an odd length
// and the tolerance of 1e-9 of the peak decide it as they do for the whole filter at once.
TEST(Symmetry, PairsTapsAcrossPiecesAndTheMiddle) {
    auto mirrored = [](size_t n, double sign, double middle) {
        std::vector<double> h(n);
        for (size_t i = 0; i < n / 2; ++i) {
            h[i] = std::sin(0.37 * double(i)) + 2.0;
            h[n - 1 - i] = sign * h[i];
        }
        if (n % 2 == 1) h[n / 2] = middle;
        return h;
    };
    struct Case {
        const char* what;
        std::vector<double> h;
        int symmetry;
    };
    std::vector<Case> cases = {
        {"odd symmetric, several pieces", mirrored(40001, 1, 5.0), 1},
        {"even antisymmetric, two whole pieces", mirrored(32768, -1, 0), -1},
        {"odd antisymmetric with a zero middle", mirrored(40001, -1, 0), -1},
        {"odd antisymmetric with a middle tap", mirrored(40001, -1, 1e-3), 0},
        {"one tap", {0.5}, 1},
        {"all zero", std::vector<double>(100, 0.0), 0},
    };
    // One pair off, at each side of a piece's edge and deep inside a later piece; within
    // the tolerance it still counts.
    for (size_t at : {size_t(16383), size_t(16384), size_t(19999)}) {
        Case off{"one pair off", mirrored(40001, 1, 5.0), 0};
        off.h[40000 - at] += 1e-6;
        cases.push_back(off);
        Case near{"one pair within the tolerance", mirrored(40001, 1, 5.0), 1};
        near.h[40000 - at] += 1e-9;
        cases.push_back(near);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.h.size()) + " taps");
        EXPECT_EQ(Symmetry(c.h), c.symmetry);
    }
    // Taps that cannot be read are neither.
    EXPECT_EQ(SymmetryOf(100, 1.0, [](int64_t, int64_t, double*) { return false; }), 0);
}
