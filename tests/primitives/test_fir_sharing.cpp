// FIR states made for their calls share the read-only data of their taps (the reversed taps,
// the fast part's kernel spectrum, the partitions' kernels): each state still filters as the
// exact convolution of its own taps, whoever made or freed the shared blocks.
#include "FirTestSupport.h"
#include "PrimitiveMemory.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

struct Method {
    const char* name;
    int32_t taps, call;
};
// The call lengths take the direct form (a fast part is there for longer calls), the
// partitioned part and the fast part.
const Method kMethods[] = {{"direct", 40, 8}, {"partitioned", 3000, 256}, {"fast", 2048, 6145}};

struct Owned {
    FirState* state = nullptr;
    Owned(const std::vector<double>& h, int32_t call) {
        EXPECT_EQ(FirInitForCalls(&state, h.data(), int32_t(h.size()), nullptr, call), STATUS_OK);
    }
    ~Owned() { reset(); }
    void reset() {
        if (state) {
            EXPECT_EQ(FirFree(state), STATUS_OK);
        }
        state = nullptr;
    }
};

std::vector<double> FilterCalls(FirState* state, const std::vector<double>& x, int32_t call) {
    return FilterInCalls(state, x, {call}, false);
}

void ExpectConvolution(const std::vector<double>& y, const std::vector<double>& h,
                       const std::vector<double>& x, const std::string& what) {
    const std::vector<double> expect = Convolve(h, x);
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], expect[i], Tolerance(h)) << what << " sample " << i;
}

// Taps that differ from h in one value only: its last bit, a zero's sign, or by a quarter.
enum Change { kUlp, kSign, kQuarter };
std::vector<double> Changed(std::vector<double> h, Change change) {
    const std::size_t last = h.size() - 1;
    if (change == kUlp) h[last] = std::nextafter(h[last], 1.0);
    if (change == kSign) h[h.size() / 2] = -0.0;
    if (change == kQuarter) h[0] += 0.25;
    return h;
}

} // namespace

// A second state of the same taps adds no shared memory and filters bit for bit as the
// first; a state of other taps of the same length (one value changed by an ulp, or 0 made
// -0) gets blocks of its own and filters with its own taps.
TEST(FirSharing, SameTapsShareAndOtherTapsDoNot) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        std::vector<double> h = support::Noise(m.taps, 31);
        h[m.taps / 2] = 0.0;
        const std::vector<double> x = support::Noise(3 * m.call + 77, 32);
        const int64_t baseline = SharedBlockBytes();
        Owned first(h, m.call);
        const bool partitioned = FirStatePartitionPlan(first.state, nullptr, nullptr, nullptr) == 1;
        EXPECT_EQ(partitioned, std::string(m.name) == "partitioned");
        if (std::string(m.name) == "fast") {
            EXPECT_GT(FirStateFftLength(first.state), 0);
        }
        const int64_t shared = SharedBlockBytes() - baseline;
        EXPECT_GE(shared, int64_t(m.taps) * 2 * int64_t(sizeof(double))); // taps and reversed
        Owned second(h, m.call);
        EXPECT_EQ(SharedBlockBytes() - baseline, shared) << "the same taps made new blocks";
        const std::vector<double> y1 = FilterCalls(first.state, x, m.call);
        const std::vector<double> y2 = FilterCalls(second.state, x, m.call);
        EXPECT_EQ(y1, y2);
        ExpectConvolution(y1, h, x, "first");
        for (Change change : {kUlp, kSign, kQuarter}) {
            const std::vector<double> other = Changed(h, change);
            Owned third(other, m.call);
            EXPECT_GT(SharedBlockBytes() - baseline, shared) << "change " << change;
            const std::vector<double> y3 = FilterCalls(third.state, x, m.call);
            ExpectConvolution(y3, other, x, "change " + std::to_string(change));
            if (change == kQuarter) {
                EXPECT_NE(y3, y1);
            }
        }
    }
}

