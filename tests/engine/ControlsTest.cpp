/*
 * Checks the controls a player reaches while sound is running: parameters, physics rate, strokes
 * and other triggers, and dragging. Each test calls a control and then reads the state it leaves,
 * often without rendering, since gestures and retuning take effect within the call. Bad input gets
 * as much attention as good: non-finite values must leave earlier state in place or fall back to a
 * default. The last test mixes the controls with process and demands that none of it allocates.
 */
#include "EngineFixtures.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dazive;

namespace {

// +1 when the gesture pushes along the shaker's axis (angle 0), −1 against it
double axisSign(const Gesture& g)
{
    // Jitter of at most 0.2 rad keeps dx near ±1 for strokes along the axis, so its sign is
    // enough.
    return g.dx > 0 ? 1 : -1;
}

} // namespace

TEST(SetParam, StoresKnownNamesOnlyAndNeverANonFiniteValue)
{
    ShakerEngine e(48000);
    e.setParam("tilt", 12.5);
    EXPECT_EQ(e.params.tilt, 12.5);
    EXPECT_EQ(e.getParam("tilt"), 12.5);

    const EngineParams before = e.params;
    // Names must match exactly: other case, a trailing space, an unknown name and an empty one are
    // all ignored.
    for (const char* name : {"Tilt", "grip ", "room", ""}) e.setParam(name, 0.9);
    for (double bad : {NAN, INFINITY, -INFINITY})
        for (const auto& p : PARAMS) e.setParam(p.name, bad);
    // Walks the parameter table through its member pointers, so a parameter added there is covered
    // without touching this test.
    for (const auto& p : PARAMS) EXPECT_EQ(e.params.*p.field, before.*p.field) << p.name;
    EXPECT_EQ(e.getParam("room", -1), -1);
}

TEST(SetParam, GripRetunesTheShellAtOnce)
{
    ShakerEngine e(48000);
    const double a2 = e.modes[0].a2;
    e.setParam("grip", 0.9);
    // More grip means a shorter ring and so a smaller squared pole radius, visible here before any
    // sample is rendered.
    EXPECT_LT(e.modes[0].a2, a2);
}

TEST(SetPhysicsRate, SetsStepLengthAndKeepsItForUnusableRates)
{
    ShakerEngine e(48000);
    // 48000 / 23 is about 2087 steps per second and 44100 / 21, checked at the end, is 2100: the
    // step is a whole number of samples that follows the sample rate.
    EXPECT_EQ(e.samplesPerStep, 23);
    EXPECT_DOUBLE_EQ(e.dt, 23 / 48000.0);
    e.setParam("physRate", 48000);
    EXPECT_EQ(e.samplesPerStep, 1);
    for (double bad : {0.0, -100.0}) {
        e.setPhysicsRate(bad);
        EXPECT_EQ(e.samplesPerStep, 1) << bad;
    }
    e.setPhysicsRate(1); // a deposit must never wrap the ring
    EXPECT_EQ(e.samplesPerStep, ShakerEngine::MAX_SPS);
    // 0.003 × 384000 is 1152 samples, the 3 ms click spread at a rate of 384 kHz. A step plus that
    // spread has to fit in the ring.
    EXPECT_LT(e.samplesPerStep + 0.003 * 384000, ShakerEngine::RING);

    ShakerEngine e441(44100);
    EXPECT_EQ(e441.samplesPerStep, 21);
}

