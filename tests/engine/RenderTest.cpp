/*
 * Plays scripted strokes on real engines and checks the rendered samples: when they must be
 * exactly zero, when two runs must match bit for bit, and how loud they may get. Most tests
 * collect samples through playGroove and reduce them with peakOf. An engine is mute while it warms
 * up, so a test either renders past that stretch first or plays long enough to outlast it;
 * otherwise its comparisons would only see zeros.
 */
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dazive;
using dazive::test::render;
using dazive::test::renderPastWarmUp;

namespace {

// A short groove after the warm-up, rendered in blocks of the given sizes (cycled).
std::vector<float> playGroove(ShakerEngine& e, std::vector<int> blocks, int total, std::vector<float>* right = nullptr)
{
    std::vector<float> left;
    int done = 0, b = 0;
    while (done < total) {
        // Strokes fall every 4,800 samples, alternating: "alt" at 0, "tap" at 4,800, "alt" at
        // 9,600.
        if (done % 4800 == 0) e.trigger(done % 9600 == 0 ? "alt" : "tap", 0.9, 1);
        // Cutting at the next multiple of 4,800 makes `done` land on each stroke exactly. With
        // blocks of 1,000 the fifth is cut to 800; without that, the stroke at 4,800 would be
        // skipped. `blocks` must not be empty, as its size is the divisor.
        const int n = std::min({blocks[b++ % blocks.size()], total - done, 4800 - done % 4800});
        render(e, n, &left, right);
        done += n;
    }
    return left;
}

// Largest magnitude from index `from` on. An empty range gives 0, and a NaN is passed over because
// std::max keeps `p` when the comparison is false.
double peakOf(const std::vector<float>& v, size_t from = 0)
{
    double p = 0;
    for (size_t i = from; i < v.size(); ++i) p = std::max(p, static_cast<double>(std::fabs(v[i])));
    return p;
}

} // namespace

TEST(Render, WarmUpIsMutedEvenWhilePlayed)
{
    ShakerEngine e(48000);
    std::vector<float> l, r;
    // 14 × 5,000 = 70,000 samples, just short of the 72,000-sample warm-up at this rate.
    for (int i = 0; i < 14; ++i) {
        e.trigger("alt", 1, 1);
        render(e, 5000, &l, &r);
    }
    EXPECT_EQ(peakOf(l), 0);
    EXPECT_EQ(peakOf(r), 0);
    renderPastWarmUp(e);
    e.trigger("alt", 1, 1);
    l.clear();
    render(e, 4800, &l);
    EXPECT_GT(peakOf(l), 0.01);
}

TEST(Render, SilentAtZeroMasterOrCalibrationWhileThePhysicsRunsOn)
{
    for (const char* name : {"master", "calib"}) {
        ShakerEngine e(48000);
        renderPastWarmUp(e);
        e.setParam(name, 0);
        const auto l = playGroove(e, {256}, 24000);
        EXPECT_EQ(peakOf(l), 0) << name;
        // Beads still collided, so the silence comes from the gain and not from a stopped
        // simulation.
        EXPECT_GT(e.hits, 0) << name;
    }
}

TEST(Render, BlockSplitDoesNotChangeTheOutput)
{
    ShakerEngine a(48000), b(48000), c(48000);
    const auto whole = playGroove(a, {1000}, 80000);
    const auto split = playGroove(b, {1, 7, 992}, 80000);
    const auto odd = playGroove(c, {23, 64, 5, 333}, 80000);
    EXPECT_EQ(whole, split);
    EXPECT_EQ(whole, odd);
    // Guards against three equal silences: only samples after the 72,000 of warm-up can sound,
    // here the strokes at 72,000 and 76,800.
    EXPECT_GT(peakOf(whole, 72000), 0.01);
}

