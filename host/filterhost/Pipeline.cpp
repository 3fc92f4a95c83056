#include "Pipeline.h"

#include "Messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

namespace filterhost::cli {

namespace {

// Frames of a chunk when each channel has one segment per chunk.
constexpr int64_t kChunkFrames = 65536;
// Samples (all channels) a chunk of several segments per channel may hold (16 MB): three
// chunks are in flight at once, and smaller chunks start the writer sooner.
constexpr int64_t kChunkSamples = int64_t(1) << 21;
// Frames the reader and the writer convert at a time.
constexpr int64_t kPieceFrames = 16384;
// Chunks in flight: one being read, one being filtered, one being written.
constexpr int kChunksInFlight = 3;

} // namespace

PipelinePlan PlanPipeline(int channels, int threads, int32_t block, int32_t taps,
                          int64_t streamFrames) {
    PipelinePlan p;
    p.channels = std::max(channels, 1);
    p.threads = std::max(threads, 1);
    p.block = std::max(block, 1);
    const int64_t b = p.block;
    auto wholeBlocks = [b](int64_t n) { return (n + b - 1) / b * b; };
    p.segmentFrames = wholeBlocks(std::max(kChunkFrames, b));
    if (p.channels >= p.threads) return p;
    // Several segments per channel: each costs `prime` samples more, so a segment is a few
    // times longer than that; the more lanes at the lower overhead wins.
    const int64_t prime = taps > 1 ? wholeBlocks(taps - 1) : 0;
    const int64_t wanted = (p.threads + p.channels - 1) / p.channels;
    double best = 1;
    for (int64_t factor : {4, 2}) {
        const int64_t segment = wholeBlocks(std::max(factor * prime, p.segmentFrames));
        int64_t g = std::min<int64_t>(wanted, kChunkSamples / (segment * p.channels));
        if (streamFrames >= 0) g = std::min<int64_t>(g, streamFrames / segment);
        const double speed = double(g) / (1 + (prime ? 1.0 / double(factor) : 0.0));
        if (g > 1 && speed > best) {
            best = speed;
            p.segments = static_cast<int>(g);
            p.segmentFrames = segment;
            p.prime = prime;
        }
    }
    return p;
}

int64_t PipelineBytes(const PipelinePlan& plan) {
    const int64_t chunk =
        plan.channels * (plan.prime + plan.chunkFrames() + (plan.segments - 1) * plan.prime);
    const int64_t stages =
        plan.channels * (2 * kPieceFrames + plan.prime) + int64_t(plan.threads) * plan.block;
    // Doubles, and the writer's integers.
    return 8 * (kChunksInFlight * chunk + stages) + 4 * plan.channels * kPieceFrames;
}

Chunk::Chunk(const PipelinePlan& plan)
    : frames(plan.chunkFrames()), prime(plan.prime),
      in(plan.channels, std::vector<double>(static_cast<size_t>(plan.prime + frames))),
      primes(plan.channels,
             std::vector<double>(static_cast<size_t>((plan.segments - 1) * plan.prime))) {}

// ---- Reader

ChunkReader::ChunkReader(AudioReader& reader, const PipelinePlan& plan, int64_t flush)
    : reader_(reader), plan_(plan), flush_(flush),
      interleaved_(static_cast<size_t>(kPieceFrames * plan.channels)),
      carry_(plan.channels, std::vector<double>(static_cast<size_t>(plan.prime))) {}

bool ChunkReader::fill(Chunk& c) {
    if (ended_ && streamPos_ >= totalRead_ + flush_) return false;
    const int channels = plan_.channels;
    c.start = streamPos_;
    for (int ch = 0; ch < channels; ++ch)
        std::copy(carry_[ch].begin(), carry_[ch].end(), c.in[ch].begin());
    int64_t got = 0;
    std::string error;
    while (!ended_ && got < c.frames) {
        const int64_t n =
            reader_.read(interleaved_.data(), std::min(kPieceFrames, c.frames - got), &error);
        if (n < 0) Fail(error);
        if (n == 0) ended_ = true;
        for (int ch = 0; ch < channels; ++ch) {
            double* x = c.samples(ch) + got;
            for (int64_t i = 0; i < n; ++i)
                x[i] = interleaved_[i * channels + ch];
        }
        got += n;
    }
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

WorkerPool::WorkerPool(int threads) {
    for (int w = 0; w < std::max(threads, 1); ++w)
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
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    next_ = 0;
    count_ = count;
    error_ = nullptr;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return next_ >= count_ && running_ == 0; });
    task_ = nullptr;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WorkerPool::loop(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (task_ && next_ < count_); });
        if (stop_) return;
        const int t = next_++;
        ++running_;
        lock.unlock();
        try {
            (*task_)(t, worker);
        } catch (...) {
            lock.lock();
            if (!error_) error_ = std::current_exception();
            next_ = count_; // the other tasks are not started
            lock.unlock();
        }
        lock.lock();
        if (--running_ == 0 && next_ >= count_) done_.notify_all();
    }
}

