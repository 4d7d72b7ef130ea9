// Audio rendering: the physics on its own clock, the shell modes, the click resonators and dry
// clicks of every fill, and the output chain (wall shelf, air, pan, DC blocker, limiter, soft clip).
#include "VezazoDadive.h"

#include <cmath>

namespace dazive {

void VezazoDadive::process(float* outL, float* outR, int len) {
    if (len <= 0) return;
    const EngineParams& P = params;
    const double OUT = 0.03 * P.calib * P.master;
    const double gS = P.shellLevel * 0.35 * OUT;
    const double gB = P.beadLevel * 0.5 * OUT;
    const double limRel = std::exp(-1 / (0.06 * sr)); // 60 ms release
    const double limThr = 0.89;
    double env = limEnv;
    const double trans = shell->trans;
    const double airK = P.air * 1.5;
    const double pn = P.pan;
    const double pA = std::fabs(pn) * 1.5707963;
    const double pC = std::cos(pA);
    const double pS = std::sin(pA);
    const int nSlots = static_cast<int>(slots.size());

    for (int i = 0; i < len; ++i) {
        // the step runs before the sample is read, so a deposit at offset 0 sounds now
        if (--stepCount <= 0) {
            stepCount = sps;
            step();
        }
        const size_t idx = static_cast<size_t>(clock & MASK);

        // shell: smoothed excitation into eight modes
        const double eA = shellA[idx], eB = shellB[idx];
        shellA[idx] = 0;
        shellB[idx] = 0;
        slpA += shellLpc * (eA - slpA);
        slpB += shellLpc * (eB - slpB);
        double sh = 0;
        for (auto& m : modes) {
            const double y = m.a1 * m.y1 - m.a2 * m.y2 + m.b * (m.wA * slpA + m.wB * slpB);
            m.y2 = m.y1;
            m.y1 = y;
            sh += y;
        }

        // beads: four resonators and a dry click per fill
        double bl = 0, br = 0;
        for (int s = 0; s < nSlots; ++s) {
            FillSlot& slot = slots[s];
            for (int q = 0; q < 4; ++q) {
                ClickResonator& r = slot.res[q];
                float& cellL = slot.rings[q][idx];
                float& cellR = slot.rings[5 + q][idx];
                const double exL = cellL, exR = cellR;
                cellL = 0;
                cellR = 0;
                const double yl = r.a1 * r.yL1 - r.a2 * r.yL2 + r.b * exL;
                r.yL2 = r.yL1;
                r.yL1 = yl;
                const double yr = r.a1 * r.yR1 - r.a2 * r.yR2 + r.b * exR;
                r.yR2 = r.yR1;
                r.yR1 = yr;
                bl += yl;
                br += yr;
            }
            float& dryL = slot.rings[4][idx];
            float& dryR = slot.rings[9][idx];
            const double dL = dryL, dR = dryR;
            dryL = 0;
            dryR = 0;
            // lowpass: the contact hardness; highpass: a collision radiates no DC
            slot.lpL += slot.lpc * (dL - slot.lpL);
            const double hl = slot.hpc * (slot.hpL + slot.lpL - slot.hpxL);
            slot.hpxL = slot.lpL;
            slot.hpL = hl;
            slot.lpR += slot.lpc * (dR - slot.lpR);
            const double hr = slot.hpc * (slot.hpR + slot.lpR - slot.hpxR);
            slot.hpxR = slot.lpR;
            slot.hpR = hr;
            bl += 1.6 * hl;
            br += 1.6 * hr;
        }

        // the wall passes the bead sound whole below about 6 kHz, only `trans` of it above
        tL += transC * (bl - tL);
        tR += transC * (br - tR);
        const double bL2 = tL + trans * (bl - tL);
        const double bR2 = tR + trans * (br - tR);

        double mute = 1;
        if (warm > 0) {
            warm -= 1;
            mute = 0;
        }
        double oL = mute * (gS * sh + gB * bL2);
        double oR = mute * (gS * sh + gB * bR2);

        // air: the first difference tilts the spectrum up by 6 dB per octave
        const double dfL = oL - prevL;
        prevL = oL;
        oL += airK * dfL;
        const double dfR = oR - prevR;
        prevR = oR;
        oR += airK * dfR;

        // pan folds the far side into the near one
        if (pn > 0) {
            oR += oL * pS;
            oL *= pC;
        } else if (pn < 0) {
            oL += oR * pS;
            oR *= pC;
        }

        dcL = oL - dcxL + 0.995 * dcL;
        dcxL = oL;
        oL = dcL;
        dcR = oR - dcxR + 0.995 * dcR;
        dcxR = oR;
        oR = dcR;

        // peak limiter with instant attack, then a soft clip
        const double pk = std::fmax(std::fabs(oL), std::fabs(oR));
        env = pk > env ? pk : env * limRel;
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
    limEnv = env;
}

} // namespace dazive
