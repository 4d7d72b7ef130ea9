#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace dazive;
using dazive::test::configOf;
using dazive::test::render;
using dazive::test::renderPastWarmUp;

namespace {

// FNV-1a over the bit patterns of every bead's position, velocity and sleep count
uint64_t beadStateHash(const ShakerEngine& e)
{
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](uint64_t v) {
        for (int b = 0; b < 64; b += 8) h = (h ^ ((v >> b) & 0xff)) * 1099511628211ull;
    };
    for (int i = 0; i < e.N; ++i) {
        for (double v : {e.px[i], e.py[i], e.pz[i], e.vx[i], e.vy[i], e.vz[i]}) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            mix(bits);
        }
        mix(e.sleep[i]);
    }
    return h;
}

double worstWallOverlap(const ShakerEngine& e)
{
    double worst = -1;
    for (int i = 0; i < e.N; ++i) {
        double n[3];
        worst = std::max(worst, (sdf(e.geom, e.px[i], e.py[i], e.pz[i], n) + e.rad[i]) / e.rad[i]);
    }
    return worst;
}

struct InsideCase {
    std::string shape;
    double maxOverlap; // in bead radii
};

class BeadsStayInside : public testing::TestWithParam<InsideCase> {};

TEST_P(BeadsStayInside, ThroughHardStrokesOfEveryKind)
{
    ShakerEngine e(48000);
    e.configure(configOf({{"plastic4", 50}}, 300, GetParam().shape.c_str()));
    renderPastWarmUp(e);
    const char* kinds[] = {"alt", "up", "tap", "swirl", "down", "flip", "alt", "back"};
    double worst = -1;
    for (int i = 0; i < 40; ++i) {
        e.trigger(kinds[i % 8], 1, i % 3 == 0 ? 0.5 : 1);
        for (int j = 0; j < 10; ++j) {
            render(e, 240);
            worst = std::max(worst, worstWallOverlap(e));
        }
    }
    EXPECT_LT(worst, GetParam().maxOverlap) << "deepest wall overlap in bead radii";
    EXPECT_GT(e.hits, 1000);
}

// The wall pass pushes each bead out along one normal. On smooth walls that leaves it touching;
// in the tube's sharp rim, where a flat end meets the side, a bead wedged by the pile can stay
// pressed into the other face, but its centre never leaves the cavity by more than a few percent.
INSTANTIATE_TEST_SUITE_P(Step, BeadsStayInside,
                         testing::Values(InsideCase{"egg", 0.02}, InsideCase{"torpedo", 0.02},
                                         InsideCase{"maraca", 0.02}, InsideCase{"tube", 1.05}, InsideCase{"box", 0.02},
                                         InsideCase{"ball", 0.02}),
                         [](const testing::TestParamInfo<InsideCase>& p) { return p.param.shape; });

} // namespace

TEST(Step, AShakerLeftAloneFallsAsleepAndCostsNothing)
{
    ShakerEngine e(48000);
    renderPastWarmUp(e);
    e.trigger("alt", 1, 1);
    render(e, 48000);
    ASSERT_TRUE(e.allAsleep);
    EXPECT_EQ(e.sleepers, e.N);
    const auto px = e.px;
    const int hits = e.hits;
    render(e, 48000);
    EXPECT_EQ(e.px, px);
    EXPECT_EQ(e.hits, hits);
    EXPECT_TRUE(e.allAsleep);

    // the first step after a stroke feels nothing (the half sine starts at 0); the next wakes all
    e.trigger("fwd", 1, 1);
    e.step();
    EXPECT_TRUE(e.allAsleep);
    e.step();
    EXPECT_FALSE(e.allAsleep);
    for (int i = 0; i < e.N; ++i) ASSERT_LT(e.sleep[i], ShakerEngine::SL);
}

