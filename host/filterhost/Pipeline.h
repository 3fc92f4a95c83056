// process as a pipeline of stages over chunks of the stream:
//   reader    -> the next chunk, each channel's frames apart, silence after the input's end;
//   workers   -> every lane of the chunk filtered in place by its own effect instance;
//   aligner   -> which stream positions of a chunk belong to the output;
//   encoder   -> those positions laid out as the output stores them, on the workers;
//   writer    -> those bytes written (or, with dither, interleaved, dithered and written).
// RunPipeline runs the reader, the workers and the writer at once, on chunks in turn;
// segments far apart (below) run without chunks, each worker reading, filtering, encoding
// and writing its own lanes.
//
// Lanes. Each chunk holds `segments` consecutive segments of every channel; segment s of
// channel c is lane (c, s). A fixed set of effect instances, at most one per worker,
// filters the lanes: an instance that last filtered the stream just before a lane (its
// channel, up to where the lane starts) goes straight on; any other is first run over the
// `prime` samples that precede the lane (at least the filter's L - 1): an FIR output
// depends only on the last L inputs, so the lane then comes out as one instance would
// filter it, to rounding. That way a mono or stereo stream keeps every worker busy, and
// the instances (and their memory) are bounded by the workers however many channels.
#ifndef FILTERHOST_PIPELINE_H
#define FILTERHOST_PIPELINE_H

#include "AudioFile.h"
#include "EffectHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace filterhost::cli {

// How a stream is cut: lengths are whole blocks, except the prime.
struct PipelinePlan {
    int channels = 1;
    int threads = 1;           // workers
    int32_t block = 1;         // samples per call of the effect
    int64_t prime = 0;         // samples run through an instance before a lane it does not continue
    int segments = 1;          // segments of each channel per chunk
    int64_t segmentFrames = 0; // frames per segment

    // Whether any instance may filter any lane: the prime is enough, or the filter keeps
    // no history (one tap, or bypassed). Otherwise each lane keeps an instance of its own.
    bool switching = false;

    // Segments far apart (0: the segments of a chunk follow each other). Segment g of a
    // channel is stream positions g * stride .. (g + 1) * stride - 1, taken in slices of
    // `segmentFrames`. Each lane keeps its instance from its segment's start to its end,
    // primed once; the input is read and the output written at the slices' positions.
    int64_t stride = 0;

    // Chunks in flight: one being read, one filtered, one written; fewer when the stream
    // fills fewer.
    int chunks = 3;

    int64_t chunkFrames() const { return segments * segmentFrames; }
    int lanes() const { return channels * segments; }
    int workers() const { return std::max(1, std::min(threads, lanes())); }
    // Effect instances for shared settings: one per worker when they switch, else one per lane.
    int instances() const { return switching ? workers() : lanes(); }
};

// The plan for `channels` channels on `threads` workers with the effect's block length
// and `taps` taps (0 when the effect passes its input unchanged). `streamFrames` (the input
// and the delay to flush, or -1 when unknown) keeps short streams from being cut into
// segments they do not fill.
// With `positioned` (the input read and the output written at any position, and
// `streamFrames` the stream's exact extent) fewer channels than workers get segments far
// apart.
PipelinePlan PlanPipeline(int channels, int threads, int32_t block, int32_t taps,
                          int64_t streamFrames, bool positioned = false);

// Bytes the pipeline's own buffers take for a plan (the chunks in flight, their encoded
// output of `encodedBytes` a sample, the stages' pieces), the effect instances aside;
// `streamFrames` (-1: unknown) bounds the encoded spans.
int64_t PipelineBytes(const PipelinePlan& plan, int encodedBytes = 8, int64_t streamFrames = -1);

// The stream positions [from, to) of a chunk that go to the output: from `delay` on, as
// many as the input has (so far `inputFrames`); empty when none.
struct Span {
    int64_t from = 0, to = 0;
    int64_t size() const { return to > from ? to - from : 0; }
};
Span AlignedSpan(int64_t chunkStart, int64_t chunkFrames, int64_t delay, int64_t inputFrames);

// One chunk of the stream: `frames` frames from stream position `start`. Channel c's
// samples are in[c][plan.prime ...], preceded by the `prime` frames before the chunk
// (zeros before the stream); the workers overwrite them with the filtered samples.
// (Segments far apart are not read in chunks: RunPipeline.)
struct Chunk {
    int64_t start = 0;
    int64_t frames = 0;
    int64_t inputThrough = 0; // input frames read up to the end of this chunk
    int64_t prime = 0;
    int64_t segmentFrames = 0;
    std::vector<std::vector<double>> in;
    // The `prime` frames before each segment after the first, saved before the segments
    // are filtered in place: primes[c][(s - 1) * prime ...].
    std::vector<std::vector<double>> primes;
    // The output's span of the chunk (ChunkWriter::prepare), encoded by the workers as
    // they finish the lanes, and the samples clipped doing so; doubles for their alignment.
    std::vector<double> encoded;
    Span encodedSpan;
    std::atomic<int64_t> encodedClipped{0};

