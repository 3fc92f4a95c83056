#include "Pipeline.h"

#include "Messages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace filterhost::cli {

namespace {

// Frames of a chunk when each channel has one segment per chunk.
constexpr int64_t kChunkFrames = 65536;
// Samples (all channels) a chunk of several segments per channel may hold (32 MB): three
// chunks are in flight at once, and smaller chunks start the writer sooner.
constexpr int64_t kChunkSamples = int64_t(1) << 21;
// Frames the reader and the writer convert at a time.
constexpr int64_t kPieceFrames = 16384;
// Chunks in flight: one being read, one being filtered, one being written.
constexpr int kChunksInFlight = 3;

} // namespace

namespace {

PipelinePlan PlanLanes(int channels, int threads, int32_t block, int32_t taps,
                       int64_t streamFrames, bool positioned) {
    PipelinePlan p;
    p.channels = std::max(channels, 1);
    p.threads = std::max(threads, 1);
    p.block = std::max(block, 1);
    const int64_t b = p.block;
    auto wholeBlocks = [b](int64_t n) { return (n + b - 1) / b * b; };
    p.segmentFrames = wholeBlocks(std::max(kChunkFrames, b));
    // The samples an instance must have seen before a lane it does not continue, and what
    // running them costs: the effect's calls are whole blocks at most, each about as dear.
    const int64_t history = taps > 1 ? int64_t(taps) - 1 : 0;
    const int64_t primeCost = wholeBlocks(history);
    p.switching = history == 0;
    if (positioned && streamFrames > 0 && p.channels < p.threads) {
        // Segments far apart: each lane is primed once, at its segment's start, and goes
        // on to its end, so a segment costs one prime however long it is. Segments of at
        // least eight primes (the priming adds at most an eighth to the work), as many as
        // the workers take (each worker holds a slice of its lanes, no chunk is in flight:
        // the chunks' room does not bound them).
        const int64_t slice = p.segmentFrames;
        int64_t g = p.threads / p.channels;
        g = std::min<int64_t>(g, streamFrames / std::max(8 * primeCost, slice));
        if (g >= 2) {
            p.segments = static_cast<int>(g);
            p.prime = history;
            p.switching = false;
            const int64_t chunks = (streamFrames + g * slice - 1) / (g * slice);
            p.stride = chunks * slice;
            return p;
        }
    }
    if (p.channels > p.threads) {
        // More channels than workers: the instances go from channel to channel, primed
        // each time, so segments are a few primes long where the chunk's room allows.
        if (history > 0) {
            p.prime = history;
            p.switching = true;
            int64_t longest = std::min(4 * primeCost, kChunkSamples / p.channels);
            if (streamFrames >= 0) longest = std::min(longest, streamFrames);
            p.segmentFrames = wholeBlocks(std::max(p.segmentFrames, longest));
        }
        return p;
    }
    if (p.channels == p.threads) return p;
    // Several segments per channel: each costs a prime more, so a segment is four times
    // longer than that (the priming adds at most a quarter to the work), or twice where
    // four times leaves no room for two segments; the more lanes at the lower cost wins.
    const int64_t wanted = (p.threads + p.channels - 1) / p.channels;
    const int64_t shortest = p.segmentFrames;
    double best = 1;
    for (int64_t factor : {4, 2}) {
        if (p.segments > 1) break;
        const int64_t segment = wholeBlocks(std::max(factor * primeCost, shortest));
        int64_t g = std::min<int64_t>(wanted, kChunkSamples / (segment * p.channels));
        if (streamFrames >= 0) g = std::min<int64_t>(g, streamFrames / segment);
        const double speed = double(g) / (1 + (primeCost ? 1.0 / double(factor) : 0.0));
        if (g > 1 && speed > best) {
            best = speed;
            p.segments = static_cast<int>(g);
            p.segmentFrames = segment;
            p.prime = history;
            p.switching = true;
        }
    }
    return p;
}

} // namespace

PipelinePlan PlanPipeline(int channels, int threads, int32_t block, int32_t taps,
                          int64_t streamFrames, bool positioned) {
    PipelinePlan p = PlanLanes(channels, threads, block, taps, streamFrames, positioned);
    if (streamFrames < 0) return p;
    // A stream shorter than a segment is filtered no further than its end (in whole
    // blocks), and as many chunks are in flight as it fills, up to the usual three.
    const int64_t b = p.block;
    if (p.segments == 1 && streamFrames < p.segmentFrames)
        p.segmentFrames = std::max<int64_t>(1, (streamFrames + b - 1) / b) * b;
    const int64_t chunks = p.stride > 0 ? p.stride / p.segmentFrames
                                        : (streamFrames + p.chunkFrames() - 1) / p.chunkFrames();
    p.chunks = static_cast<int>(std::clamp<int64_t>(chunks, 1, kChunksInFlight));
    return p;
}