TEST(Trigger, AlternationAndDirections)
{
    struct Case {
        std::vector<const char*> kinds;
        double expectLastSign;
    };
    // "alt" reverses the stored direction, which starts at 1, so the first one pushes backwards.
    // "fwd" and "back" store their own direction. An unknown kind pushes forwards but stores
    // nothing: after "back" and "zzz" the next "alt" still gives +1, where a stored +1 would have
    // given -1.
    for (const Case& c :
         {Case{{"alt"}, -1}, Case{{"alt", "alt"}, 1}, Case{{"fwd", "alt"}, -1}, Case{{"back", "alt"}, 1},
          Case{{"back", "zzz"}, 1}, Case{{"back", "zzz", "alt"}, 1}, Case{{"fwd"}, 1}, Case{{"back"}, -1}}) {
        ShakerEngine e(48000);
        for (const char* k : c.kinds) e.trigger(k, 1, 1);
        EXPECT_EQ(axisSign(e.gestures.back()), c.expectLastSign) << c.kinds.back() << " after " << c.kinds.size();
    }

    // across the shaker and straight down; jitter stays within ±0.2 rad
    ShakerEngine e(48000);
    e.trigger("up", 1, 1);
    EXPECT_GT(e.gestures.back().dy, std::cos(0.21));
    e.trigger("down", 1, 1);
    EXPECT_LT(e.gestures.back().dy, -std::cos(0.21));
    // Turning the shaker must not turn the tap, which points down in world terms.
    e.theta = 1.0;
    e.trigger("tap", 1, 1);
    EXPECT_LT(e.gestures.back().dy, -std::cos(0.21));
}

TEST(Trigger, ForceAndDurations)
{
    struct Case {
        const char* kind;
        double vel, sharp, strokeMs;
        double A2, T2, T1;
    };
    // Velocity is held to 0 to 1, giving 16.8 to 140. The short lobe lasts strokeMs times sharp,
    // at least 3 ms; a sharp of 0 or a non-finite one counts as 1. The long lobe is 8 times
    // longer. A tap has 1.6 times the force, 0.35 of the short lobe and a ratio of 5. The floor
    // comes before the 0.35, so 2 ms becomes 3 ms and then 1.05 ms.
    for (const Case& c : {
             Case{"fwd", 0, 1, 18, 16.8, 0.018, 0.144},
             Case{"fwd", -1, 1, 18, 16.8, 0.018, 0.144},
             Case{"fwd", 1, 1, 18, 140, 0.018, 0.144},
             Case{"fwd", 2, 1, 18, 140, 0.018, 0.144},
             Case{"fwd", 1, 0, 18, 140, 0.018, 0.144},
             Case{"fwd", 1, NAN, 18, 140, 0.018, 0.144},
             Case{"fwd", 1, INFINITY, 18, 140, 0.018, 0.144},
             Case{"fwd", 1, 2, 18, 140, 0.036, 0.288},
             Case{"fwd", 1, -1, 18, 140, 0.003, 0.024},
             Case{"tap", 1, 1, 18, 224, 0.0063, 0.0315},
             Case{"fwd", 1, 1, 2, 140, 0.003, 0.024},
             Case{"tap", 1, 1, 2, 224, 0.00105, 0.00525},
         }) {
        ShakerEngine e(48000);
        e.setParam("strokeMs", c.strokeMs);
        e.trigger(c.kind, c.vel, c.sharp);
        const Gesture& g = e.gestures.back();
        EXPECT_NEAR(g.A2, c.A2, 1e-9) << c.kind << " vel " << c.vel << " sharp " << c.sharp;
        EXPECT_NEAR(g.T2, c.T2, 1e-12) << c.kind << " sharp " << c.sharp;
        EXPECT_NEAR(g.T1, c.T1, 1e-12) << c.kind << " sharp " << c.sharp;
        // the two lobes carry equal and opposite impulses
        EXPECT_NEAR(g.A1 * g.T1, g.A2 * g.T2, 1e-12);
        EXPECT_NEAR(g.R1 * g.T1, g.R2 * g.T2, 1e-12);
        EXPECT_NEAR(std::hypot(g.dx, g.dy), 1, 1e-12);
    }
}

TEST(Trigger, SwirlFlipAndNonFiniteVelocity)
{
    ShakerEngine e(48000);
    e.trigger("swirl", 1, 0.25);
    EXPECT_EQ(e.gestures.back().type, 1);
    EXPECT_DOUBLE_EQ(e.gestures.back().T, 0.08);
    EXPECT_DOUBLE_EQ(e.gestures.back().A, 0.45 * 140);
    e.trigger("swirl", 1, 2);
    // Sharp is eight times larger than before but T only five times, because the length of a swirl
    // is limited.
    EXPECT_DOUBLE_EQ(e.gestures.back().T, 0.4);

    const uint32_t seed = e.seed;
    const size_t n = e.gestures.size();
    e.trigger("flip", 1, 1);
    // A flip toggles between two states, so the second returns to exactly 0 instead of adding up
    // rotations.
    EXPECT_DOUBLE_EQ(e.flipOffset, -M_PI);
    EXPECT_EQ(e.flipSign, -1);
    e.trigger("flip", 1, 1);
    EXPECT_EQ(e.flipOffset, 0);
    EXPECT_EQ(e.flipSign, 1);
    e.trigger("alt", NAN, 1);
    e.trigger("alt", INFINITY, 1);
    EXPECT_EQ(e.seed, seed); // neither flips nor refused strokes draw a random number
    EXPECT_EQ(e.gestures.size(), n);
    EXPECT_EQ(e.altDir, 1);
}

