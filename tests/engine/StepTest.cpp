#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <tuple>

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