int64_t PipelineBytes(const PipelinePlan& plan, int encodedBytes, int64_t streamFrames) {
    if (plan.stride > 0) {
        // Segments far apart: each of a worker's groups of lanes (at most one more than
        // the worker's segments) holds a slice of every channel and its encoded bytes, and
        // a part of a segment split between workers a ring of four encoded slices (at most
        // two parts per segment at once: the one its lanes leave, the one they go on with);
        // the reader's pieces.
        const int64_t groups = std::min<int64_t>(plan.lanes(), plan.workers() + plan.segments);
        const int64_t frame = plan.channels * (8 + encodedBytes);
        return groups * plan.segmentFrames * frame +
               int64_t(plan.segments) * 2 * 4 * plan.segmentFrames * plan.channels * encodedBytes +
               groups * kPieceFrames * plan.channels * 2 + int64_t(plan.threads) * plan.block * 8;
    }
    const int64_t chunk =
        plan.channels * (plan.prime + plan.chunkFrames() + (plan.segments - 1) * plan.prime);
    const int64_t stages =
        plan.channels * (2 * kPieceFrames + plan.prime) + int64_t(plan.threads) * plan.block;
    // The encoded spans, no longer than the stream.
    const int64_t spanFrames =
        streamFrames >= 0 ? std::min(plan.chunkFrames(), streamFrames) : plan.chunkFrames();
    const int64_t encoded = plan.chunks * plan.channels * spanFrames * encodedBytes;
    // Doubles, the encoded spans and the writer's integers.
    return 8 * (plan.chunks * chunk + stages) + encoded + 4 * plan.channels * kPieceFrames;
}

// Segments far apart need no frames before a chunk (each lane starts a fresh instance at the
// stream's start or is primed from `primes`, which the reader fills for the first chunk only).
Chunk::Chunk(const PipelinePlan& plan)
    : frames(plan.chunkFrames()), prime(plan.prime), segmentFrames(plan.segmentFrames),
      in(plan.channels, std::vector<double>(static_cast<size_t>(plan.prime + frames))),
      primes(plan.channels,
             std::vector<double>(static_cast<size_t>((plan.segments - 1) * plan.prime))) {}

// ---- Reader

ChunkReader::ChunkReader(AudioReader& reader, const PipelinePlan& plan, int64_t flush)
    : reader_(reader), plan_(plan), flush_(flush),
      carry_(plan.channels, std::vector<double>(static_cast<size_t>(plan.prime))),
      targets_(static_cast<size_t>(plan.channels)), shifted_(targets_) {
    floating_ = IntegerBits(reader.info().format) == 0;
}

int64_t ChunkReader::readInto(int64_t n, double* const* out) {
    const int channels = plan_.channels;
    int64_t got = 0;
    std::string error;
    while (!ended_ && got < n) {
        for (int ch = 0; ch < channels; ++ch)
            shifted_[ch] = out[ch] + got;
        const int64_t k =
            reader_.readPlanar(shifted_.data(), std::min(kPieceFrames, n - got), &error);
        if (k < 0) Fail(error);
        if (k == 0) ended_ = true;
        if (floating_) silenceNonFinite(shifted_.data(), k);
        got += k;
    }
    return got;
}

void ChunkReader::silenceNonFinite(double* const* planar, int64_t frames) {
    bool found = false;
    for (int ch = 0; ch < plan_.channels; ++ch)
        for (double* x = planar[ch]; x < planar[ch] + frames; ++x)
            if (!std::isfinite(*x)) *x = 0.0, found = true;
    if (found) nonFinite_ = true;
}

std::unique_ptr<AudioReader> ChunkReader::openLane() {
    if (!opener_) return nullptr;
    std::string error;
    std::unique_ptr<AudioReader> r = opener_(&error);
    if (!r && !error.empty()) Fail(error);
    return r;
}

int64_t ChunkReader::readLane(AudioReader* own, int64_t at, int64_t n, double* const* out) {
    std::unique_lock<std::mutex> lock(laneMutex_, std::defer_lock);
    if (!own) lock.lock();
    AudioReader& r = own ? *own : reader_;
    const int64_t total = reader_.seekableFrames();
    const int64_t from = std::clamp<int64_t>(at, 0, total);
    const int64_t to = std::clamp<int64_t>(at + n, 0, total);
    const int channels = plan_.channels;
    int64_t got = 0;
    if (to > from) {
        std::string error;
        if (!r.seek(from, &error)) Fail(error);
        double* targets[64];
        std::vector<double*> more(channels > 64 ? static_cast<size_t>(channels) : 0);
        double** t = channels > 64 ? more.data() : targets;
        while (got < to - from) {
            for (int ch = 0; ch < channels; ++ch)
                t[ch] = out[ch] + (from - at) + got;
            const int64_t k =
                r.readPlanar(t, std::min(kPieceFrames, to - from - got), &error);
            if (k < 0) Fail(error);
            if (k == 0) break;
            if (floating_) silenceNonFinite(t, k);
            got += k;
        }
        if (got != to - from)
            Fail("the input gave " + std::to_string(from + got) + " of the " +
                 std::to_string(total) + " frames it holds");
    }
    // Silence before the stream and after the input.
    for (int ch = 0; ch < channels; ++ch) {
        std::fill(out[ch], out[ch] + std::max<int64_t>(0, std::min(n, from - at)), 0.0);
        std::fill(out[ch] + std::max<int64_t>(0, to - at), out[ch] + n, 0.0);
    }
    return got;
}

bool ChunkReader::fill(Chunk& c) {
    if (ended_ && streamPos_ >= totalRead_ + flush_) return false;
    const int channels = plan_.channels;
    c.start = streamPos_;
    for (int ch = 0; ch < channels; ++ch) {
        std::copy(carry_[ch].begin(), carry_[ch].end(), c.in[ch].begin());
        targets_[ch] = c.samples(ch);
    }
    const int64_t got = readInto(c.frames, targets_.data());
    for (int ch = 0; ch < channels; ++ch) {
        std::fill(c.samples(ch) + got, c.samples(ch) + c.frames, 0.0);
        // The next chunk's first segment is primed with the end of this one.
        std::copy(c.samples(ch) + c.frames - c.prime, c.samples(ch) + c.frames, carry_[ch].begin());
    }
    totalRead_ += got;
    streamPos_ += c.frames;
    c.inputThrough = totalRead_;
    return true;
}

