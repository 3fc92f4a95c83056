// The host library against the real plug-in: requests during creation and
// registration, the parameter registry's copies, the state store, the suspend gate.
#include "EffectHost.h"
#include "TestPlugin.h"
#include "Primitives.h"
#include "Response.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace filterhost;

namespace {

// The result holds copies in log order, so a test can index the nth request of a code and keep it
// after the host's log is cleared.
std::vector<RecordedRequest> OfCode(const std::vector<RecordedRequest>& log, int32_t code) {
    std::vector<RecordedRequest> out;
    for (const auto& r : log) {
        if (r.code == code) out.push_back(r);
    }
    return out;
}

// A host with its effect created and its parameters registered.
struct Hosted : ::testing::Test {
    EffectHost host{Plugin()};
    void SetUp() override {
        // Rate and block length go in before create() because the effect asks for stream values
        // while it is being created. Tests below rely on both numbers: 512 as the block length,
        // 44100 as the divisor for cutoffs.
        host.setSampleRate(44100);
        host.setBlockLength(512);
        // A fatal failure here leaves SetUp, and gtest then skips the test body, so the tests can
        // use host.effect() without checking it.
        ASSERT_TRUE(host.create());
        host.registerParameters();
    }
};

} // namespace

// No EffectHost exists here: name, number and info come from the library's own export.
TEST(PluginLibraryTest, ExportsAnswerWithoutAnEffect) {
    PluginLibrary::Info info = Plugin().info();
    EXPECT_EQ(info.name, "Filter");
    EXPECT_EQ(info.number, 80);
    EXPECT_EQ(info.info[0], 1);
    EXPECT_EQ(info.info[4], 1);
}