// The candidate scan and the pair resolution work four pairs at a time where the processor can, and
// the scan eight at a time with AVX-512; the plain code must give the same sound and the same bead
// state bit for bit, so that every machine plays alike. The pile also falls asleep and is woken,
// so sleepers meet awake beads (the resolution has a path for steps with sleepers and one for
// steps without). The default shaker is sparse (the wide scan joins most beads' short runs); the
// sand with large glass beads is dense (it tests each run on its own); 2000 grains of sand make
// levels of resolution far longer than a vector. Both play for 10 s, long enough for a difference
// in one rounding to spread through the pile.
TEST(Step, VectorAndPlainStepsPlayTheSame)
{
    if (!ShakerEngine::vectorStep) GTEST_SKIP() << "no vector step on this processor";
    const bool wide = ShakerEngine::wideStep;
    struct Path {
        const char* name;
        bool vector, wide;
    };
    std::vector<Path> paths = {{"plain", false, false}, {"AVX2", true, false}};
    // AVX-512 resolves the pairs eight at a time and a level's last four or fewer four at a time,
    // with sleepers (the box and the egg at rest) and without
    if (wide) paths.push_back({"AVX-512", true, true});
    else std::cout << "no AVX-512 on this processor: its scan is not compared\n";

    auto play = [&](const Path& path, const ShakerConfig& config, int strokes, bool rest) {
        ShakerEngine::vectorStep = path.vector;
        ShakerEngine::wideStep = path.wide;
        ShakerEngine e(48000);
        e.configure(config);
        std::vector<float> out;
        if (!rest) renderPastWarmUp(e); // to play the strokes, not the silent pour
        for (int i = 0; i < strokes; ++i) {
            e.trigger(i % 3 == 0 ? "tap" : "alt", 1, 1);
            render(e, 12000, &out);
        }
        bool slept = false;
        if (rest) {
            render(e, 96000, &out);
            slept = e.allAsleep;
            for (int i = 0; i < 4; ++i) {
                e.trigger("tap", 0.3 + 0.2 * i, 1);
                render(e, 12000, &out);
            }
        }
        ShakerEngine::vectorStep = true;
        ShakerEngine::wideStep = wide;
        return std::make_tuple(out, beadStateHash(e), e.hits, slept);
    };
    struct Scenario {
        const char* name;
        ShakerConfig config;
        int strokes;
        bool rest; // from the pour on, with a rest in which the pile is expected to fall asleep
    };
    // the box's wall distance is taken lane by lane in the vector wall stage, the egg's four at once
    const Scenario scenarios[] = {
        {"box", configOf({{"sand", 30}, {"glass6", 10}}, 800, "box", 1.5), 12, true},
        {"egg", configOf({{"sand", 30}, {"glass6", 10}}, 800, "egg", 1.5), 12, true},
        // with AVX-512 the integration and the rest stage take eight beads at a time: here the last
        // four go through their four-lane loops
        {"default", ShakerConfig{}, 40, false},
        {"2000 beads", configOf({{"sand", 40}}, 2000, "egg", 2), 40, false},
        // a count that is no multiple of four: the last beads go through the plain loops and the motion rows
        {"ball", configOf({{"shot2", 20}, {"wood10", 3}}, 400, "ball"), 12, false},
    };
    {
        ShakerEngine ball(48000);
        ball.configure(scenarios[4].config);
        EXPECT_NE(ball.N % 4, 0) << "the ball should leave beads past the last group of four";
        ShakerEngine standard(48000);
        standard.configure(scenarios[2].config);
        EXPECT_GE(standard.N % 8, 4) << "the default should leave a group of four past the last group of eight";
    }
    for (const Scenario& s : scenarios) {
        const auto plain = play(paths[0], s.config, s.strokes, s.rest);
        if (s.rest) {
            EXPECT_TRUE(std::get<3>(plain)) << s.name << ": the pile should have fallen asleep between the strokes";
        }
        EXPECT_GT(std::get<2>(plain), 0) << s.name;
        for (size_t p = 1; p < paths.size(); ++p) {
            const auto other = play(paths[p], s.config, s.strokes, s.rest);
            EXPECT_EQ(std::get<0>(plain), std::get<0>(other)) << s.name << ", " << paths[p].name << ": sound";
            EXPECT_EQ(std::get<1>(plain), std::get<1>(other)) << s.name << ", " << paths[p].name << ": bead state";
            EXPECT_EQ(std::get<2>(plain), std::get<2>(other)) << s.name << ", " << paths[p].name << ": hits";
        }
    }
}

