// Audio rendering: the physics on its own clock, the shell modes, the click resonators and dry
// clicks of every fill, and the output chain (wall shelf, air, pan, DC blocker, limiter, soft clip).
#include "Dispatch.h"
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

// The hot state of the shell modes and of each fill's resonators and dry click, as locals of
// `process` for its loop, written back after it.
struct Modes {
    double a1[8], a2[8], b[8], wA[8], wB[8], y1[8], y2[8];
};
struct Clicks {
    float* ring[5];
    double a1[4], a2[4], b[4], yL1[4], yL2[4], yR1[4], yR2[4];
    double lpc, hpc, lpL, lpR, hpL, hpR, hpxL, hpxR;
};

// Where the sounds of a stretch of samples come from: the shell's excitation rings and smoothed
// excitations, and the fills.
struct Sources {
    Modes* m;
    Clicks* fill;
    int slots;
    float *shellA, *shellB;
    double *sA, *sB;
    double lpcShell;
};

// The samples of a stretch are worked out in chunks: first what the shell modes and the fills give
// (nothing there depends on the output chain), then the output chain.
constexpr int CHUNK = 64;

// The rings' place of the sample `j` on from clock `at`.
inline size_t ringPlace(uint64_t at, int j)
{
    return static_cast<size_t>((at + static_cast<uint64_t>(j)) & ShakerEngine::MASK);
}

// The shell's excitations at ring place idx, taken out of the rings, into the smoothed excitations.
inline void smoothShellExcitation(const Sources& src, size_t idx, double& sA, double& sB)
{
    const double eA = src.shellA[idx], eB = src.shellB[idx];
    src.shellA[idx] = 0;
    src.shellB[idx] = 0;
    sA += src.lpcShell * (eA - sA);
    sB += src.lpcShell * (eB - sB);
}

// The shell modes' sum and the beads' left and right sums for `count` samples from clock `at` on,
// each excitation taken out of its ring.
void sourceSamples(const Sources& src, uint64_t at, int count, double* SH, double* BL, double* BR)
{
    Modes& m = *src.m;
    double sA = *src.sA, sB = *src.sB;
    for (int j = 0; j < count; ++j) {
        const size_t idx = ringPlace(at, j);

        // shell: smoothed excitation into eight modes
        smoothShellExcitation(src, idx, sA, sB);
        double sh = 0;
        for (int k = 0; k < 8; ++k) {
            const double y = m.a1[k] * m.y1[k] - m.a2[k] * m.y2[k] + m.b[k] * (m.wA[k] * sA + m.wB[k] * sB);
            m.y2[k] = m.y1[k];
            m.y1[k] = y;
            sh += y;
        }

        // beads: four resonators and a dry click per fill
        double bl = 0, br = 0;
        for (int s = 0; s < src.slots; ++s) {
            Clicks& c = src.fill[s];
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
        SH[j] = sh;
        BL[j] = bl;
        BR[j] = br;
    }
    *src.sA = sA;
    *src.sB = sB;
}

#if DAZIVE_X86_DISPATCH
// Four resonators' values with resonator q's in lanes 2q (left) and 2q + 1 (right): one value for
// both sides, or each side's own (the masked forms with every lane on, as GCC 12 warns of the plain
// forms' undefined source).
[[gnu::target("avx2,avx512f"), gnu::always_inline]] inline __m512d bothSides(const double* v)
{
    return _mm512_maskz_permutexvar_pd(0xff, _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0),
                                       _mm512_castpd256_pd512(_mm256_loadu_pd(v)));
}

[[gnu::target("avx2,avx512f"), gnu::always_inline]] inline __m512d sideBySide(const double* left, const double* right)
{
    return _mm512_maskz_permutex2var_pd(0xff, _mm512_castpd256_pd512(_mm256_loadu_pd(left)),
                                        _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0),
                                        _mm512_castpd256_pd512(_mm256_loadu_pd(right)));
}