// ---- Channel workers

ChannelWorkers::ChannelWorkers(std::vector<EffectHost*> hosts, const PipelinePlan& plan)
    : hosts_(std::move(hosts)), plan_(plan), positions_(hosts_.size(), 0),
      scratch_(plan.threads, std::vector<double>(static_cast<size_t>(plan.block))) {}

void ChannelWorkers::filter(Chunk& c, WorkerPool& pool) {
    const int64_t p = plan_.prime, s = plan_.segmentFrames;
    for (int ch = 0; ch < plan_.channels; ++ch)
        for (int g = 1; g < plan_.segments; ++g)
            std::copy(c.samples(ch) + g * s - p, c.samples(ch) + g * s,
                      c.primes[ch].begin() + (g - 1) * p);
    pool.run(plan_.lanes(), [&](int lane, int worker) {
        filterLane(c, lane / plan_.segments, lane % plan_.segments, scratch_[worker].data());
    });
}

void ChannelWorkers::filterLane(Chunk& c, int ch, int segment, double* scratch) {
    const int lane = ch * plan_.segments + segment;
    EffectHost& host = *hosts_[lane];
    const int32_t b = plan_.block;
    const int64_t from = c.start + segment * plan_.segmentFrames;
    if (positions_[lane] != from && plan_.prime > 0) {
        const double* p =
            segment == 0 ? c.in[ch].data() : c.primes[ch].data() + (segment - 1) * plan_.prime;
        for (int64_t i = 0; i < plan_.prime; i += b)
            host.process(p + i, scratch, b);
    }
    double* x = c.samples(ch) + segment * plan_.segmentFrames;
    for (int64_t i = 0; i < plan_.segmentFrames; i += b) {
        host.process(x + i, scratch, b);
        std::memcpy(x + i, scratch, sizeof(double) * static_cast<size_t>(b));
    }
    positions_[lane] = from + plan_.segmentFrames;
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

void ChunkWriter::write(const Chunk& c, Span s) {
    std::string error;
    for (int64_t at = s.from; at < s.to;) {
        const int64_t n = std::min(kPieceFrames, s.to - at);
        for (int ch = 0; ch < channels_; ++ch) {
            const double* x = c.samples(ch) + (at - c.start);
            double* y = buffer_.data() + ch;
            for (int64_t i = 0; i < n; ++i)
                y[i * channels_] = x[i];
        }
        if (lsb_ > 0) {
            for (int64_t i = 0; i < n * channels_; ++i)
                buffer_[i] += (uniform_(noise_) + uniform_(noise_)) * lsb_;
        }
        if (!writer_.write(buffer_.data(), n, &error)) Fail(error);
        written_ += n;
        at += n;
        if (progress_) progress_->update(written_);
    }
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

int64_t RunPipeline(ChunkReader& reader, ChannelWorkers& workers, WorkerPool& pool,
                    ChunkWriter& writer, const PipelinePlan& plan, int64_t delay, int64_t tail) {
    const int64_t extra = tail < 0 ? 0 : tail - delay; // output frames beyond the input's
    std::vector<std::unique_ptr<Chunk>> store;
    for (int i = 0; i < kChunksInFlight; ++i)
        store.push_back(std::make_unique<Chunk>(plan));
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
                writer.write(*c, AlignedSpan(c->start, c->frames, delay, c->inputThrough + extra));
                empty.put(c);
            }
        });
    });
    stage([&] {
        for (;;) {
            Chunk* c = read.take();
            if (!c) break;
            workers.filter(*c, pool);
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
