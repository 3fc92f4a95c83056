#include "Pipeline.h"

#include "Messages.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace filterhost::cli {

Chunk::Chunk(int channels, int64_t frames_)
    : frames(frames_), interleaved(static_cast<size_t>(frames_ * channels)),
      in(channels, std::vector<double>(static_cast<size_t>(frames_))),
      out(channels, std::vector<double>(static_cast<size_t>(frames_))) {}

// ---- Reader

ChunkReader::ChunkReader(AudioReader& reader, int channels, int64_t flush)
    : reader_(reader), channels_(channels), flush_(flush) {}

bool ChunkReader::fill(Chunk& c) {
    if (ended_ && streamPos_ >= totalRead_ + flush_) return false;
    c.start = streamPos_;
    int64_t got = 0;
    std::string error;
    while (!ended_ && got < c.frames) {
        int64_t n = reader_.read(c.interleaved.data() + got * channels_, c.frames - got, &error);
        if (n < 0) Fail(error);
        if (n == 0) ended_ = true;
        got += n;
    }
    std::fill(c.interleaved.begin() + got * channels_, c.interleaved.end(), 0.0);
    totalRead_ += got;
    streamPos_ += c.frames;
    return true;
}

// ---- Aligner

Span AlignedSpan(int64_t chunkStart, int64_t chunkFrames, int64_t delay, int64_t inputFrames) {
    Span s;
    s.from = std::max(chunkStart, delay);
    s.to = std::max(s.from, std::min(chunkStart + chunkFrames, inputFrames + delay));
    return s;
}

// ---- Channel workers

ChannelWorkers::ChannelWorkers(std::vector<EffectHost*> hosts, int32_t block)
    : hosts_(std::move(hosts)), block_(block) {}

void ChannelWorkers::filter(Chunk& c, int ch) {
    const int channels = static_cast<int>(c.in.size());
    std::vector<double>& x = c.in[ch];
    for (int64_t i = 0; i < c.frames; ++i)
        x[i] = c.interleaved[i * channels + ch];
    for (int64_t b = 0; b < c.frames; b += block_)
        hosts_[ch]->process(x.data() + b, c.out[ch].data() + b, block_);
}

void ChannelWorkers::start(Chunk& c) {
    for (int ch = 0; ch < static_cast<int>(hosts_.size()); ++ch)
        threads_.emplace_back(&ChannelWorkers::filter, this, std::ref(c), ch);
}

void ChannelWorkers::join() {
    for (auto& t : threads_)
        t.join();
    threads_.clear();
}

// ---- Progress

Progress::Progress(bool shown, int64_t total) : shown_(shown), total_(total) {
    start_ = std::chrono::steady_clock::now();
}

void Progress::update(int64_t done) {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed - last_ < 0.2) return;
    last_ = elapsed;
    if (total_ > 0) {
        double f = std::min(1.0, double(done) / double(total_));
        const int width = 30;
        int filled = static_cast<int>(f * width);
        double eta = f > 0 ? elapsed * (1 - f) / f : 0;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  ETA %d:%02d ", filled,
                     "##############################", width - filled,
                     "..............................", static_cast<int>(f * 100),
                     static_cast<int>(eta) / 60, static_cast<int>(eta) % 60);
    } else {
        std::fprintf(stderr, "\r%lld frames ", static_cast<long long>(done));
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::end() {
    if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
}

// ---- Writer

ChunkWriter::ChunkWriter(AudioWriter& writer, int channels, int64_t chunkFrames, double lsb,
                         Progress* progress)
    : writer_(writer), channels_(channels), lsb_(lsb), progress_(progress),
      buffer_(static_cast<size_t>(chunkFrames * channels)) {}

void ChunkWriter::write(const Chunk& c, Span s) {
    const int64_t n = s.size();
    if (n == 0) return;
    for (int64_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < channels_; ++ch) {
            double v = c.out[ch][s.from - c.start + i];
            if (lsb_ > 0) v += (uniform_(noise_) + uniform_(noise_)) * lsb_;
            buffer_[i * channels_ + ch] = v;
        }
    }
    std::string error;
    if (!writer_.write(buffer_.data(), n, &error)) Fail(error);
    written_ += n;
    if (progress_) progress_->update(written_);
}

// ---- The stages together

int64_t RunPipeline(ChunkReader& reader, ChannelWorkers& workers, ChunkWriter& writer, int channels,
                    int64_t chunkFrames, int64_t delay) {
    Chunk chunks[2] = {Chunk(channels, chunkFrames), Chunk(channels, chunkFrames)};
    Chunk* current = &chunks[0];
    Chunk* other = &chunks[1];
    Chunk* pending = nullptr;
    auto emit = [&](const Chunk& c) {
        writer.write(c, AlignedSpan(c.start, c.frames, delay, reader.framesRead()));
    };
    bool have = reader.fill(*current);
    while (have) {
        bool more = false;
        workers.run(*current, [&] {
            if (pending) emit(*pending);
            more = reader.fill(*other);
        });
        pending = current;
        std::swap(current, other);
        have = more;
    }
    if (pending) emit(*pending);
    return reader.framesRead();
}

} // namespace filterhost::cli