// ---- Aligner

Span AlignedSpan(int64_t chunkStart, int64_t chunkFrames, int64_t delay, int64_t inputFrames) {
    Span s;
    s.from = std::max(chunkStart, delay);
    s.to = std::max(s.from, std::min(chunkStart + chunkFrames, inputFrames + delay));
    return s;
}

// ---- Worker pool

WorkerPool::WorkerPool(int threads)
    : size_(std::max(threads, 1)), seen_(static_cast<size_t>(size_), 0) {
    // A pool of one is the calling thread: no thread to make, no hand-over per run.
    if (size_ == 1) return;
    for (int w = 0; w < size_; ++w)
        threads_.emplace_back(&WorkerPool::loop, this, w);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkerPool::run(int count, const std::function<void(int, int)>& task) {
    start(count, false, task);
}

void WorkerPool::runEach(const std::function<void(int, int)>& task) {
    start(size(), true, task);
}

void WorkerPool::start(int count, bool each, const std::function<void(int, int)>& task) {
    if (threads_.empty()) {
        for (int t = 0; t < (each ? 1 : count); ++t)
            task(t, 0);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    each_ = each;
    next_ = 0;
    finished_ = 0;
    count_ = count;
    error_ = nullptr;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] {
        return running_ == 0 && (each_ ? finished_ >= size() : next_ >= count_);
    });
    task_ = nullptr;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WorkerPool::loop(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this, worker] {
            return stop_ || (task_ && (each_ ? seen_[worker] != generation_ : next_ < count_));
        });
        if (stop_) return;
        int t = worker;
        if (each_)
            seen_[worker] = generation_;
        else
            t = next_++;
        ++running_;
        lock.unlock();
        try {
            (*task_)(t, worker);
        } catch (...) {
            lock.lock();
            if (!error_) error_ = std::current_exception();
            if (!each_) next_ = count_; // the other tasks are not started
            lock.unlock();
        }
        lock.lock();
        --running_;
        if (each_) ++finished_;
        if (running_ == 0 && (each_ ? finished_ >= size() : next_ >= count_)) done_.notify_all();
    }
}

// ---- Channel workers

namespace {

// The priming's discarded output: its calls take a block at most, and the prime at most.
size_t ScratchFrames(const PipelinePlan& plan) {
    return static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(plan.block, plan.prime)));
}

} // namespace

ChannelWorkers::ChannelWorkers(std::vector<EffectHost*> hosts, const PipelinePlan& plan,
                               bool bound)
    : hosts_(std::move(hosts)), plan_(plan), bound_(bound || !plan.switching),
      channels_(hosts_.size(), -1), positions_(hosts_.size(), 0),
      scratch_(static_cast<size_t>(plan.workers()), std::vector<double>(ScratchFrames(plan))),
      taken_(static_cast<size_t>(plan.lanes()), 0) {}

void ChannelWorkers::filter(Chunk& c, WorkerPool& pool, const LaneDone* done) {
    const int64_t p = plan_.prime, s = plan_.segmentFrames;
    const int segments = plan_.segments;
    for (int ch = 0; ch < plan_.channels; ++ch)
        for (int g = 1; g < segments; ++g)
            std::copy(c.samples(ch) + g * s - p, c.samples(ch) + g * s,
                      c.primes[ch].begin() + (g - 1) * p);
    if (scratch_.size() < static_cast<size_t>(pool.size()))
        scratch_.resize(static_cast<size_t>(pool.size()),
                        std::vector<double>(ScratchFrames(plan_)));
    if (bound_) {
        pool.run(plan_.lanes(), [&](int lane, int worker) {
            filterLane(c, lane / segments, lane % segments, lane, scratch_[worker].data());
            if (done) (*done)(c, lane / segments, lane % segments);
        });
        return;
    }
    std::fill(taken_.begin(), taken_.end(), 0);
    pool.runEach([&](int, int w) {
        if (w >= static_cast<int>(hosts_.size())) return;
        for (;;) {
            int lane;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lane = pick(c, w);
                if (lane < 0) return;
                taken_[lane] = 1;
            }
            filterLane(c, lane / segments, lane % segments, w, scratch_[w].data());
            if (done) (*done)(c, lane / segments, lane % segments);
        }
    });
}

bool ChannelWorkers::continues(int instance, int ch, int64_t from) const {
    // A fresh instance has seen only silence, as the stream has before its start.
    return positions_[instance] == from &&
           (channels_[instance] == ch || (channels_[instance] < 0 && from == 0));
}

int ChannelWorkers::pick(const Chunk& c, int w) const {
    const int segments = plan_.segments;
    const int instances = static_cast<int>(hosts_.size());
    int unclaimed = -1, claimed = -1;
    for (int lane = 0; lane < plan_.lanes(); ++lane) {
        if (taken_[lane]) continue;
        const int ch = lane / segments;
        const int64_t from = c.laneStart(lane % segments);
        if (continues(w, ch, from)) return lane;
        bool other = false;
        for (int v = 0; v < instances && !other; ++v)
            other = v != w && continues(v, ch, from);
        int& first = other ? claimed : unclaimed;
        if (first < 0) first = lane;
    }
    return unclaimed >= 0 ? unclaimed : claimed;
}