// The candidate list of the engine's current grid, by the plain scan or by the fastest one here.
std::vector<std::pair<int32_t, int32_t>> candidateList(ShakerEngine& e, bool plain)
{
    const bool vector = ShakerEngine::vectorStep, wide = ShakerEngine::wideStep;
    if (plain) ShakerEngine::vectorStep = ShakerEngine::wideStep = false;
    const int n = e.stepFindCandidates();
    ShakerEngine::vectorStep = vector;
    ShakerEngine::wideStep = wide;
    std::vector<std::pair<int32_t, int32_t>> list;
    for (int m = 0; m < n; ++m) list.emplace_back(e.candI[m], e.candJ[m]);
    return list;
}

// Pairs placed at the plain test's own threshold, found by bisection on the distance, then moved a
// few units in the last place and a few parts in ten thousand either way, near the grid's origin
// and near its corners, in a range of directions: the wide scan's single-precision first test must
// neither drop nor add one of them.
TEST(Step, TheWideScanListsThePairsOfThePlainOneAtTheirThreshold)
{
    if (!ShakerEngine::wideStep) GTEST_SKIP() << "no AVX-512 on this processor";
    ShakerEngine e(48000);
    e.configure(configOf({{"steel3", 3}, {"glass6", 3}}, 20));
    ASSERT_EQ(e.N % 2, 0);
    const int pairs = e.N / 2;
    ASSERT_GE(pairs, 8);
    std::vector<std::array<double, 3>> anchors = {{3e-7, -2e-7, 1e-7}};
    for (int c = 0; c < 8; ++c)
        anchors.push_back({0.8 * ((c & 1) ? e.geom.max[0] : e.geom.min[0]),
                           0.8 * ((c & 2) ? e.geom.max[1] : e.geom.min[1]),
                           0.8 * ((c & 4) ? e.geom.max[2] : e.geom.min[2])});
    for (int m = 9; m < pairs; ++m) anchors.push_back({0.5 * e.geom.max[0] * (m - 8) / pairs, 0.3 * e.geom.min[1], 0});
    // a pair's second bead at distance s along its own direction
    auto place = [&](const std::vector<double>& s) {
        for (int m = 0; m < pairs; ++m) {
            const double ux = 1, uy = 0.37 * (m % 3), uz = -0.61 * (m % 4) + 0.2;
            const double len = std::sqrt(ux * ux + uy * uy + uz * uz);
            const std::array<double, 3>& a = anchors[m];
            e.px[2 * m] = a[0], e.py[2 * m] = a[1], e.pz[2 * m] = a[2];
            e.px[2 * m + 1] = a[0] + s[m] * ux / len;
            e.py[2 * m + 1] = a[1] + s[m] * uy / len;
            e.pz[2 * m + 1] = a[2] + s[m] * uz / len;
        }
        e.stepGrid();
    };
    auto listed = [](const std::vector<std::pair<int32_t, int32_t>>& list, int m) {
        for (const auto& [i, j] : list)
            if (std::min(i, j) == 2 * m && std::max(i, j) == 2 * m + 1) return true;
        return false;
    };
    // bisection between touching (listed) and twice the radius sum apart (not listed)
    std::vector<double> in(pairs), out(pairs), s(pairs);
    for (int m = 0; m < pairs; ++m) {
        in[m] = 0.5 * (e.rad[2 * m] + e.rad[2 * m + 1]);
        out[m] = 2 * (e.rad[2 * m] + e.rad[2 * m + 1]);
    }
    for (int step = 0; step < 80; ++step) {
        for (int m = 0; m < pairs; ++m) s[m] = 0.5 * (in[m] + out[m]);
        place(s);
        const auto list = candidateList(e, true);
        for (int m = 0; m < pairs; ++m) (listed(list, m) ? in[m] : out[m]) = s[m];
    }
    int onEachSide[2] = {0, 0};
    for (const double factor : {-1e-3, -3e-4, -2.5e-4, -1e-4, 1e-4, 2.5e-4, 3e-4, 1e-3}) {
        for (int m = 0; m < pairs; ++m) s[m] = in[m] * (1 + factor);
        place(s);
        EXPECT_EQ(candidateList(e, true), candidateList(e, false)) << "distance factor " << 1 + factor;
    }
    for (int ulps = -4; ulps <= 4; ++ulps) {
        for (int m = 0; m < pairs; ++m) {
            s[m] = ulps < 0 ? in[m] : out[m];
            for (int u = 0; u < std::abs(ulps); ++u) s[m] = std::nextafter(s[m], ulps < 0 ? 0.0 : 1.0);
        }
        place(s);
        const auto plain = candidateList(e, true);
        for (int m = 0; m < pairs; ++m) onEachSide[listed(plain, m)] += 1;
        EXPECT_EQ(plain, candidateList(e, false)) << ulps << " units in the last place from the threshold";
    }
    EXPECT_GT(onEachSide[0], 0);
    EXPECT_GT(onEachSide[1], 0);
}

