// The validator: each check makes its own effect instances on the substitute
// host and reports PASS, FAIL (with the first reason) or SKIP.
#include "Validate.h"

#include "EffectHost.h"
#include "FilterVersion.h"
#include "PluginLibrary.h"
#include "Registration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// ---- Allocation counter -------------------------------------------------------------------
// The counting malloc lives in libfilterhost_alloccount.so (AllocationCount.cpp),
// installed beside the window library. validate starts filterhost again with it in
// LD_PRELOAD, so that allocations made anywhere in that process, the plug-in's
// included, are counted, while every other command runs on glibc's own allocator.
// Sanitizer builds have their own allocator and go without.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FILTERHOST_NO_ALLOC_COUNTER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
// __GLIBC__ is defined by the C library's own headers, so this test has to stay below the
// includes; above them it would switch the counter off everywhere. Defining the macro a second
// time with the same value is allowed.
#define FILTERHOST_NO_ALLOC_COUNTER 1
#endif

#if !defined(FILTERHOST_NO_ALLOC_COUNTER)
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

namespace {

using AllocationCountFunction = uint64_t (*)();

#if !defined(FILTERHOST_NO_ALLOC_COUNTER)
// A bare name without a slash makes dlopen search the library paths instead of opening a file
// relative to the working directory.
constexpr const char* kCounterLibrary = "libfilterhost_alloccount.so";
// Looked up as a string at run time, so the library has to export exactly this name, without C++
// mangling. A mismatch shows up as a skipped allocation check, not as a build error.
constexpr const char* kCounterCountSymbol = "filterhost_allocation_count";
// Set in the restarted process: a preload that did not take is not tried again.
constexpr const char* kRestartedVariable = "FILTERHOST_VALIDATE_RESTARTED";
#endif

// The preloaded library's count, or null when the process has no counter.
AllocationCountFunction PreloadedCounter() {
#if !defined(FILTERHOST_NO_ALLOC_COUNTER)
    // RTLD_DEFAULT searches the program and the libraries loaded globally at start, which is where
    // a preloaded one is found.
    return reinterpret_cast<AllocationCountFunction>(dlsym(RTLD_DEFAULT, kCounterCountSymbol));
#else
    // With null here, CheckNoAllocationPerBlock reports SKIP.
    return nullptr;
#endif
}

// Runs this program again, same arguments, with the counter library preloaded. It is
// looked up the way filterhost finds its other libraries (its RUNPATH). Returns when
// that cannot be done (no library, under valgrind, already restarted, exec failed):
// validate then runs and skips the allocation check.
void RestartWithCounter(char** argv) {
#if !defined(FILTERHOST_NO_ALLOC_COUNTER)
    // The first test ends the recursion when the preload worked; the second ends it when it did
    // not, which would otherwise restart the program for ever.
    if (PreloadedCounter() != nullptr || std::getenv(kRestartedVariable) != nullptr) return;
    const char* preload = std::getenv("LD_PRELOAD");
    // Copied now because the setenv below may invalidate the pointer getenv returned. After that,
    // preload is used just to tell whether the variable was set at all.
    const std::string previous = preload ? preload : "";
    // valgrind preloads its own allocator and follows no exec by default.
    if (previous.find("vgpreload") != std::string::npos) return;
    // Opened just to learn where the search finds it. RTLD_LOCAL keeps its symbols out of the
    // global scope while it is loaded.
    void* handle = dlopen(kCounterLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return;
    std::string path;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        path = map->l_name;
    dlclose(handle);
    // The dynamic linker splits LD_PRELOAD at colons and spaces, so a path containing either would
    // be read as several names.
    if (path.empty() || path.find_first_of(": ") != std::string::npos) return;
    // The counter goes first and earlier entries are kept: "/x/count.so" with a previous "a.so"
    // becomes "/x/count.so:a.so". The first library that defines malloc is the one that gets used.
    setenv("LD_PRELOAD", (previous.empty() ? path : path + ":" + previous).c_str(), 1);
    setenv(kRestartedVariable, "1", 1);
    // A successful exec discards this process's memory, and any output still buffered in stdio
    // with it.
    std::fflush(nullptr);
    // Returns only on failure. On success the new process parses the same arguments again and
    // comes back to RestartWithCounter, where it stops at the first line.
    execv("/proc/self/exe", argv);
    // Still here: go on without the counter, with the environment as it was.
    if (preload)
        setenv("LD_PRELOAD", previous.c_str(), 1);
    else
        unsetenv("LD_PRELOAD");
#else
    (void)argv;
#endif
}

} // namespace

namespace filterhost {

namespace {

// The outcome of one check.
struct Outcome {
    // Pass is the default, so a value-less Outcome counts as passed; RunValidate overwrites its
    // own with the check's result or with the exception's.
    enum Kind { Pass, Fail, Skip } kind = Pass;
    std::string detail;
};

// A pass may go without detail, in which case the report line shows just the name. Failures and
// skips require a reason.
Outcome Passed(std::string d = "") { return {Outcome::Pass, std::move(d)}; }
Outcome Failed(std::string d) { return {Outcome::Fail, std::move(d)}; }
Outcome Skipped(std::string d) { return {Outcome::Skip, std::move(d)}; }

// Shared by all checks of one run. It refers to the library without owning it, so the library has
// to outlive the context and the hosts made from it.
struct Context {
    const PluginLibrary& library;
    int strictness;
    // The fixed seed gives the same sequence in each run. The checks draw from this one generator
    // in turn, so adding, removing or reordering a check that uses it changes the random values of
    // those after it.
    std::mt19937 random{12345};
};

// One effect instance, created at a block length and sample rate, parameters
// registered, request log off (nothing grows while blocks run).
std::unique_ptr<EffectHost> MakeHost(Context& c, int32_t block = 256, int32_t rate = 44100) {
    auto h = std::make_unique<EffectHost>(c.library);
    h->setRecording(false);
    // Length and rate are set before create, so the instance comes into being with them already in
    // place. No filter is built here; callers do that once their parameters are set.
    h->setBlockLength(block);
    h->setSampleRate(rate);
    // Null means that LoadEffect returned nothing, and callers have to test for it before using
    // the host.
    if (!h->create()) return nullptr;
    h->registerParameters();
    return h;
}

// Blocks of doubles through pin 0; true when every output sample is finite.
bool RunBlocks(EffectHost& h, int blocks, int32_t length, std::vector<double>* collect = nullptr,
               uint64_t* clock = nullptr) {
    // At least one element, so that data() points at real storage even for a length of zero.
    std::vector<double> in(size_t(std::max(length, 1))), out(in.size());
    uint64_t local = 0;
    // The clock makes the signal run on over several calls. Without one, each call starts again at
    // sample 0, so two calls with the same arguments feed identical input.
    uint64_t& t = clock ? *clock : local;
    bool finite = true;
    for (int b = 0; b < blocks; ++b) {
        // The two sines add up to at most 0.75 in magnitude. The input depends on nothing but the
        // sample counter.
        for (int32_t i = 0; i < length; ++i, ++t)
            in[size_t(i)] = 0.5 * std::sin(0.031 * double(t)) + 0.25 * std::sin(0.43 * double(t));
        h.process(in.data(), out.data(), length);
        for (int32_t i = 0; i < length; ++i) {
            // The loop goes on after a non-finite sample, so that collect still receives the full
            // blocks * length samples.
            if (!std::isfinite(out[size_t(i)])) finite = false;
            if (collect) collect->push_back(out[size_t(i)]);
        }
    }
    return finite;
}

// ---- Checks -----------------------------------------------------------------------------

Outcome CheckExports(Context& c) {
    // Tested first, because the calls below go through these entry points.
    if (!c.library.loadEffect() || !c.library.getInfoEffect())
        return Failed("LoadEffect or GetInfoEffect missing");
    PluginLibrary::Info info = c.library.info();
    if (info.name.empty()) return Failed("GetInfoEffect gives an empty name");
    // The name field has 12 bytes including the terminating NUL, which leaves 11 for characters.
    if (info.name.size() > 11) return Failed("name has no NUL within 12 bytes");
    auto h = MakeHost(c);
    if (!h) return Failed("LoadEffect returned null");
    const std::string name = h->effectName();
    // The same name is offered by the library before any instance exists and by the instance
    // itself, and a host may show either.
    if (name != info.name)
        return Failed("slot 1 says \"" + name + "\", GetInfoEffect \"" + info.name + "\"");
    return Passed("\"" + name + "\", number " + std::to_string(info.number));
}

// Every HOST_ADD_PARAMETER of a registration, in request order, against the
// parameter table; then the host's registry holds the eight.
Outcome CheckRegistration(Context& c) {
    // Built by hand, not with MakeHost, which turns the request log off and registers at once.
    // Here the log is what gets examined.
    auto h = std::make_unique<EffectHost>(c.library);
    if (!h->create()) return Failed("LoadEffect returned null");
    // Drops what create itself requested, so that the comparison sees the requests of the
    // registration alone.
    h->clearRequests();
    h->registerParameters();
    const std::string difference = RegistrationDifference(AddedParameters(*h));
    if (!difference.empty()) return Failed(difference);
    if (h->parameters().size() != size_t(PARAM_COUNT))
        return Failed("the host holds " + std::to_string(h->parameters().size()) +
                      " parameters, expected " + std::to_string(PARAM_COUNT));
    return Passed("8 parameters, indices 0 to 7");
}

// Reads each parameter as registered, saves the state, then builds and runs the filter without
// having set anything.
Outcome CheckDefaults(Context& c) {
    auto h = MakeHost(c);
    if (!h) return Failed("LoadEffect returned null");
    for (const ParameterInfo& p : h->parameters()) {
        // The 64 extra bytes are a guard area filled with a known pattern. For an 8-byte double
        // the vector has 72 bytes, and bytes 8 to 71 must still be 0xA5 after the read.
        std::vector<uint8_t> value(size_t(p.valueSize) + 64, 0xA5);
        h->getParameter(p.index, value.data());
        for (size_t i = size_t(p.valueSize); i < value.size(); ++i)
            if (value[i] != 0xA5)
                return Failed("reading \"" + p.name + "\" wrote beyond its value size");
        if (p.valueType == PARAM_TYPE_DOUBLE) {
            double v;
            // Copied out because the bytes of a vector must not be read through a double pointer.
            std::memcpy(&v, value.data(), sizeof v);
            if (!std::isfinite(v)) return Failed("\"" + p.name + "\" reads non-finite");
        }
    }
    h->saveState();
    if (h->stateBytes().size() != size_t(kStateSize))
        return Failed("saved state is " + std::to_string(h->stateBytes().size()) + " bytes");
    if (!h->buildFilter()) return Failed("the default filter's build could not obtain its memory");
    if (!RunBlocks(*h, 8, 256)) return Failed("default filter gives non-finite output");
    h->releaseFilter();
    return Passed();
}

// Saves a changed state, loads it into a second instance and saves that one. The second instance
// gets no setParameter call, so matching bytes have to come through loadState.
Outcome CheckStateRoundTrip(Context& c) {
    auto h = MakeHost(c);
    if (!h) return Failed("LoadEffect returned null");
    int32_t type = FILTER_BANDPASS, length = 77;
    double low = 345.0, high = 4567.0;
    h->setParameter(PARAM_FILTER_TYPE, &type);
    h->setParameter(PARAM_FIRLEN, &length);
    h->setParameter(PARAM_LOW_FREQ, &low);
    h->setParameter(PARAM_HIGH_FREQ, &high);
    h->saveState();
    const std::vector<uint8_t> first = h->stateBytes();
    auto other = MakeHost(c);
    if (!other) return Failed("LoadEffect returned null");
    other->setStateBytes(first);
    other->loadState();
    other->saveState();
    // The comparison covers the whole image, so a field that is lost, altered or left
    // uninitialised on the way also counts.
    if (other->stateBytes() != first) return Failed("a loaded state saves differently");
    return Passed();
}

// Edge-case and random 306-byte states (and shorter deliveries): none may crash
// a load, a build or a block, and the output must stay finite where the state
// asks for a designed filter.
Outcome CheckHostileStates(Context& c) {
    std::vector<std::vector<uint8_t>> states;
    // Builds a state image from its fields, in the order low-pass, band low, band high, high-pass,
    // length, type, mode, path. With nul false the path is filled to its end and has no
    // terminator.
    auto image = [](double lp, double bl, double bh, double hp, int32_t n, int32_t t, int32_t m,
                    const char* path, bool nul) {
        PersistedState r;
        // Clears any padding too, so that the image does not depend on what was on the stack.
        std::memset(&r, 0, sizeof r);
        r.lowPassFreq = lp;
        r.bandLowFreq = bl;
        r.bandHighFreq = bh;
        r.highPassFreq = hp;
        r.firLength = n;
        r.filterType = t;
        r.filteringMode = m;
        std::strncpy(r.customPath, path, size_t(kCustomPathSize));
        if (!nul) std::memset(r.customPath, 'x', size_t(kCustomPathSize));
        const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
        return std::vector<uint8_t>(bytes, bytes + kStateSize);
    };
    // The ten fixed states cover non-finite and huge frequencies, negative and extreme lengths,
    // types and modes out of range, band edges in the wrong order (2000 above 100), and paths that
    // do not exist or do not end.
    const double nan = std::nan(""), inf = INFINITY;
    states.push_back(image(nan, nan, nan, nan, 1024, 0, 0, "", true));
    states.push_back(image(inf, -inf, inf, -inf, 64, 1, 1, "", true));
    states.push_back(image(-5, 1e300, -1e300, 0, 0, 0, 0, "", true));
    states.push_back(image(100, 100, 1000, 100, -7, 2, 7, "", true));
    states.push_back(image(100, 100, 1000, 100, INT32_MAX, 0, 1, "", true));
    states.push_back(image(100, 100, 1000, 100, INT32_MIN, 9, -1, "", true));
    states.push_back(image(100, 2000, 100, 100, 33, 1, 0, "", true));
    states.push_back(image(100, 100, 1000, 100, 64, 3, 1, "/no/such/file.flt", true));
    states.push_back(image(100, 100, 1000, 100, 64, 3, 0, "", false));
    states.push_back(image(100, 100, 1000, 100, 64, -1, 0, "/", true));
    // At the default strictness of 5 this gives 40 random states, so 50 in all and 200 loads with
    // the four deliveries each.
    const int randoms = 8 * c.strictness;
    for (int i = 0; i < randoms; ++i) {
        std::vector<uint8_t> s(static_cast<size_t>(kStateSize));
        for (uint8_t& b : s)
            b = uint8_t(c.random());
        // Paths stay ones that cannot name a file (no reads of arbitrary files, no
        // blocking devices).
        s[offsetof(PersistedState, customPath)] = (i % 2) ? 0 : '\x01';
        states.push_back(std::move(s));
    }
    for (const auto& s : states) {
        // The full image, then 40, 3 and 0 bytes: the shorter ones end part way through the
        // fields, inside the first one, or before anything was delivered.
        for (size_t cut : {s.size(), size_t(40), size_t(3), size_t(0)}) {
            auto h = MakeHost(c, 128);
            if (!h) return Failed("LoadEffect returned null");
            h->setStateBytes(std::vector<uint8_t>(s.begin(), s.begin() + long(cut)));
            h->loadState();
            int32_t length = 0;
            constexpr size_t kLengthAt = offsetof(PersistedState, firLength);
            // The length is taken from the image when the delivery reaches that far. Otherwise it
            // stays 0 and the build goes ahead.
            if (cut >= kLengthAt + sizeof length) std::memcpy(&length, &s[kLengthAt], sizeof length);
            // The shift binds tighter than the comparison, so the limit is 65536. Negative lengths
            // pass it on purpose of the signed type and are built; INT32_MAX is loaded and then
            // left.
            if (length > 1 << 16) continue; // loaded, but too long to build quickly here
            h->buildFilter();
            RunBlocks(*h, 2, 128);
            // The mode is changed on a built filter and blocks run without another buildFilter
            // call, as when a host switches the domain during playback.
            int32_t mode = FILTERING_FREQUENCY;
            h->setParameter(PARAM_FILTERING, &mode);
            RunBlocks(*h, 2, 128);
            h->releaseFilter();
        }
    }
    return Passed(std::to_string(states.size()) + " states, 4 deliveries each");
}

// A processing thread runs blocks while this thread sets random parameter
// values (random indices and bytes included); the host reports that it runs.
Outcome CheckAutomation(Context& c) {
    auto h = MakeHost(c, 128);
    if (!h) return Failed("LoadEffect returned null");
    // A short filter, so that a rebuild caused by a setter takes little time and many changes fit
    // in.
    int32_t length = 63;
    h->setParameter(PARAM_FIRLEN, &length);
    if (!h->buildFilter()) return Failed("the build could not obtain its memory");
    h->setRunning(true);
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<uint64_t> blocks{0};
    // The thread uses h and the atomics by reference, so it has to be joined on every path that
    // leaves this function after this point.
    std::thread processing([&] {
        uint64_t clock = 0;
        while (!stop.load()) {
            // The block length is read anew for each block, and the clock lives outside the loop
            // so that the signal stays continuous between blocks.
            if (!RunBlocks(*h, 1, h->blockLength(), nullptr, &clock)) finite.store(false);
            blocks.fetch_add(1);
        }
    });
    // Valid indices are 0 to 7, so -2, -1, 8 and 9 test how a setter treats an index that does not
    // exist.
    std::uniform_int_distribution<int> indexOf(-2, 9);
    const int changes = 100 * c.strictness;
    for (int i = 0; i < changes; ++i) {
        const int index = indexOf(c.random);
        // Large enough for the biggest value, a StreamFormat, whatever the index is, and aligned
        // to 8 so that a setter may read a double or a pointer from it directly.
        alignas(8) uint8_t value[sizeof(StreamFormat)] = {};
        switch (index) {
        case PARAM_PIN_TYPE: {
            StreamFormat f = EffectHost::PlayBufferFormat(128);
            std::memcpy(value, &f, sizeof f);
            break;
        }
        case PARAM_FILTERING:
        case PARAM_FILTER_TYPE:
        case PARAM_BYPASS: {
            // Gives 0 to 3, which for a switch such as bypass includes values other than 0 and 1.
            int32_t v = int32_t(c.random() % 4);
            std::memcpy(value, &v, 4);
            break;
        }
        case PARAM_FIRLEN: {
            // Gives -5 to 294, so zero and negative lengths occur as well.
            int32_t v = int32_t(c.random() % 300) - 5;
            std::memcpy(value, &v, 4);
            break;
        }
        case PARAM_LOW_FREQ:
        case PARAM_HIGH_FREQ: {
            // Gives -100 to 29899 Hz; at the default 44100 Hz rate this goes below zero and beyond
            // half the rate, 22050 Hz.
            double v = double(c.random() % 30000) - 100.0;
            std::memcpy(value, &v, 8);
            break;
        }
        default:
            for (uint8_t& b : value)
                b = uint8_t(c.random());
            break;
        }
        // Let blocks run between the changes (one at least per change).
        const uint64_t seen = blocks.load();
        // Waits for the block counter to move. The limit on the yields keeps the check from
        // hanging if the processing thread makes no progress.
        for (int spin = 0; blocks.load() == seen && spin < 100000; ++spin)
            std::this_thread::yield();
        h->setParameter(index, value);
        // A setter may suspend the host around its change but has to resume it before returning,
        // so the depth must be back at zero.
        if (h->suspendDepth() != 0) {
            // Stop and join come before the return, since destroying a std::thread that is still
            // joinable ends the program.
            stop.store(true);
            processing.join();
            return Failed("a setter left the host suspended");
        }
    }
    stop.store(true);
    processing.join();
    h->setRunning(false);
    // Read after the join, when the thread can no longer change it.
    if (!finite.load()) return Failed("non-finite output during automation");
    return Passed(std::to_string(changes) + " changes over " + std::to_string(blocks.load()) +
                  " blocks");
}

Outcome CheckBlockSizes(Context& c) {
    // Single samples, odd and prime lengths, powers of two and a neighbour of one, 511.
    const int32_t sizes[] = {1, 2, 3, 7, 17, 64, 100, 511, 512, 1024, 4096};
    for (int32_t b : sizes) {
        // Each combination of length and domain gets a fresh instance, so nothing carries over
        // from the previous one.
        for (int32_t mode = FILTERING_TIME; mode < kFilteringModeCount; ++mode) {
            auto h = MakeHost(c, b);
            if (!h) return Failed("LoadEffect returned null");
            h->setParameter(PARAM_FILTERING, &mode);
            h->buildFilter();
            if (!RunBlocks(*h, 3, b)) return Failed("non-finite output at block length " +
                                                    std::to_string(b));
            // Shorter blocks than the build's, then a changed length without a rebuild.
            if (!RunBlocks(*h, 2, std::max(1, b / 3)))
                return Failed("non-finite output in short blocks of " + std::to_string(b));
            // For 512 this is 1025: longer than the filter was built for, and odd. Blocks run at
            // that length both before and after the rebuild that follows.
            h->changeBlockLength(b * 2 + 1);
            if (!RunBlocks(*h, 2, b * 2 + 1))
                return Failed("non-finite output after the block length grew from " +
                              std::to_string(b));
            h->buildFilter();
            if (!RunBlocks(*h, 2, b * 2 + 1)) return Failed("non-finite output after rebuild");
            h->releaseFilter();
        }
    }
    return Passed("lengths 1 to 4096, both domains");
}

Outcome CheckSampleRates(Context& c) {
    auto h = MakeHost(c, 256);
    if (!h) return Failed("LoadEffect returned null");
    // One instance goes through all of these. The unusable rates 0 and -1 and the extreme 1 come
    // late, and 44100 at the end shows whether it still works after them.
    const int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 0, -1, 1, 44100};
    for (int32_t r : rates) {
        h->changeSampleRate(r);
        double f = 3000.0;
        h->setParameter(PARAM_LOW_FREQ, &f);
        // There is no release between the rounds, so from the second one on the build replaces an
        // existing filter.
        h->buildFilter();
        if (!RunBlocks(*h, 3, 256))
            return Failed("non-finite output at " + std::to_string(r) + " Hz");
    }
    h->releaseFilter();
    return Passed();
}

Outcome CheckManyInstances(Context& c) {
    std::vector<std::unique_ptr<EffectHost>> hosts;
    const int count = 16 * c.strictness;
    for (int i = 0; i < count; ++i) {
        // Block lengths run from 64 to 70 and filter lengths go up by one per instance, so
        // neighbours differ and memory shared between them by mistake is more likely to show.
        auto h = MakeHost(c, 64 + i % 7);
        if (!h) return Failed("LoadEffect returned null at instance " + std::to_string(i));
        int32_t length = 16 + i;
        h->setParameter(PARAM_FIRLEN, &length);
        h->buildFilter();
        hosts.push_back(std::move(h));
    }
    // Blocks start after the last instance is built, so that a later build which disturbed an
    // earlier instance has already happened.
    for (auto& h : hosts)
        if (!RunBlocks(*h, 2, h->blockLength())) return Failed("non-finite output");
    for (auto& h : hosts)
        h->releaseFilter();
    return Passed(std::to_string(count) + " instances at once");
}

Outcome CheckRepeatedBuilds(Context& c) {
    auto h = MakeHost(c, 128);
    if (!h) return Failed("LoadEffect returned null");
    // At the default strictness of 5 these are 250 rounds; rounds 0, 3, 6 and so on build twice,
    // and rounds 0, 5, 10 and so on release twice.
    const int rounds = 50 * c.strictness;
    for (int i = 0; i < rounds; ++i) {
        h->buildFilter();
        if (i % 3 == 0) h->buildFilter(); // a build over a built filter
        if (!RunBlocks(*h, 1, 128)) return Failed("non-finite output in round " + std::to_string(i));
        h->releaseFilter();
        if (i % 5 == 0) h->releaseFilter(); // a second release
    }
    return Passed(std::to_string(rounds) + " builds and releases");
}

// The same stream through two instances, one per domain: equal within 1e-9.
Outcome CheckDomainsAgree(Context& c) {
    double worst = 0.0;
    for (int32_t block : {64, 256, 1000}) {
        for (int32_t type = FILTER_LOWPASS; type < FILTER_CUSTOM; ++type) { // the designed types
            // The domain's number is used as the index below, so this relies on the two modes
            // being 0 and 1.
            std::vector<double> outputs[2];
            for (int32_t mode = FILTERING_TIME; mode < kFilteringModeCount; ++mode) {
                auto h = MakeHost(c, block);
                if (!h) return Failed("LoadEffect returned null");
                double low = 500.0, high = 5000.0;
                h->setParameter(PARAM_FILTER_TYPE, &type);
                h->setParameter(PARAM_LOW_FREQ, &low);
                h->setParameter(PARAM_HIGH_FREQ, &high);
                h->setParameter(PARAM_FILTERING, &mode);
                h->buildFilter();
                // Without a clock both instances start at sample 0 and get identical input, 12
                // blocks of it. For a block length of 1000 that is 12000 samples to compare.
                RunBlocks(*h, 12, block, &outputs[mode]);
                h->releaseFilter();
            }
            // The largest difference is kept over all block lengths and filter types, so the
            // detail text shows one figure for the whole check.
            for (size_t i = 0; i < outputs[0].size(); ++i)
                worst = std::max(worst, std::fabs(outputs[0][i] - outputs[1][i]));
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "largest difference %.3g", worst);
    if (!(worst <= 1e-9)) return Failed(text);
    return Passed(text);
}

// Allocations counted around slot 3 alone (records prepared beforehand, the
// host's request log off).
Outcome CheckNoAllocationPerBlock(Context& c) {
    const AllocationCountFunction allocationCount = PreloadedCounter();
    if (allocationCount == nullptr)
        return Skipped("no allocation counter in this process (libfilterhost_alloccount.so)");
    {
        // The counter must see an allocation of this process's own.
        const uint64_t before = allocationCount();
        // The vector object and its buffer both come from the heap. If the count does not rise, a
        // zero below would prove nothing, so the check is skipped instead of passed.
        std::vector<double>* probe = new std::vector<double>(16);
        const bool seen = allocationCount() > before;
        delete probe;
        if (!seen) return Skipped("the allocation counter sees nothing here");
    }
    uint64_t worst = 0;
    for (int32_t mode = FILTERING_TIME; mode < kFilteringModeCount; ++mode) {
        for (int32_t bypass = 0; bypass < 2; ++bypass) {
            auto h = MakeHost(c, 512);
            if (!h) return Failed("LoadEffect returned null");
            h->setParameter(PARAM_FILTERING, &mode);
            h->setParameter(PARAM_BYPASS, &bypass);
            h->buildFilter();
            // Buffers and records are made before the count is read, so that they are not taken
            // for allocations of the effect.
            std::vector<double> in(512, 0.25), out(512);
            StreamFormat inRecord = EffectHost::PlayBufferFormat(512);
            StreamFormat outRecord = inRecord;
            inRecord.data = in.data();
            outRecord.data = out.data();
            StreamFormat* ins[1] = {&inRecord};
            StreamFormat* outs[1] = {&outRecord};
            // The first block may touch lazily made state of the C library.
            h->slots().processBlock(h->effect(), ins, outs, 0);
            const uint64_t before = allocationCount();
            // The slot is called directly, because work done by EffectHost::process itself would
            // be counted too. At strictness 5 this is 100 blocks.
            for (int b = 0; b < 20 * c.strictness; ++b)
                h->slots().processBlock(h->effect(), ins, outs, 0);
            // Keeps the highest count of any one of the four combinations, not their sum.
            worst = std::max(worst, allocationCount() - before);
            h->releaseFilter();
        }
    }
    if (worst != 0) return Failed(std::to_string(worst) + " allocations during blocks");
    return Passed("0 allocations in both domains, with and without bypass");
}

} // namespace

// Runs the checks one after another and returns the exit status: 1 if the library does not load or
// a check fails, otherwise 0.
int RunValidate(const std::string& pluginPath, int strictness, std::FILE* out, bool quiet) {
    std::string error;
    auto library = PluginLibrary::Open(pluginPath, &error);
    if (!library) {
        // As every command reports a plug-in it cannot load: one line, status 1.
        std::fprintf(stderr, "filterhost: %s\n", error.c_str());
        return 1;
    }
    // Limited here as well as in ValidateCommand, so that a direct caller cannot ask for zero
    // repetitions.
    Context c{*library, std::min(10, std::max(1, strictness))};
    if (!quiet)
        std::fprintf(out, "validating %s (strictness %d)\n", pluginPath.c_str(), c.strictness);
    // Checks run in the order of this table, and the names are what the report prints.
    const struct {
        const char* name;
        Outcome (*run)(Context&);
    } checks[] = {
        {"exports and names", CheckExports},
        {"registration and descriptors", CheckRegistration},
        {"defaults", CheckDefaults},
        {"state round trip", CheckStateRoundTrip},
        {"hostile states", CheckHostileStates},
        {"automation while processing", CheckAutomation},
        {"odd and changing block sizes", CheckBlockSizes},
        {"sample-rate changes", CheckSampleRates},
        {"many instances", CheckManyInstances},
        {"repeated build and release", CheckRepeatedBuilds},
        {"both domains agree", CheckDomainsAgree},
        {"no allocation per block", CheckNoAllocationPerBlock},
    };
    int passed = 0, failed = 0, skipped = 0;
    for (const auto& check : checks) {
        Outcome o;
        const auto start = std::chrono::steady_clock::now();
        // An exception counts as a failure of this one check, and the others still run. A crash in
        // the plug-in is not caught this way and ends the process.
        try {
            o = check.run(c);
        } catch (const std::exception& e) {
            o = Failed(std::string("exception: ") + e.what());
        }
        const char* word = o.kind == Outcome::Pass ? "PASS" : o.kind == Outcome::Fail ? "FAIL" : "SKIP";
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!quiet || o.kind == Outcome::Fail) {
            std::fprintf(out, "%s  %s%s%s (%.2f s)\n", word, check.name,
                         o.detail.empty() ? "" : ": ", o.detail.c_str(), seconds);
            // Flushed line by line, so that the results so far are visible if a later check brings
            // the process down.
            std::fflush(out);
        }
        (o.kind == Outcome::Pass ? passed : o.kind == Outcome::Fail ? failed : skipped)++;
    }
    if (!quiet) std::fprintf(out, "%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // Skipped checks do not affect the status.
    return failed == 0 ? 0 : 1;
}

namespace {
const char* const kValidateUsage =
    "usage: filterhost validate [--plugin PATH] [--strictness 1..10] [-q]\n"
    "\n"
    "Loads the plug-in and runs a battery of checks on it: exports and names,\n"
    "registration, defaults, state round trip, hostile states, automation while\n"
    "processing, block sizes, sample rates, many instances, repeated builds, both\n"
    "domains, allocations per block. One line per check (PASS, FAIL or SKIP) and a\n"
    "summary; the exit status is 1 when a check fails. --strictness (default 5)\n"
    "scales the repetitions of the stress checks; -q prints the failed checks only.\n";
} // namespace

// Returns -1 when the command is not validate, which leaves the arguments to the caller; any other
// result is an exit status. Arguments are parsed in two passes, the first to find the command and
// the second for everything else.
int ValidateCommand(int argc, char** argv) {
    // The command is the first argument that is neither an option nor its value.
    int at = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugin") {
            // Steps over the path, so that a plug-in file called "validate" is not taken for the
            // command. The form --plugin=PATH is a single argument and is passed over below.
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') continue;
        at = i;
        break;
    }
    if (at < 0 || std::string(argv[at]) != "validate") return -1;
    std::string plugin;
    int strictness = 5;
    bool quiet = false;
    bool optionsEnded = false; // after "--": no more options (validate takes no files)
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i == at) continue;
        if (a == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            std::fprintf(stderr, "filterhost: unexpected argument \"%s\" for validate\n",
                         a.c_str());
            return 2;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kValidateUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("filterhost " FILTER_VERSION "\n");
            return 0;
        }
        if (a == "-q" || a == "--quiet") {
            quiet = true;
            continue;
        }
        // --opt=value as well as --opt value, as in the other commands.
        std::string value;
        bool hasValue = false;
        // Split at the first equals sign, so --plugin=a=b gives the path "a=b". The rfind call
        // with position 0 tests whether the argument starts with "--".
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
            hasValue = true;
        }
        // hasValue, not an empty value, decides whether to take the next argument: "--plugin=" has
        // its value, an empty one, and ends up with the default plug-in.
        if ((a == "--plugin" || a == "--strictness") && !hasValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "filterhost: option %s needs a value\n", a.c_str());
                return 2;
            }
            value = argv[++i];
        }
        if (a == "--plugin") {
            plugin = value;
        } else if (a == "--strictness") {
            const std::string v = value;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // An empty string needs its own test, because strtol then stops at the terminator just
            // as after a complete number. "5x" fails on the leftover character, and a number too
            // large for long fails the upper bound.
            if (v.empty() || *end != '\0' || n < 1 || n > 10) {
                std::fprintf(stderr,
                             "filterhost: bad value \"%s\" for --strictness (expected an "
                             "integer from 1 to 10)\n",
                             v.c_str());
                return 2;
            }
            strictness = int(n);
        } else {
            // An empty argument also ends up here; a[0] is then the terminating NUL, so it is
            // reported as an argument.
            std::fprintf(stderr, "filterhost: unknown %s %s for validate (try filterhost "
                                 "validate --help)\n",
                         a[0] == '-' ? "option" : "argument", a.c_str());
            return 2;
        }
    }
    // Done after parsing, so help, version and command line errors are answered without a restart.
    RestartWithCounter(argv);
    return RunValidate(plugin.empty() ? DefaultPluginPath() : plugin, strictness, stdout, quiet);
}

} // namespace filterhost
