/*
 * Checks how ShakerEngine turns a configuration into fill slots, beads, shell modes and a cavity,
 * how it pours the beads, and the random and cube-root helpers. Tests build an engine at 48 kHz,
 * hand it a small fill list through configOf and read the engine's fields directly, rendering
 * audio only where motion or sound is at stake. The engine is already configured when constructed,
 * so a later configure call is its second.
 */
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

using namespace dazive;
using dazive::test::configOf;

TEST(Configure, DefaultEggHoldsAbout307SteelBeads)
{
    const ShakerEngine e(48000);
    const double box = 0.042 * 0.033 * 0.033;
    // Volume as a share of the bounding box, scaled to 30000, must round to 15805. That share is
    // 0.5268, and 0.5268 of 4.5738e-5 gives 2.4096e-5, inside the tolerance of the next check.
    EXPECT_EQ(std::lround(e.volume / box * 30000), 15805);
    EXPECT_NEAR(e.volume, 2.41e-5, 0.005e-5);
    ASSERT_EQ(e.slots.size(), 1u);
    const FillSlot& s = e.slots[0];
    EXPECT_EQ(s.key, "steel3");
    EXPECT_LT(s.real, 307);
    EXPECT_GT(s.real, 306.5);
    EXPECT_EQ(s.count, 307);
    EXPECT_EQ(e.N, 307);
    EXPECT_NEAR(s.mult, 0.999, 0.001);
    EXPECT_EQ(s.grains, 1);
    EXPECT_EQ(s.spread, 29);
    // The contact budget is eight per bead plus 16, here 2472; with no beads the 16 remain, as a
    // later test checks.
    EXPECT_EQ(e.maxContacts, 8 * 307 + 16);
    EXPECT_EQ(e.version, 1u);
    // 72000 samples are 1.5 s at 48 kHz.
    EXPECT_EQ(e.warm, 72000);
}

TEST(Configure, CappedRiceStandsInForTwiceAsManyGrains)
{
    ShakerEngine e(48000);
    e.configure(configOf({{"rice", 30}}, 300));
    const FillSlot& s = e.slots.at(0);
    // The cap of 300 leaves each bead standing for about two real grains. The checks below show
    // what follows from that: a larger radius, more clicks per contact, a wider spread and a
    // smaller ampK.
    EXPECT_EQ(s.count, 300);
    EXPECT_NEAR(s.mult, 2.0, 0.1);
    EXPECT_EQ(s.grains, 4);   // 2 grains × ceil(√2)
    EXPECT_EQ(s.spread, 144); // 3 ms above a multiplicity of 1.5
    // The radius grows with the cube root, so one bead has the volume of the grains it replaces:
    // at a multiplicity of 2 it is 0.0012 × 1.26, about 0.0015.
    EXPECT_NEAR(s.r, 0.0012 * std::cbrt(s.mult), 1e-15);
    EXPECT_NEAR(s.ampK, 1 / (3.5e-5 * std::sqrt(s.mult)), 1e-6);
}

TEST(Configure, CountRoundsToNearestSoMultiplicityCanFallBelowOne)
{
    ShakerEngine e(48000);
    // an amount that asks for 2.6 real glass beads
    const double perBead = 4.0 / 3.0 * M_PI * std::pow(0.003, 3) / (e.volume * 0.6) * 100;
    e.configure(configOf({{"glass6", 2.6 * perBead}}));
    ASSERT_EQ(e.slots.size(), 1u);
    EXPECT_NEAR(e.slots[0].real, 2.6, 0.05);
    // 2.6 rounds up to 3 beads, so each stands for 2.6 / 3, about 0.87 of a real one.
    EXPECT_EQ(e.slots[0].count, 3);
    EXPECT_LT(e.slots[0].mult, 1);
}