TEST(PluginLibraryTest, MissingLibraryIsAnErrorNotACrash) {
    std::string error;
    EXPECT_EQ(PluginLibrary::Open("/nonexistent/libFilter.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// The effect calls back from inside LoadEffect, before the host knows its pointer.
TEST(EffectHostTest, RequestsDuringCreationReachTheCreatingHost) {
    EffectHost host(Plugin());
    // 300 differs from the 512 used elsewhere, so the answer checked below can be traced to this
    // host's setting.
    host.setBlockLength(300);
    host.setSampleRate(48000);
    ASSERT_TRUE(host.create());
    std::vector<RecordedRequest> log = host.requests();
    ASSERT_FALSE(log.empty());
    // The first question is for stream value 0, the block length; value 1 is the sample rate, as
    // the stream value checks further down show.
    EXPECT_EQ(log[0].code, HOST_GET_STREAM_VALUE);
    EXPECT_EQ(log[0].a, 0);
    EXPECT_EQ(log[0].b, 0);
    EXPECT_EQ(log[0].result, 300);
    for (const auto& r : log)
        EXPECT_TRUE(r.onCreatingThread) << "request " << r.code;

    // The local log is a separate copy and is unaffected by this clear; it has to be fetched again
    // after the next calls.
    host.clearRequests();
    EXPECT_EQ(host.effectName(), "Filter");
    StreamFormat info{};
    host.slots().getPinInfo(host.effect(), 0, 0, &info); // asks the block length again
    log = host.requests();
    ASSERT_FALSE(log.empty());
    // This request comes from the same thread that ran create(), yet the flag is false: it marks
    // requests arriving during creation, not the identity of the thread.
    EXPECT_FALSE(log.back().onCreatingThread);
    EXPECT_EQ(info.count, 300);
}

// Two hosts creating effects at the same time on two threads each answer their own.
TEST(EffectHostTest, ConcurrentCreationsAreAnsweredByTheirOwnHosts) {
    EffectHost a(Plugin()), b(Plugin());
    a.setBlockLength(128);
    b.setBlockLength(1024);
    // A failed ASSERT inside the lambda leaves just the lambda, so the test still reaches both
    // joins; the emptiness check below stops it if an effect never asked.
    std::thread ta([&] { ASSERT_TRUE(a.create()); });
    std::thread tb([&] { ASSERT_TRUE(b.create()); });
    ta.join();
    tb.join();
    // The lengths differ, so a request routed to the wrong host shows up as 1024 in place of 128
    // or the reverse. The log shows what the host answered, and the pin counts after it show what
    // the effect received.
    for (auto* h : {&a, &b}) {
        auto asked = OfCode(h->requests(), HOST_GET_STREAM_VALUE);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0].result, h->blockLength());
    }
    StreamFormat fa{}, fb{};
    a.slots().getPinInfo(a.effect(), 0, 0, &fa);
    b.slots().getPinInfo(b.effect(), 0, 0, &fb);
    EXPECT_EQ(fa.count, 128);
    EXPECT_EQ(fb.count, 1024);
}

TEST_F(Hosted, RegistrationSendsEightParametersInTheEffectsOrder) {
    auto adds = OfCode(host.requests(), HOST_ADD_PARAMETER);
    // The two arrays run in parallel by request. The order is not simply descending, as index 2
    // comes before 3, and only the first and last requests, for indices 6 and 0, carry the
    // argument 0.
    const int32_t order[] = {6, 5, 4, 2, 3, 1, 7, 0};
    const int32_t args[] = {0, 1, 1, 1, 1, 1, 1, 0};
    ASSERT_EQ(adds.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        // Fatal, because the next line dereferences the recorded descriptor.
        ASSERT_TRUE(adds[i].parameter);
        EXPECT_EQ(adds[i].parameter->index, order[i]) << "request " << i;
        EXPECT_EQ(adds[i].a, args[i]) << "request " << i;
    }
    ASSERT_EQ(host.parameters().size(), 8u);
}

// The registry keeps deep copies: they stay valid after the effect is gone.
TEST_F(Hosted, RegistryHoldsCopiesOfDescriptorsAndDomains) {
    // Destroying the effect before the first read is what gives the test its force: a name or
    // choice list still pointing into the effect would dangle in the checks below.
    host.destroy();
    struct Row {
        int32_t index;
        const char* name;
        int32_t type, size;
        bool enabled;
        int32_t domain;
    };
    // The enabled column is the state right after registration. The high cutoff starts disabled,
    // which the update test below needs in order to see it switched on.
    const Row rows[] = {
        {0, "Pin Type", PARAM_TYPE_FORMAT, int32_t(sizeof(StreamFormat)), true, 0}, // 60 on 32-bit
        {1, "Filtering", PARAM_TYPE_INT32, 4, true, DOMAIN_CHOICES},
        {2, "Filter Type", PARAM_TYPE_INT32, 4, true, DOMAIN_CHOICES},
        {3, "Fir Length", PARAM_TYPE_INT32, 4, true, 0},
        {4, "Low Freq [Hz]", PARAM_TYPE_DOUBLE, 8, true, DOMAIN_RANGE},
        {5, "High Freq [Hz]", PARAM_TYPE_DOUBLE, 8, false, DOMAIN_RANGE},
        {6, "Custom Filter Path", PARAM_TYPE_TEXT, 270, false, 0},
        {7, "Bypass", PARAM_TYPE_SWITCH, 4, true, DOMAIN_SWITCH},
    };
    for (const Row& row : rows) {
        const ParameterInfo* p = host.parameter(row.index);
        ASSERT_NE(p, nullptr) << row.index;
        EXPECT_EQ(p->name, row.name);
        EXPECT_EQ(p->valueType, row.type) << row.name;
        EXPECT_EQ(p->valueSize, row.size) << row.name;
        EXPECT_EQ(p->enabled, row.enabled) << row.name;
        EXPECT_EQ(p->domainKind, row.domain) << row.name;
        // Pointers are compared, not contents: lookup by name and by index must lead to the same
        // registry entry.
        EXPECT_EQ(host.findParameter(row.name), p);
    }
    const ParameterInfo* filtering = host.parameter(PARAM_FILTERING);
    ASSERT_EQ(filtering->choices.size(), 2u);
    EXPECT_EQ(filtering->choices[0].label, "Frequency");
    EXPECT_EQ(filtering->choices[0].value, 1);
    EXPECT_EQ(filtering->choices[1].label, "Time");
    EXPECT_EQ(filtering->choices[1].value, 0);
    const ParameterInfo* type = host.parameter(PARAM_FILTER_TYPE);
    ASSERT_EQ(type->choices.size(), 4u);
    const char* labels[] = {"Custom Filter", "High-Pass", "Band-Pass", "Low-Pass"};
    // Choices are stored in the reverse of their values, so a position is not a value: position 0
    // is "Custom Filter" with value 3, position 3 is "Low-Pass" with value 0.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(type->choices[i].label, labels[i]);
        EXPECT_EQ(type->choices[i].value, 3 - i);
    }
    const ParameterInfo* low = host.parameter(PARAM_LOW_FREQ);
    // Limits this wide exclude no realistic frequency, so the registered range is no guard against
    // a cutoff above half the sample rate.
    EXPECT_EQ(low->range.upperLimit, 1e30);
    EXPECT_EQ(low->range.lowerLimit, -1e30);
    const ParameterInfo* bypass = host.parameter(PARAM_BYPASS);
    EXPECT_STREQ(bypass->switchDomain.onLabel, "ON");
    EXPECT_STREQ(bypass->switchDomain.offLabel, "OFF");
    // Lookup ignores case but wants the whole name, unit included.
    EXPECT_EQ(host.findParameter("low freq [hz]"), low);
    EXPECT_EQ(host.findParameter("Low Freq"), nullptr);
}