// A stroke, then long enough alone for the pile to sleep and the ring to die away (the engine
// writes silence without filtering), then a stroke that wakes it: cut into any blocks, the same.
TEST(Render, SleepAndWakeAreTheSameInAnyBlocks)
{
    auto play = [](std::vector<int> blocks, bool* wentQuiet) {
        ShakerEngine e(48000);
        renderPastWarmUp(e);
        std::vector<float> out;
        *wentQuiet = false;
        for (int bar = 0; bar < 2; ++bar) {
            e.trigger("alt", 0.9, 1);
            for (int done = 0, b = 0; done < 3 * 48000; ++b) {
                // Never crosses the end of the three-second bar, so the second stroke starts on
                // the same sample for every split.
                const int n = std::min(blocks[b % blocks.size()], 3 * 48000 - done);
                render(e, n, &out);
                done += n;
                *wentQuiet = *wentQuiet || e.quiet;
            }
        }
        return out;
    };
    bool quietWhole = false, quietSplit = false;
    const auto whole = play({4096}, &quietWhole);
    const auto split = play({1, 7, 992, 23}, &quietSplit);
    // Equal output proves nothing about sleeping unless both runs really reached the quiet state.
    EXPECT_TRUE(quietWhole);
    EXPECT_TRUE(quietSplit);
    EXPECT_EQ(whole, split);
    EXPECT_GT(peakOf(whole, 3 * 48000), 0.01); // the second stroke sounds
    EXPECT_EQ(peakOf(std::vector<float>(whole.begin() + 2 * 48000, whole.begin() + 3 * 48000)), 0);
}

TEST(Render, TwoEnginesDrivenAlikeAreBitEqual)
{
    dazive::ShakerConfig cfg = test::configOf({{"rice", 20}, {"steel3", 10}}, 300, "maraca", 1.3, "gourd");
    ShakerEngine a(44100), b(44100);
    a.configure(cfg);
    b.configure(cfg);
    for (auto* e : {&a, &b}) {
        e->setParam("shakeAmt", 30);
        e->setParam("tumble", 0.3);
        e->setDrag(true, 0.02, 0.01);
    }
    std::vector<float> ar, br;
    const auto al = playGroove(a, {128}, 120000, &ar);
    const auto bl = playGroove(b, {128}, 120000, &br);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);
    // Positions and seed would reveal a divergence that has not reached the output yet.
    EXPECT_EQ(a.px, b.px);
    EXPECT_EQ(a.seed, b.seed);
}

TEST(Render, HardRightPanKeepsOnlyATraceOnTheLeft)
{
    ShakerEngine e(48000);
    renderPastWarmUp(e);
    e.setParam("pan", 1);
    std::vector<float> r;
    const auto l = playGroove(e, {512}, 48000, &r);
    EXPECT_GT(peakOf(r), 0.01);
    EXPECT_LT(peakOf(l), 1e-7 * peakOf(r) + 1e-12);
}

TEST(Render, OutputNeverExceedsTheLimiterAndSoftClip)
{
    ShakerEngine e(48000);
    e.configure(test::configOf({{"glass6", 60}}, 300, "box", 2, "bronze"));
    renderPastWarmUp(e);
    e.setParam("master", 200);
    e.setParam("strokeForce", 600);
    std::vector<float> r;
    const auto l = playGroove(e, {64}, 96000, &r);
    // x / (1 + 0.12x) at x = 0.89, about 0.804.
    const double ceiling = 0.89 / (1 + 0.12 * 0.89);
    EXPECT_LE(peakOf(l), ceiling + 1e-6);
    EXPECT_LE(peakOf(r), ceiling + 1e-6);
    // The output must come close to the ceiling, or the upper bounds would pass without being
    // tested.
    EXPECT_GT(peakOf(l), 0.9 * ceiling);
    // Needed because peakOf ignores NaN.
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

TEST(Render, ANewConfigurationStartsASilentSettling)
{
    ShakerEngine e(48000);
    renderPastWarmUp(e);
    e.configure(test::configOf({{"wood10", 40}}));
    // 1.5 seconds at 48 kHz, counted afresh although the first warm-up was over.
    EXPECT_EQ(e.warm, 72000);
    std::vector<float> l;
    e.trigger("alt", 1, 1);
    render(e, 20000, &l);
    EXPECT_LT(peakOf(l), 1e-9);
}
