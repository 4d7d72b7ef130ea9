// Sound emission: audible contacts become micro-impacts in ring buffers, a fraction of a step ahead.
#include "ClickMath.h"
#include "ShakerEngine.h"

#include <algorithm>
#include <cmath>

namespace dazive {

void ShakerEngine::emitBead(int si, double amp, double x)
{
    hits = static_cast<int32_t>(static_cast<uint32_t>(hits) + 1u);
    // a random offset within the step keeps the physics rate out of the sound
    const int off = static_cast<int>(std::floor(rand() * samplesPerStep));
    depositBead(si, amp, x, off);
}

void ShakerEngine::emitShell(double amp, double x)
{
    const int off = static_cast<int>(std::floor(rand() * samplesPerStep));
    depositShell(amp, x, off);
}

void ShakerEngine::depositBead(int si, double amp, double x, int off0)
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
    const double noise = slot.f->noise;
    // The grains' draws come from a copy of the sequence in a register: rand()'s draws in its
    // order. A draw d · 2⁻³² is rand()'s number, never negative, so truncation gives the floor.
    constexpr double UNIT = 1 / 4294967296.0;
    uint32_t s = seed;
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
        const uint32_t flips = flipDraw * UNIT < noise ? ~0u : 0u;
        s = (signDraw & flips) | (flipDraw & ~flips);
        const double sgn = 1 - 2 * static_cast<double>((flips & ~signDraw) >> 31);
        s = nextSeed(s);
        const double v = a * sgn * (0.7 + 0.6 * (s * UNIT));
        s = nextSeed(s);
        const int k = static_cast<int>(s >> 30); // the floor of 4 · rand()
        const uint64_t at = base + static_cast<uint64_t>(off);
        lastDeposit = std::max(lastDeposit, at);
        const size_t idx = static_cast<size_t>(at & MASK);
        s = nextSeed(s);
        if (s * UNIT < 0.3) {
            // retune the chosen resonator, so that no two clicks sound the same
            ClickResonator& res = slot.res[k];
            s = nextSeed(s);
            const double fq = std::min(res.f0 * (0.82 + 0.36 * (s * UNIT)), 0.45 * sr);
            const double wq = 6.283185307 * fq / sr;
            res.a1 = 2 * res.r * cosUpToPi(wq);
            res.b = sinUpToPi(wq) * slot.f->ring;
        }
        float* const left = slot.rings[k].data();
        float* const dryL = slot.rings[4].data();
        float* const right = slot.rings[5 + k].data();
        float* const dryR = slot.rings[9].data();
        left[idx] = static_cast<float>(static_cast<double>(left[idx]) + v * gL);
        dryL[idx] = static_cast<float>(static_cast<double>(dryL[idx]) + v * gL);
        right[idx] = static_cast<float>(static_cast<double>(right[idx]) + v * gR);
        dryR[idx] = static_cast<float>(static_cast<double>(dryR[idx]) + v * gR);
    }
    seed = s;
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