// Requests the effect can make at any time, sent here as the effect would send them.
TEST_F(Hosted, UpdateParameterChangesOnlyTheIndexedEnabledFlag) {
    // Fields other than the index and the flag stay zero, so this descriptor is no source for a
    // name, type or domain.
    ParameterDescriptor d{};
    d.index = PARAM_HIGH_FREQ;
    d.enabled = 1;
    HostCallbackEntry(host.effect(), HOST_UPDATE_PARAMETER, 2, reinterpret_cast<HostArg>(&d));
    EXPECT_TRUE(host.parameter(PARAM_HIGH_FREQ)->enabled);
    d.index = PARAM_LOW_FREQ;
    d.enabled = 0;
    HostCallbackEntry(host.effect(), HOST_UPDATE_PARAMETER, 2, reinterpret_cast<HostArg>(&d));
    // The second update must leave the first in place: the high cutoff stays enabled, and the
    // length, named in neither request, keeps its flag.
    EXPECT_FALSE(host.parameter(PARAM_LOW_FREQ)->enabled);
    EXPECT_TRUE(host.parameter(PARAM_HIGH_FREQ)->enabled);
    EXPECT_TRUE(host.parameter(PARAM_FIRLEN)->enabled);
    auto updates = OfCode(host.requests(), HOST_UPDATE_PARAMETER);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].parameter->index, PARAM_LOW_FREQ);
    EXPECT_FALSE(updates[1].parameter->enabled);
}

TEST_F(Hosted, FormatsStreamValuesCountsAndModalState) {
    // Requests enter through the same function the effect calls, with the effect pointer naming
    // the host they belong to.
    auto call = [&](int32_t code, HostArg a, HostArg b) {
        return HostCallbackEntry(host.effect(), code, a, b);
    };
    StreamFormat vector{};
    vector.flags = FORMAT_VECTOR | FORMAT_INT16;
    vector.count = vector.secondCount = 32;
    call(HOST_SET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&vector));
    StreamFormat got{};
    call(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&got));
    EXPECT_EQ(got.flags, FORMAT_VECTOR | FORMAT_INT16);
    EXPECT_EQ(got.count, 32);
    EXPECT_EQ(got.secondCount, 32);
    // Setting the input pin's format must not spill over to the output pin.
    EXPECT_EQ(host.outputFormat(0).flags, FORMAT_PLAY_BUFFER);

    EXPECT_EQ(call(HOST_GET_STREAM_VALUE, 0, 1), 512);
    EXPECT_EQ(call(HOST_GET_STREAM_VALUE, 1, 1), 44100);
    // Unequal counts expose a swap of inputs and outputs. The effect's slot queried below gives 3,
    // the output count.
    host.setPinCounts(2, 3);
    EXPECT_EQ(call(HOST_INPUT_COUNT, 0, 0), 2);
    EXPECT_EQ(call(HOST_OUTPUT_COUNT, 0, 0), 3);
    EXPECT_EQ(host.slots().pinCountQuery9(host.effect(), 7, 7), 3);
    EXPECT_EQ(call(HOST_IS_RUNNING, 0, 0), 0);
    host.setRunning(true);
    EXPECT_NE(call(HOST_IS_RUNNING, 0, 0), 0);
    // The argument runs opposite to what one might expect: 0 enters the modal state and 1 leaves
    // it.
    call(HOST_MODAL_STATE, 0, 0);
    EXPECT_TRUE(host.inModalDialog());
    call(HOST_MODAL_STATE, 1, 0);
    EXPECT_FALSE(host.inModalDialog());
}

