// filterhost process: an audio file filtered through a fixed set of effect instances.
#include "Commands.h"
#include "Memory.h"
#include "Messages.h"
#include "Outputs.h"
#include "Pipeline.h"
#include "Session.h"

#include "AudioFile.h"
#include "EffectHost.h"
#include "ImpulseResponse.h"
#include "OutputFile.h"
#include "Response.h"
#include "Tags.h"

#include "ReadableFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace filterhost::cli {
namespace {

int DefaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// What an instance takes where the C library cannot say: about as much as a build of the
// effect needed when this was written, for both domains.
int64_t InstanceBytesEstimate(int32_t taps, int32_t block) {
    return int64_t(48) * 8 * taps + int64_t(8) * 8 * block + (int64_t(1) << 20);
}

// Filters from this length on may take blocks of L + 1 (transforms of 2L) for memory.
constexpr int32_t kHalfBlockTaps = 16384;
// The shortest block taken for memory on a stream no longer than the filter.
constexpr int32_t kShortStreamBlock = 4096;

// The run's own buffers at a block, with the plan the run would take at it: the pipeline's
// and, per instance, what an instance of one filter holds beside what it shares (the
// effect's two buffers and work area, the FIR state's frame, work area and history,
// transforms of N >= L + B - 1 values).
int64_t RunBytesAt(int32_t block, int32_t taps, const PipelinePlan& plan, int64_t streamFrames) {
    int64_t n = 1;
    while (n < int64_t(taps) + block - 1)
        n *= 2;
    const int64_t perInstance = 8 * (5 * n + taps);
    const int instances = plan.switching ? plan.instances() : plan.lanes();
    return instances * perInstance + PipelineBytes(plan, 4, streamFrames);
}

// The block chosen for speed, or for a long filter L + 1 where the run's buffers take a
// quarter less memory at that block or more (many channels, each a lane of its own: the
// instances' buffers follow the block); smaller savings are not worth the transforms of 2L,
// which cost a few per cent more CPU. The output is the same at every block.
template <class Plan>
int32_t BlockForMemory(int32_t chosen, int32_t taps, const Plan& planAt, int64_t streamFrames) {
    const int32_t half = taps + 1;
    if (taps < kHalfBlockTaps) return chosen;
    // A stream no longer than the filter takes a few calls at any block, and the builds (the
    // transforms' tables and spectra of N >= L + B - 1 points) outweigh them: the largest
    // block whose N is the least power of two that holds the taps (or 2L where that leaves
    // too short a block) is the leaner, and no slower.
    if (streamFrames >= 0 && streamFrames <= taps) {
        int64_t n = 1;
        while (n < taps)
            n *= 2;
        if (n - taps + 1 < kShortStreamBlock) n *= 2;
        return static_cast<int32_t>(std::min<int64_t>(chosen, n - taps + 1));
    }
    if (half >= chosen) return chosen;
    return 4 * RunBytesAt(half, taps, planAt(half), streamFrames) <
                   3 * RunBytesAt(chosen, taps, planAt(chosen), streamFrames)
               ? half
               : chosen;
}

} // namespace