    Chunk(const PipelinePlan& plan);
    double* samples(int ch) { return in[ch].data() + prime; }
    const double* samples(int ch) const { return in[ch].data() + prime; }
    int64_t laneStart(int segment) const {
        return start + segment * segmentFrames;
    }
};

// Reads the stream chunk by chunk: the input's frames, then silence until `flush` more
// frames past the input's end are covered (the filter's delay to bring out).
class ChunkReader {
  public:
    ChunkReader(AudioReader& reader, const PipelinePlan& plan, int64_t flush);
    // Fills the next chunk; false when the stream needs no more. A read error fails.
    bool fill(Chunk& c);
    int64_t framesRead() const { return totalRead_; }
    bool ended() const { return ended_; }
    int64_t flush() const { return flush_; }
    AudioReader& input() { return reader_; }

    // Lanes that read at their own positions (segments far apart), on several threads at
    // once: each opens a reader of its own with `opener`; without one, or where it gives
    // none (and no error), they share this reader, one read at a time.
    using Opener = std::function<std::unique_ptr<AudioReader>(std::string* error)>;
    void setOpener(Opener opener) { opener_ = std::move(opener); }
    // A reader of the input for one lane, or null where the lanes share this one.
    std::unique_ptr<AudioReader> openLane();
    // `n` frames of every channel from input frame `at` into out[ch] (silence outside the
    // input), read by `own` (null: this reader); returns the input frames among them. A
    // read error, or an input that gives fewer frames than it holds, fails.
    int64_t readLane(AudioReader* own, int64_t at, int64_t n, double* const* out);
    // Input frames the lanes have read (counted once per frame).
    void countRead(int64_t frames) {
        std::lock_guard<std::mutex> lock(laneMutex_);
        totalRead_ += frames;
    }
    // Whether a sample of a floating-point input was not a number (NaN, infinity): each is
    // taken as silence, since one would spread over every output sample it reaches.
    bool nonFinite() const { return nonFinite_; }

  private:
    // `n` frames from the reader into out[ch] + 0 ..; fewer at the input's end.
    int64_t readInto(int64_t n, double* const* out);
    // Samples of a floating-point input that are not numbers, as silence (nonFinite()).
    void silenceNonFinite(double* const* planar, int64_t frames);

    AudioReader& reader_;
    PipelinePlan plan_;
    int64_t flush_;
    int64_t totalRead_ = 0, streamPos_ = 0;
    bool ended_ = false;
    bool floating_ = false;
    std::atomic<bool> nonFinite_{false};
    std::vector<std::vector<double>> carry_; // the last `prime` frames of the last chunk
    std::vector<double*> targets_, shifted_; // a channel each, for fill() and readInto()
    Opener opener_;
    std::mutex laneMutex_; // the shared reader, between lanes
};

// A fixed set of threads that runs numbered tasks; each task learns the worker that runs
// it. No thread is made after construction; a pool of one runs its tasks on the thread
// that asks.
class WorkerPool {
  public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    int size() const { return size_; }
    // Runs task(0 .. count - 1, worker) and returns when all are done; the first exception
    // a task throws is passed on then.
    void run(int count, const std::function<void(int task, int worker)>& task);
    // Runs task(worker, worker) once on every worker, each on its own thread.
    void runEach(const std::function<void(int task, int worker)>& task);

  private:
    void loop(int worker);
    void start(int count, bool each, const std::function<void(int, int)>& task);

    int size_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int, int)>* task_ = nullptr;
    int next_ = 0, count_ = 0, running_ = 0, finished_ = 0;
    bool each_ = false;
    std::vector<uint64_t> seen_; // the run each worker last took part in (runEach)
    uint64_t generation_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

// The channel workers: every lane of a chunk filtered in place, in blocks.
//
// Shared instances (`bound` false, every channel with the same settings, and a plan that
// switches): hosts[w] belongs
// to worker w. Each worker takes first the lane its instance continues, then a lane that
// no instance continues, and only when the plan primes, a lane another instance would have
// continued; it primes its instance where it does not continue the lane.
//
// Bound instances (the channels' settings differ, or the plan does not switch): hosts[lane] filters that lane in every
// chunk, on whichever worker, primed where its last segment does not end where this one
// starts.
class ChannelWorkers {
  public:
    // Called on the worker that has filtered a lane, with its channel and segment.
    using LaneDone = std::function<void(Chunk& c, int ch, int segment)>;