void ChannelWorkers::filterLane(Chunk& c, int ch, int segment, int instance, double* scratch) {
    const int64_t from = c.laneStart(segment);
    const bool primed = plan_.prime > 0 && !continues(instance, ch, from);
    if (primed) {
        // The frames before the lane: those the chunk holds before its first segment, or the
        // primes saved for a later one.
        const bool held = segment == 0 ? c.prime == plan_.prime
                                       : int64_t(c.primes[ch].size()) >= segment * plan_.prime;
        if (!held)
            Fail("internal error: no frames to prime channel " + std::to_string(ch + 1) +
                 " at frame " + std::to_string(from));
        const double* p =
            segment == 0 ? c.in[ch].data() : c.primes[ch].data() + (segment - 1) * plan_.prime;
        runInstance(instance, p, scratch, plan_.prime, false);
    }
    // In place: the effect reads each piece of a block before it writes the output of that
    // piece, at the same positions.
    double* x = c.samples(ch) + segment * plan_.segmentFrames;
    runInstance(instance, x, x, plan_.segmentFrames, true);
    std::lock_guard<std::mutex> lock(mutex_);
    channels_[instance] = ch;
    positions_[instance] = from + plan_.segmentFrames;
    primings_ += primed ? 1 : 0;
}

void ChannelWorkers::runInstance(int instance, const double* in, double* out, int64_t n,
                                 bool inPlace) {
    EffectHost& host = *hosts_[instance];
    const int32_t b = plan_.block;
    for (int64_t i = 0; i < n; i += b) {
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(b, n - i));
        host.process(in + i, inPlace ? out + i : out, k);
    }
}

// ---- Progress

Progress::Progress(bool shown, int64_t total) : shown_(shown), total_(total) {
    start_ = std::chrono::steady_clock::now();
}