namespace {

std::string FltBytes(const std::vector<double>& taps) {
    std::string bytes(taps.size() * 8, '\0');
    for (size_t i = 0; i < taps.size(); ++i) {
        uint64_t bits;
        std::memcpy(&bits, &taps[i], 8);
        for (int k = 0; k < 8; ++k)
            bytes[i * 8 + k] = static_cast<char>(bits >> (8 * k));
    }
    return bytes;
}

// The custom filters of the channels when --custom-filter names an impulse response (an
// audio file, or taps to normalise): loaded through the shared loader at the input's
// rate, one response for every channel or one per channel, each written to a scratch
// .flt file that the effect loads as it loads any custom filter. Empty when the effect
// loads the file itself.
std::vector<std::string> ImpulseResponseFilters(const Options& o, const StreamInfo& in,
                                                std::vector<std::unique_ptr<ScratchFile>>* files) {
    if (o.customFilter.empty()) return {};
    const bool audio = !IsRawTapsPath(o.customFilter);
    if (!audio && o.normalize.empty()) return {};
    RequireIrChannel(o.customFilter, o.irChannel, "--ir-channel");
    IrSource source;
    source.path = o.customFilter;
    source.channel = o.irChannel;
    source.targetRate = in.sampleRate;
    if (!o.normalize.empty()) ParseIrNormalize(o.normalize, &source.normalize);
    ImpulseResponse ir;
    std::string error;
    if (!LoadImpulseResponse(source, &ir, &error)) Fail(error);
    const size_t count = ir.channels.size();
    if (count != 1 && count != static_cast<size_t>(in.channels))
        Fail(o.customFilter + " has " + std::to_string(count) + " channels and the input " +
                 std::to_string(in.channels) +
                 ": choose one of its channels for every input channel with --ir-channel C",
             2);
    if (ir.resampled)
        Note(o.customFilter + ": resampled from " + std::to_string(ir.fileRate) + " Hz to " +
             std::to_string(ir.rate) + " Hz, the input's rate (" + std::to_string(ir.taps()) +
             " taps)");
    if (ir.gain != 1) {
        char text[96];
        std::snprintf(text, sizeof(text), ": normalised (%s), gain %.6g", IrNormalizeName(source.normalize),
                      ir.gain);
        Note(o.customFilter + text);
    }
    std::vector<std::string> paths;
    for (const auto& taps : ir.channels) {
        files->push_back(std::make_unique<ScratchFile>());
        if (!files->back()->create(".flt", FltBytes(taps), &error)) Fail(error);
        paths.push_back(files->back()->path());
    }
    while (paths.size() < static_cast<size_t>(in.channels))
        paths.push_back(paths.front());
    return paths;
}

// A raw .flt file read in pieces, never whole: a long filter is as large as a minute of
// audio, and a short stream meets only a small span of it.
class TapsFile {
  public:
    TapsFile() = default;
    TapsFile(const TapsFile&) = delete;
    TapsFile& operator=(const TapsFile&) = delete;
    ~TapsFile() {
        if (file_) std::fclose(file_);
    }
    // False for a file that the loader would refuse or change as it reads it (it then says
    // why): not a regular file, no taps or more than the limit, an audio file.
    bool open(const std::string& path) {
        filterfiles::Opened opened;
        file_ = filterfiles::OpenFileForReading(path.c_str(), filterfiles::Accept::RegularFiles,
                                                &opened);
        if (!file_) return false;
        count_ = opened.size / int64_t(sizeof(double));
        if (count_ <= 0 || count_ > kMaxImpulseTaps) return false;
        unsigned char head[64];
        const size_t n = static_cast<size_t>(std::min<int64_t>(opened.size, sizeof(head)));
        return std::fread(head, 1, n, file_) == n && !AudioContainerOf(head, n);
    }
    int64_t count() const { return count_; }
    // Taps [from, from + n) into out.
    bool read(int64_t from, int64_t n, double* out) {
        if (from < 0 || n < 0 || from + n > count_) return false;
        // The file is at most kMaxImpulseTaps doubles: a long's offset reaches all of it.
        // Little-endian doubles, as this processor stores them (the loader reads them so).
        return std::fseek(file_, static_cast<long>(from * int64_t(sizeof(double))), SEEK_SET) == 0 &&
               std::fread(out, sizeof(double), static_cast<size_t>(n), file_) == size_t(n);
    }
    // The largest magnitude of the taps, in *peak; false when one is not finite.
    bool peak(double* peak) {
        std::vector<double> piece(static_cast<size_t>(std::min<int64_t>(count_, 16384)));
        *peak = 0;
        for (int64_t at = 0; at < count_; at += int64_t(piece.size())) {
            const int64_t n = std::min<int64_t>(count_ - at, int64_t(piece.size()));
            if (!read(at, n, piece.data())) return false;
            for (int64_t i = 0; i < n; ++i) {
                if (!std::isfinite(piece[i])) return false;
                *peak = std::max(*peak, std::fabs(piece[i]));
            }
        }
        return true;
    }