TEST(Configure, KeepsTheFirstFourUsableFillsInOrder)
{
    ShakerEngine e(48000);
    // Zero and negative amounts and the wrongly cased "Steel3" are passed over without using up a
    // slot. That leaves five usable fills, and "wood10", the fifth, is dropped.
    e.configure(configOf({{"sand", 0},
                          {"rice", 5},
                          {"steel3", 5},
                          {"Steel3", 5},
                          {"plastic2", 5},
                          {"shot2", -1},
                          {"glass6", 5},
                          {"wood10", 5}}));
    ASSERT_EQ(e.slots.size(), 4u);
    EXPECT_EQ(e.slots[0].key, "rice");
    EXPECT_EQ(e.slots[1].key, "steel3");
    EXPECT_EQ(e.slots[2].key, "plastic2");
    EXPECT_EQ(e.slots[3].key, "glass6");
    int p = 0;
    // Beads are stored slot by slot without gaps, so slotOf rises in runs as long as each slot's
    // count, and the runs together make up N.
    for (int si = 0; si < 4; ++si)
        for (int b = 0; b < e.slots[si].count; ++b, ++p) ASSERT_EQ(e.slotOf[p], si);
    EXPECT_EQ(p, e.N);
}

TEST(Configure, CapRules)
{
    struct Case {
        double maxParticles;
        int expectBeads;
    };
    // sand at 40 in the default egg asks for about a thousand beads
    for (const Case c : {Case{0, 500}, Case{10, 20}, Case{300, 300}, Case{NAN, 500}, Case{1e9, 4000}}) {
        ShakerEngine e(48000);
        e.configure(configOf({{"sand", 40}}, c.maxParticles, "egg", c.maxParticles == 1e9 ? 4 : 1));
        EXPECT_EQ(e.N, c.expectBeads) << c.maxParticles;
    }
}

TEST(Configure, WithoutUsableFillsOnlyTheShellRemains)
{
    ShakerEngine e(48000);
    e.configure(configOf({{"gravel", 30}, {"sand", 0}}));
    EXPECT_EQ(e.N, 0);
    EXPECT_TRUE(e.slots.empty());
    EXPECT_EQ(e.maxContacts, 16);
    EXPECT_LE(e.cellsX * e.cellsY * e.cellsZ, 6000);
    EXPECT_GT(e.cellSize, 0.002);
    EXPECT_LT(e.cellSize, 0.0024);
    EXPECT_NE(e.modes[0].b, 0);
    // 80000 samples reach past the 72000 of warm-up, so ordinary steps run as well.
    test::render(e, 80000); // a step with no beads does nothing and never sleeps
    EXPECT_FALSE(e.allAsleep);
}

TEST(Configure, ShellModesAboveNyquistMarginAreSilent)
{
    ShakerEngine e(48000);
    e.configure(configOf({{"steel3", 30}}, 500, "ball", 0.5, "glass"));
    // The frequency list starts from 4650 Hz for this half-size glass ball. Mode 5 lies at 4.6
    // times that, still under half the sample rate of 24000 Hz, while modes 6 and 7 must have all
    // their coefficients at zero.
    EXPECT_NEAR(e.shellF0, 4650, 1e-9);
    EXPECT_NE(e.modes[5].b, 0); // 21390 Hz still rings
    for (int k : {6, 7}) {
        EXPECT_EQ(e.modes[k].b, 0);
        EXPECT_EQ(e.modes[k].a1, 0);
        EXPECT_EQ(e.modes[k].a2, 0);
    }
}

