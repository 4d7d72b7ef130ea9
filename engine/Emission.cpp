// Sound emission: audible contacts become micro-impacts in ring buffers, a fraction of a step ahead.
#include "ClickMath.h"
#include "ShakerEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dazive {

void ShakerEngine::emitBead(int si, double amp, double x)
{
    hits = static_cast<int32_t>(static_cast<uint32_t>(hits) + 1u);
    // a random offset within the step keeps the physics rate out of the sound
    const int off = static_cast<int>(std::floor(rand() * samplesPerStep));
    depositGrains(si, amp, x, off);
}

void ShakerEngine::emitShell(double amp, double x)
{
    const int off = static_cast<int>(std::floor(rand() * samplesPerStep));
    depositShell(amp, x, off);
}

namespace {

constexpr double UNIT = 1 / 4294967296.0;

// The number of draws d (0 ≤ d < 2³²) with d · 2⁻³² < p: a draw is below p exactly when it is below
// this count, a comparison of integers that does not wait for a conversion to double. d · 2⁻³² and
// p · 2³² are exact, so d · 2⁻³² < p holds exactly when d < p · 2³², and for an integer d when d is
// below its ceiling.
constexpr uint64_t drawsBelow(double p)
{
    if (!(p > 0)) return 0;
    if (p >= 1) return uint64_t{1} << 32;
    const double x = p * 4294967296.0;
    const auto t = static_cast<uint64_t>(x);
    return static_cast<double>(t) < x ? t + 1 : t;
}

constexpr double RETUNE_CHANCE = 0.3;

} // namespace

void ShakerEngine::depositBead(int si, double amp, double x, int off0)
{
    depositGrains(si, amp, x, off0);
    if (si >= 0 && si < static_cast<int>(slots.size())) applyRetunes(slots[si]);
}

void ShakerEngine::depositGrains(int si, double amp, double x, int off0)
{
    if (si < 0 || si >= static_cast<int>(slots.size())) return;
    FillSlot& slot = slots[si];
    if (slot.grains < 1) return;
    // a click at the very end of the shell sits at 0.15 or 0.85, never hard left or right
    const double pan = std::clamp(0.5 + 0.35 * (x - geom.cx) / geom.halfX, 0.0, 1.0);
    const double gL = cosUpToPi(pan * 1.5708);
    const double gR = sinUpToPi(pan * 1.5708);
    const int ng = slot.grains;
    const double a = amp / std::sqrt(ng); // the grains share the click's energy
    const uint64_t base = clock;
    const uint64_t flipBelow = drawsBelow(slot.f->noise);
    constexpr uint64_t RETUNE_BELOW = drawsBelow(RETUNE_CHANCE);
    // The grains' draws come from a copy of the sequence in a register: rand()'s draws in its
    // order. A draw d · 2⁻³² is rand()'s number, never negative, so truncation gives the floor.
    uint32_t s = seed;
    uint32_t retunes = slot.retunes;
    for (int g = 0; g < ng; ++g) {
        int off = off0;
        if (g > 0) {
            s = nextSeed(s);
            off += static_cast<int>(s * UNIT * slot.spread);
        }
        // With probability `noise` the sign is drawn too. The sign's draw is made either way and
        // kept only then, by a mask rather than a branch, which the processor would guess wrong
        // for every other grain of sand; the sign is negative where that draw is below one half
        // (its top bit clear).
        const uint32_t flipDraw = nextSeed(s);
        const uint32_t signDraw = nextSeed(flipDraw);
        const uint32_t flips = flipDraw < flipBelow ? ~0u : 0u;
        s = (signDraw & flips) | (flipDraw & ~flips);
        const double sgn = 1 - 2 * static_cast<double>((flips & ~signDraw) >> 31);
        s = nextSeed(s);
        const double v = a * sgn * (0.7 + 0.6 * (s * UNIT));
        s = nextSeed(s);
        const int k = static_cast<int>(s >> 30); // the floor of 4 · rand()
        const uint64_t at = base + static_cast<uint64_t>(off);
        lastDeposit = std::max(lastDeposit, at);
        const size_t idx = static_cast<size_t>(at & MASK);
        // With probability 0.3 the chosen resonator is retuned, so that no two clicks sound the
        // same: one more draw, kept as that resonator's latest (a grain that retunes nothing
        // stores it in the spare place), by selects rather than a branch guessed wrong so often.
        s = nextSeed(s);
        const bool retune = s < RETUNE_BELOW;
        const uint32_t tuneDraw = nextSeed(s);
        slot.retuneDraw[retune ? k : 4] = tuneDraw;
        retunes |= static_cast<uint32_t>(retune) << k;
        s = retune ? tuneDraw : s;
        float* const left = slot.rings[k].data();
        float* const dryL = slot.rings[4].data();
        float* const right = slot.rings[5 + k].data();
        float* const dryR = slot.rings[9].data();
        left[idx] = static_cast<float>(static_cast<double>(left[idx]) + v * gL);
        dryL[idx] = static_cast<float>(static_cast<double>(dryL[idx]) + v * gL);
        right[idx] = static_cast<float>(static_cast<double>(right[idx]) + v * gR);
        dryR[idx] = static_cast<float>(static_cast<double>(dryR[idx]) + v * gR);
    }
    slot.retunes = retunes;
    seed = s;
}

void ShakerEngine::applyRetunes(FillSlot& slot)
{
    for (uint32_t left = slot.retunes; left != 0; left &= left - 1) {
        const int k = std::countr_zero(left);
        ClickResonator& res = slot.res[k];
        const double fq = std::min(res.f0 * (0.82 + 0.36 * (slot.retuneDraw[k] * UNIT)), 0.45 * sr);
        const double wq = 6.283185307 * fq / sr;
        res.a1 = 2 * res.r * cosUpToPi(wq);
        res.b = sinUpToPi(wq) * slot.f->ring;
    }
    slot.retunes = 0;
}

void ShakerEngine::depositShell(double amp, double x, int off)
{
    const double u = std::min(1.0, std::fabs((x - geom.cx) / geom.halfX));
    const uint64_t at = clock + static_cast<uint64_t>(off);
    lastDeposit = std::max(lastDeposit, at);
    const size_t idx = static_cast<size_t>(at & MASK);
    shellA[idx] = static_cast<float>(static_cast<double>(shellA[idx]) + amp * (1 - u));
    shellB[idx] = static_cast<float>(static_cast<double>(shellB[idx]) + amp * u);
}

} // namespace dazive