namespace {

// Columns of the terminal on standard error (TIOCGWINSZ), 80 when it does not say.
int TerminalColumns() {
#if defined(TIOCGWINSZ)
    struct winsize w;
    if (ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
#endif
    return 80;
}

} // namespace

void Progress::update(int64_t done) {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed - last_ < 0.2) return;
    last_ = elapsed;
    // The line stays within the terminal (one column spare, so that it never wraps):
    // the bar shrinks, and goes in a terminal too narrow for it.
    columns_ = TerminalColumns();
    char line[160];
    if (total_ > 0) {
        double f = std::min(1.0, double(done) / double(total_));
        const int width = std::min(30, columns_ - 1 - 19);
        int filled = static_cast<int>(f * std::max(width, 0));
        double eta = f > 0 ? elapsed * (1 - f) / f : 0;
        char tail[40];
        std::snprintf(tail, sizeof(tail), "%3d%%  ETA %d:%02d", static_cast<int>(f * 100),
                      static_cast<int>(eta) / 60, static_cast<int>(eta) % 60);
        if (width >= 5)
            std::snprintf(line, sizeof(line), "[%.*s%.*s] %s", filled,
                          "##############################", width - filled,
                          "..............................", tail);
        else
            std::snprintf(line, sizeof(line), "%s", tail);
    } else {
        std::snprintf(line, sizeof(line), "%lld frames", static_cast<long long>(done));
    }
    const int fits = std::max(columns_ - 1, 0);
    std::fprintf(stderr, "\r%.*s", fits, line);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::end() {
    if (drawn_) std::fprintf(stderr, "\r%*s\r", std::max(columns_ - 1, 0), "");
}

// ---- Writer

ChunkWriter::ChunkWriter(AudioWriter& writer, int channels, double lsb, Progress* progress)
    : writer_(writer), channels_(channels), lsb_(lsb), progress_(progress),
      buffer_(static_cast<size_t>(kPieceFrames * channels)) {}

void ChunkWriter::prepare(Chunk& c, int64_t delay, int64_t inputFrames) {
    c.encodedClipped = 0;
    c.encodedSpan = AlignedSpan(c.start, c.frames, delay, inputFrames);
    const int64_t total = c.encodedSpan.size();
    const size_t bytes = static_cast<size_t>(total) *
                         static_cast<size_t>(channels_ * writer_.encodedBytes());
    if (encodes() && c.encoded.size() * sizeof(double) < bytes) c.encoded.resize((bytes + 7) / 8);
}

void ChunkWriter::encodeSegment(Chunk& c, int segment) const {
    if (!encodes()) return;
    const Span& s = c.encodedSpan;
    const int64_t laneFrom = c.laneStart(segment);
    const int64_t from = std::max(s.from, laneFrom),
                  to = std::min(s.to, laneFrom + c.segmentFrames);
    if (to <= from) return;
    std::vector<const double*> planar(static_cast<size_t>(channels_));
    for (int ch = 0; ch < channels_; ++ch)
        planar[size_t(ch)] = c.samples(ch) + (from - c.start);
    uint8_t* out = reinterpret_cast<uint8_t*>(c.encoded.data()) +
                   static_cast<size_t>(from - s.from) * frameBytes();
    c.encodedClipped += writer_.encodeChannels(planar.data(), channels_, 0, channels_, to - from, out);
}

size_t ChunkWriter::frameBytes() const {
    return static_cast<size_t>(channels_ * writer_.encodedBytes());
}

int64_t ChunkWriter::encodeChannel(const double* x, int ch, int64_t frames, uint8_t* out) const {
    return writer_.encodeChannels(&x, channels_, ch, 1, frames, out);
}

int64_t ChunkWriter::encodeChannels(double* const* planar, int64_t offset, int64_t frames,
                                    uint8_t* out) const {
    const double* from[64];
    std::vector<const double*> more(channels_ > 64 ? static_cast<size_t>(channels_) : 0);
    const double** p = channels_ > 64 ? more.data() : from;
    for (int ch = 0; ch < channels_; ++ch)
        p[ch] = planar[ch] + offset;
    return writer_.encodeChannels(p, channels_, 0, channels_, frames, out);
}

void ChunkWriter::writePlaced(const uint8_t* data, Span s, int64_t delay, int64_t clipped) {
    if (s.size() == 0) return;
    {
        std::lock_guard<std::mutex> lock(placeMutex_);
        std::string error;
        if (!writer_.writeEncodedAt(data, s.size(), s.from - delay, clipped, &error))
            Fail(error);
        written_ += s.size();
        if (progress_) progress_->update(written_);
    }
#if defined(__linux__)
    // Replacing an existing file by rename makes ext4 write the new file's data out then,
    // all of it on one thread at the end; started here, span by span, it is spread over
    // the lanes. The range is the span's bytes as if the header took none: the header's
    // few bytes of each span are started with the next one, or at the rename.
    if (writebackFd_ >= 0) {
        const int64_t bytes = s.size() * static_cast<int64_t>(frameBytes());
        sync_file_range(writebackFd_, (s.from - delay) * static_cast<int64_t>(frameBytes()),
                        bytes, SYNC_FILE_RANGE_WRITE);
    }
#endif
}

void ChunkWriter::writeEncoded(const Chunk& c) {
    std::string error;
    const int64_t n = c.encodedSpan.size();
    if (n == 0) return;
    if (!writer_.writeEncoded(reinterpret_cast<const uint8_t*>(c.encoded.data()), n,
                              c.encodedClipped, &error))
        Fail(error);
    written_ += n;
    if (progress_) progress_->update(written_);
    startWriteback();
}

void ChunkWriter::startWriteback() {
#if defined(__linux__)
    // As writePlaced() does for placed spans: what has reached the file since the last
    // time, from the writer's thread while the workers filter the next chunk.
    if (writebackFd_ < 0) return;
    const off_t end = lseek(writebackFd_, 0, SEEK_CUR);
    if (end > writtenBack_) {
        sync_file_range(writebackFd_, writtenBack_, end - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = end;
    }
#endif
}

void ChunkWriter::write(const Chunk& c, Span s) {
    if (encodes() && c.encodedSpan.from == s.from && c.encodedSpan.to == s.to &&
        (s.size() == 0 || !c.encoded.empty())) {
        writeEncoded(c);
        return;
    }
    std::string error;
    for (int64_t at = s.from; at < s.to;) {
        const int64_t n = std::min(kPieceFrames, s.to - at);
        // One channel without dither goes straight from the chunk, more are interleaved.
        const double* piece = buffer_.data();
        if (channels_ == 1 && lsb_ == 0) {
            piece = c.samples(0) + (at - c.start);
        } else if (channels_ == 2) {
            const double* x = c.samples(0) + (at - c.start);
            const double* y = c.samples(1) + (at - c.start);
            double* v = buffer_.data();
            for (int64_t i = 0; i < n; ++i) {
                v[2 * i] = x[i];
                v[2 * i + 1] = y[i];
            }
        } else {
            for (int ch = 0; ch < channels_; ++ch) {
                const double* x = c.samples(ch) + (at - c.start);
                double* y = buffer_.data() + ch;
                for (int64_t i = 0; i < n; ++i)
                    y[i * channels_] = x[i];
            }
        }
        if (lsb_ > 0) {
            for (int64_t i = 0; i < n * channels_; ++i)
                buffer_[i] += (uniform_(noise_) + uniform_(noise_)) * lsb_;
        }
        if (!writer_.write(piece, n, &error)) Fail(error);
        written_ += n;
        at += n;
        if (progress_) progress_->update(written_);
    }
    startWriteback();
}

// ---- The stages together

namespace {

// Chunks handed from one stage to the next; a null chunk ends the stream. Once a stage
// has failed every wait returns null.
class Handoff {
  public:
    explicit Handoff(bool& failed, std::mutex& mutex, std::condition_variable& changed)
        : failed_(failed), mutex_(mutex), changed_(changed) {}
    void put(Chunk* c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(c);
        }
        changed_.notify_all();
    }
    Chunk* take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || !queue_.empty(); });
        if (failed_) return nullptr;
        Chunk* c = queue_.front();
        queue_.pop_front();
        return c;
    }

  private:
    bool& failed_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
    std::deque<Chunk*> queue_;
};

} // namespace

namespace {

// Slices of one part of a segment that its channels' lanes on several workers encode, each
// its own channels, in a ring of a few slices: slot k % depth holds slice k until every
// channel has encoded it and the last one has written it. The lanes of a part thus run at
// most `depth` slices apart, and none waits for any other part.
struct SegmentRing {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<double>> slots; // encoded bytes, doubles for their alignment
    std::vector<int64_t> holds;             // the slice each slot is for
    std::vector<int> left;                  // channels still to encode it
    std::vector<int64_t> clipped;