// Chunks come back in the order and sizes they were written; files hold 306 bytes.
TEST_F(Hosted, StateStoreReadsBackWhatWasWrittenAndRoundTripsThroughAFile) {
    std::vector<uint8_t> state(kStateSize);
    // The pattern repeats only after 256 bytes, so a shifted chunk is noticed: byte 0 is 3, byte
    // 36 is 255, and byte 37 wraps to 6.
    for (size_t i = 0; i < state.size(); ++i)
        state[i] = uint8_t(i * 7 + 3);
    // The sizes must add up to kStateSize, or the loops would run outside the buffers: four of 8
    // make 32, three of 4 bring it to 44, and 262 completes 306.
    const int32_t chunks[] = {8, 8, 8, 8, 4, 4, 4, 262};
    size_t offset = 0;
    for (int32_t n : chunks) {
        HostCallbackEntry(host.effect(), HOST_WRITE_STATE, n,
                          reinterpret_cast<HostArg>(&state[offset]));
        offset += size_t(n);
    }
    ASSERT_EQ(host.stateBytes(), state);

    auto path = std::filesystem::temp_directory_path() / "filterhost-state-test.bin";
    std::string error;
    ASSERT_TRUE(host.saveStateFile(path.string(), &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), 306u);
    // Emptying the store first means that what is read back below can have come only from the
    // file.
    host.setStateBytes({});
    ASSERT_TRUE(host.loadStateFile(path.string(), &error)) << error;

    std::vector<uint8_t> back(kStateSize, 0);
    offset = 0;
    // A read request carries a size and a destination but no offset. The host keeps the position,
    // so the chunks have to be asked for in the order they were written.
    for (int32_t n : chunks) {
        HostCallbackEntry(host.effect(), HOST_READ_STATE, n,
                          reinterpret_cast<HostArg>(&back[offset]));
        offset += size_t(n);
    }
    EXPECT_EQ(back, state);
    // Past the end nothing is delivered and the buffer keeps its contents.
    uint8_t extra[4] = {9, 9, 9, 9};
    EXPECT_EQ(
        HostCallbackEntry(host.effect(), HOST_READ_STATE, 4, reinterpret_cast<HostArg>(extra)), 0);
    EXPECT_EQ(extra[0], 9);

    // One byte short of the full 306 is enough for the file to be refused.
    std::filesystem::resize_file(path, 305);
    EXPECT_FALSE(host.loadStateFile(path.string(), &error));
    std::filesystem::remove(path);
}

// Streaming an impulse through slot 3 gives the designed taps, across blocks.
TEST_F(Hosted, ImpulseThroughProcessBlockGivesTheDesignedTaps) {
    std::vector<double> taps(1024);
    // No parameter is set in this test, so the expected taps rest on the effect's starting values,
    // 100 Hz and 1024 taps. The design takes the cutoff as a fraction of the sample rate, 100 /
    // 44100 or about 0.00227.
    ASSERT_EQ(DesignLowpass(100.0 / 44100.0, taps.data(), 1024, FIR_WINDOW_HAMMING, 0), STATUS_OK);
    host.buildFilter();
    std::vector<double> h = MeasureImpulseResponse(host, 1500);
    host.releaseFilter();
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_NEAR(h[i], taps[i], 1e-12) << i;
    // The response of a 1024-tap filter ends with its last tap, so the remaining 476 of the 1500
    // samples must be zero.
    for (size_t i = 1024; i < h.size(); ++i)
        ASSERT_NEAR(h[i], 0.0, 1e-12) << i;
    // Two blocks of 512 cover 1024 samples, so 1500 samples take a third.
    EXPECT_EQ(host.blocksProcessed(), 3u);
}

