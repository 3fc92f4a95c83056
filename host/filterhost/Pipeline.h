// process as a pipeline of stages over chunks of the stream:
//   reader    -> the next chunk of interleaved frames, silence after the input's end;
//   workers   -> each channel taken out of the chunk and filtered by its own instance;
//   aligner   -> which stream positions of a chunk belong to the output;
//   writer    -> those positions interleaved again (dithered if asked) and written.
// Each stage works on its own and is driven by RunPipeline.
#ifndef FILTERHOST_PIPELINE_H
#define FILTERHOST_PIPELINE_H

#include "AudioFile.h"
#include "EffectHost.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace filterhost::cli {

// One chunk of the stream: `frames` frames from stream position `start`, interleaved as
// read, and each channel's input and filtered samples.
struct Chunk {
    int64_t start = 0;
    int64_t frames = 0;
    std::vector<double> interleaved;
    std::vector<std::vector<double>> in, out;

    Chunk(int channels, int64_t frames);
};

// Reads the stream chunk by chunk: the input's frames, then silence until `flush` more
// frames past the input's end are covered (the filter's delay to bring out).
class ChunkReader {
  public:
    ChunkReader(AudioReader& reader, int channels, int64_t flush);
    // Fills the next chunk; false when the stream needs no more. A read error fails.
    bool fill(Chunk& c);
    int64_t framesRead() const { return totalRead_; }
    bool ended() const { return ended_; }

  private:
    AudioReader& reader_;
    int channels_;
    int64_t flush_;
    int64_t totalRead_ = 0, streamPos_ = 0;
    bool ended_ = false;
};

// The stream positions [from, to) of a chunk that go to the output: from `delay` on, as
// many as the input has (so far `inputFrames`); empty when none.
struct Span {
    int64_t from = 0, to = 0;
    int64_t size() const { return to > from ? to - from : 0; }
};
Span AlignedSpan(int64_t chunkStart, int64_t chunkFrames, int64_t delay, int64_t inputFrames);

// The channel workers: channel `ch` of a chunk taken out of the interleaved frames and
// filtered in blocks through its own effect instance.
class ChannelWorkers {
  public:
    ChannelWorkers(std::vector<EffectHost*> hosts, int32_t block);
    void filter(Chunk& c, int ch);
    // Filters every channel of `c`, each on a thread of its own, while `alongside` runs
    // on the calling thread; an exception from `alongside` is passed on once the
    // channels are done.
    template <typename F> void run(Chunk& c, F&& alongside);

  private:
    void start(Chunk& c);
    void join();

    std::vector<EffectHost*> hosts_;
    int32_t block_;
    std::vector<std::thread> threads_;
};

// A progress bar on standard error while the output is written.
class Progress {
  public:
    Progress(bool shown, int64_t total);
    void update(int64_t done);
    void end();

  private:
    bool shown_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    double last_ = 0;
    bool drawn_ = false;
};

// Interleaves a span of a chunk's filtered channels again, adds TPDF dither of one
// step `lsb` (0: none) and writes it. A write error fails.
class ChunkWriter {
  public:
    ChunkWriter(AudioWriter& writer, int channels, int64_t chunkFrames, double lsb,
                Progress* progress);
    void write(const Chunk& c, Span s);
    int64_t written() const { return written_; }

  private:
    AudioWriter& writer_;
    int channels_;
    double lsb_;
    Progress* progress_;
    std::vector<double> buffer_;
    std::mt19937_64 noise_{0x5EED};
    std::uniform_real_distribution<double> uniform_{-0.5, 0.5};
    int64_t written_ = 0;
};

// The stages driven over the whole stream, two chunks in flight: the workers filter one
// while this thread writes the one before and reads the next. Returns the frames read.
int64_t RunPipeline(ChunkReader& reader, ChannelWorkers& workers, ChunkWriter& writer, int channels,
                    int64_t chunkFrames, int64_t delay);

template <typename F> void ChannelWorkers::run(Chunk& c, F&& alongside) {
    start(c);
    try {
        alongside();
    } catch (...) {
        join();
        throw;
    }
    join();
}

} // namespace filterhost::cli

#endif