TEST(Trigger, HoldsAtMost33GesturesDroppingTheOldest)
{
    ShakerEngine e(48000);
    for (int i = 0; i < 40; ++i) e.trigger("fwd", i / 40.0, 1);
    ASSERT_EQ(e.gestures.size(), 33u);
    ShakerEngine ref(48000);
    ref.trigger("fwd", 7 / 40.0, 1);
    // Of velocities 0/40 to 39/40 the last 33 stay, so the oldest survivor is number 7. Only A2 is
    // compared, as it doesn't depend on the random jitter.
    EXPECT_DOUBLE_EQ(e.gestures.front().A2, ref.gestures.front().A2);
}

TEST(Trigger, TwistNeverDividesByLessThanOneCentimetre)
{
    ShakerEngine e(48000);
    // With almost no half length the divisor is held at 0.01, so the twist lies between 0.25 and
    // 0.6 times 14000, which is 3500 to 8400.
    e.geom.halfX = 1e-6;
    for (int i = 0; i < 20; ++i) {
        e.trigger("fwd", 1, 1);
        EXPECT_LE(std::fabs(e.gestures.back().R2), 0.6 * 140 / 0.01 + 1e-9);
        EXPECT_GE(std::fabs(e.gestures.back().R2), 0.25 * 140 / 0.01 - 1e-9);
    }
}

TEST(SetDrag, StartsFromTheShakerAndKeepsTheTargetOnBadInput)
{
    ShakerEngine e(48000);
    e.cx = 0.01;
    e.cy = -0.02;
    e.setDrag(true, 0.05, 0.06);
    EXPECT_EQ(e.dragSX, 0.01);
    EXPECT_EQ(e.dragSY, -0.02);
    e.cx = 0.5;
    // One bad coordinate discards the pair, so dragY keeps 0.06 although the new y is valid.
    e.setDrag(true, NAN, 1); // moving on: the smoothed position is not reset
    EXPECT_EQ(e.dragSX, 0.01);
    EXPECT_EQ(e.dragX, 0.05);
    EXPECT_EQ(e.dragY, 0.06);
    // Letting go must work even with an unusable position, or the drag would stay active.
    e.setDrag(false, INFINITY, 0);
    EXPECT_FALSE(e.dragActive);
    EXPECT_EQ(e.dragX, 0.05);
}

TEST(Controls, NothingAllocatesOnTheAudioPath)
{
    ShakerEngine e(48000);
    std::vector<float> l(512), r(512);
    // The engine and the buffers are created before this scope, so their own allocations don't
    // count.
    test::ScopedAllocationCount allocations;
    // 600 blocks of 512 samples are 6.4 s, well past the 1.5 s of warm-up, so strokes, bead
    // contacts and clicks all happen while counting.
    for (int block = 0; block < 600; ++block) {
        if (block % 20 == 0) e.trigger(block % 40 == 0 ? "alt" : "swirl", 0.9, 1);
        if (block % 50 == 0) e.setParam("grip", (block % 100) / 100.0);
        if (block % 30 == 0) e.setDrag(block % 60 == 0, 0.01 * (block % 7), 0);
        e.process(l.data(), r.data(), 512);
    }
    // 40 taps in a row exceed the limit of 33 gestures, so dropping the oldest is covered as well.
    for (int i = 0; i < 40; ++i) e.trigger("tap", 1, 1);
    e.process(l.data(), r.data(), 512);
    EXPECT_EQ(allocations.count(), 0u);
    // Guards against an empty pass: without any hits the click path would not have been exercised.
    EXPECT_GT(e.hits, 0);
}
