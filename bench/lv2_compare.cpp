// The LV2 plug-in against the LV2 convolvers users compare it with, in one process,
// through lilv, on the same impulse response (a decaying noise, written as a mono
// 32-bit float WAV at 48 kHz):
//   - LSP Impulse Responses Mono (lsp-plugins-lv2), dry 0, wet 1;
//   - x42 convoLV2 Mono (x42-plugins, zita-convolver: runs partitions on threads of its
//     own, so CPU time is that of the whole process);
//   - ours (urn:firfilter:lv2:mono), filter_type 3 (custom), the time domain.
// For each L and host block length B, the three are loaded side by side and filter
// the same noise in five interleaved passes; the figure is the median pass's process
// CPU time per sample (ns), taken from CLOCK_PROCESS_CPUTIME_ID around the run()
// calls alone. The outputs are compared (ours also with a direct convolution of the
// first 4096 samples).
//
// Then the swap-in cycle: ours at 131072 taps, 256-frame periods at 48 kHz, paced in
// real time, a worker on its own thread as real hosts have, the length flipped between
// 131072 and 131070 taps every 50 ms; the wall time and the audio thread's CPU time of
// every run() call, worst and 99.9th percentile, against the period.
//
//   lv2_compare [--quick] [--swap-only] [--no-swap] [--ours-only] [--swap-with L] [--seconds S]
//               [--lengths L1,L2,...]
// --ours-only loads ours alone (for a profiler); --no-swap leaves out the swap-in cycle.
// LV2_PATH must name the folder of filter.lv2 and /usr/lib/lv2.
#include "WavCodec.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kMaxBlock = 4096;
constexpr int kRepetitions = 5;

// ---- URIDs, shared by every instance --------------------------------------------------------------

std::map<std::string, LV2_URID> ids;
std::vector<std::string> names{""};
std::mutex idMutex;

LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
    std::lock_guard<std::mutex> lock(idMutex);
    auto it = ids.find(uri);
    if (it != ids.end()) return it->second;
    names.emplace_back(uri);
    return ids[uri] = LV2_URID(names.size() - 1);
}
const char* Unmap(LV2_URID_Unmap_Handle, LV2_URID id) {
    std::lock_guard<std::mutex> lock(idMutex);
    return id < names.size() ? names[id].c_str() : nullptr;
}
LV2_URID_Map mapApi{nullptr, Map};
LV2_URID_Unmap unmapApi{nullptr, Unmap};

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
double ProcessSeconds() {
    return Seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// ---- One plug-in instance with a worker thread ---------------------------------------------------

// Worker messages between the audio thread and the worker, as real hosts pass them: a
// fixed ring with one writer and one reader, nothing allocated or locked.
class MessageRing {
  public:
    static constexpr size_t kSlots = 64, kBytes = 1024;
    bool push(uint32_t size, const void* data) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (size > kBytes || tail - head_.load(std::memory_order_acquire) == kSlots) return false;
        Slot& s = slots_[tail % kSlots];
        s.size = size;
        std::memcpy(s.bytes, data, size);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Calls f(size, bytes) for the oldest message and drops it; false when empty.
    template <typename F> bool pop(F f) {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        const Slot& s = slots_[head % kSlots];
        f(s.size, s.bytes);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    bool empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

  private:
    struct Slot {
        uint32_t size;
        uint8_t bytes[kBytes];
    };
    Slot slots_[kSlots];
    std::atomic<size_t> head_{0}, tail_{0};
};

class Host {
  public:
    Host(LilvWorld* world, const char* uri, uint32_t block) : block_(block) {
        LilvNode* node = lilv_new_uri(world, uri);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        if (!plugin_) return;
        blockLength_ = int32_t(block);
        const LV2_URID intType = Map(nullptr, LV2_ATOM__Int);
        options_[0] = {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_BUF_SIZE__maxBlockLength),
                       sizeof(int32_t), intType, &blockLength_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_BUF_SIZE__minBlockLength),
                       sizeof(int32_t), intType, &blockLength_};
        options_[2] = {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_BUF_SIZE__nominalBlockLength),
                       sizeof(int32_t), intType, &blockLength_};
        options_[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features_[0] = {LV2_URID__map, &mapApi};
        features_[1] = {LV2_URID__unmap, &unmapApi};
        features_[2] = {LV2_WORKER__schedule, &schedule_};
        features_[3] = {LV2_OPTIONS__options, options_};
        features_[4] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        for (int i = 0; i < 5; ++i)
            featureList_[i] = &features_[i];
        featureList_[5] = nullptr;
        instance_ = lilv_plugin_instantiate(plugin_, kRate, featureList_);
        if (!instance_) return;
        worker_ = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        sem_init(&wake_, 0, 0);
        thread_ = std::thread([this] { Loop(); });

        const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        std::vector<float> mins(ports), maxs(ports), defs(ports);
        lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
        controls_.assign(ports, 0.0f);
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        atomIn_.assign(65536, 0);
        atomOut_.assign(65536, 0);
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
            const bool in = lilv_port_is_a(plugin_, port, input);
            symbols_[lilv_node_as_string(lilv_port_get_symbol(plugin_, port))] = i;
            if (lilv_port_is_a(plugin_, port, control)) {
                controls_[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            } else if (lilv_port_is_a(plugin_, port, audio)) {
                lilv_instance_connect_port(instance_, i, in ? in_.data() : out_.data());
            } else if (lilv_port_is_a(plugin_, port, atom)) {
                if (in) atomInPort_ = i;
                lilv_instance_connect_port(instance_, i, in ? atomIn_.data() : atomOut_.data());
            }
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(atom);
        lilv_node_free(input);
        lilv_forge_init();
        lilv_instance_activate(instance_);
    }
    ~Host() {
        stop_.store(true);
        sem_post(&wake_);
        if (thread_.joinable()) thread_.join();
        sem_destroy(&wake_);
        if (instance_) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }
    bool ok() const { return instance_ != nullptr; }

    void set(const char* symbol, float v) {
        auto it = symbols_.find(symbol);
        if (it != symbols_.end()) controls_[it->second] = v;
    }
    float get(const char* symbol) const {
        auto it = symbols_.find(symbol);
        return it != symbols_.end() ? controls_[it->second] : NAN;
    }
    // A patch:Set of property to an atom:Path, sent with the next run.
    void setPath(const char* property, const std::string& path) {
        pendingProperty_ = Map(nullptr, property);
        pendingPath_ = path;
    }

    // One block of block_ samples from in into out.
    void run(const float* in, float* out) {
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_set_buffer(&forge_, atomIn_.data(), atomIn_.size());
        lv2_atom_forge_sequence_head(&forge_, &seq, 0);
        if (pendingProperty_) {
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_frame_time(&forge_, 0);
            lv2_atom_forge_object(&forge_, &obj, 0, Map(nullptr, LV2_PATCH__Set));
            lv2_atom_forge_key(&forge_, Map(nullptr, LV2_PATCH__property));
            lv2_atom_forge_urid(&forge_, pendingProperty_);
            lv2_atom_forge_key(&forge_, Map(nullptr, LV2_PATCH__value));
            lv2_atom_forge_path(&forge_, pendingPath_.c_str(), uint32_t(pendingPath_.size() + 1));
            lv2_atom_forge_pop(&forge_, &obj);
            pendingProperty_ = 0;
        }
        lv2_atom_forge_pop(&forge_, &seq);
        auto* notify = reinterpret_cast<LV2_Atom*>(atomOut_.data());
        notify->type = 0;
        notify->size = uint32_t(atomOut_.size() - sizeof(LV2_Atom));
        std::copy(in, in + block_, in_.data());
        lilv_instance_run(instance_, block_);
        std::copy(out_.data(), out_.data() + block_, out);
        deliver();
    }
    // Waits until the worker has nothing left to do and its answers are delivered.
    void settle() {
        for (;;) {
            if (requests_.empty() && responses_.empty() && !busy_.load()) return;
            deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

  private:
    void lilv_forge_init() { lv2_atom_forge_init(&forge_, &mapApi); }

    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Host*>(h);
        self->busy_.store(true); // before the request shows, so that settle() waits for it
        if (!self->requests_.push(size, data)) return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Host*>(h);
        return self->responses_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }
    void Loop() {
        for (;;) {
            while (sem_wait(&wake_) != 0) {
            }
            while (requests_.pop([this](uint32_t size, const uint8_t* bytes) {
                if (worker_)
                    worker_->work(lilv_instance_get_handle(instance_), &Host::Respond, this, size,
                                  bytes);
            })) {
            }
            busy_.store(false);
            if (!requests_.empty()) busy_.store(true);
            if (stop_.load()) return;
        }
    }
    void deliver() { // the audio thread, after run()
        while (responses_.pop([this](uint32_t size, const uint8_t* bytes) {
            if (worker_) worker_->work_response(lilv_instance_get_handle(instance_), size, bytes);
        })) {
        }
    }

    uint32_t block_;
    int32_t blockLength_ = 0;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{this, &Host::Schedule};
    LV2_Options_Option options_[4]{};
    LV2_Feature features_[5]{};
    const LV2_Feature* featureList_[6]{};
    std::vector<float> controls_;
    std::map<std::string, uint32_t> symbols_;
    std::array<float, kMaxBlock> in_{}, out_{};
    std::vector<uint8_t> atomIn_, atomOut_;
    uint32_t atomInPort_ = UINT32_MAX;
    LV2_Atom_Forge forge_{};
    LV2_URID pendingProperty_ = 0;
    std::string pendingPath_;

    MessageRing requests_, responses_;
    sem_t wake_;
    std::atomic<bool> busy_{false}, stop_{false};
    std::thread thread_;
};

// ---- The impulse response and the input -----------------------------------------------------------

void WriteWav(const std::string& path, const std::vector<float>& x) {
    filterhost::WavData w;
    w.sampleRate = int32_t(kRate);
    w.channels = 1;
    w.encoding = filterhost::WavEncoding::Float32;
    w.interleaved.assign(x.begin(), x.end());
    std::string error;
    if (!filterhost::WriteWav(path, w, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
}

std::vector<float> DecayingNoise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> h(n);
    const double tau = std::max(1.0, double(n) / 6.0);
    double energy = 0;
    for (size_t i = 0; i < n; ++i) {
        h[i] = float(g(rng) * std::exp(-double(i) / tau));
        energy += double(h[i]) * h[i];
    }
    for (float& v : h)
        v = float(v / std::sqrt(energy)); // unit energy: the output keeps the input's level
    return h;
}

struct Peer {
    const char* name;
    const char* uri;
    const char* property; // the file's patch property
};

const Peer kPeers[] = {
    {"ours", "urn:firfilter:lv2:mono", "urn:firfilter:lv2#customFilter"},
    {"LSP IR", "http://lsp-plug.in/plugins/lv2/impulse_responses_mono",
     "http://lsp-plug.in/plugins/lv2/impulse_responses_mono/ports#ifn"},
    {"convoLV2", "http://gareus.org/oss/lv2/convoLV2#Mono", "http://gareus.org/oss/lv2/convoLV2#impulse"},
};

// One plug-in with the response loaded, ready to be timed.
std::unique_ptr<Host> Loaded(LilvWorld* world, const Peer& peer, const std::string& irPath,
                             uint32_t block) {
    auto h = std::make_unique<Host>(world, peer.uri, block);
    if (!h->ok()) return nullptr;
    const bool lsp = std::string(peer.name) == "LSP IR", ours = std::string(peer.name) == "ours";
    if (ours) h->set("filter_type", 3);
    if (lsp) {
        h->set("dry", 0);
        h->set("cs", 1); // the file's first channel
    }
    h->setPath(peer.property, irPath);
    std::vector<float> silence(block, 0.0f), scratch(block);
    // LSP loads in background tasks of its own and reports the length it loaded (ms);
    // ours reports the custom response's latency, 0, in place of the default's 511.
    for (int i = 0; i < 4000; ++i) {
        h->run(silence.data(), scratch.data());
        h->settle();
        const bool loaded = lsp ? h->get("ifl") > 0 : ours ? h->get("latency") == 0 : true;
        if (loaded && i >= 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 64; ++i)
        h->run(silence.data(), scratch.data());
    return h;
}

// Process CPU ns per sample of one pass over input; out receives the output.
double Pass(Host& h, uint32_t block, const std::vector<float>& input, std::vector<float>* out) {
    out->assign(input.size(), 0.0f);
    const size_t blocks = input.size() / block;
    const double t0 = ProcessSeconds();
    for (size_t b = 0; b < blocks; ++b)
        h.run(input.data() + b * block, out->data() + b * block);
    const double t1 = ProcessSeconds();
    return 1e9 * (t1 - t0) / double(blocks * block);
}

// Largest difference of g * b from a, relative to a's peak, with g the least-squares
// gain (convoLV2 scales its output by a gain of its own).
double RelativeDifference(const std::vector<float>& a, const std::vector<float>& b, double* gain) {
    double ab = 0, bb = 0, peak = 0, d = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        ab += double(a[i]) * b[i], bb += double(b[i]) * b[i];
    const double g = bb > 0 ? ab / bb : 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        peak = std::max(peak, std::fabs(double(a[i])));
        d = std::max(d, std::fabs(double(a[i]) - g * double(b[i])));
    }
    *gain = g;
    return peak > 0 ? d / peak : INFINITY;
}

// Ours against a direct convolution of the input's first n samples with the response.
double CheckOurs(const std::vector<float>& out, const std::vector<float>& in,
                 const std::vector<float>& h, size_t n) {
    double peak = 0, d = 0;
    for (size_t i = 0; i < n && i < out.size(); ++i) {
        double y = 0;
        for (size_t k = 0; k <= i && k < h.size(); ++k)
            y += double(h[k]) * in[i - k];
        peak = std::max(peak, std::fabs(y));
        d = std::max(d, std::fabs(y - out[i]));
    }
    return peak > 0 ? d / peak : INFINITY;
}

void CompareCost(LilvWorld* world, const std::string& folder, std::vector<size_t> lengths,
                 double seconds, bool oursOnly) {
    const uint32_t blocks[] = {64, 256, 1024};
    std::printf("| L | B | ours | LSP IR | convoLV2 | ours / LSP | ours / convoLV2 | ours vs direct | LSP vs ours | convoLV2 vs ours |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (size_t taps : lengths) {
        const std::string ir = folder + "/ir-" + std::to_string(taps) + ".wav";
        const std::vector<float> response = DecayingNoise(taps, uint32_t(taps));
        WriteWav(ir, response);
        // Long enough to hold the longest partitions' whole cycle (2^20 samples cover it).
        const size_t samples =
            std::max<size_t>(size_t(seconds * kRate), std::min<size_t>(2 * taps, size_t(1) << 20)) /
            1024 * 1024;
        const int repetitions = taps >= (size_t(1) << 20) ? 3 : kRepetitions;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> input(samples);
        for (float& v : input)
            v = u(rng);
        for (uint32_t block : blocks) {
            // The three loaded side by side, passes interleaved, the median of five (of
            // three from 2^20 taps on).
            std::unique_ptr<Host> hosts[3];
            for (int p = 0; p < (oursOnly ? 1 : 3); ++p)
                hosts[p] = Loaded(world, kPeers[p], ir, block);
            std::vector<double> times[3];
            std::vector<float> outs[3], scratch;
            for (int rep = 0; rep < repetitions; ++rep)
                for (int p = 0; p < 3; ++p)
                    if (hosts[p])
                        times[p].push_back(Pass(*hosts[p], block, input, rep == 0 ? &outs[p] : &scratch));
            double ns[3];
            for (int p = 0; p < 3; ++p) {
                std::sort(times[p].begin(), times[p].end());
                ns[p] = times[p].empty() ? NAN : times[p][times[p].size() / 2];
            }
            double g1 = 0, g2 = 0;
            const double d1 = RelativeDifference(outs[0], outs[1], &g1);
            const double d2 = RelativeDifference(outs[0], outs[2], &g2);
            const double d0 = CheckOurs(outs[0], input, response, 4096);
            std::printf("| %zu | %u | %.1f | %.1f | %.1f | %.2f | %.2f | %.0e | %.0e (gain %.2f) | %.0e (gain %.2f) |\n",
                        taps, block, ns[0], ns[1], ns[2], ns[0] / ns[1], ns[0] / ns[2], d0, d1, g1,
                        d2, g2);
            std::fflush(stdout);
        }
        unlink(ir.c_str());
    }
}

// ---- The swap-in cycle ------------------------------------------------------------------------------

void SwapCycles(LilvWorld* world, double seconds, float other) {
    const uint32_t block = 256;
    const double period = 1e6 * block / kRate; // µs
    Host h(world, "urn:firfilter:lv2:mono", block);
    if (!h.ok()) {
        std::printf("our plug-in did not load\n");
        return;
    }
    h.set("fir_length", 131072);
    h.set("low_freq", 1000);
    std::vector<float> in(block), out(block);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int i = 0; i < 8; ++i) {
        h.run(in.data(), out.data());
        h.settle();
    }
    // Real-time scheduling for the audio loop where the system grants it, as audio
    // hosts ask for it; the report says which.
    sched_param priority{};
    priority.sched_priority = 70;
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    const size_t cycles = size_t(seconds * kRate / block);
    const size_t flipEvery = size_t(0.05 * kRate / block); // 50 ms
    std::vector<double> times, cpu; // wall and the audio thread's CPU, µs
    times.reserve(cycles);
    cpu.reserve(cycles);
    size_t swaps = 0;
    float latency = h.get("latency"), length = 131072;
    auto next = std::chrono::steady_clock::now();
    for (size_t c = 0; c < cycles; ++c) {
        if (c % flipEvery == 0) {
            length = length == 131072 ? other : 131072;
            h.set("fir_length", length);
        }
        for (float& v : in)
            v = u(rng);
        const double c0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = std::chrono::steady_clock::now();
        h.run(in.data(), out.data());
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(1e6 * (Seconds(CLOCK_THREAD_CPUTIME_ID) - c0));
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (h.get("latency") != latency) ++swaps, latency = h.get("latency");
        next += std::chrono::microseconds(int64_t(period));
        std::this_thread::sleep_until(next);
    }
    auto report = [&](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const double worst = v.back(), p999 = v[size_t(0.999 * double(v.size() - 1))];
        std::printf("  %s: median %.0f us, 99.9th percentile %.0f us, worst %.0f us; worst / period "
                    "= %.2f\n",
                    what, v[v.size() / 2], p999, worst, worst / period);
    };
    std::printf("swap-in at 131072 taps, 256 frames at 48 kHz (period %.0f us), length flipped (131072, %.0f) every "
                "50 ms for %.0f s (%zu cycles, %zu swaps), audio loop %s:\n",
                period, double(other), seconds, times.size(), swaps,
                realTime ? "SCHED_FIFO 70" : "not real-time (SCHED_FIFO refused)");
    report("wall time of run()", times);
    report("audio thread CPU in run()", cpu);
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, swapOnly = false, noSwap = false, oursOnly = false;
    double seconds = 2;
    float other = 131070; // the length flipped with 131072 (latency 65534 against 65535)
    std::vector<size_t> lengths = {64, 256, 1024, 4096, 16384, 65536, 131072, 262144, 1048576, 2097152};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) quick = true, lengths = {64, 4096, 131072};
        if (!std::strcmp(argv[i], "--swap-only")) swapOnly = true;
        if (!std::strcmp(argv[i], "--no-swap")) noSwap = true;
        if (!std::strcmp(argv[i], "--ours-only")) oursOnly = true;
        if (!std::strcmp(argv[i], "--swap-with") && i + 1 < argc) other = float(std::atof(argv[++i]));
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--lengths") && i + 1 < argc) {
            lengths.clear();
            for (char* t = std::strtok(argv[++i], ","); t; t = std::strtok(nullptr, ","))
                lengths.push_back(std::strtoul(t, nullptr, 10));
        }
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    char folder[] = "/tmp/lv2-compare-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    if (!swapOnly) CompareCost(world, folder, lengths, seconds, oursOnly);
    if (!noSwap) SwapCycles(world, quick ? 5 : 20, other);
    rmdir(folder);
    lilv_world_free(world);
    return 0;
}