    SegmentRing(int channels, int64_t first, size_t slotDoubles);
    // Made ready for slices from `first` on (no lane may be using it).
    void restart(int channels, int64_t first);
};

constexpr int kRingDepth = 4;

SegmentRing::SegmentRing(int channels, int64_t first, size_t slotDoubles)
    : slots(kRingDepth, std::vector<double>(slotDoubles)), holds(kRingDepth) {
    restart(channels, first);
}

void SegmentRing::restart(int channels, int64_t first) {
    left.assign(kRingDepth, channels);
    clipped.assign(kRingDepth, 0);
    for (int64_t k = first; k < first + kRingDepth; ++k)
        holds[size_t(k % kRingDepth)] = k;
}

// Slices first .. end - 1 of a segment (slice k: the segment's frames k * slice ..), and
// how far each channel's lane has got. A worker whose part is done takes a part no one
// has taken (a takeover, primed where it starts); the other lanes of its part follow it
// there, so a takeover has every channel.
struct SegmentPart {
    int segment = 0;
    int64_t first = 0, end = 0;
    std::vector<int64_t> next; // per channel: the slice its lane is on or takes next
    SegmentRing* ring = nullptr; // where the channels are on several workers
    int takeover = -1;           // the part its lanes go on with: -1 undecided, -2 none
    int groups = 0;              // workers' groups of lanes on it now
};

// Segments far apart on the pool, without a pass over all lanes per slice: each worker
// reads its lanes' slices itself (its own reader where the input can be opened again),
// runs them through their instances (each primed with the L - 1 frames before where it
// starts), encodes them and writes them at their place in the output; where a segment's
// channels are on several workers, each encodes its channels into the part's ring and the
// one that completes a slice writes it. A worker with lanes of several segments takes a
// slice of each in turn; where each worker has lanes of one segment alone, the segments
// are cut into a few parts, and a worker goes on, when its part is done, with one not yet
// taken (with the other lanes of its part), so that the workers end close together.
int64_t RunSegments(ChunkReader& reader, ChannelWorkers& workers, WorkerPool& pool,
                    ChunkWriter& writer, const PipelinePlan& plan, int64_t delay, int64_t tail) {
    const int64_t total = reader.input().seekableFrames();
    if (total < 0) Fail("the input cannot be read at the segments' positions");
    const int64_t flush = reader.flush();
    if (plan.segments * plan.stride < total + flush)
        Fail("the segments do not cover the stream (" + std::to_string(plan.segments) + " x " +
             std::to_string(plan.stride) + " frames for " + std::to_string(total + flush) + ")");
    const int channels = plan.channels, segments = plan.segments, lanes = plan.lanes();
    const int64_t slice = plan.segmentFrames, prime = plan.prime;
    const int64_t extra = tail < 0 ? 0 : tail - delay; // output frames beyond the input's
    const int64_t streamEnd = total + flush;
    const size_t slotDoubles = (static_cast<size_t>(slice) * writer.frameBytes() + 7) / 8;
    // Lanes go to the workers in runs of the lanes taken segment by segment (position
    // segment * channels + channel); a segment whose run crosses workers is encoded through
    // its ring.
    const int workerCount = std::min(pool.size(), lanes);
    auto firstOf = [&](int w) { return int64_t(w) * lanes / workerCount; };
    auto workerOf = [&](int64_t position) {
        int w = static_cast<int>(position * workerCount / lanes);
        while (firstOf(w + 1) <= position)
            ++w;
        while (firstOf(w) > position)
            --w;
        return w;
    };
    // Takeovers where every worker has lanes of one segment alone.
    bool takeovers = true;
    for (int w = 0; w < workerCount; ++w)
        takeovers = takeovers && (firstOf(w + 1) - 1) / channels == firstOf(w) / channels;
    std::mutex partsMutex; // parts, their ends and progress, takeovers
    std::deque<SegmentPart> parts;
    std::deque<SegmentRing> rings;
    // Each segment is cut into `pieces` parts at fixed places (where each worker has lanes
    // of one segment alone), each primed where it starts however it is reached, so the
    // output does not depend on which worker filters which part, or when. The workers start
    // with the first part of their segment and go on with any part not yet taken.
    const int64_t sliceCount = plan.stride / slice;
    const int64_t pieces =
        takeovers ? std::clamp<int64_t>(plan.stride / (4 * std::max(prime, slice)), 1, 4) : 1;
    std::vector<char> taken;
    for (int g = 0; g < segments; ++g) {
        const int64_t start = int64_t(g) * plan.stride;
        const int64_t filled =
            start >= streamEnd ? 0 : std::min(sliceCount, (streamEnd - start + slice - 1) / slice);
        for (int64_t q = 0; q < pieces; ++q) {
            SegmentPart part;
            part.segment = g;
            part.first = std::min(filled, q * sliceCount / pieces);
            part.end = std::min(filled, (q + 1) * sliceCount / pieces);
            part.next.assign(static_cast<size_t>(channels), part.first);
            if (q == 0 &&
                workerOf(int64_t(g) * channels) != workerOf(int64_t(g + 1) * channels - 1)) {
                rings.emplace_back(channels, 0, slotDoubles);
                part.ring = &rings.back();
            }
            parts.push_back(std::move(part));
            taken.push_back(q == 0);
        }
    }
    for (int w = 0; w < workerCount; ++w) // the groups each part starts with
        for (int64_t position = firstOf(w); position < firstOf(w + 1); ++position)
            if (position == firstOf(w) || position % channels == 0)
                ++parts[size_t(position / channels * pieces)].groups;
    // Rings of parts every group has left, for takeovers to use again.
    std::vector<SegmentRing*> idleRings;
    // What the workers start with.
    std::vector<bool> initialRing;
    std::vector<int64_t> initialEnd;
    for (int g = 0; g < segments; ++g) {
        initialRing.push_back(parts[size_t(g * pieces)].ring != nullptr);
        initialEnd.push_back(parts[size_t(g * pieces)].end);
    }
    std::atomic<bool> failed{false};
    auto stopAll = [&] {
        failed = true;
        std::lock_guard<std::mutex> parted(partsMutex);
        for (SegmentRing& r : rings) {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.changed.notify_all();
        }
    };
    // Under partsMutex: the part the lanes of `from` go on with once it is done, taken by
    // the first of them to ask (the others follow); -2 where none is left.
    // A group leaving `from` for it: the last to leave a part gives its ring back (every
    // slice of the part is written by then).
    auto takeoverOf = [&](int from) {
        SegmentPart& done = parts[size_t(from)];
        if (--done.groups == 0 && done.ring) idleRings.push_back(done.ring);
        if (done.takeover == -1) {
            done.takeover = -2;
            for (size_t i = 0; i < parts.size(); ++i) {
                SegmentPart& t = parts[i];
                if (taken[i] || t.end <= t.first) continue;
                taken[i] = 1;
                if (done.ring && !idleRings.empty()) {
                    t.ring = idleRings.back();
                    idleRings.pop_back();
                    t.ring->restart(channels, t.first);
                } else if (done.ring) {
                    rings.emplace_back(channels, t.first, slotDoubles);
                    t.ring = &rings.back();
                }
                done.takeover = static_cast<int>(i);
                break;
            }
        }
        if (done.takeover >= 0) ++parts[size_t(done.takeover)].groups;
        return done.takeover;
    };
    pool.runEach([&](int, int w) {
        if (w >= workerCount) return;
        // This worker's lanes: those of its share of the lanes taken segment by segment, so
        // that a worker with as many lanes as channels has a whole segment. The lanes of one
        // segment here are a group: its slices are read once (every channel, as the frames
        // are interleaved), and a group with all the segment's channels encodes and writes
        // its slices alone. A group keeps its instances wherever it goes on.
        struct Group {
            int part = 0;
            int segment = 0;           // whose lanes' instances these are
            std::vector<int> channels; // of the segment, with this worker
            std::unique_ptr<AudioReader> input;
            std::vector<std::vector<double>> samples;
            std::vector<double*> pointers;
            std::vector<double> encoded; // a whole segment's slice: no ring
            bool done = false;
        };
        std::vector<Group> mine;
        std::vector<double> scratch(static_cast<size_t>(
            std::max<int64_t>(1, std::min<int64_t>(plan.block, prime))));
        auto instanceOf = [&](const Group& g, int ch) { return ch * segments + g.segment; };
        // The group's instances run over the `prime` frames before slice `first` of
        // `segment` (in slices), as a fresh instance has seen silence before the stream.
        auto primeAt = [&](Group& g, int segment, int64_t first) {
            const int64_t start = int64_t(segment) * plan.stride + first * slice;
            if (start == 0 || prime == 0) return;
            for (int64_t i = 0; i < prime && !failed; i += slice) {
                const int64_t n = std::min(slice, prime - i);
                reader.readLane(g.input.get(), start - prime + i, n, g.pointers.data());
                for (int ch : g.channels)
                    workers.runInstance(instanceOf(g, ch), g.pointers[size_t(ch)],
                                        scratch.data(), n, false);
            }
            for (size_t i = 0; i < g.channels.size(); ++i)
                workers.countPriming();
        };
        try {
            for (int64_t position = firstOf(w); position < firstOf(w + 1); ++position) {
                const int segment = static_cast<int>(position / channels),
                          ch = static_cast<int>(position % channels);
                if (mine.empty() || mine.back().segment != segment) {
                    mine.emplace_back();
                    Group& g = mine.back();
                    g.segment = segment;
                    g.part = static_cast<int>(segment * pieces);
                    g.input = reader.openLane();
                    g.samples.assign(static_cast<size_t>(channels),
                                     std::vector<double>(static_cast<size_t>(slice)));
                    for (auto& v : g.samples)
                        g.pointers.push_back(v.data());
                }
                mine.back().channels.push_back(ch);
            }
            for (Group& g : mine) {
                if (!initialRing[size_t(g.segment)]) g.encoded.resize(slotDoubles);
                if (initialEnd[size_t(g.segment)] > 0) primeAt(g, g.segment, 0);
            }
            for (size_t active = mine.size(); active > 0 && !failed;) {
                for (Group& g : mine) {
                    if (g.done || failed) continue;
                    int64_t k;
                    SegmentPart* part;
                    SegmentRing* ring;
                    {
                        std::unique_lock<std::mutex> lock(partsMutex);
                        part = &parts[size_t(g.part)];
                        k = part->next[size_t(g.channels.front())];
                        if (k >= part->end) {
                            const int next = takeovers ? takeoverOf(g.part) : -2;
                            if (next < 0) {
                                g.done = true;
                                --active;
                                continue;
                            }
                            g.part = next;
                            const int segment = parts[size_t(next)].segment;
                            const int64_t first = parts[size_t(next)].first;
                            lock.unlock();
                            for (size_t i = 0; i < g.channels.size(); ++i)
                                workers.countTakeover();
                            primeAt(g, segment, first);
                            continue;
                        }
                        ring = part->ring;
                    }
                    const int64_t from = int64_t(part->segment) * plan.stride + k * slice;
                    const int64_t got =
                        reader.readLane(g.input.get(), from, slice, g.pointers.data());
                    if (g.channels.front() == 0) reader.countRead(got);
                    for (int ch : g.channels) {
                        double* x = g.pointers[size_t(ch)];
                        workers.runInstance(instanceOf(g, ch), x, x, slice, true);
                    }
                    const Span s = AlignedSpan(from, slice, delay, total + extra);
                    const int64_t offset = s.from - from;
                    if (!ring) {
                        uint8_t* bytes = reinterpret_cast<uint8_t*>(g.encoded.data());
                        int64_t clipped = 0;
                        if (s.size() > 0)
                            clipped = writer.encodeChannels(g.pointers.data(), offset, s.size(),
                                                            bytes);
                        writer.writePlaced(bytes, s, delay, clipped);
                    } else {
                        // The part's other channels are another worker's: the ring's slot.
                        SegmentRing& r = *ring;
                        const size_t slot = size_t(k % kRingDepth);
                        {
                            std::unique_lock<std::mutex> lock(r.mutex);
                            r.changed.wait(lock, [&] { return failed || r.holds[slot] == k; });
                            if (failed) break;
                        }
                        uint8_t* bytes = reinterpret_cast<uint8_t*>(r.slots[slot].data());
                        int64_t clipped = 0;
                        for (int ch : g.channels)
                            if (s.size() > 0)
                                clipped += writer.encodeChannel(g.pointers[size_t(ch)] + offset,
                                                                ch, s.size(), bytes);
                        bool complete;
                        int64_t sliceClipped;
                        {
                            std::lock_guard<std::mutex> lock(r.mutex);
                            r.clipped[slot] += clipped;
                            r.left[slot] -= static_cast<int>(g.channels.size());
                            complete = r.left[slot] == 0;
                            sliceClipped = r.clipped[slot];
                        }
                        if (complete) {
                            writer.writePlaced(bytes, s, delay, sliceClipped);
                            std::lock_guard<std::mutex> lock(r.mutex);
                            r.holds[slot] += kRingDepth;
                            r.left[slot] = channels;
                            r.clipped[slot] = 0;
                            r.changed.notify_all();
                        }
                    }
                    std::lock_guard<std::mutex> lock(partsMutex);
                    for (int ch : g.channels)
                        part->next[size_t(ch)] = k + 1;
                }
            }
        } catch (...) {
            stopAll();
            throw;
        }
    });
    return reader.framesRead();
}

} // namespace