// Values the single-precision test's bound does not cover: the wide scan takes the double test for
// the step, and the pairs elsewhere in the pile stay listed.
TEST(Step, TheWideScanListsThePairsOfThePlainOneWhereABeadIsFarOutOrNotFinite)
{
    if (!ShakerEngine::wideStep) GTEST_SKIP() << "no AVX-512 on this processor";
    for (const double out : {1e30, 1e39, -HUGE_VAL, std::nan("")}) {
        ShakerEngine e(48000);
        e.configure(ShakerConfig{});
        renderPastWarmUp(e);
        e.px[e.N / 2] = out;
        e.stepGrid();
        const auto plain = candidateList(e, true);
        EXPECT_GT(plain.size(), 100u) << out;
        EXPECT_EQ(plain, candidateList(e, false)) << "a bead at x = " << out;
    }
}

// The lists of the engine's own steps, while strokes shake sparse and dense piles, step by step.
TEST(Step, TheWideScanListsThePairsOfThePlainOneThroughoutPlaying)
{
    if (!ShakerEngine::wideStep) GTEST_SKIP() << "no AVX-512 on this processor";
    const ShakerConfig configs[] = {ShakerConfig{}, configOf({{"sand", 40}}, 2000, "egg", 2),
                                    configOf({{"sand", 30}, {"glass6", 10}}, 800, "box", 1.5)};
    for (const ShakerConfig& config : configs) {
        ShakerEngine e(48000);
        e.configure(config);
        renderPastWarmUp(e);
        int differing = 0, compared = 0;
        for (int s = 0; s < 600; ++s) {
            if (s % 100 == 0) e.trigger("alt", 1, 1);
            e.step();
            e.clock += static_cast<uint64_t>(e.samplesPerStep);
            if (e.allAsleep) continue;
            compared += 1;
            differing += candidateList(e, true) != candidateList(e, false);
        }
        EXPECT_GT(compared, 300) << config.shape << " " << e.N;
        EXPECT_EQ(differing, 0) << config.shape << " " << e.N << " beads: steps whose lists differ";
    }
}

TEST(Step, GravityOtherThanOneKeepsEveryBeadAwake)
{
    for (double g : {0.0, 0.5, 1.5}) {
        ShakerEngine e(48000);
        e.setParam("gravity", g);
        renderPastWarmUp(e);
        render(e, 96000);
        EXPECT_FALSE(e.allAsleep) << g;
        EXPECT_EQ(e.sleepers, 0) << g;
    }
}

TEST(Step, WarmUpIsSilentHoweverHardTheBeadsCollide)
{
    ShakerEngine e(48000);
    for (int i = 0; i < 20; ++i) {
        e.trigger("alt", 1, 1);
        render(e, 3000);
    }
    ASSERT_GT(e.warm, 0);
    EXPECT_EQ(e.hits, 0);
    for (float v : e.shellA) ASSERT_EQ(v, 0.0f);
}