  private:
    std::FILE* file_ = nullptr;
    int64_t count_ = 0;
};

// A custom filter longer than the stream can reach. With the delay D removed and N input
// frames, output frame n is y[n + D] = sum over k of h[k] x[n + D - k], and x is zero
// outside [0, N): only taps D - N < k < D + N meet an output. Those alone go to the effect
// (a scratch .flt per filter), and the effect's stream is delayed by D - `front`, so that
// its build and memory follow the stream rather than the filter. D is decided on the whole
// filter, as it would be without the cut; the filter is checked whole (finite, not all
// zero) as it is read, a piece at a time.
struct ShortenedFilter {
    bool cut = false;
    int64_t taps = 0;  // the filter's own length
    int64_t front = 0; // the first tap the effect is given
    int64_t kept = 0;  // the taps the effect is given
    int64_t delay = 0; // the delay to remove from the whole filter's stream
    bool symmetric = false;
};

ShortenedFilter ShortenForStream(const Options& o, const StreamInfo& in, bool stateWanted,
                                 std::vector<Options>* perChannel,
                                 std::vector<std::unique_ptr<ScratchFile>>* files) {
    ShortenedFilter s;
    // Only where the stream's length is promised and nothing needs the whole filter: the
    // tail, the saved state (which names the filter's file).
    if (o.customFilter.empty() || o.keepTail || stateWanted || !in.lengthPromised ||
        in.frames <= 0 || o.positional[0] == "-")
        return s;
    // Each file once, however many channels name it; one length for all. A file the
    // loader refuses, or taps that are not finite, are left to the effect, which says why.
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<TapsFile>> taps;
    std::vector<size_t> fileOf;
    double peak = 0;
    for (const Options& c : *perChannel) {
        const auto known = std::find(paths.begin(), paths.end(), c.customFilter);
        if (known != paths.end()) {
            fileOf.push_back(static_cast<size_t>(known - paths.begin()));
            continue;
        }
        auto file = std::make_unique<TapsFile>();
        double filePeak = 0;
        if (!IsRawTapsPath(c.customFilter) || !file->open(c.customFilter) ||
            (!taps.empty() && file->count() != taps[0]->count()) || !file->peak(&filePeak))
            return s;
        if (taps.empty()) peak = filePeak;
        fileOf.push_back(paths.size());
        paths.push_back(c.customFilter);
        taps.push_back(std::move(file));
    }
    if (peak == 0) return s; // all zero: the usual check says so
    const int64_t length = taps[0]->count();
    s.taps = length;
    TapsFile& first = *taps[0];
    s.symmetric = SymmetryOf(length, peak, [&first](int64_t from, int64_t n, double* out) {
                      return first.read(from, n, out);
                  }) != 0;
    s.delay = o.delay >= 0 ? o.delay : (o.compensate && s.symmetric ? (length - 1) / 2 : 0);
    const int64_t front = std::max<int64_t>(0, s.delay - in.frames + 1);
    const int64_t end = std::min<int64_t>(length, s.delay + in.frames);
    // Nothing to cut, or no tap meets the output (its silence is the usual run's).
    if (end <= front || (front == 0 && end == length)) return s;
    std::string error;
    std::vector<std::string> cutPaths;
    std::vector<double> span(static_cast<size_t>(end - front));
    for (auto& file : taps) {
        if (!file->read(front, end - front, span.data())) return s;
        files->push_back(std::make_unique<ScratchFile>());
        if (!files->back()->create(".flt", FltBytes(span), &error)) Fail(error);
        cutPaths.push_back(files->back()->path());
    }
    for (size_t ch = 0; ch < perChannel->size(); ++ch)
        (*perChannel)[ch].customFilter = cutPaths[fileOf[ch]];
    s.cut = true;
    s.front = front;
    s.kept = end - front;
    return s;
}

} // namespace

