// Sound emission: audible contacts become micro-impacts in ring buffers, a fraction of a step ahead.
#include "ClickMath.h"
#include "ShakerEngine.h"

#include <algorithm>
#include <array>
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

// The sequence four steps on, by tables: the step is linear over the bits, so four steps of x are
// the exclusive or of four steps of each of its bytes alone. A table lookup and three exclusive ors
// take about as long as one step's six dependent shifts and ors.
using JumpTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr JumpTables makeJumpTables()
{
    JumpTables t{};
    for (uint32_t byte = 0; byte < 4; ++byte)
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t x = v << (8 * byte);
            for (int n = 0; n < 4; ++n) x = ShakerEngine::nextSeed(x);
            t[byte][v] = x;
        }
    return t;
}

constexpr JumpTables JUMP4 = makeJumpTables();

uint32_t fourSteps(uint32_t x)
{
    return JUMP4[0][x & 255] ^ JUMP4[1][(x >> 8) & 255] ^ JUMP4[2][(x >> 16) & 255] ^ JUMP4[3][x >> 24];
}

// The most draws one grain makes: spread, flip, sign, level, resonator, retune chance, retune.
constexpr int GRAIN_DRAWS = 7;
constexpr int GRAINS_PER_BATCH = 8;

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
    // The grains take their draws from a stretch of the sequence worked out ahead, up to eight
    // grains' most: rand()'s draws in its order. The sequence is one chain of dependent steps, and
    // each step waited for the grain's choices before; now only the places of the draws do, and
    // every fourth step of the stretch comes from tables, beside the three others. A draw
    // d · 2⁻³² is rand()'s number, never negative, so truncation gives the floor.
    uint32_t s = seed;
    uint32_t retunes = slot.retunes;
    for (int g0 = 0; g0 < ng; g0 += GRAINS_PER_BATCH) {
        const int batch = std::min(ng - g0, GRAINS_PER_BATCH);
        uint32_t draws[GRAIN_DRAWS * GRAINS_PER_BATCH];
        const int ahead = GRAIN_DRAWS * batch;
        for (int i = 0; i < ahead; i += 4) {
            const uint32_t d1 = nextSeed(s);
            const uint32_t d2 = nextSeed(d1);
            const uint32_t d3 = nextSeed(d2);
            s = fourSteps(s);
            draws[i] = d1;
            draws[i + 1] = d2;
            draws[i + 2] = d3;
            draws[i + 3] = s;
        }
        int p = 0; // draws made
        for (int g = g0; g < g0 + batch; ++g) {
            int off = off0;
            if (g > 0) off += static_cast<int>(draws[p++] * UNIT * slot.spread);
            // With probability `noise` the sign is drawn too, and it is negative where that draw
            // is below one half (its top bit clear). The sign's draw is read either way and kept
            // only then, by a mask rather than a branch, which the processor would guess wrong
            // for every other grain of sand.
            const uint32_t flipDraw = draws[p];
            const uint32_t signDraw = draws[p + 1];
            const bool flipped = flipDraw < flipBelow;
            p += 1 + static_cast<int>(flipped);
            const uint32_t flips = flipped ? ~0u : 0u;
            const double sgn = 1 - 2 * static_cast<double>((flips & ~signDraw) >> 31);
            const double v = a * sgn * (0.7 + 0.6 * (draws[p] * UNIT));
            const int k = static_cast<int>(draws[p + 1] >> 30); // the floor of 4 · rand()
            const uint64_t at = base + static_cast<uint64_t>(off);
            lastDeposit = std::max(lastDeposit, at);
            const size_t idx = static_cast<size_t>(at & MASK);
            // With probability 0.3 the chosen resonator is retuned, so that no two clicks sound
            // the same: one more draw, kept as that resonator's latest (a grain that retunes
            // nothing stores it in the spare place), by selects rather than a branch.
            const bool retune = draws[p + 2] < RETUNE_BELOW;
            slot.retuneDraw[retune ? k : 4] = draws[p + 3];
            retunes |= static_cast<uint32_t>(retune) << k;
            p += 3 + static_cast<int>(retune);
            float* const left = slot.rings[k].data();
            float* const dryL = slot.rings[4].data();
            float* const right = slot.rings[5 + k].data();
            float* const dryR = slot.rings[9].data();
            left[idx] = static_cast<float>(static_cast<double>(left[idx]) + v * gL);
            dryL[idx] = static_cast<float>(static_cast<double>(dryL[idx]) + v * gL);
            right[idx] = static_cast<float>(static_cast<double>(right[idx]) + v * gR);
            dryR[idx] = static_cast<float>(static_cast<double>(dryR[idx]) + v * gR);
        }
        s = draws[p - 1];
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