// Freeing the state that made the shared blocks leaves them to the other, which goes on
// filtering its stream; the last one frees them; a state made afterwards from other taps (a
// rebuild with changed taps) filters with those.
TEST(FirSharing, ReleasingOneLeavesTheOtherWhole) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        const std::vector<double> h = support::Noise(m.taps, 33);
        const std::vector<double> x = support::Noise(4 * m.call + 11, 34);
        const int64_t blocks = SharedBlockCount(), bytes = SharedBlockBytes();
        auto maker = std::make_unique<Owned>(h, m.call);
        Owned user(h, m.call);
        std::vector<double> y(x.size());
        const int32_t half = 2 * m.call;
        ASSERT_EQ(FirFilter(x.data(), y.data(), half, user.state), STATUS_OK);
        maker.reset(); // the blocks' maker goes
        for (int32_t at = half; at < int32_t(x.size()); at += m.call) {
            const int32_t n = std::min<int32_t>(m.call, int32_t(x.size()) - at);
            ASSERT_EQ(FirFilter(x.data() + at, y.data() + at, n, user.state), STATUS_OK);
        }
        ExpectConvolution(y, h, x, "after the maker's release");
        user.reset();
        EXPECT_EQ(SharedBlockCount(), blocks);
        EXPECT_EQ(SharedBlockBytes(), bytes);

        const std::vector<double> changed = support::Noise(m.taps, 35);
        Owned rebuilt(changed, m.call);
        ExpectConvolution(FilterCalls(rebuilt.state, x, m.call), changed, x, "rebuilt");
    }
}

// States built at once on several threads from the same taps find one set of blocks (those
// that wait for the first builder get its finished blocks) and all filter alike.
TEST(FirSharing, ConcurrentBuildsShareOneSet) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        const std::vector<double> h = support::Noise(m.taps, 36);
        const std::vector<double> x = support::Noise(2 * m.call + 5, 37);
        const int64_t blocks = SharedBlockCount();
        int64_t oneSet = 0;
        {
            Owned alone(h, m.call);
            oneSet = SharedBlockCount() - blocks;
        }
        constexpr int kThreads = 8;
        std::vector<FirState*> states(kThreads, nullptr);
        std::vector<std::vector<double>> outputs(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                FirInitForCalls(&states[t], h.data(), m.taps, nullptr, m.call);
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(SharedBlockCount() - blocks, oneSet);
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_NE(states[t], nullptr);
            outputs[t] = FilterCalls(states[t], x, m.call);
        }
        ExpectConvolution(outputs[0], h, x, "thread 0");
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(outputs[t], outputs[0]) << "thread " << t;
        threads.clear();
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { EXPECT_EQ(FirFree(states[t]), STATUS_OK); });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(SharedBlockCount(), blocks);
    }
}

// The shared blocks are keyed by the kernel level as well: states of the same taps made at two
// levels hold their own kernels (computed by each level's transforms).
TEST(FirSharing, KernelLevelsKeepTheirOwnKernels) {
    const std::vector<int32_t> levels = AvailableLevels();
    if (levels.size() < 2) GTEST_SKIP() << "one kernel level on this processor";
    const std::vector<double> h = support::Noise(2048, 38);
    const std::vector<double> x = support::Noise(20000, 39);
    std::vector<std::unique_ptr<Owned>> states;
    int64_t last = SharedBlockCount();
    for (int32_t level : {levels.front(), levels.back()}) {
        KernelLevel use(level);
        states.push_back(std::make_unique<Owned>(h, 6145));
        EXPECT_GT(SharedBlockCount(), last) << "level " << level;
        last = SharedBlockCount();
        ASSERT_EQ(FirStateKernelLevel(states.back()->state), level);
        ExpectConvolution(FilterCalls(states.back()->state, x, 6145), h, x, "level " + std::to_string(level));
    }
}

// Zeroed blocks read as zeros; large ones are fresh pages.
TEST(ZeroedMemory, BlocksAreZeroAndAligned) {
    for (size_t bytes : {size_t(1), size_t(4096), kFreshPagesFrom - 8, kFreshPagesFrom, size_t(3) << 20}) {
        uint8_t* p = static_cast<uint8_t*>(ZeroedAlloc(bytes));
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << bytes;
        size_t nonzero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << bytes;
        p[bytes - 1] = 1; // the whole block is writable
        ZeroedFree(p);
    }
    ZeroedFree(nullptr);
}