    ChannelWorkers(std::vector<EffectHost*> hosts, const PipelinePlan& plan, bool bound = false);
    // Saves the primes of c's later segments, then filters every lane on the pool.
    void filter(Chunk& c, WorkerPool& pool, const LaneDone* done = nullptr);
    // One lane on one instance, with `scratch` (plan.block values, or plan.prime where
    // fewer) for the priming's discarded output.
    void filterLane(Chunk& c, int ch, int segment, int instance, double* scratch);
    // The channel (-1: none yet) and the stream position an instance has filtered up to.
    int instanceChannel(int instance) const { return channels_[instance]; }
    int64_t instancePosition(int instance) const { return positions_[instance]; }
    // Segments far apart, where each lane keeps its instance from its segment's start:
    // n samples through the instance, in calls of the block (the last call shorter where n
    // is not whole blocks), in place (`out` == `in`) or into `out` (advanced by none: the
    // priming's discarded output, a block long).
    void runInstance(int instance, const double* in, double* out, int64_t n, bool inPlace);
    void countPriming() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++primings_;
    }
    // Lanes that went on with the later half of another part (segments far apart), since
    // the start: each primes its instance there.
    void countTakeover() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++takeovers_;
    }
    int64_t takeovers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return takeovers_;
    }
    // Times instances were primed, since the start.
    int64_t primings() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return primings_;
    }

  private:
    // Whether an instance has filtered channel ch up to stream position `from`.
    bool continues(int instance, int ch, int64_t from) const;
    // The next lane for worker w's instance, or -1 (under mutex_).
    int pick(const Chunk& c, int w) const;

    std::vector<EffectHost*> hosts_;
    PipelinePlan plan_;
    bool bound_;
    std::vector<int> channels_;
    std::vector<int64_t> positions_;
    std::vector<std::vector<double>> scratch_; // per worker of the pool
    std::vector<char> taken_;                  // lanes of the chunk under way
    mutable std::mutex mutex_;
    int64_t primings_ = 0;
    int64_t takeovers_ = 0;
};

// A progress bar on standard error while the output is written, as wide as the
// terminal allows.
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
    int columns_ = 80;
};

// Writes a span of a chunk's filtered channels. Without dither the output's encoding
// (interleaving, rounding, clipping) is done first by encodeSegment() on the workers, each
// segment once its last channel is filtered, and write() only writes bytes; with TPDF
// dither of one step `lsb` it interleaves, dithers (in stream order: the noise is one
// sequence) and writes.
// A write error fails.
class ChunkWriter {
  public:
    ChunkWriter(AudioWriter& writer, int channels, double lsb, Progress* progress);
    // Whether encodeSegment() does the per-sample work before write().
    bool encodes() const { return lsb_ == 0; }
    // Before c is filtered: the output's spans of it (AlignedSpan with the delay and
    // `inputFrames`; with segments far apart one per segment), and room to encode them.
    void prepare(Chunk& c, int64_t delay, int64_t inputFrames);
    // Encodes every channel of segment's part of the spans into c.encoded, frame by frame
    // (when encodes()): the segment's output bytes written by one thread alone; segments
    // may be encoded on several threads at once.
    void encodeSegment(Chunk& c, int segment) const;
    void write(const Chunk& c, Span s);
    // Bytes of an encoded frame.
    size_t frameBytes() const;
    // One channel's `frames` samples into their places in encoded frames at `out` (the
    // other channels' bytes untouched); returns the samples clipped.
    int64_t encodeChannel(const double* x, int ch, int64_t frames, uint8_t* out) const;
    // Every channel's `frames` samples from planar[ch] + offset into encoded frames at `out`.
    int64_t encodeChannels(double* const* planar, int64_t offset, int64_t frames,
                           uint8_t* out) const;
    // The encoded frames of span s (stream positions) written at their place in the output;
    // safe to call from several threads at once (one write at a time).
    void writePlaced(const uint8_t* data, Span s, int64_t delay, int64_t clipped);
    // The file descriptor the output goes to, for the pages written to be started to the
    // disk as they are written (-1: left to the system): replacing an existing file by
    // rename makes ext4 write the new file's data out then, all of it at the end.
    void setWriteback(int fd) { writebackFd_ = fd; }
    int64_t written() const { return written_; }

  private:
    void writeEncoded(const Chunk& c);
    // The pages written since the last call started to the disk (setWriteback).
    void startWriteback();

    AudioWriter& writer_;
    int channels_;
    double lsb_;
    Progress* progress_;
    std::vector<double> buffer_;
    std::mt19937_64 noise_{0x5EED};
    std::uniform_real_distribution<double> uniform_{-0.5, 0.5};
    int64_t written_ = 0;
    std::mutex placeMutex_; // writePlaced's, between lanes
    int writebackFd_ = -1;
    int64_t writtenBack_ = 0; // bytes of the file startWriteback() has started
};

// The stages driven over the whole stream at once: a reader thread fills chunks ahead,
// the pool filters (and encodes) one chunk after the other, a writer thread writes them in
// order. With segments far apart (plan.stride) there are no chunks and no pass over all
// lanes: the lanes go to the workers in runs, segment by segment, and each worker reads its
// lanes' slices (with a reader of its own where the input gives one, see
// ChunkReader::setOpener), filters them, encodes them and writes them at their places; a
// segment whose channels are on two workers meets in a ring of a few encoded slices. The
// output runs from stream position `delay` to `tail` positions past the input's end (the
// reader's flush; -1: `delay`, as many frames as the input). Returns the input frames
// read; the first failure of any stage stops them all and is passed on.
int64_t RunPipeline(ChunkReader& reader, ChannelWorkers& workers, WorkerPool& pool,
                    ChunkWriter& writer, const PipelinePlan& plan, int64_t delay,
                    int64_t tail = -1);

} // namespace filterhost::cli

#endif
