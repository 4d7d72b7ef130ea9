#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dazive;

namespace {

struct RingSums {
    double left = 0, right = 0, dryL = 0, dryR = 0;
    int cells = 0, negative = 0;
};

RingSums sumRings(const FillSlot& s)
{
    RingSums r;
    for (int k = 0; k < 5; ++k)
        for (size_t i = 0; i < s.rings[k].size(); ++i) {
            const float v = s.rings[k][i];
            if (v == 0) continue;
            const bool left = i % 2 == 0; // each sample's left and right side by side
            if (k < 4) (left ? r.left : r.right) += v;
            else (left ? r.dryL : r.dryR) += v;
            if (k == 4 && left) {
                r.cells += 1;
                r.negative += v < 0;
            }
        }
    return r;
}

} // namespace

TEST(Emission, PanFollowsThePositionAlongTheShell)
{
    struct Case {
        double u; // position from the centre in half lengths
        double pan;
    };
    // Pan is 0.5 + 0.35 u held to 0 to 1: one half length out gives 0.85, while three would give
    // 1.55 and are cut to 1.
    for (const Case c : {Case{0, 0.5}, Case{1, 0.85}, Case{-1, 0.15}, Case{3, 1}, Case{-3, 0}}) {
        ShakerEngine e(48000);
        e.depositBead(0, 1, e.geom.cx + c.u * e.geom.halfX, 0);
        const RingSums s = sumRings(e.slots[0]);
        EXPECT_NEAR(s.left, s.dryL, 1e-6); // each grain excites a resonator and the dry click alike
        EXPECT_NEAR(s.right, s.dryR, 1e-6);
        // Right over left is sine over cosine, hence the tangent. 1.5708 lies just above π/2, so
        // at pan 1 the tangent is about -272000; the tolerance grows with dryR to allow for float
        // rounding at that scale.
        EXPECT_NEAR(s.dryR, std::tan(c.pan * 1.5708) * s.dryL, 1e-5 + 1e-5 * std::fabs(s.dryR)) << c.u;
    }
}

TEST(Emission, OneGrainLandsExactlyAtTheOffsetWithinThirtyPercent)
{
    ShakerEngine e(48000);
    ASSERT_EQ(e.slots[0].grains, 1);
    e.clock = 8190; // the ring wraps
    for (int i = 0; i < 200; ++i) {
        for (auto& ring : e.slots[0].rings) std::fill(ring.begin(), ring.end(), 0.0f);
        e.depositBead(0, 2, e.geom.cx, 5);
        const size_t idx = (8190 + 5) & ShakerEngine::MASK;
        const double v = std::fabs(e.slots[0].rings[4][2 * idx]) / std::cos(0.5 * 1.5708);
        EXPECT_GE(v, 0.7 * 2 - 1e-6);
        EXPECT_LE(v, 1.3 * 2 + 1e-6);
        EXPECT_EQ(sumRings(e.slots[0]).cells, 1);
    }
}

TEST(Emission, NoiseDecidesHowOftenAGrainFlipsSign)
{
    for (double noise : {0.0, 1.0}) {
        // The engine keeps a pointer to this copy, so it is declared before the engine and
        // outlives it.
        FillSpec gritty = FILLS[0]; // sand: two grains per contact
        gritty.noise = noise;
        ShakerEngine e(48000);
        e.configure(test::configOf({{"sand", 30}}, 20));
        e.slots[0].f = &gritty;
        e.slots[0].grains = 1; // single grains reveal their signs
        int negative = 0, total = 0;
        for (int i = 0; i < 2000; ++i) {
            for (auto& ring : e.slots[0].rings) std::fill(ring.begin(), ring.end(), 0.0f);
            e.depositBead(0, 1, e.geom.cx, 0);
            negative += sumRings(e.slots[0]).dryL < 0;
            total += 1;
        }
        if (noise == 0) EXPECT_EQ(negative, 0);
        else EXPECT_NEAR(negative / double(total), 0.5, 0.05);
    }
}