// A thread streams blocks while the test suspends: no block may run between the
// return of HOST_SUSPEND and HOST_RESUME, and nesting holds until the last resume.
TEST_F(Hosted, SuspendHoldsTheProcessingThreadOff) {
    host.buildFilter();
    host.setRunning(true);
    std::atomic<bool> stop{false};
    std::atomic<int> inBlock{0};
    std::thread worker([&] {
        std::vector<double> in(512, 0.25), out(512);
        while (!stop) {
            ++inBlock;
            host.process(in.data(), out.data(), 512);
            --inBlock;
        }
    });
    // Counts from the present total, so blocks already done do not satisfy it. The five-second
    // limit turns a stuck worker into a false result where the loop would otherwise spin forever.
    auto waitForBlocks = [&](uint64_t more) {
        uint64_t target = host.blocksProcessed() + more;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (host.blocksProcessed() < target && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return host.blocksProcessed() >= target;
    };
    for (int round = 0; round < 3; ++round) {
        // Fresh blocks in each round show that the worker is really streaming; with an idle worker
        // the unchanged count below would prove nothing.
        ASSERT_TRUE(waitForBlocks(2));
        HostCallbackEntry(host.effect(), HOST_SUSPEND, 0, 0);
        HostCallbackEntry(host.effect(), HOST_SUSPEND, 0, 0); // nested
        // Read after HOST_SUSPEND has returned, so a block in flight must already be finished and
        // counted; one that ended later would move the total.
        uint64_t held = host.blocksProcessed();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        HostCallbackEntry(host.effect(), HOST_RESUME, 0, 0);
        // The depth is now 1, not 0. The pause gives the worker time to run a block if a single
        // resume wrongly opened the gate.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(host.blocksProcessed(), held) << "a block ran while suspended";
        EXPECT_EQ(host.suspendDepth(), 1);
        HostCallbackEntry(host.effect(), HOST_RESUME, 0, 0);
        EXPECT_EQ(host.suspendDepth(), 0);
    }
    ASSERT_TRUE(waitForBlocks(2));
    stop = true;
    // The worker must be gone before releaseFilter(), or a block could run while the filter is
    // being released.
    worker.join();
    host.setRunning(false);
    host.releaseFilter();
}

namespace {

// A minimal effect linked into the test: slot 3 asks the host to suspend and
// resume from the processing thread itself, as a rebuild inside a block would.
struct SelfSuspendingEffect {
    // The header must stay the first member: the host holds a ZelEffect pointer, and the slots
    // cast it back to the whole struct.
    ZelEffect header{};
    int blocks = 0;
};

int32_t FILTER_SLOT SelfSuspendingBlock(ZelEffect* e, StreamFormat**, StreamFormat**, int32_t) {
    // This runs inside host.process(), so a suspend that waited for all running blocks would wait
    // for its own caller. The count goes up after both calls, so it also proves that they
    // returned.
    e->callback(e, HOST_SUSPEND, 0, 0);
    e->callback(e, HOST_RESUME, 0, 0);
    ++reinterpret_cast<SelfSuspendingEffect*>(e)->blocks;
    return 1;
}

void FILTER_SLOT DestroySelfSuspending(ZelEffect* e, uint32_t) {
    // Deletes through the type that the load function allocated, not through the header type.
    delete reinterpret_cast<SelfSuspendingEffect*>(e);
}

EffectSlots SelfSuspendingSlots() {
    // Slots not assigned stay null, so a test with this effect should keep to creating, processing
    // and destroying.
    EffectSlots s{};
    s.destroy = DestroySelfSuspending;
    s.processBlock = SelfSuspendingBlock;
    return s;
}
// Effects store just the address of this table, so it has static lifetime and outlives them.
const EffectSlots kSelfSuspendingSlots = SelfSuspendingSlots();

// The callback is stored but not called here, so creating this effect sends the host no requests.
ZelEffect* FILTER_CDECL LoadSelfSuspending(HostCallback callback, int32_t, int32_t) {
    auto* e = new SelfSuspendingEffect();
    e->header.slots = &kSelfSuspendingSlots;
    e->header.callback = callback;
    return &e->header;
}

void FILTER_CDECL InfoSelfSuspending(char* name, int32_t* number, int32_t*) {
    std::strcpy(name, "Self");
    *number = 0;
}

} // namespace

TEST(SuspendGateTest, SuspendFromInsideABlockDoesNotDeadlock) {
    // The library is declared before the host that refers to it, so it is destroyed after the
    // host.
    auto lib = PluginLibrary::FromFunctions(LoadSelfSuspending, InfoSelfSuspending);
    EffectHost host(*lib);
    ASSERT_TRUE(host.create());
    std::vector<double> in(16, 0.0), out(16);
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            host.process(in.data(), out.data(), 16);
    });
    worker.join(); // a deadlock would hang here
    // Reading the plain int is sound here because the join orders it after the worker's
    // increments.
    EXPECT_EQ(reinterpret_cast<SelfSuspendingEffect*>(host.effect())->blocks, 3);
    EXPECT_EQ(host.suspendDepth(), 0);
    auto suspends = OfCode(host.requests(), HOST_SUSPEND);
    EXPECT_EQ(suspends.size(), 3u);
}