TEST(Configure, GripShortensTheShellRingAndIsHeldToZeroToOne)
{
    auto poleOfMode0 = [](double grip) {
        ShakerEngine e(48000);
        e.setParam("grip", grip);
        // a2 holds the square of the pole radius, so its root is the decay factor per sample.
        return std::sqrt(e.modes[0].a2);
    };
    const double t60 = 0.035; // plastic
    // 6.91 is about ln 1000, so the ring falls by 60 dB in the given time. Full grip leaves 12 %
    // of it: 0.0042 s or 201.6 samples, a pole of about 0.9663 against 0.9959 without grip.
    const double full = std::exp(-6.91 / (t60 * 0.12 * 48000));
    EXPECT_NEAR(poleOfMode0(1), full, 1e-12);
    // Exact equality works because grip is clamped before the coefficients are worked out from it.
    EXPECT_EQ(poleOfMode0(3), poleOfMode0(1));
    EXPECT_EQ(poleOfMode0(-2), poleOfMode0(0));
    EXPECT_NEAR(poleOfMode0(0), std::exp(-6.91 / (t60 * 48000)), 1e-12);
}

TEST(Configure, SizesOutsideTheModelAreHeldToUsableValues)
{
    // Returns the upper x bound of the cavity, which grows with size and so shows which size was
    // really used.
    const auto volumeAt = [](double size) {
        ShakerEngine e(48000);
        e.configure(configOf({{"steel3", 30}}, 500, "egg", size));
        return e.geom.max[0];
    };
    // Negative, zero and non-finite sizes all count as 1, while a finite but huge size is cut to
    // 10.
    EXPECT_EQ(volumeAt(-2), volumeAt(1));
    EXPECT_EQ(volumeAt(0), volumeAt(1));
    EXPECT_EQ(volumeAt(NAN), volumeAt(1));
    EXPECT_EQ(volumeAt(INFINITY), volumeAt(1));
    EXPECT_EQ(volumeAt(1e300), volumeAt(10));

    ShakerEngine e(48000);
    e.configure(configOf({{"sand", INFINITY}, {"rice", NAN}, {"steel3", 1e300}}, 500));
    // Just one of the three extreme amounts yields a slot, and its multiplicity must stay finite
    // because radius and loudness are derived from it.
    ASSERT_EQ(e.slots.size(), 1u);
    EXPECT_TRUE(std::isfinite(e.slots[0].mult));
}

TEST(Configure, LeavesMotionClocksAndParametersAlone)
{
    ShakerEngine e(48000);
    e.setParam("tilt", 30);
    e.trigger("alt", 1, 1);
    test::render(e, 5000);
    const uint64_t clock = e.clock;
    const double theta = e.theta;
    const auto gestures = e.gestures.size();
    e.configure(configOf({{"rice", 20}}));
    EXPECT_EQ(e.clock, clock);
    EXPECT_EQ(e.theta, theta);
    EXPECT_EQ(e.gestures.size(), gestures);
    EXPECT_EQ(e.params.tilt, 30);
    EXPECT_EQ(e.version, 2u);
    // Alternation starts at 1 and the single "alt" above turned it to -1; configure must not reset
    // it.
    EXPECT_EQ(e.altDir, -1);
}

TEST(Pour, EveryBeadLandsInsideOrOnTheCentreLine)
{
    for (const auto& shape : SHAPES) {
        ShakerEngine e(48000);
        e.configure(configOf({{"plastic4", 40}}, 300, shape.key.data()));
        for (int i = 0; i < e.N; ++i) {
            double n[3];
            // sdf is negative inside the cavity, so each bead must keep 5 % of its radius as a gap
            // to the wall. The test asks this of beads on the centre line too.
            EXPECT_LE(sdf(e.geom, e.px[i], e.py[i], e.pz[i], n), -1.05 * e.rad[i]) << shape.key;
        }
    }
}

TEST(Pour, ABeadThatFitsNowhereLandsOnTheCentreLineAfter200Tries)
{
    ShakerEngine e(48000);
    // The copy has to be taken before pour draws any numbers, so that both engines start from the
    // same seed.
    ShakerEngine reference = e;
    for (int i = 0; i < e.N; ++i) e.rad[i] = 1; // larger than the cavity
    e.vx[0] = 3;
    e.pour();
    for (int i = 0; i < e.N; ++i) {
        ASSERT_EQ(e.px[i], e.geom.cx);
        ASSERT_EQ(e.py[i], 0);
        ASSERT_EQ(e.pz[i], 0);
    }
    EXPECT_EQ(e.vx[0], 0);
    // Each bead uses up 200 tries of three coordinates, hence 600 draws. Replaying them on the
    // copy proves the number of tries without a counter in the engine.
    for (int i = 0; i < 600 * e.N; ++i) reference.rand();
    EXPECT_EQ(e.seed, reference.seed); // 200 points of three draws each, the last one thrown away
}