// `sourceSamples` with AVX-512 and its operations in their order: the eight shell modes as one
// register, and each fill's four resonators with their left and right sides next to each other, as
// the rings hold them, in another; the sums and the dry click's filters as (left, right) pairs.
[[gnu::target("avx2,avx512f")]] void sourceSamplesAvx512(const Sources& src, uint64_t at, int count, double* SH,
                                                         double* BL, double* BR)
{
    // the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
    constexpr __mmask8 all = 0xff;
    Modes& m = *src.m;
    const __m512d a1 = _mm512_loadu_pd(m.a1), a2 = _mm512_loadu_pd(m.a2), b = _mm512_loadu_pd(m.b);
    const __m512d wA = _mm512_loadu_pd(m.wA), wB = _mm512_loadu_pd(m.wB);
    __m512d y1 = _mm512_loadu_pd(m.y1), y2 = _mm512_loadu_pd(m.y2);
    double sA = *src.sA, sB = *src.sB;
    // each fill's resonators (coefficients and the last two outputs) and its dry click's filters
    struct Fill {
        __m512d a1, a2, b, y1, y2;
        __m128d lpc, hpc, lp, hp, hpx;
    } f[4];
    for (int s = 0; s < src.slots; ++s) {
        const Clicks& c = src.fill[s];
        Fill& g = f[s];
        g.a1 = bothSides(c.a1);
        g.a2 = bothSides(c.a2);
        g.b = bothSides(c.b);
        g.y1 = sideBySide(c.yL1, c.yR1);
        g.y2 = sideBySide(c.yL2, c.yR2);
        g.lpc = _mm_set1_pd(c.lpc);
        g.hpc = _mm_set1_pd(c.hpc);
        g.lp = _mm_set_pd(c.lpR, c.lpL);
        g.hp = _mm_set_pd(c.hpR, c.hpL);
        g.hpx = _mm_set_pd(c.hpxR, c.hpxL);
    }
    const __m128d dryGain = _mm_set1_pd(1.6);
    for (int j = 0; j < count; ++j) {
        const size_t idx = ringPlace(at, j);
        smoothShellExcitation(src, idx, sA, sB);
        const __m512d y = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(a1, y1), _mm512_mul_pd(a2, y2)),
                                        _mm512_mul_pd(b, _mm512_add_pd(_mm512_mul_pd(wA, _mm512_set1_pd(sA)),
                                                                       _mm512_mul_pd(wB, _mm512_set1_pd(sB)))));
        y2 = y1;
        y1 = y;
        alignas(64) double ys[8];
        _mm512_store_pd(ys, y);
        double sh = 0;
        for (int k = 0; k < 8; ++k) sh += ys[k];

        __m128d lr = _mm_setzero_pd();
        for (int s = 0; s < src.slots; ++s) {
            Fill& g = f[s];
            float* const* const ring = src.fill[s].ring;
            __m128d ex[4];
            for (int q = 0; q < 4; ++q) {
                float* const e = ring[q] + 2 * idx;
                ex[q] = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e))));
                e[0] = e[1] = 0;
            }
            const __m512d exAll = _mm512_maskz_insertf64x4(
                all, _mm512_castpd256_pd512(_mm256_insertf128_pd(_mm256_castpd128_pd256(ex[0]), ex[1], 1)),
                _mm256_insertf128_pd(_mm256_castpd128_pd256(ex[2]), ex[3], 1), 1);
            const __m512d r = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(g.a1, g.y1), _mm512_mul_pd(g.a2, g.y2)),
                                            _mm512_mul_pd(g.b, exAll));
            g.y2 = g.y1;
            g.y1 = r;
            const __m256d r01 = _mm512_maskz_extractf64x4_pd(0xf, r, 0), r23 = _mm512_maskz_extractf64x4_pd(0xf, r, 1);
            lr = _mm_add_pd(lr, _mm256_castpd256_pd128(r01));
            lr = _mm_add_pd(lr, _mm256_extractf128_pd(r01, 1));
            lr = _mm_add_pd(lr, _mm256_castpd256_pd128(r23));
            lr = _mm_add_pd(lr, _mm256_extractf128_pd(r23, 1));
            float* const dry = ring[4] + 2 * idx;
            const __m128d d = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dry))));
            dry[0] = dry[1] = 0;
            g.lp = _mm_add_pd(g.lp, _mm_mul_pd(g.lpc, _mm_sub_pd(d, g.lp)));
            const __m128d h = _mm_mul_pd(g.hpc, _mm_sub_pd(_mm_add_pd(g.hp, g.lp), g.hpx));
            g.hpx = g.lp;
            g.hp = h;
            lr = _mm_add_pd(lr, _mm_mul_pd(dryGain, h));
        }
        SH[j] = sh;
        BL[j] = _mm_cvtsd_f64(lr);
        BR[j] = _mm_cvtsd_f64(_mm_unpackhi_pd(lr, lr));
    }
    _mm512_storeu_pd(m.y1, y1);
    _mm512_storeu_pd(m.y2, y2);
    *src.sA = sA;
    *src.sB = sB;
    for (int s = 0; s < src.slots; ++s) {
        Clicks& c = src.fill[s];
        const Fill& g = f[s];
        alignas(64) double v1[8], v2[8];
        _mm512_store_pd(v1, g.y1);
        _mm512_store_pd(v2, g.y2);
        for (int q = 0; q < 4; ++q) {
            c.yL1[q] = v1[2 * q];
            c.yR1[q] = v1[2 * q + 1];
            c.yL2[q] = v2[2 * q];
            c.yR2[q] = v2[2 * q + 1];
        }
        alignas(16) double lp[2], hp[2], hpx[2];
        _mm_store_pd(lp, g.lp);
        _mm_store_pd(hp, g.hp);
        _mm_store_pd(hpx, g.hpx);
        c.lpL = lp[0];
        c.lpR = lp[1];
        c.hpL = hp[0];
        c.hpR = hp[1];
        c.hpxL = hpx[0];
        c.hpxR = hpx[1];
    }
}
#endif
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
    Modes m;
    for (int k = 0; k < 8; ++k) {
        m.a1[k] = modes[k].a1;
        m.a2[k] = modes[k].a2;
        m.b[k] = modes[k].b;
        m.wA[k] = modes[k].wA;
        m.wB[k] = modes[k].wB;
        m.y1[k] = modes[k].y1;
        m.y2[k] = modes[k].y2;
    }
    Clicks fill[4];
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
        for (const int stop = i + n; i < stop;) {
            const int count = std::min(stop - i, CHUNK);
            double SHc[CHUNK], BLc[CHUNK], BRc[CHUNK];
            const Sources src{&m, fill, nSlots, SA, SB, &sA, &sB, lpcShell};
#if DAZIVE_X86_DISPATCH
            if (vectorStep && wideStep) sourceSamplesAvx512(src, clock, count, SHc, BLc, BRc);
            else sourceSamples(src, clock, count, SHc, BLc, BRc);
#else
            sourceSamples(src, clock, count, SHc, BLc, BRc);
#endif
            for (int j = 0; j < count; ++j, ++i) {
                const double sh = SHc[j], bl = BLc[j], br = BRc[j];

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