int64_t RunPipeline(ChunkReader& reader, ChannelWorkers& workers, WorkerPool& pool,
                    ChunkWriter& writer, const PipelinePlan& plan, int64_t delay, int64_t tail) {
    // Dither's noise is one sequence in stream order: its output cannot be placed.
    if (plan.stride > 0 && !writer.encodes())
        Fail("dithered output cannot be written at the segments' positions");
    if (plan.stride > 0) return RunSegments(reader, workers, pool, writer, plan, delay, tail);
    const int64_t extra = tail < 0 ? 0 : tail - delay; // output frames beyond the input's
    std::vector<std::unique_ptr<Chunk>> store;
    // The encoded spans are made as long as they need by the chunks first encoded.
    for (int i = 0; i < plan.chunks; ++i)
        store.push_back(std::make_unique<Chunk>(plan));
    // One channel's lanes are encoded right after they are filtered, on their workers. With
    // more channels a segment is encoded by the worker that filters its last channel: the
    // channels' samples lie side by side in the output, and workers writing them at once
    // would share every cache line.
    std::mutex segmentsMutex;
    std::unordered_map<const Chunk*, std::vector<int>> channelsLeft;
    auto startSegments = [&](const Chunk& c) {
        std::lock_guard<std::mutex> lock(segmentsMutex);
        channelsLeft[&c].assign(static_cast<size_t>(plan.segments), plan.channels);
    };
    // A segment is encoded once its last channel is filtered, by the worker that filtered it.
    const ChannelWorkers::LaneDone encode = [&](Chunk& c, int /*ch*/, int segment) {
        bool last = plan.channels == 1;
        if (!last) {
            std::lock_guard<std::mutex> lock(segmentsMutex);
            last = --channelsLeft[&c][static_cast<size_t>(segment)] == 0;
        }
        if (last) writer.encodeSegment(c, segment);
    };
    if (plan.chunks == 1) {
        // A stream that one chunk holds gains nothing from stages that overlap: they run
        // one after the other on this thread, with no chunk handed between threads.
        Chunk& c = *store[0];
        while (reader.fill(c)) {
            writer.prepare(c, delay, c.inputThrough + extra);
            startSegments(c);
            workers.filter(c, pool, writer.encodes() ? &encode : nullptr);
            writer.write(c, c.encodedSpan);
        }
        return reader.framesRead();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool failed = false;
    std::exception_ptr error;
    Handoff empty(failed, mutex, changed), read(failed, mutex, changed),
        filtered(failed, mutex, changed);
    auto stage = [&](auto&& body) {
        try {
            body();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
            changed.notify_all();
        }
    };
    for (auto& c : store)
        empty.put(c.get());

    std::thread readerThread([&] {
        stage([&] {
            for (;;) {
                Chunk* c = empty.take();
                if (!c) return;
                if (!reader.fill(*c)) {
                    read.put(nullptr);
                    return;
                }
                read.put(c);
            }
        });
    });
    std::thread writerThread([&] {
        stage([&] {
            for (;;) {
                Chunk* c = filtered.take();
                if (!c) return;
                writer.write(*c, c->encodedSpan);
                empty.put(c);
            }
        });
    });
    stage([&] {
        for (;;) {
            Chunk* c = read.take();
            if (!c) break;
            writer.prepare(*c, delay, c->inputThrough + extra);
            startSegments(*c);
            workers.filter(*c, pool, writer.encodes() ? &encode : nullptr);
            filtered.put(c);
        }
        filtered.put(nullptr);
    });
    readerThread.join();
    writerThread.join();
    if (error) std::rethrow_exception(error);
    return reader.framesRead();
}

} // namespace filterhost::cli