TEST(Random, IsTheXorshiftSequenceFromTheFixedSeed)
{
    ShakerEngine e(48000);
    e.seed = 0x9e3779b9u;
    uint32_t x = 0x9e3779b9u;
    for (int i = 0; i < 5; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Dividing by 2^32 maps the state to a value below 1, and a double holds the quotient
        // exactly, so the comparison can be exact.
        EXPECT_EQ(e.rand(), x / 4294967296.0);
    }
}

TEST(Random, CubeRootIsWithinTwoUlpOfTheLibrary)
{
    for (double x : {0.5, 0.83, 0.999, 1.0, 1.0001, 2.0, 7.3, 64.0, 1e6, 3.2e8}) {
        const double a = cubeRoot(x), b = std::cbrt(x);
        // The distance from b to the next larger double is one unit in the last place at b, which
        // makes the tolerance scale with the result.
        EXPECT_LE(std::fabs(a - b), 2 * (std::nextafter(b, INFINITY) - b)) << x;
    }
    EXPECT_EQ(cubeRoot(1.0), 1.0);
    EXPECT_EQ(cubeRoot(8.0), 2.0);
}

// A configuration built on a separate engine and adopted (how the processor configures outside its
// lock) plays exactly like one configured in place, from a playing engine with its own grip.
TEST(Configure, AnAdoptedConfigurationPlaysBitEqualToConfiguringInPlace)
{
    const std::vector<ShakerConfig> cases{
        makeConfig("egg", "plastic", 2, {{"sand", 70}}, 300),
        makeConfig("tube", "glass", 1.3, {{"shot2", 40}}, 120),
        makeConfig("box", "ceramic", 3, {{"sand", 200}, {"rice", 100}, {"glass6", 50}, {"plastic4", 10}}, 400),
        makeConfig("ball", "bronze", 1, {}, 300),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape + " " + c.shell);
        ShakerEngine inPlace(48000), adopted(48000);
        for (auto* e : {&inPlace, &adopted}) {
            e->setParam("grip", 0.8);
            e->trigger("alt", 1, 1);
            test::render(*e, 12000);
        }
        inPlace.configure(c);
        // The fresh engine takes over the seed because pouring draws from it, and the parameters
        // because grip shapes the shell modes. Both must be set before configure, or the adopted
        // engine would differ in bead positions or ringing.
        ShakerEngine prepared(adopted.sr);
        prepared.seed = adopted.seed;
        prepared.params = adopted.params;
        prepared.configure(c);
        adopted.adoptConfiguration(prepared);

        std::vector<float> l1, r1, l2, r2;
        for (auto [e, l, r] : {std::tuple{&inPlace, &l1, &r1}, std::tuple{&adopted, &l2, &r2}}) {
            test::render(*e, e->warm, l, r); // the silent settling, then strokes
            e->trigger("swirl", 0.9, 1);
            e->trigger("tap", 0.7, 1);
            test::render(*e, 12000, l, r);
        }
        // Samples, positions and seeds are compared exactly: a single extra or missing random draw
        // on either path would make the two engines drift apart.
        EXPECT_EQ(l1, l2);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(inPlace.px, adopted.px);
        EXPECT_EQ(inPlace.vz, adopted.vz);
        EXPECT_EQ(inPlace.seed, adopted.seed);
        EXPECT_EQ(inPlace.version, adopted.version);
        EXPECT_EQ(inPlace.hits, adopted.hits);
    }
}