TEST(Step, SoundKneeRunsFromFourToTwelveCentimetresPerSecond)
{
    // two beads of one slot meeting head on at a given closing speed; the rings hold their click
    auto clickEnergy = [](double closing, int* hits) {
        ShakerEngine e(48000);
        e.configure(configOf({{"steel3", 0.2}}, 20));
        e.warm = 0;
        const double r = e.rad[0] + e.rad[1];
        const double d = 0.999 * r;
        e.vx[0] = closing / 2;
        e.vx[1] = -closing / 2;
        e.pair(0, 1, d, 0, 0, d * d, r, 0, false, ShakerEngine::S0, ShakerEngine::SK, ShakerEngine::VTH);
        *hits = e.hits;
        double sum = 0;
        for (const auto& ring : e.slots[0].rings)
            for (float v : ring) sum += std::fabs(v);
        return sum;
    };
    int hits = 0;
    EXPECT_EQ(clickEnergy(0.04, &hits), 0);
    EXPECT_EQ(hits, 0);
    EXPECT_GT(clickEnergy(0.05, &hits), 0);
    EXPECT_EQ(hits, 1);
    // above the knee the level follows the impulse to the power 0.8; inside it, also the knee
    const double full = clickEnergy(0.2, &hits), knee = clickEnergy(0.11, &hits);
    EXPECT_NEAR(knee / full, std::pow(0.11 / 0.2, 0.8) * (0.11 - 0.04) * 12.5, 1e-5);
}

TEST(Step, BeadsOfTwoFillsClickOncePerFillAtSeventyPercent)
{
    ShakerEngine e(48000);
    e.configure(configOf({{"steel3", 1}, {"rice", 1}}, 20));
    ASSERT_EQ(e.slots.size(), 2u);
    const int a = 0, b = e.N - 1; // first bead of the first fill, last of the second
    ASSERT_NE(e.slotOf[a], e.slotOf[b]);
    e.warm = 0;
    const double r = e.rad[a] + e.rad[b], d = 0.999 * r;
    e.vx[a] = 0.5;
    e.pair(a, b, d, 0, 0, d * d, r, 0, false, ShakerEngine::S0, ShakerEngine::SK, ShakerEngine::VTH);
    EXPECT_EQ(e.hits, 2);
}

TEST(Step, ReleasedDragReturnsHomeAndStoppedTumbleUnwinds)
{
    ShakerEngine e(48000);
    renderPastWarmUp(e);
    e.setDrag(true, 0.1, 0.05);
    render(e, 24000);
    EXPECT_NEAR(e.cx, 0.1, 0.01);
    e.setDrag(false, 0, 0);
    render(e, 5 * 48000);
    EXPECT_NEAR(e.cx, 0, 1e-3);
    EXPECT_NEAR(e.cy, 0, 1e-3);

    e.setParam("tumble", 1);
    render(e, 48000 * 3 / 2); // one and a half turns
    e.setParam("tumble", 0);
    render(e, 48000 * 3);
    // it rests at the nearest equivalent angle (half a turn) instead of spinning back
    EXPECT_NEAR(std::fabs(e.tumblePhase), M_PI, 0.01);
    EXPECT_NEAR(e.theta, e.tumblePhase, 0.05);
}

TEST(Step, StrokesAreAJoltThenAReturnThenGone)
{
    ShakerEngine e(48000);
    renderPastWarmUp(e);
    e.setParam("tilt", 0);
    e.trigger("fwd", 1, 1);
    const Gesture g = e.gestures.back();
    double minVx = 0, maxVx = 0;
    while (e.time - g.t0 < g.T2 + g.T1 + 0.01) {
        e.step();
        minVx = std::min(minVx, e.cvx);
        maxVx = std::max(maxVx, e.cvx);
        if (e.time - g.t0 < g.T2) {
            EXPECT_LE(e.cvx, 1e-12);
        }
    }
    EXPECT_LT(minVx, -0.5 * 140 * 0.018 * 2 / M_PI); // the jolt goes against the stroke direction
    EXPECT_TRUE(e.gestures.empty());
}