TEST(Emission, RetuningNeverExceedsTheNyquistMargin)
{
    ShakerEngine e(48000);
    for (auto& res : e.slots[0].res) res.f0 = 0.6 * 48000; // far above the margin
    for (int i = 0; i < 400; ++i) e.depositBead(0, 1, 0, 0);
    for (const auto& res : e.slots[0].res) {
        // a1 is 2 r cos w, so the arc cosine gives back the tuned angle; the clamp keeps rounding
        // from pushing its argument out of range. The limit of 0.45 of the sample rate is 21600
        // Hz, while f0 asks for 28800.
        const double w = std::acos(std::clamp(res.a1 / (2 * res.r), -1.0, 1.0));
        EXPECT_LE(w, 6.283185307 * 0.45 + 1e-9);
    }
}

TEST(Emission, ShellHitsSplitBetweenCentreAndEnds)
{
    ShakerEngine e(48000);
    e.depositShell(1, e.geom.cx, 3);
    EXPECT_EQ(e.shellA[3], 1.0f);
    EXPECT_EQ(e.shellB[3], 0.0f);
    e.depositShell(1, e.geom.cx + 2 * e.geom.halfX, 4);
    EXPECT_EQ(e.shellA[4], 0.0f);
    EXPECT_EQ(e.shellB[4], 1.0f);
    // The end ring gets the distance from the centre in half lengths, held to 1, and the centre
    // ring the rest. The sign doesn't matter, so -0.5 splits evenly.
    e.depositShell(1, e.geom.cx - 0.5 * e.geom.halfX, 5);
    EXPECT_EQ(e.shellA[5], 0.5f);
    EXPECT_EQ(e.shellB[5], 0.5f);
}

TEST(Emission, ClicksOfMissingSlotsAreDroppedButCounted)
{
    ShakerEngine e(48000);
    const uint32_t seed = e.seed;
    e.emitBead(7, 1, 0);
    EXPECT_EQ(e.hits, 1);
    // Drawing before the slot check keeps the random sequence the same whether or not the slot
    // exists.
    EXPECT_NE(e.seed, seed); // the offset was drawn
    for (const auto& ring : e.slots[0].rings)
        for (float v : ring) ASSERT_EQ(v, 0.0f);
}

// The clicks take their draws from a stretch of the sequence worked out ahead (with AVX-512 and
// GFNI sixty-four states at a time): whatever the uses, and with other draws in between, it must
// give rand()'s states in its order.
TEST(Emission, TheSequenceWorkedOutAheadIsTheSequence)
{
    const bool vector = ShakerEngine::vectorStep, wide = ShakerEngine::wideStep;
    for (const bool useWide : {false, wide}) {
        ShakerEngine::vectorStep = useWide || vector;
        ShakerEngine::wideStep = useWide;
        ShakerEngine e(48000);
        uint32_t state = e.seed;
        for (int round = 0; round < 3000; ++round) {
            const int n = 1 + round * 7 % (ShakerEngine::SEQUENCE_AHEAD_MOST + 1);
            const uint32_t* const d = e.sequenceAhead(n);
            uint32_t s = state;
            for (int q = 0; q < n; ++q) {
                s = ShakerEngine::nextSeed(s);
                ASSERT_EQ(d[q], s) << "round " << round << ", draw " << q;
            }
            const int used = 1 + round * 13 % n;
            e.useAhead(used);
            for (int q = 0; q < used; ++q) state = ShakerEngine::nextSeed(state);
            ASSERT_EQ(e.seed, state);
            if (round % 97 == 0) {
                e.rand(); // a draw from elsewhere: the stretch no longer follows the seed
                state = ShakerEngine::nextSeed(state);
            }
        }
    }
    ShakerEngine::vectorStep = vector;
    ShakerEngine::wideStep = wide;
}