namespace {

// An effect whose builds report running out of memory as the script says: on the first
// build, and from its slot 3 (standing in for a rebuild the effect makes while running).
struct ScriptedBuildEffect {
    ZelEffect header{};
    int builds = 0;
};

void FILTER_SLOT ScriptedBuild(ZelEffect* e) {
    // The slot returns nothing, so the callback is its one way to report failure. The
    // post-increment makes the first call see 0 and report; the second sees 1 and stays silent.
    if (reinterpret_cast<ScriptedBuildEffect*>(e)->builds++ == 0)
        e->callback(e, HOST_OUT_OF_MEMORY, 0, 0);
}

int32_t FILTER_SLOT ScriptedRebuild(ZelEffect* e, StreamFormat**, StreamFormat**, int32_t) {
    // Reports the failure yet returns 1, the same as the other test effect's ordinary block, so
    // the return value gives no hint of it.
    e->callback(e, HOST_OUT_OF_MEMORY, 0, 0);
    return 1;
}

void FILTER_SLOT DestroyScriptedBuild(ZelEffect* e, uint32_t) {
    delete reinterpret_cast<ScriptedBuildEffect*>(e);
}

EffectSlots ScriptedBuildSlots() {
    EffectSlots s{};
    s.destroy = DestroyScriptedBuild;
    s.buildFilter = ScriptedBuild;
    s.processBlock = ScriptedRebuild;
    return s;
}
const EffectSlots kScriptedBuildSlots = ScriptedBuildSlots();

ZelEffect* FILTER_CDECL LoadScriptedBuild(HostCallback callback, int32_t, int32_t) {
    auto* e = new ScriptedBuildEffect();
    e->header.slots = &kScriptedBuildSlots;
    e->header.callback = callback;
    return &e->header;
}

} // namespace

// A build the effect reports as failed is false; the next one that reports nothing is
// true again; a report outside buildFilter() (a rebuild) shows in buildFailed().
TEST(EffectHostTest, BuildsReportedWithoutMemoryAreFailures) {
    // The info function is borrowed from the other test effect; its name and number play no part
    // here.
    auto lib = PluginLibrary::FromFunctions(LoadScriptedBuild, InfoSelfSuspending);
    EffectHost host(*lib);
    ASSERT_TRUE(host.create());
    EXPECT_FALSE(host.buildFilter());
    EXPECT_TRUE(host.buildFailed());
    // The second build must clear the failure left by the first, not merely avoid adding one.
    EXPECT_TRUE(host.buildFilter());
    EXPECT_FALSE(host.buildFailed());
    std::vector<double> in(16, 0.0), out(16);
    host.process(in.data(), out.data(), 16);
    // The last buildFilter() returned true, so this failure can come only from the report made
    // inside process().
    EXPECT_TRUE(host.buildFailed());
}
