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
    for (int g = 0; g < ng; ++g) {
        int off = off0;
        if (g > 0) off += static_cast<int>(std::floor(rand() * slot.spread));
        double sgn = 1;
        if (rand() < noise) sgn = rand() < 0.5 ? -1 : 1;
        const double v = a * sgn * (0.7 + 0.6 * rand());
        const int k = static_cast<int>(std::floor(rand() * 4));
        const uint64_t at = base + static_cast<uint64_t>(off);
        lastDeposit = std::max(lastDeposit, at);
        const size_t idx = static_cast<size_t>(at & MASK);
        if (rand() < 0.3) {
            // retune the chosen resonator, so that no two clicks sound the same
            ClickResonator& res = slot.res[k];
            const double fq = std::min(res.f0 * (0.82 + 0.36 * rand()), 0.45 * sr);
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
