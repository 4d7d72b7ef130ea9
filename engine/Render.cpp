// Audio rendering: the physics on its own clock, the shell modes, the click resonators and dry
// clicks of every fill, and the output chain (wall shelf, air, pan, DC blocker, limiter, soft clip).
#include "ShakerEngine.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace dazive {

namespace {
// Decaying resonators reach subnormal numbers, which cost some CPUs a hundred times the usual
// time. Flushing them to zero changes nothing audible (they are far below the smallest float).
class ScopedFlushDenormals {
public:
#if defined(__SSE2__) || defined(_M_X64)
    ScopedFlushDenormals() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | 0x8040);
    } // FTZ | DAZ
    ~ScopedFlushDenormals()
    {
        _mm_setcsr(saved);
    }

private:
    unsigned saved;
#endif
};
} // namespace

void ShakerEngine::process(float* outL, float* outR, int len)
{
    if (len <= 0) return;
    const ScopedFlushDenormals noDenormals;
    const EngineParams& P = params;
    const double OUT = 0.03 * P.calib * P.master;
    const double gS = P.shellLevel * 0.35 * OUT;
    const double gB = P.beadLevel * 0.5 * OUT;
    const double limRel = std::exp(-1 / (0.06 * sr)); // 60 ms release
    const double limThr = 0.89;
    double env = limiterEnv;
    const double trans = shell->trans;
    const double airK = P.air * 1.5;
    const double pn = P.pan;
    const double pA = std::fabs(pn) * 1.5707963;
    const double pC = std::cos(pA);
    const double pS = std::sin(pA);
    const int nSlots = static_cast<int>(slots.size());

    // Hot state in locals for the loop, written back after it. Only the step, which runs inside
    // the loop, can retune a click resonator (a1 and b), so those are reloaded after each step.
    struct Modes {
        double a1[8], a2[8], b[8], wA[8], wB[8], y1[8], y2[8];
    } m;
    for (int k = 0; k < 8; ++k) {
        m.a1[k] = modes[k].a1;
        m.a2[k] = modes[k].a2;
        m.b[k] = modes[k].b;
        m.wA[k] = modes[k].wA;
        m.wB[k] = modes[k].wB;
        m.y1[k] = modes[k].y1;
        m.y2[k] = modes[k].y2;
    }
    struct Clicks {
        float* ring[5];
        double a1[4], a2[4], b[4], yL1[4], yL2[4], yR1[4], yR2[4];
        double lpc, hpc, lpL, lpR, hpL, hpR, hpxL, hpxR;
    } fill[4];
    auto loadTuning = [&] {
        for (int s = 0; s < nSlots; ++s)
            for (int q = 0; q < 4; ++q) {
                fill[s].a1[q] = slots[s].res[q].a1;
                fill[s].b[q] = slots[s].res[q].b;
            }
    };
    for (int s = 0; s < nSlots; ++s) {
        FillSlot& slot = slots[s];
        Clicks& c = fill[s];
        for (int k = 0; k < 5; ++k) c.ring[k] = slot.rings[k].data();
        for (int q = 0; q < 4; ++q) {
            c.a2[q] = slot.res[q].a2;
            c.yL1[q] = slot.res[q].yL1;
            c.yL2[q] = slot.res[q].yL2;
            c.yR1[q] = slot.res[q].yR1;
            c.yR2[q] = slot.res[q].yR2;
        }
        c.lpc = slot.lpc;
        c.hpc = slot.hpc;
        c.lpL = slot.lpL;
        c.lpR = slot.lpR;
        c.hpL = slot.hpL;
        c.hpR = slot.hpR;
        c.hpxL = slot.hpxL;
        c.hpxR = slot.hpxR;
    }
    loadTuning();
    float* const SA = shellA.data();
    float* const SB = shellB.data();
    double sA = shellExciteA, sB = shellExciteB, tl = wallLowL, tr = wallLowR, pvL = airPrevL, pvR = airPrevR;
    double dL = dcOutL, dR = dcOutR, dxL = dcInL, dxR = dcInR;
    const double lpcShell = shellLpc, tc = wallLowCoeff;
    constexpr double SILENCE = 1e-10; // about 200 dB below full scale

    // Nothing can sound from here on while the pile sleeps, no deposit waits in the rings and
    // every filter has died away below SILENCE: then the filters are set to exact zeros, which
    // they keep, and the stretches until the next step that wakes are silent. Asked at each step
    // only, so that the result does not depend on how the host cuts its blocks.
    auto silentFromHere = [&]() -> bool {
        if (!allAsleep || clock <= lastDeposit) return false;
        if (quiet) return true;
        auto tiny = [](double v) { return std::fabs(v) < SILENCE; };
        for (int k = 0; k < 8; ++k)
            if (!tiny(m.y1[k]) || !tiny(m.y2[k])) return false;
        for (int s = 0; s < nSlots; ++s) {
            const Clicks& c = fill[s];
            for (int q = 0; q < 4; ++q)
                if (!tiny(c.yL1[q]) || !tiny(c.yL2[q]) || !tiny(c.yR1[q]) || !tiny(c.yR2[q])) return false;
            if (!tiny(c.lpL) || !tiny(c.lpR) || !tiny(c.hpL) || !tiny(c.hpR) || !tiny(c.hpxL) || !tiny(c.hpxR))
                return false;
        }
        for (double v : {sA, sB, tl, tr, pvL, pvR, dL, dR, dxL, dxR, env})
            if (!tiny(v)) return false;
        for (int k = 0; k < 8; ++k) m.y1[k] = m.y2[k] = 0;
        for (int s = 0; s < nSlots; ++s) {
            Clicks& c = fill[s];
            for (int q = 0; q < 4; ++q) c.yL1[q] = c.yL2[q] = c.yR1[q] = c.yR2[q] = 0;
            c.lpL = c.lpR = c.hpL = c.hpR = c.hpxL = c.hpxR = 0;
        }
        sA = sB = tl = tr = pvL = pvR = dL = dR = dxL = dxR = env = 0;
        return true;
    };

    // The samples run in stretches between physics steps. The step runs before its sample is
    // read, so a deposit at offset 0 sounds now. A stretch in which nothing can sound (see
    // `silentFromHere`) is written as zeros without running the filters, which would only turn
    // zeros into zeros.
    for (int i = 0; i < len;) {
        if (stepCount <= 1) {
            stepCount = samplesPerStep + 1; // this sample's count makes it samplesPerStep, as after any step
            step();
            loadTuning();
            quiet = silentFromHere();
        }
        const int n = std::min(len - i, stepCount - 1);
        stepCount -= n;
        if (quiet) {
            if (outL) std::fill(outL + i, outL + i + n, 0.0f);
            if (outR) std::fill(outR + i, outR + i + n, 0.0f);
            clock += static_cast<uint64_t>(n);
            i += n;
            continue;
        }
        for (const int stop = i + n; i < stop; ++i) {
            const size_t idx = static_cast<size_t>(clock & MASK);

            // shell: smoothed excitation into eight modes
            const double eA = SA[idx], eB = SB[idx];
            SA[idx] = 0;
            SB[idx] = 0;
            sA += lpcShell * (eA - sA);
            sB += lpcShell * (eB - sB);
            double sh = 0;
            for (int k = 0; k < 8; ++k) {
                const double y = m.a1[k] * m.y1[k] - m.a2[k] * m.y2[k] + m.b[k] * (m.wA[k] * sA + m.wB[k] * sB);
                m.y2[k] = m.y1[k];
                m.y1[k] = y;
                sh += y;
            }

            // beads: four resonators and a dry click per fill
            double bl = 0, br = 0;
            for (int s = 0; s < nSlots; ++s) {
                Clicks& c = fill[s];
                for (int q = 0; q < 4; ++q) {
                    float* const ex = c.ring[q] + 2 * idx;
                    const double exL = ex[0], exR = ex[1];
                    ex[0] = ex[1] = 0;
                    const double yl = c.a1[q] * c.yL1[q] - c.a2[q] * c.yL2[q] + c.b[q] * exL;
                    c.yL2[q] = c.yL1[q];
                    c.yL1[q] = yl;
                    const double yr = c.a1[q] * c.yR1[q] - c.a2[q] * c.yR2[q] + c.b[q] * exR;
                    c.yR2[q] = c.yR1[q];
                    c.yR1[q] = yr;
                    bl += yl;
                    br += yr;
                }
                float* const dry = c.ring[4] + 2 * idx;
                const double dryL = dry[0], dryR = dry[1];
                dry[0] = dry[1] = 0;
                // lowpass: the contact hardness; highpass: a collision radiates no DC
                c.lpL += c.lpc * (dryL - c.lpL);
                const double hl = c.hpc * (c.hpL + c.lpL - c.hpxL);
                c.hpxL = c.lpL;
                c.hpL = hl;
                c.lpR += c.lpc * (dryR - c.lpR);
                const double hr = c.hpc * (c.hpR + c.lpR - c.hpxR);
                c.hpxR = c.lpR;
                c.hpR = hr;
                bl += 1.6 * hl;
                br += 1.6 * hr;
            }

            // the wall passes the bead sound whole below about 6 kHz, only `trans` of it above
            tl += tc * (bl - tl);
            tr += tc * (br - tr);
            const double bL2 = tl + trans * (bl - tl);
            const double bR2 = tr + trans * (br - tr);

            double mute = 1;
            if (warm > 0) {
                warm -= 1;
                mute = 0;
            }
            double oL = mute * (gS * sh + gB * bL2);
            double oR = mute * (gS * sh + gB * bR2);

            // air: the first difference tilts the spectrum up by 6 dB per octave
            const double dfL = oL - pvL;
            pvL = oL;
            oL += airK * dfL;
            const double dfR = oR - pvR;
            pvR = oR;
            oR += airK * dfR;

            // pan folds the far side into the near one
            if (pn > 0) {
                oR += oL * pS;
                oL *= pC;
            } else if (pn < 0) {
                oL += oR * pS;
                oR *= pC;
            }

            dL = oL - dxL + 0.995 * dL;
            dxL = oL;
            oL = dL;
            dR = oR - dxR + 0.995 * dR;
            dxR = oR;
            oR = dR;

            // peak limiter with instant attack, then a soft clip; the envelope never falls below
            // the present peak, or a peak just under the last one would pass unlimited
            const double pk = std::fmax(std::fabs(oL), std::fabs(oR));
            const double released = env * limRel;
            env = pk > released ? pk : released;
            if (env > limThr) {
                const double g = limThr / env;
                oL *= g;
                oR *= g;
            }
            oL = oL / (1 + 0.12 * std::fabs(oL));
            oR = oR / (1 + 0.12 * std::fabs(oR));

            if (outL) outL[i] = static_cast<float>(oL);
            if (outR) outR[i] = static_cast<float>(oR);
            clock += 1;
        }
    }

    for (int k = 0; k < 8; ++k) {
        modes[k].y1 = m.y1[k];
        modes[k].y2 = m.y2[k];
    }
    for (int s = 0; s < nSlots; ++s) {
        FillSlot& slot = slots[s];
        const Clicks& c = fill[s];
        for (int q = 0; q < 4; ++q) {
            slot.res[q].yL1 = c.yL1[q];
            slot.res[q].yL2 = c.yL2[q];
            slot.res[q].yR1 = c.yR1[q];
            slot.res[q].yR2 = c.yR2[q];
        }
        slot.lpL = c.lpL;
        slot.lpR = c.lpR;
        slot.hpL = c.hpL;
        slot.hpR = c.hpR;
        slot.hpxL = c.hpxL;
        slot.hpxR = c.hpxR;
    }
    shellExciteA = sA;
    shellExciteB = sB;
    wallLowL = tl;
    wallLowR = tr;
    airPrevL = pvL;
    airPrevR = pvR;
    dcOutL = dL;
    dcOutR = dR;
    dcInL = dxL;
    dcInR = dxR;
    limiterEnv = env;
}

} // namespace dazive