int RunProcess(const Options& o) {
    const std::string& inPath = o.positional[0];
    const std::string& outPath = o.positional[1];
    const std::string inName = inPath == "-" ? "standard input" : inPath;
    std::string error;

    // Everything that can fail without audio fails first: the input's header, OUT's
    // format and folder, the other outputs, the plug-in and every setting.
    RawLayout raw;
    if (!o.raw.empty() && !ParseRawLayout(o.raw, &raw, &error)) Fail(error, 2);
    auto reader = AudioReader::Open(inPath, &error, filterfiles::Accept::FilesAndStreams,
                                    o.raw.empty() ? nullptr : &raw);
    if (!reader) Fail(error);
    const StreamInfo in = reader->info();
    if (in.channels <= 0) Fail(inName + " has no channels");
    if (in.frames == 0) Fail(inName + " holds no audio frames");
    StreamInfo outInfo = in;
    if (!o.type.empty()) {
        if (!FormatForType(o.type, in.format, &outInfo.format, &error)) Fail(error, 2);
    } else if (HasExtension(outPath) && !FormatForName(outPath, in.format, &outInfo.format)) {
        Fail("cannot tell a format this build writes from the name " + outPath +
                 (HaveSndfile() ? " (use an extension such as .wav, .flac, .aiff, .ogg, or --type)"
                                : " (this build writes .wav, .w64 and .raw only)"),
             2);
    }
    if (!o.bits.empty() && !FormatWithBits(outInfo.format, o.bits, &outInfo.format, &error))
        Fail("cannot write " + outPath + ": " + error, 2);
    auto out = PrepareOutput(outPath);
    if (out->streamed() && !CanStream(outInfo.format))
        Fail("cannot write " + out->name() + ": " + StreamRefusal(outInfo.format));
    std::unique_ptr<OutputFile> stateOut;
    if (!o.stateOut.empty()) stateOut = PrepareOutput(o.stateOut);
    auto lib = OpenPlugin(o);

    const int channels = in.channels;
    // An impulse response for the channels, each with its own settings when they differ.
    std::vector<std::unique_ptr<ScratchFile>> scratch;
    const std::vector<std::string> filters = ImpulseResponseFilters(o, in, &scratch);
    std::vector<Options> perChannel(static_cast<size_t>(channels), o);
    for (size_t ch = 0; ch < filters.size(); ++ch)
        perChannel[ch].customFilter = filters[ch];
    ShortenedFilter shortened = ShortenForStream(o, in, stateOut != nullptr, &perChannel, &scratch);
    int32_t block = o.block;
    int64_t heapBefore = HeapInUse();
    std::unique_ptr<EffectHost> first = NewInstance(*lib, in.sampleRate, block, &perChannel[0], true);
    const int32_t taps = TapCount(*first);
    const bool bypass = ReadInt(*first, PARAM_BYPASS) != 0;
    // The shortened taps are the stream's filter only where the effect filters with its
    // custom filter (the settings may choose a designed one after all, or bypass it).
    shortened.cut = shortened.cut && !bypass &&
                    ReadInt(*first, PARAM_FILTER_TYPE) == FILTER_CUSTOM && taps == shortened.kept;
    // The stream with the most delay that can be flushed after it (a shortened filter's
    // stream: the delay less the taps cut from the front).
    const int64_t streamBound =
        in.frames < 0   ? -1
        : shortened.cut ? in.frames + shortened.delay - shortened.front
                        : in.frames + (o.keepTail || o.delay >= 0 ? std::max<int64_t>(taps, o.delay)
                                                                  : taps / 2);
    const int threads = o.threads > 0 ? o.threads : DefaultThreads();
    // The delay that the plan assumes is the most that can be removed.
    const int64_t delayBound =
        shortened.cut  ? shortened.delay - shortened.front
        : o.delay >= 0 ? o.delay
                       : (o.compensate && !bypass ? (int64_t(taps) - 1) / 2 : 0);
    const int inBits = IntegerBits(in.format), outBits = IntegerBits(outInfo.format);
    const bool dither = o.dither && outBits > 0 && (inBits == 0 || inBits > outBits);
    // An input read and an output written at any position (without dither, whose noise
    // runs in stream order) let a few channels be cut into segments far apart; the stream
    // then reaches the tail's furthest end.
    const bool positioned = !dither && reader->seekableFrames() >= 0 &&
                            WritesPositioned(out->fd(), outInfo.format);
    const int64_t tailBound =
        o.keepTail && !bypass ? std::max<int64_t>(int64_t(taps) - 1, delayBound) : delayBound;
    auto planAt = [&](int32_t b) {
        return PlanPipeline(channels, threads, b, bypass ? 0 : taps,
                            positioned ? reader->seekableFrames() + tailBound
                                       : (in.frames >= 0 ? in.frames + delayBound : -1),
                            positioned);
    };
    const bool frequencyDomain = ReadInt(*first, PARAM_FILTERING) != FILTERING_TIME;
    const int32_t fastest = ChooseBlock(taps, streamBound, frequencyDomain);
    const int32_t chosenBlock = BlockForMemory(fastest, taps, planAt, streamBound);
    if (!o.blockGiven && chosenBlock != block) {
        block = chosenBlock;
        first.reset();
        heapBefore = HeapInUse();
        first = NewInstance(*lib, in.sampleRate, block, &perChannel[0], true);
    }
    std::vector<uint8_t> state;
    if (stateOut) state = SavedState(*first);

    // One build measures what an instance takes; the run is refused before any other work
    // when it cannot fit.
    BuildOrFail(*first);
    const int64_t heapBuilt = HeapInUse();
    const PipelinePlan plan = planAt(block);
    const int poolSize = plan.workers();
    // Instances go from channel to channel only when every channel has the same filter.
    const bool sameFilters = std::all_of(filters.begin(), filters.end(),
                                         [&](const std::string& f) { return f == filters[0]; });
    const bool bound = !sameFilters || !plan.switching;
    const int instanceCount = bound ? plan.lanes() : plan.instances();
    const int64_t perInstance = heapBefore >= 0 && heapBuilt > heapBefore
                                    ? heapBuilt - heapBefore
                                    : InstanceBytesEstimate(taps, block);
    // Instances of the same taps share the taps' spectra, which the first holds: a second
    // one, made and built here too where one more whole instance fits, measures what each
    // further instance adds.
    const int64_t available = AvailableMemory((poolSize + 2) * ThreadStackBytes());
    std::vector<std::unique_ptr<EffectHost>> hosts(static_cast<size_t>(instanceCount));
    hosts[0] = std::move(first);
    int64_t perFurther = perInstance;
    bool prebuilt = false;
    if (instanceCount > 1 && (available < 0 || perInstance <= available)) {
        const int64_t before = HeapInUse();
        hosts[1] = NewInstance(*lib, in.sampleRate, block,
                               &perChannel[bound ? 1 / size_t(plan.segments) : 0], true);
        BuildOrFail(*hosts[1]);
        prebuilt = true;
        const int64_t after = HeapInUse();
        if (before >= 0 && after > before) perFurther = std::min(after - before, perInstance);
    }
    // The output is encoded as 32-bit integers at most, or as doubles.
    const int encodedBytes = IntegerBits(outInfo.format) > 0 ? 4 : 8;
    const int64_t estimate = perInstance + perFurther * (instanceCount - 1) +
                             PipelineBytes(plan, encodedBytes,
                                           in.frames >= 0 ? in.frames + delayBound : -1);
    const std::string work = std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                             " at " + std::to_string(shortened.cut ? shortened.taps : taps) +
                             " taps";
    SetMemoryContext(work, estimate);
    if (available >= 0 && estimate > available)
        Fail("not enough memory: " + work + " need about " + FormatBytes(estimate) + ", " +
             FormatBytes(available) + " available (fewer --threads, channels or taps need less)");

    // The other instances are made here (their windows belong to this thread) and built on
    // the workers while the first measures the taps the stream is convolved with (its
    // impulse response). Bound instances filter one lane each, shared ones any lane.
    for (size_t lane = 1; lane < hosts.size(); ++lane)
        if (!hosts[lane]) hosts[lane] = NewInstance(*lib, in.sampleRate, block,
                                  &perChannel[bound ? lane / size_t(plan.segments) : 0], true);
    auto pool = std::make_unique<WorkerPool>(poolSize);
    std::vector<double> h;
    pool->run(instanceCount, [&](int lane, int) {
        if (lane == 0) {
            EffectHost& host = *hosts[0];
            host.setRunning(true);
            if (bypass) return;
            // At least L samples go through (whole blocks, the impulse first), so its last
            // L - 1 inputs are silence: it goes on as a fresh instance would, to rounding.
            h = MeasureImpulseResponse(host, std::max(taps, 1));
            return;
        }
        if (lane > 1 || !prebuilt) BuildOrFail(*hosts[lane]);
        hosts[lane]->setRunning(true);
    });

    // The delay to remove: (L - 1) / 2 for linear-phase taps.
    int64_t delay = 0;
    if (!bypass) {
        RequireFiniteTaps(h);
        // A shortened filter is judged whole (it is not all zero, or it would not be cut).
        if (!shortened.cut && std::all_of(h.begin(), h.end(), [](double v) { return v == 0; }))
            Fail("the effect built no filter from these settings: its " +
                 std::to_string(h.size()) + " taps are all zero (the output would be silence)");
        if (o.compensate && o.delay < 0) {
            if (shortened.cut ? shortened.symmetric : Symmetry(h) != 0)
                delay = shortened.cut ? shortened.delay : (int64_t(taps) - 1) / 2;
            else
                Note("the taps are not symmetric (not linear-phase): no delay removed; --delay N "
                     "removes N samples");
        }
    }
    if (o.delay >= 0) delay = o.delay;
    std::vector<double>().swap(h);
    ReturnFreeMemory();
    // --keep-tail: the stream up to L - 1 positions past the input's end.
    const int64_t tail = o.keepTail && !bypass ? std::max<int64_t>(int64_t(taps) - 1, delay) : delay;
    // A shortened filter's stream lags the whole filter's by the taps cut from its front.
    const int64_t streamDelay = delay - (shortened.cut ? shortened.front : 0);
    const int64_t streamTail = tail - (shortened.cut ? shortened.front : 0);

    if (o.dither && !dither)
        Note("no dither: " + out->name() + " has no fewer bits than " + inName);
    outInfo.frames = in.frames >= 0 ? in.frames + (tail - delay) : -1;
    auto writer = AudioWriter::Open(out->fd(), out->name(), outInfo, &error);
    if (!writer) Fail(error);
    if (plan.stride > 0 && !writer->positioned())
        Fail("cannot write " + out->name() + " at the segments' positions");

    std::vector<EffectHost*> instances;
    for (auto& host : hosts)
        instances.push_back(host.get());
    Progress progress(!quiet && isatty(2) && inPath != "-", in.frames);
    ChunkReader chunks(*reader, plan, streamTail);
    chunks.setOpener([&](std::string* e) { return reader->openAgain(e); });
    ChannelWorkers workers(std::move(instances), plan, bound);
    ChunkWriter output(*writer, channels, dither ? std::ldexp(1.0, -(outBits - 1)) : 0.0,
                       &progress);
    if (!out->streamed()) output.setWriteback(out->fd());
    const int64_t totalRead =
        RunPipeline(chunks, workers, *pool, output, plan, streamDelay, streamTail);
    const int64_t written = output.written();
    progress.end();
    // The workers end first: memory given back while no other thread runs needs no
    // other processor's attention. The filters' memory is given back on a thread of its
    // own while this one completes the output; the instances, whose windows are this
    // thread's, are destroyed here once it is done (or by their owners on a failure).
    pool.reset();
    // A rebuild the effect made on its own while running, and could not complete, left
    // it silent.
    const bool rebuildFailed = std::any_of(hosts.begin(), hosts.end(),
                                           [](const auto& host) { return host->buildFailed(); });
    std::thread releasing([&hosts] {
        for (auto& host : hosts) {
            host->setRunning(false);
            host->releaseFilter();
        }
    });
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{releasing};
    if (rebuildFailed) Fail(OutOfMemoryMessage() + ": the effect could not build its filter");
    if (totalRead == 0) Fail(inName + " holds no audio frames");
    // The shortened filter reaches the length the input promised, no further: a decoder
    // that gives more frames than that would have had them filtered by too few taps.
    if (shortened.cut && totalRead > in.frames)
        Fail(inName + ": " + std::to_string(totalRead) + " frames, more than the " +
             std::to_string(in.frames) + " its header gives; nothing written (--keep-tail "
             "filters with the whole filter)");
    if (!writer->finish(&error)) Fail(error);
    if (in.lengthPromised && totalRead < in.frames) {
        const std::string shortfall = inName + ": " + std::to_string(totalRead) + " of " +
                                      std::to_string(in.frames) +
                                      " frames (the file ends before its header says)";
        if (o.strict) Fail(shortfall + "; nothing written (--strict)");
        Warn(shortfall);
    }
    if (chunks.nonFinite())
        Warn(inName + " holds samples that are not numbers (NaN or infinity): each was filtered "
                      "as silence");
    // Tags and pictures into the complete file, before it replaces OUT.
    if (!out->streamed() && inPath != "-") {
        int copied = 0;
        if (!CopyTags(inPath, TagKindOf(in.format), out->temporaryPath(),
                      TagKindOf(outInfo.format), &copied, &error))
            Warn(error + " (the audio is written)");
    }
    if (writer->clipped() > 0)
        Warn(out->name() + ": " + std::to_string(writer->clipped()) +
             " samples clipped to the sample type's range" +
             (!filters.empty() && o.normalize.empty()
                  ? " (an impulse response's gain: --normalize peak, dc or energy)"
                  : ""));
    // The state is written before OUT replaces its file, so that a state that cannot be
    // written leaves no output behind either.
    if (stateOut && !stateOut->write(Bytes(state), &error)) Fail(error);
    if (!out->commit(&error)) Fail(error);
    releasing.join();
    for (auto& host : hosts)
        host->destroy();
    if (stateOut && !stateOut->commit(&error)) Fail(error);
    if (!quiet) {
        std::string how = o.compensate ? ", delay of " + std::to_string(delay) + " samples removed"
                                       : ", the plug-in's own stream";
        std::fprintf(outPath == "-" ? stderr : stdout,
                     "%s: %lld frames x %d channel%s at %d Hz (%s) filtered in blocks of %d%s by "
                     "%d worker%s%s\n",
                     out->name().c_str(), static_cast<long long>(written), channels,
                     channels == 1 ? "" : "s", in.sampleRate,
                     DescribeFormat(outInfo.format).c_str(), block,
                     o.blockGiven ? "" : block == fastest ? " (chosen for speed)" : " (chosen for memory)", poolSize, poolSize == 1 ? "" : "s",
                     how.c_str());
    }
    return 0;
}

} // namespace filterhost::cli
