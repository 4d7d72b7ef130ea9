// One physics step: the shell's motion, the beads in its rotating frame, their contacts with each
// other and with the wall, sleeping and waking, and the audible contacts handed to the emission.
//
// The stages, in order: gestures → shell (hand, translation, tumble, rotation, pseudo-forces) →
// waking → integration → grid → candidate pairs → pair resolution → wall → velocity passes → rest.
// The script engine runs the same stages with the same arithmetic in the same order.
#include "ClickMath.h"
#include "Dispatch.h"
#include "ShakerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <tuple>

namespace dazive {

namespace {
constexpr double PI = 3.141592653589793;
constexpr double SHAKE_PHASE_WRAP = 6.283185307;
constexpr double GRAVITY = 9.81;          // m/s²
constexpr double HAND_HZ = 1;             // the hand's critically damped spring back to rest
constexpr double DRAG_HAND_HZ = 9;        // ... and towards a drag target
constexpr double DRAG_SMOOTH_HZ = 25;     // smoothing of the drag target
constexpr double TWIST_HZ = 2.2;          // the rotation spring around the tumble angle
constexpr double FLIP_FOLD = 20;          // rad: flips fold back by whole turns beyond this
constexpr double WAKE_AGITATION = 0.4;    // m/s² (and the rotational equivalent) that wakes every bead
constexpr double WAKE_APPROACH = 0.15;    // m/s: a real hit wakes a sleeper, a gentle touch does not
constexpr double WARM_DAMP = 0.9;         // per step while the pour settles silently
constexpr double PLAY_DAMP = 0.99995;     // per step while playing
constexpr double SETTLE_DELAY_SEC = 0.15; // a still hand for this long starts the settling ...
constexpr double SETTLE_RAMP_SEC = 0.35;  // ... which ramps in over this long
constexpr double SETTLE_RATE = 40;        // 1/s: speed loss of touching beads once settled in
constexpr double OVERLAP_SLOP = 0.02;     // of the radius sum: overlap left in place
constexpr double MIN_D2 = 1e-14;          // m²: centres closer than this have no direction
constexpr double MIN_SLIDE = 1e-9;        // m/s: slower sliding has no direction for friction
// Pairs within CANDIDATE_REACH radius sums when the grid is built are the step's candidates, each
// resolved with the positions that the step's earlier pushes left. At 1, a gap that those pushes
// close waits for the next step; a reach of 1.05 caught such pairs too, at about 8 % more of a
// step's time, for about 3.5 % fewer clicks from 2000 beads of sand, within the sound's spread across seeds.
constexpr double CANDIDATE_REACH = 1.0;
constexpr double SLOW2 = 0.0016, VERY_SLOW2 = 0.0004; // (m/s)²: touching beads this slow lose speed
constexpr double SLOW_KEEP = 0.95, VERY_SLOW_KEEP = 0.85;
constexpr double REST2 = 0.0003;        // (m/s)²: touching beads slower than this count towards sleep
constexpr double MIXED_CLICK = 0.7;     // each bead's share when beads of two fills meet
constexpr double WALL_BEAD_CLICK = 0.6; // the bead's own click when it hits the wall

// Cell coordinate along one axis: truncation toward zero, non-finite as 0, then into the grid.
inline int cellCoord(double v, int n)
{
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -2e9, 2e9);
    const int c = static_cast<int>(v);
    return c < 0 ? 0 : (c > n - 1 ? n - 1 : c);
}

// v > 0 ? v : +0 (also +0 for NaN), as a select rather than a branch, which the compiler does not
// choose for it on its own
inline double positivePart(double v)
{
#if DAZIVE_X86_DISPATCH
    // maxsd gives its first operand when that is the greater, else the second
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()));
#else
    return v > 0 ? v : 0;
#endif
}

// end[k] becomes count[0] + ... + count[k] for k from `from` on, n entries in all (end[from - 1]
// already summed), each count left at zero for the next sort.
inline void runningSum(int32_t* count, int32_t* end, int from, int n)
{
    int k = from;
    int32_t total = from > 0 ? end[from - 1] : 0;
#if DAZIVE_X86_DISPATCH
    // four at a time, within the register and then on from the last four's total (SSE2 is part of
    // x86-64); the carry takes each four's own total, so that only one addition a group waits for
    // the group before
    __m128i carry = _mm_set1_epi32(total);
    for (; k + 4 <= n; k += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(count + k), _mm_setzero_si128());
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end + k), _mm_add_epi32(x, carry));
        carry = _mm_add_epi32(carry, _mm_shuffle_epi32(x, 0xff));
    }
    total = _mm_cvtsi128_si32(carry);
#endif
    for (; k < n; ++k) {
        total += count[k];
        count[k] = 0;
        end[k] = total;
    }
}

// The bead arrays a stage works through, as raw pointers the compiler keeps in registers.
struct BeadArrays {
    double *px, *py, *pz, *vx, *vy, *vz;
    explicit BeadArrays(ShakerEngine& e)
        : px(e.px.data()),
          py(e.py.data()),
          pz(e.pz.data()),
          vx(e.vx.data()),
          vy(e.vy.data()),
          vz(e.vz.data())
    {}
};

// The click of a pair of beads of slots si and sj, impulse J, knee factor kn, at container x mx: one
// per slot, each at MIXED_CLICK of its own level when the slots differ. A click's level grows as
// (J · ampK)^0.8, here and at the wall.
// `pi` and `pj` are the slots' powers (J · ampK)^0.8 (`pj` read only when the slots differ).
inline void clickPairOf(ShakerEngine& e, int si, int sj, double pi, double pj, double kn, double mx)
{
    const double am = pi * kn;
    if (si != sj) {
        e.emitBead(si, MIXED_CLICK * am, mx);
        e.emitBead(sj, MIXED_CLICK * pj * kn, mx);
    } else {
        e.emitBead(si, am, mx);
    }
}

inline void clickPair(ShakerEngine& e, int si, int sj, double J, double kn, double mx)
{
    const double pi = powFourFifths(J * e.slots[si].ampK);
    clickPairOf(e, si, sj, pi, si != sj ? powFourFifths(J * e.slots[sj].ampK) : 0, kn, mx);
}

// The body of `pair`, with internal linkage so that the resolution loop gets it inlined.
[[gnu::always_inline]] inline void resolve(ShakerEngine& e, int i, int j, double dx, double dy, double dz, double d2,
                                           double rs, int c, bool silent, double s0, double sk, double vth)
{
    double* const px = e.px.data();
    double* const py = e.py.data();
    double* const pz = e.pz.data();
    double* const vx = e.vx.data();
    double* const vy = e.vy.data();
    double* const vz = e.vz.data();
    const double* const invm = e.invm.data();
    uint16_t* const sleep = e.sleep.data();
    const double d = std::sqrt(d2);
    const double invD = 1 / d;
    const double nx = dx * invD, ny = dy * invD, nz = dz * invD;
    if (sleep[i] >= ShakerEngine::SL || sleep[j] >= ShakerEngine::SL) {
        const double avn = (vx[j] - vx[i]) * nx + (vy[j] - vy[i]) * ny + (vz[j] - vz[i]) * nz;
        if (avn < -WAKE_APPROACH) sleep[i] = sleep[j] = 0;
    }
    const double ws = invm[i] + invm[j];
    const double pen = std::max(0.0, (rs - d) - OVERLAP_SLOP * rs);
    e.touch[i] = e.touch[j] = 1;
    e.contactA[c] = i;
    e.contactB[c] = j;
    ContactRow& row = e.contactRows[c];
    row.nx = nx;
    row.ny = ny;
    row.nz = nz;
    if (ws == 0) {
        row.mass = 0;
        return;
    }
    const double iw = 1 / ws;
    row.mass = iw;

    const double pi = pen * invm[i] * iw, pj = pen * invm[j] * iw;
    px[i] -= nx * pi;
    py[i] -= ny * pi;
    pz[i] -= nz * pi;
    px[j] += nx * pj;
    py[j] += ny * pj;
    pz[j] += nz * pj;

    const double rvx = vx[j] - vx[i], rvy = vy[j] - vy[i], rvz = vz[j] - vz[i];
    const double vn = rvx * nx + rvy * ny + rvz * nz;
    if (vn >= 0) return;
    // slow impacts are fully inelastic
    const double rest = vn < -vth ? e.rootRest[i] * e.rootRest[j] : 0;
    const double J = -(1 + rest) * vn * iw;
    const double tX = rvx - vn * nx, tY = rvy - vn * ny, tZ = rvz - vn * nz;
    const double tl = std::sqrt(tX * tX + tY * tY + tZ * tZ);
    // Coulomb friction, capped at the impulse that stops the sliding
    const double Jt = tl > MIN_SLIDE ? std::min(0.5 * (e.mu[i] + e.mu[j]) * J, tl * iw) / tl : 0;
    const double Ix = nx * J + tX * Jt, Iy = ny * J + tY * Jt, Iz = nz * J + tZ * Jt;
    vx[i] -= Ix * invm[i];
    vy[i] -= Iy * invm[i];
    vz[i] -= Iz * invm[i];
    vx[j] += Ix * invm[j];
    vy[j] += Iy * invm[j];
    vz[j] += Iz * invm[j];

    if (!silent && vn < -s0) {
        // a knee from silence at S0 to full level at S1
        const double kn = std::min(1.0, (-vn - s0) * sk);
        const double mx = (px[i] + px[j]) / 2;
        clickPair(e, e.slotOf[i], e.slotOf[j], J, kn, mx);
    }
}
} // namespace

void ShakerEngine::step()
{
    HandForces hand = stepGestures();
    const FrameForces f = stepShell(hand);

    // waking and settling
    const bool warming = warm > 0;
    const double agit = std::fabs(f.Ax) + std::fabs(f.Ay) + (std::fabs(f.alpha) + f.om2) * geom.halfX;
    if (agit > WAKE_AGITATION || warming || params.gravity != 1) {
        std::fill(sleep.begin(), sleep.end(), uint16_t{0});
        allAsleep = false;
    }
    if (agit > WAKE_AGITATION || warming) quietT = 0;
    else quietT += dt;
    const double qs = quietT - SETTLE_DELAY_SEC;
    const double settle = qs > 0 ? std::exp(-dt * SETTLE_RATE * std::min(1.0, qs / SETTLE_RAMP_SEC)) : 1;

    // a pile at rest costs nothing
    if (allAsleep) {
        time += dt;
        return;
    }

    stepIntegrate(f, warming ? WARM_DAMP : PLAY_DAMP);
    stepGrid();
    const int candidates = stepFindCandidates();
    const int contacts = stepResolvePairs(candidates, warming);
    const int wallContacts = stepWall(warming);
    stepVelocityPasses(contacts, wallContacts);
    stepRest(settle);
    for (FillSlot& slot : slots) applyRetunes(slot);

    allAsleep = N > 0 && sleepers == N;
    time += dt;
}

ShakerEngine::HandForces ShakerEngine::stepGestures()
{
    // newest first; a finished gesture leaves the list
    HandForces h{0, 0, 0};
    for (int gi = static_cast<int>(gestures.size()) - 1; gi >= 0; --gi) {
        const Gesture& g = gestures[gi];
        const double tt = time - g.t0;
        if (g.type == 0) {
            double a, ar;
            if (tt < g.T2) {
                const double u = std::sin(PI * tt / g.T2);
                a = -g.A2 * u;
                ar = -g.R2 * u;
            } else if (tt < g.T2 + g.T1) {
                const double u = std::sin(PI * (tt - g.T2) / g.T1);
                a = g.A1 * u;
                ar = g.R1 * u;
            } else {
                gestures.erase(gestures.begin() + gi);
                continue;
            }
            h.Ax += a * g.dx;
            h.Ay += a * g.dy;
            h.alphaG += ar;
        } else {
            if (tt >= g.T) {
                gestures.erase(gestures.begin() + gi);
                continue;
            }
            const double ph = 2 * PI * tt / g.T;
            h.Ax += g.A * std::cos(ph);
            h.Ay += g.A * std::sin(ph) * g.sgn;
        }
    }
    return h;
}

ShakerEngine::FrameForces ShakerEngine::stepShell(HandForces h)
{
    const EngineParams& P = params;
    double Ax = h.Ax, Ay = h.Ay;

    // continuous shake; an exponent below 1 squares the wave into glides and abrupt reversals
    if (P.shakeAmt > 0) {
        shakePhase += 2 * PI * P.shakeRate * dt;
        if (shakePhase > SHAKE_PHASE_WRAP) shakePhase -= SHAKE_PHASE_WRAP;
        const double sv = std::sin(shakePhase);
        const double wv = (sv < 0 ? -1 : 1) * std::pow(std::fabs(sv), 1 / (1 + 3 * P.snap));
        const double ang = theta + P.shakeAngle * PI / 180;
        Ax += P.shakeAmt * wv * std::cos(ang);
        Ay += P.shakeAmt * wv * std::sin(ang);
    }

    // the hand: a critically damped spring to rest, or to the smoothed drag position
    double tx = 0, ty = 0, w0 = 2 * PI * HAND_HZ;
    if (dragActive) {
        const double sm = 1 - std::exp(-dt * 2 * PI * DRAG_SMOOTH_HZ);
        dragSX += (dragX - dragSX) * sm;
        dragSY += (dragY - dragSY) * sm;
        tx = dragSX;
        ty = dragSY;
        w0 = 2 * PI * DRAG_HAND_HZ;
    }
    Ax += -w0 * w0 * (cx - tx) - 2 * w0 * cvx;
    Ay += -w0 * w0 * (cy - ty) - 2 * w0 * cvy;

    // translation, semi-implicit
    cvx += Ax * dt;
    cvy += Ay * dt;
    cx += cvx * dt;
    cy += cvy * dt;

    // tumble; when it stops, whole turns come off so the shell rests at the nearest angle
    tumblePhase += 2 * PI * P.tumble * dt;
    if (P.tumble == 0) {
        const double wrap = 2 * PI * std::floor(tumblePhase / (2 * PI) + 0.5);
        tumblePhase -= wrap;
        theta -= wrap;
    }

    // rotation spring around the tumble speed
    const double thT = P.tilt * PI / 180 + flipOffset + tumblePhase;
    const double wr = 2 * PI * TWIST_HZ;
    alpha = -wr * wr * (theta - thT) - 2 * wr * (omega - 2 * PI * P.tumble) + h.alphaG;
    omega += alpha * dt;
    theta += omega * dt;

    // flips fold back before the angle grows without bound
    if (std::fabs(flipOffset) > FLIP_FOLD) {
        const double fw = 2 * PI * std::floor(flipOffset / (2 * PI) + 0.5);
        flipOffset -= fw;
        theta -= fw;
    }

    // pseudo-forces in the container frame
    const double Wx = -Ax;
    const double Wy = -GRAVITY * P.gravity - Ay;
    const double ct = std::cos(theta), st = std::sin(theta);
    FrameForces f;
    f.Ax = Ax;
    f.Ay = Ay;
    f.lx = ct * Wx + st * Wy;
    f.ly = -st * Wx + ct * Wy;
    f.om = omega;
    f.om2 = omega * omega;
    f.alpha = alpha;
    return f;
}

#if DAZIVE_X86_DISPATCH
namespace {
// Four rows of four doubles in, their columns out (and back: the transpose is its own inverse).
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose4(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                                                   __m256d& c0, __m256d& c1, __m256d& c2, __m256d& c3)
{
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1); // r0[0] r1[0] r0[2] r1[2]
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1); // r0[1] r1[1] r0[3] r1[3]
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    c0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    c1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    c2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    c3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The four beads from m on: their motion into their rows, the padding zeroed.
[[gnu::target("avx2"), gnu::always_inline]] inline void storeRows(BeadMotion* m, __m256d x, __m256d y, __m256d z,
                                                                  __m256d vx, __m256d vy, __m256d vz)
{
    __m256d r[4];
    transpose4(x, y, z, vx, r[0], r[1], r[2], r[3]);
    // vy vz of beads 0 and 2, and of beads 1 and 3; a 128-bit value widened to 256 bits has zeros above
    const __m256d v02 = _mm256_unpacklo_pd(vy, vz), v13 = _mm256_unpackhi_pd(vy, vz);
    _mm256_store_pd(&m[0].x, r[0]);
    _mm256_store_pd(&m[0].vy, _mm256_zextpd128_pd256(_mm256_castpd256_pd128(v02)));
    _mm256_store_pd(&m[1].x, r[1]);
    _mm256_store_pd(&m[1].vy, _mm256_zextpd128_pd256(_mm256_castpd256_pd128(v13)));
    _mm256_store_pd(&m[2].x, r[2]);
    _mm256_store_pd(&m[2].vy, _mm256_zextpd128_pd256(_mm256_extractf128_pd(v02, 1)));
    _mm256_store_pd(&m[3].x, r[3]);
    _mm256_store_pd(&m[3].vy, _mm256_zextpd128_pd256(_mm256_extractf128_pd(v13, 1)));
}

// The integration four beads at a time with the plain loop's operations in its order; a sleeper's
// velocity becomes 0 and its position stays. The results go to the bead arrays and to the beads'
// motion rows, which the vector stages work on from the pair resolution to the rest stage. Counts
// the sleepers into `asleep`; returns the first bead left.
[[gnu::target("avx2,popcnt")]] int integrateAvx2(ShakerEngine& e, const ShakerEngine::FrameForces& f, double damp,
                                                 int from, int& asleep)
{
    const BeadArrays b(e);
    BeadMotion* const M = e.motion.data();
    const uint16_t* const SLEEP = e.sleep.data();
    const __m256d lx = _mm256_set1_pd(f.lx), ly = _mm256_set1_pd(f.ly), om2 = _mm256_set1_pd(f.om2);
    const __m256d a = _mm256_set1_pd(f.alpha), twoOm = _mm256_set1_pd(2 * f.om);
    const __m256d dt = _mm256_set1_pd(e.dt), keep = _mm256_set1_pd(damp), zero = _mm256_setzero_pd();
    int i = from;
    for (; i + 4 <= e.N; i += 4) {
        const __m256i sleep = _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(SLEEP + i)));
        const __m256d sleeps = _mm256_castsi256_pd(_mm256_cmpgt_epi64(sleep, _mm256_set1_epi64x(ShakerEngine::SL - 1)));
        asleep += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(sleeps)));
        const __m256d x = _mm256_loadu_pd(b.px + i), y = _mm256_loadu_pd(b.py + i), z = _mm256_loadu_pd(b.pz + i);
        const __m256d vx = _mm256_loadu_pd(b.vx + i), vy = _mm256_loadu_pd(b.vy + i), vz = _mm256_loadu_pd(b.vz + i);
        const __m256d ax = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(lx, _mm256_mul_pd(a, y)), _mm256_mul_pd(om2, x)),
                                         _mm256_mul_pd(twoOm, vy));
        const __m256d vx1 = _mm256_add_pd(vx, _mm256_mul_pd(ax, dt));
        const __m256d ay = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(ly, _mm256_mul_pd(a, x)), _mm256_mul_pd(om2, y)),
                                         _mm256_mul_pd(twoOm, vx1));
        const __m256d vy1 = _mm256_add_pd(vy, _mm256_mul_pd(ay, dt));
        const __m256d wx = _mm256_blendv_pd(_mm256_mul_pd(vx1, keep), zero, sleeps);
        const __m256d wy = _mm256_blendv_pd(_mm256_mul_pd(vy1, keep), zero, sleeps);
        const __m256d wz = _mm256_blendv_pd(_mm256_mul_pd(vz, keep), zero, sleeps);
        const __m256d qx = _mm256_blendv_pd(_mm256_add_pd(x, _mm256_mul_pd(wx, dt)), x, sleeps);
        const __m256d qy = _mm256_blendv_pd(_mm256_add_pd(y, _mm256_mul_pd(wy, dt)), y, sleeps);
        const __m256d qz = _mm256_blendv_pd(_mm256_add_pd(z, _mm256_mul_pd(wz, dt)), z, sleeps);
        _mm256_storeu_pd(b.vx + i, wx);
        _mm256_storeu_pd(b.vy + i, wy);
        _mm256_storeu_pd(b.vz + i, wz);
        _mm256_storeu_pd(b.px + i, qx);
        _mm256_storeu_pd(b.py + i, qy);
        _mm256_storeu_pd(b.pz + i, qz);
        storeRows(M + i, qx, qy, qz, wx, wy, wz);
    }
    return i;
}

// `integrateAvx2` eight beads at a time with AVX-512, returning the first bead left: the same
// arithmetic, with a bead's motion row one register, so that the rows go out in eight stores
// rather than sixteen.
[[gnu::target("avx512f,popcnt")]] int integrateAvx512(ShakerEngine& e, const ShakerEngine::FrameForces& f, double damp,
                                                      int& asleep)
{
    // the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
    constexpr __mmask8 all = 0xff;
    const BeadArrays b(e);
    BeadMotion* const M = e.motion.data();
    const uint16_t* const SLEEP = e.sleep.data();
    const __m512d lx = _mm512_set1_pd(f.lx), ly = _mm512_set1_pd(f.ly), om2 = _mm512_set1_pd(f.om2);
    const __m512d a = _mm512_set1_pd(f.alpha), twoOm = _mm512_set1_pd(2 * f.om);
    const __m512d dt = _mm512_set1_pd(e.dt), keep = _mm512_set1_pd(damp), zero = _mm512_setzero_pd();
    const __m512i awakeMost = _mm512_set1_epi64(ShakerEngine::SL - 1);
    int i = 0;
    for (; i + 8 <= e.N; i += 8) {
        const __m512i sleep = _mm512_maskz_cvtepu16_epi64(all,
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(SLEEP + i)));
        const __mmask8 sleeps = _mm512_cmpgt_epu64_mask(sleep, awakeMost);
        asleep += __builtin_popcount(static_cast<unsigned>(sleeps));
        const __m512d x = _mm512_loadu_pd(b.px + i), y = _mm512_loadu_pd(b.py + i), z = _mm512_loadu_pd(b.pz + i);
        const __m512d vx = _mm512_loadu_pd(b.vx + i), vy = _mm512_loadu_pd(b.vy + i), vz = _mm512_loadu_pd(b.vz + i);
        const __m512d ax = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(lx, _mm512_mul_pd(a, y)), _mm512_mul_pd(om2, x)),
                                         _mm512_mul_pd(twoOm, vy));
        const __m512d vx1 = _mm512_add_pd(vx, _mm512_mul_pd(ax, dt));
        const __m512d ay = _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(ly, _mm512_mul_pd(a, x)), _mm512_mul_pd(om2, y)),
                                         _mm512_mul_pd(twoOm, vx1));
        const __m512d vy1 = _mm512_add_pd(vy, _mm512_mul_pd(ay, dt));
        const __m512d wx = _mm512_mask_blend_pd(sleeps, _mm512_mul_pd(vx1, keep), zero);
        const __m512d wy = _mm512_mask_blend_pd(sleeps, _mm512_mul_pd(vy1, keep), zero);
        const __m512d wz = _mm512_mask_blend_pd(sleeps, _mm512_mul_pd(vz, keep), zero);
        const __m512d qx = _mm512_mask_blend_pd(sleeps, _mm512_add_pd(x, _mm512_mul_pd(wx, dt)), x);
        const __m512d qy = _mm512_mask_blend_pd(sleeps, _mm512_add_pd(y, _mm512_mul_pd(wy, dt)), y);
        const __m512d qz = _mm512_mask_blend_pd(sleeps, _mm512_add_pd(z, _mm512_mul_pd(wz, dt)), z);
        _mm512_storeu_pd(b.vx + i, wx);
        _mm512_storeu_pd(b.vy + i, wy);
        _mm512_storeu_pd(b.vz + i, wz);
        _mm512_storeu_pd(b.px + i, qx);
        _mm512_storeu_pd(b.py + i, qy);
        _mm512_storeu_pd(b.pz + i, qz);
        // the eight rows (x y z vx vy vz 0 0): pairs of values, then pairs of pairs, then the rows
        const __m512d xy0 = _mm512_maskz_unpacklo_pd(all, qx, qy), xy1 = _mm512_maskz_unpackhi_pd(all, qx, qy);
        const __m512d zv0 = _mm512_maskz_unpacklo_pd(all, qz, wx), zv1 = _mm512_maskz_unpackhi_pd(all, qz, wx);
        const __m512d yz0 = _mm512_maskz_unpacklo_pd(all, wy, wz), yz1 = _mm512_maskz_unpackhi_pd(all, wy, wz);
        // beads 0 4 | 2 6 of the even pairs' halves (and 1 5 | 3 7 of the odd ones')
        const __m512d p0 = _mm512_maskz_shuffle_f64x2(all, xy0, zv0, 0x88),
                      p1 = _mm512_maskz_shuffle_f64x2(all, xy0, zv0, 0xdd);
        const __m512d p2 = _mm512_maskz_shuffle_f64x2(all, xy1, zv1, 0x88),
                      p3 = _mm512_maskz_shuffle_f64x2(all, xy1, zv1, 0xdd);
        const __m512d r0 = _mm512_maskz_shuffle_f64x2(all, yz0, zero, 0x88),
                      r1 = _mm512_maskz_shuffle_f64x2(all, yz0, zero, 0xdd);
        const __m512d r2 = _mm512_maskz_shuffle_f64x2(all, yz1, zero, 0x88),
                      r3 = _mm512_maskz_shuffle_f64x2(all, yz1, zero, 0xdd);
        _mm512_store_pd(&M[i].x, _mm512_maskz_shuffle_f64x2(all, p0, r0, 0x88));
        _mm512_store_pd(&M[i + 4].x, _mm512_maskz_shuffle_f64x2(all, p0, r0, 0xdd));
        _mm512_store_pd(&M[i + 2].x, _mm512_maskz_shuffle_f64x2(all, p1, r1, 0x88));
        _mm512_store_pd(&M[i + 6].x, _mm512_maskz_shuffle_f64x2(all, p1, r1, 0xdd));
        _mm512_store_pd(&M[i + 1].x, _mm512_maskz_shuffle_f64x2(all, p2, r2, 0x88));
        _mm512_store_pd(&M[i + 5].x, _mm512_maskz_shuffle_f64x2(all, p2, r2, 0xdd));
        _mm512_store_pd(&M[i + 3].x, _mm512_maskz_shuffle_f64x2(all, p3, r3, 0x88));
        _mm512_store_pd(&M[i + 7].x, _mm512_maskz_shuffle_f64x2(all, p3, r3, 0xdd));
    }
    return i;
}
} // namespace
#endif

void ShakerEngine::stepIntegrate(const FrameForces& f, double damp)
{
    // the uniform field, then Euler, centrifugal and Coriolis terms
    const BeadArrays b(*this);
    double *const PX = b.px, *const PY = b.py, *const PZ = b.pz;
    double *const VX = b.vx, *const VY = b.vy, *const VZ = b.vz;
    const uint16_t* const SLEEP = sleep.data();
    const double lx = f.lx, ly = f.ly, om = f.om, om2 = f.om2, a = f.alpha;
    int asleep = 0, first = 0;
#if DAZIVE_X86_DISPATCH
    if (vectorStep && wideStep) first = integrateAvx512(*this, f, damp, asleep);
    if (vectorStep) first = integrateAvx2(*this, f, damp, first, asleep);
#endif
    for (int i = first; i < N; ++i) {
        if (SLEEP[i] >= SL) {
            VX[i] = VY[i] = VZ[i] = 0;
            asleep += 1;
            continue;
        }
        const double x = PX[i], y = PY[i];
        const double vx1 = VX[i] + (lx + a * y + om2 * x + 2 * om * VY[i]) * dt;
        const double vy1 = VY[i] + (ly - a * x + om2 * y - 2 * om * vx1) * dt;
        VX[i] = vx1 * damp;
        VY[i] = vy1 * damp;
        VZ[i] = VZ[i] * damp;
        PX[i] += VX[i] * dt;
        PY[i] += VY[i] * dt;
        PZ[i] += VZ[i] * dt;
    }
#if DAZIVE_X86_DISPATCH
    if (vectorStep)
        for (int i = first; i < N; ++i) motion[i] = {PX[i], PY[i], PZ[i], VX[i], VY[i], VZ[i], {0, 0}};
#endif
    sleepers = asleep;
}

#if DAZIVE_X86_DISPATCH
namespace {
// `cellCoord` of four values at once. For a finite value, truncating and then holding within
// [0, top] is the same as holding within [0, top] and then truncating; a non-finite one is
// zeroed first (+inf and NaN by the mask; -inf becomes 0 in the holding).
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i cellCoords(__m256d v, __m256d top)
{
    v = _mm256_and_pd(v, _mm256_cmp_pd(v, _mm256_set1_pd(INFINITY), _CMP_LT_OQ));
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), top));
}

// The grid stage's cells and counts for the beads four at a time; returns the first bead left. The
// engine's fields are read into locals once: the counts' stores may alias them.
[[gnu::target("avx2")]] int gridCellsAvx2(ShakerEngine& e, double inv)
{
    const BeadArrays b(e);
    int32_t* const COUNT = e.cellCount.data();
    int32_t* const CELL = e.cellOf.data();
    const int N = e.N;
    const __m256d scale = _mm256_set1_pd(inv);
    const __m256d minX = _mm256_set1_pd(e.geom.min[0]), minY = _mm256_set1_pd(e.geom.min[1]);
    const __m256d minZ = _mm256_set1_pd(e.geom.min[2]);
    const __m256d topX = _mm256_set1_pd(e.cellsX - 1), topY = _mm256_set1_pd(e.cellsY - 1);
    const __m256d topZ = _mm256_set1_pd(e.cellsZ - 1);
    const __m128i row = _mm_set1_epi32(e.gridRow()), rowsInLayer = _mm_set1_epi32(e.cellsY + 2);
    const __m128i border = _mm_set1_epi32(e.gridRow() + 1);
    int i = 0;
    for (; i + 4 <= N; i += 4) {
        const __m128i cx = cellCoords(_mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(b.px + i), minX), scale), topX);
        const __m128i cy = cellCoords(_mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(b.py + i), minY), scale), topY);
        const __m128i cz = cellCoords(_mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(b.pz + i), minZ), scale), topZ);
        const __m128i ci = _mm_add_epi32(
            _mm_add_epi32(_mm_mullo_epi32(_mm_add_epi32(_mm_mullo_epi32(cz, rowsInLayer), cy), row), cx), border);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(CELL + i), ci);
        COUNT[CELL[i]] += 1;
        COUNT[CELL[i + 1]] += 1;
        COUNT[CELL[i + 2]] += 1;
        COUNT[CELL[i + 3]] += 1;
    }
    return i;
}

// `runningSum` sixteen cells at a time: the sum within the register by four shifted adds, then on
// from the cells before, whose total (the carry) grows by each sixteen's own; returns the first
// cell left
[[gnu::target("avx512f")]] int runningSumAvx512(int32_t* count, int32_t* end, int n)
{
    // the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
    constexpr __mmask16 all = 0xffff;
    const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi32(15);
    __m512i carry = zero;
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m512i x = _mm512_loadu_si512(count + k);
        _mm512_storeu_si512(count + k, zero);
        // lane l plus lane l - 1, then l - 2, l - 4 and l - 8 of that (the lanes below 0 are zero)
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(all, x, zero, 15));
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(all, x, zero, 14));
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(all, x, zero, 12));
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(all, x, zero, 8));
        _mm512_storeu_si512(end + k, _mm512_add_epi32(x, carry));
        carry = _mm512_add_epi32(carry, _mm512_maskz_permutexvar_epi32(all, last, x));
    }
    return k;
}

// The grid stage's copies in sorted order four beads at a time, the positions from the beads' motion
// rows (one row load a bead and a transpose, where the bead arrays took three scattered loads and
// stores); returns the first place left. The rows hold the integration's positions.
[[gnu::target("avx2")]] int gridCopiesAvx2(ShakerEngine& e)
{
    const BeadMotion* const M = e.motion.data();
    const int32_t* const SORTED = e.sorted.data();
    const int32_t* const CELL = e.cellOf.data();
    const double* const RAD = e.rad.data();
    int32_t* const GC = e.gridCell.data();
    double *const GX = e.gridX.data(), *const GY = e.gridY.data(), *const GZ = e.gridZ.data();
    double* const GR = e.gridR.data();
    const int N = e.N;
    int k = 0;
    for (; k + 4 <= N; k += 4) {
        const int at[4] = {SORTED[k], SORTED[k + 1], SORTED[k + 2], SORTED[k + 3]};
        __m256d x, y, z, vx;
        transpose4(_mm256_load_pd(&M[at[0]].x), _mm256_load_pd(&M[at[1]].x), _mm256_load_pd(&M[at[2]].x),
                   _mm256_load_pd(&M[at[3]].x), x, y, z, vx);
        _mm256_storeu_pd(GX + k, x);
        _mm256_storeu_pd(GY + k, y);
        _mm256_storeu_pd(GZ + k, z);
        for (int q = 0; q < 4; ++q) {
            GR[k + q] = RAD[at[q]];
            GC[k + q] = CELL[at[q]];
        }
    }
    return k;
}
} // namespace
#endif

void ShakerEngine::stepGrid()
{
    // counting sort of the beads into cells, then their positions and radii in that order, so
    // that the candidate scan reads its neighbours contiguously
    const double inv = 1 / cellSize;
    const int ncells = gridCells();
    int32_t* const COUNT = cellCount.data();
    int first = 0;
#if DAZIVE_X86_DISPATCH
    if (vectorStep) first = gridCellsAvx2(*this, inv);
#endif
    for (int i = first; i < N; ++i) {
        const int cxi = cellCoord((px[i] - geom.min[0]) * inv, cellsX);
        const int cyi = cellCoord((py[i] - geom.min[1]) * inv, cellsY);
        const int czi = cellCoord((pz[i] - geom.min[2]) * inv, cellsZ);
        const int ci = (czi * (cellsY + 2) + cyi + 1) * gridRow() + cxi + 1;
        cellOf[i] = ci;
        COUNT[ci] += 1;
    }
    // each cell's end in the sorted order from the counts, which are left at zero (so no pass clears
    // them before the next sort); the plain sum carries on from the last cell the wide one summed
    int32_t* const CS = cellStart.data();
    int from = 0;
#if DAZIVE_X86_DISPATCH
    if (vectorStep && wideStep) from = runningSumAvx512(COUNT, CS, ncells);
#endif
    runningSum(COUNT, CS, from, ncells);
    CS[ncells] = N;
    // each cell filled from its end down, the last bead first, so that a cell's beads stay in index
    // order and its entry ends at its start (no second array of fill places); the arrays as locals,
    // as the stores may alias the engine's fields
    const int32_t* const CELL = cellOf.data();
    int32_t* const SORTED = sorted.data();
    int32_t* const GC = gridCell.data();
    double *const GX = gridX.data(), *const GY = gridY.data(), *const GZ = gridZ.data(), *const GR = gridR.data();
    const double *const PX = px.data(), *const PY = py.data(), *const PZ = pz.data(), *const RAD = rad.data();
    for (int i = N - 1; i >= 0; --i) {
        const int c = CELL[i];
        const int k = CS[c] - 1;
        CS[c] = k;
        SORTED[k] = i;
    }
    int copied = 0;
#if DAZIVE_X86_DISPATCH
    if (vectorStep) copied = gridCopiesAvx2(*this);
#endif
    for (int k = copied; k < N; ++k) {
        const int i = SORTED[k];
        GX[k] = PX[i];
        GY[k] = PY[i];
        GZ[k] = PZ[i];
        GR[k] = RAD[i];
        GC[k] = CELL[i];
    }
}

namespace {
// The candidate scan: bead by bead in grid order, over the half neighbourhood of its cell: the
// rest of its own cell and the next one along x, then the row of three cells at y + 1, then the
// three rows at z + 1. Each of those is one contiguous run of the sorted beads, so every pair is
// met once. A pair is appended in index order, branch-free: its test decides only whether the
// count moves on. The grid arrays and `sorted` hold CANDIDATE_PAD readable entries past the end.
struct NeighbourRuns {
    int from[5], to[5];
};

// What the scan reads, as locals: the vector stores into the list may alias anything, so the
// engine's fields would otherwise be read again after each of them.
struct ScanGrid {
    const double *x, *y, *z, *r;
    const int32_t *sorted, *cellStart, *cell;
    int row, layer, beads, maxCandidates;
    explicit ScanGrid(const ShakerEngine& e)
        : x(e.gridX.data()),
          y(e.gridY.data()),
          z(e.gridZ.data()),
          r(e.gridR.data()),
          sorted(e.sorted.data()),
          cellStart(e.cellStart.data()),
          cell(e.gridCell.data()),
          row(e.gridRow()),
          layer(e.gridLayer()),
          beads(e.N),
          maxCandidates(e.maxCandidates)
    {}
};

[[gnu::always_inline]] inline NeighbourRuns neighbourRuns(const ScanGrid& g, int k)
{
    // the border of empty cells stands in for the neighbours outside the grid: their runs are empty
    const int32_t* const CS = g.cellStart;
    const int c = g.cell[k], row = g.row, layer = g.layer;
    NeighbourRuns r;
    r.from[0] = k + 1;
    r.to[0] = CS[c + 2];
    const int rows[4] = {c + row, c + layer - row, c + layer, c + layer + row};
    for (int q = 0; q < 4; ++q) {
        r.from[q + 1] = CS[rows[q] - 1];
        r.to[q + 1] = CS[rows[q] + 2];
    }
    return r;
}

int scanScalar(const ShakerEngine& e, int32_t* CI, int32_t* CJ)
{
    const ScanGrid g(e);
    const double *GX = g.x, *GY = g.y, *GZ = g.z, *GR = g.r;
    const int32_t* const SORTED = g.sorted;
    constexpr double reach2 = CANDIDATE_REACH * CANDIDATE_REACH;
    int n = 0;
    for (int k = 0; k < g.beads && n < g.maxCandidates; ++k) {
        const NeighbourRuns runs = neighbourRuns(g, k);
        const int i = SORTED[k];
        const double ax = GX[k], ay = GY[k], az = GZ[k], ar = GR[k];
        for (int r = 0; r < 5; ++r) {
            for (int b = runs.from[r]; b < runs.to[r]; ++b) {
                const double dx = GX[b] - ax, dy = GY[b] - ay, dz = GZ[b] - az;
                const double rs = ar + GR[b];
                const double d2 = dx * dx + dy * dy + dz * dz;
                CI[n] = i;
                CJ[n] = SORTED[b];
                n += d2 < rs * rs * reach2 ? 1 : 0;
            }
        }
    }
    return n;
}

#if DAZIVE_X86_DISPATCH
// For each pattern of four hit bits: the byte shuffle that moves the hit lanes' 32-bit indices to
// the front in lane order, and the number of hits.
struct HitShuffles {
    __m128i v[16];
};
const HitShuffles HIT_SHUFFLE = [] {
    HitShuffles t{};
    for (unsigned hit = 0; hit < 16; ++hit) {
        alignas(16) uint8_t bytes[16];
        int out = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if (!(hit & (1u << lane))) continue;
            for (int b = 0; b < 4; ++b) bytes[4 * out + b] = static_cast<uint8_t>(4 * lane + b);
            out += 1;
        }
        for (; out < 4; ++out)
            for (int b = 0; b < 4; ++b) bytes[4 * out + b] = 0x80; // zero
        std::memcpy(&t.v[hit], bytes, 16);
    }
    return t;
}();
constexpr unsigned LIVE_LANES[5] = {0, 1, 3, 7, 15}; // lanes holding a bead of the run, by beads left

// The same test four beads at a time, with the same operations in the same order (no fused
// multiply-add), so that its list is the scalar one.
[[gnu::target("avx2,popcnt")]] int scanAvx2(const ShakerEngine& e, int32_t* CI, int32_t* CJ)
{
    const ScanGrid g(e);
    const double *GX = g.x, *GY = g.y, *GZ = g.z, *GR = g.r;
    const int32_t* const SORTED = g.sorted;
    const __m256d r2 = _mm256_set1_pd(CANDIDATE_REACH * CANDIDATE_REACH);
    int n = 0;
    for (int k = 0; k < g.beads && n < g.maxCandidates; ++k) {
        const NeighbourRuns runs = neighbourRuns(g, k);
        const int i = SORTED[k];
        const __m128i is = _mm_set1_epi32(i);
        const __m256d ax = _mm256_set1_pd(GX[k]), ay = _mm256_set1_pd(GY[k]), az = _mm256_set1_pd(GZ[k]);
        const __m256d ar = _mm256_set1_pd(GR[k]);
        for (int r = 0; r < 5; ++r) {
            // the first group of four is tested even when the run is empty (no lane is live then):
            // most runs hold four beads or fewer, and a branch on their length mispredicts often
            int b = runs.from[r];
            do {
                const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(GX + b), ax);
                const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(GY + b), ay);
                const __m256d dz = _mm256_sub_pd(_mm256_loadu_pd(GZ + b), az);
                const __m256d rs = _mm256_add_pd(ar, _mm256_loadu_pd(GR + b));
                const __m256d d2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)),
                                                 _mm256_mul_pd(dz, dz));
                const __m256d lim = _mm256_mul_pd(_mm256_mul_pd(rs, rs), r2);
                const int left = runs.to[r] - b;
                const unsigned live = LIVE_LANES[std::clamp(left, 0, 4)];
                const unsigned hit = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(d2, lim, _CMP_LT_OQ))) &
                                     live;
                // the hits' bead indices moved to the front, all four lanes stored, the count moved on
                const __m128i js = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SORTED + b));
                const __m128i packed = _mm_shuffle_epi8(js, HIT_SHUFFLE.v[hit]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(CJ + n), packed);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(CI + n), is);
                n += __builtin_popcount(hit);
                b += 4;
            } while (b < runs.to[r]);
        }
    }
    return n;
}

// The same test eight lanes at a time (AVX-512). Most runs hold eight beads or fewer, so each of a
// bead's five runs is one group of eight lanes, tested whatever its length (an empty run too): the
// work per bead is the same however long its runs are, and no branch depends on their lengths. The
// lanes past a run's end are masked off in the comparison; the hits' indices of two runs are
// compressed to the front of one register and stored (`appendGroup`: four lanes, all sixteen where
// more hit; the list has room for the lanes past its end), and the bead's own index is stored once
// for up to eight pairs. A bead with a run of more
// than eight beads takes the out-of-line `scanLongRuns`.
struct WideBead {
    __m512d x, y, z, r;
    __m256i i;
};

#define DAZIVE_WIDE_SCAN gnu::target("avx512f,avx512vl,bmi2,popcnt")

// `lanes` lanes of bead k's pairs tested and the hits appended, with the bead's index beside each
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline void appendHits(const WideBead& a, __m512d x, __m512d y, __m512d z,
                                                                __m512d r, __m256i js, unsigned lanes, int32_t* CI,
                                                                int32_t* CJ, int& n)
{
    const __m512d dx = _mm512_sub_pd(x, a.x), dy = _mm512_sub_pd(y, a.y), dz = _mm512_sub_pd(z, a.z);
    const __m512d rs = _mm512_add_pd(a.r, r);
    const __m512d d2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)),
                                     _mm512_mul_pd(dz, dz));
    const __m512d lim = _mm512_mul_pd(_mm512_mul_pd(rs, rs), _mm512_set1_pd(CANDIDATE_REACH * CANDIDATE_REACH));
    const __mmask8 live = static_cast<__mmask8>((1u << lanes) - 1);
    const __mmask8 hit = _mm512_mask_cmp_pd_mask(live, d2, lim, _CMP_LT_OQ);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(CJ + n), _mm256_maskz_compress_epi32(hit, js));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(CI + n), a.i);
    n += __builtin_popcount(hit);
}

// the beads from `from` up to `to`, eight at a time
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline void testRun(const ScanGrid& g, const WideBead& a, int from, int to,
                                                             int32_t* CI, int32_t* CJ, int& n)
{
    int b = from;
    do {
        const __m256i js = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.sorted + b));
        appendHits(a, _mm512_loadu_pd(g.x + b), _mm512_loadu_pd(g.y + b), _mm512_loadu_pd(g.z + b),
                   _mm512_loadu_pd(g.r + b), js, static_cast<unsigned>(std::min(to - b, 8)), CI, CJ, n);
        b += 8;
    } while (b < to);
}

// The hit bits of the eight beads from `from` against the bead at (ax, ay, az) of radius ar, of
// the lanes in `live`.
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline __mmask8
hitsOfEight(const ScanGrid& g, __m512d ax, __m512d ay, __m512d az, __m512d ar, std::ptrdiff_t from, __mmask8 live)
{
    const __m512d dx = _mm512_sub_pd(_mm512_loadu_pd(g.x + from), ax);
    const __m512d dy = _mm512_sub_pd(_mm512_loadu_pd(g.y + from), ay);
    const __m512d dz = _mm512_sub_pd(_mm512_loadu_pd(g.z + from), az);
    const __m512d rs = _mm512_add_pd(ar, _mm512_loadu_pd(g.r + from));
    const __m512d d2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)),
                                     _mm512_mul_pd(dz, dz));
    const __m512d lim = _mm512_mul_pd(_mm512_mul_pd(rs, rs), _mm512_set1_pd(CANDIDATE_REACH * CANDIDATE_REACH));
    return _mm512_mask_cmp_pd_mask(live, d2, lim, _CMP_LT_OQ);
}

// Bead k's five runs, each as its first bead and its length, worked out one value at a time: from
// `NeighbourRuns` GCC built the runs in memory by pieces and read the lengths back across those
// stores, which the processor cannot forward.
struct WideRuns {
    std::ptrdiff_t from[5];
    int len[5];
};

[[gnu::always_inline]] inline WideRuns wideRuns(const ScanGrid& g, const int32_t* const rowBefore[4], std::ptrdiff_t k)
{
    const int32_t* const CS = g.cellStart;
    const std::ptrdiff_t c = g.cell[k];
    WideRuns r;
    r.from[0] = k + 1;
    r.len[0] = static_cast<int>(CS[c + 2] - r.from[0]);
    for (int q = 0; q < 4; ++q) {
        r.from[q + 1] = rowBefore[q][c];
        r.len[q + 1] = static_cast<int>(rowBefore[q][c + 3] - r.from[q + 1]);
    }
    return r;
}

// a row's run starts at the cell before it and ends after the cell beyond it
struct RowsBefore {
    const int32_t* at[4];
    explicit RowsBefore(const ScanGrid& g)
        : at{g.cellStart + g.row - 1, g.cellStart + g.layer - g.row - 1, g.cellStart + g.layer - 1,
             g.cellStart + g.layer + g.row - 1}
    {}
};

// the lanes of a run of `len` beads, at most eight
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline __mmask8 runLanes(int len)
{
    return static_cast<__mmask8>(_bzhi_u32(0xff, static_cast<unsigned>(len)));
}

// four doubles from `a` in the low lanes, four from `b` in the high ones
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline __m512d fourAndFour(const double* v, std::ptrdiff_t a, std::ptrdiff_t b)
{
    // the masked form with every lane on, as GCC 12 warns of the plain form's undefined source
    return _mm512_maskz_insertf64x4(0xff, _mm512_castpd256_pd512(_mm256_loadu_pd(v + a)), _mm256_loadu_pd(v + b), 1);
}

// The hit bits of the ninth to twelfth beads of two runs from `fromA` and `fromB` (four lanes each),
// of the lanes in `live`.
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline unsigned hitsOfTails(const ScanGrid& g, __m512d ax, __m512d ay,
                                                                     __m512d az, __m512d ar, std::ptrdiff_t fromA,
                                                                     std::ptrdiff_t fromB, unsigned live)
{
    const __m512d dx = _mm512_sub_pd(fourAndFour(g.x, fromA + 8, fromB + 8), ax);
    const __m512d dy = _mm512_sub_pd(fourAndFour(g.y, fromA + 8, fromB + 8), ay);
    const __m512d dz = _mm512_sub_pd(fourAndFour(g.z, fromA + 8, fromB + 8), az);
    const __m512d rs = _mm512_add_pd(ar, fourAndFour(g.r, fromA + 8, fromB + 8));
    const __m512d d2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)),
                                     _mm512_mul_pd(dz, dz));
    const __m512d lim = _mm512_mul_pd(_mm512_mul_pd(rs, rs), _mm512_set1_pd(CANDIDATE_REACH * CANDIDATE_REACH));
    return static_cast<unsigned>(_mm512_mask_cmp_pd_mask(static_cast<__mmask8>(live), d2, lim, _CMP_LT_OQ));
}

// the hits among the sixteen beads from `from`, compressed into one store
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline void appendSixteen(const int32_t* S, std::ptrdiff_t from, unsigned hit,
                                                                   int32_t* CJ, int& n)
{
    _mm512_storeu_si512(CJ + n, _mm512_maskz_compress_epi32(_cvtu32_mask16(hit), _mm512_loadu_si512(S + from)));
    n += __builtin_popcount(hit);
}

// Bead k with a run of more than eight beads; returns the count of the list after its pairs. Out of
// line, so that the common case keeps its values in registers. In a dense pile these are the rows'
// runs of nine to twelve (a third of the beads at 2000 beads of sand): their ninth to twelfth beads
// are tested two rows to a group, which costs less than a branch on each row's length; longer runs
// go in groups of eight.
// bead k run by run in groups of eight
[[DAZIVE_WIDE_SCAN, gnu::noinline]] int scanRunByRun(const ScanGrid& g, int k, int32_t* CI, int32_t* CJ, int n)
{
    const NeighbourRuns runs = neighbourRuns(g, k);
    const WideBead a{_mm512_set1_pd(g.x[k]), _mm512_set1_pd(g.y[k]), _mm512_set1_pd(g.z[k]), _mm512_set1_pd(g.r[k]),
                     _mm256_set1_epi32(g.sorted[k])};
    for (int q = 0; q < 5; ++q) testRun(g, a, runs.from[q], runs.to[q], CI, CJ, n);
    return n;
}

[[DAZIVE_WIDE_SCAN, gnu::noinline]] int scanLongRuns(const ScanGrid& g, int k, int32_t* CI, int32_t* CJ, int n)
{
    const WideRuns runs = wideRuns(g, RowsBefore(g).at, k);
    const int* const len = runs.len;
    if (len[0] > 8 || ((12 - len[1]) | (12 - len[2]) | (12 - len[3]) | (12 - len[4])) < 0)
        return scanRunByRun(g, k, CI, CJ, n);
    const __m512d ax = _mm512_set1_pd(g.x[k]), ay = _mm512_set1_pd(g.y[k]), az = _mm512_set1_pd(g.z[k]);
    const __m512d ar = _mm512_set1_pd(g.r[k]);
    const __m512i is = _mm512_set1_epi32(g.sorted[k]);
    unsigned head[5], tailLanes[4];
    for (int q = 0; q < 5; ++q)
        head[q] = static_cast<unsigned>(hitsOfEight(g, ax, ay, az, ar, runs.from[q], runLanes(len[q])));
    for (int q = 0; q < 4; ++q) tailLanes[q] = _bzhi_u32(0xf, static_cast<unsigned>(std::max(len[q + 1] - 8, 0)));
    const unsigned tails12 = hitsOfTails(g, ax, ay, az, ar, runs.from[1], runs.from[2],
                                         tailLanes[0] | tailLanes[1] << 4);
    const unsigned tails34 = hitsOfTails(g, ax, ay, az, ar, runs.from[3], runs.from[4],
                                         tailLanes[2] | tailLanes[3] << 4);
    const int first = n;
    _mm512_storeu_si512(CI + first, is);
    const __m256i js = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.sorted + runs.from[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(CJ + n),
                        _mm256_maskz_compress_epi32(static_cast<__mmask8>(head[0]), js));
    n += __builtin_popcount(head[0]);
    appendSixteen(g.sorted, runs.from[1], head[1] | (tails12 & 0xf) << 8, CJ, n);
    appendSixteen(g.sorted, runs.from[2], head[2] | (tails12 >> 4) << 8, CJ, n);
    appendSixteen(g.sorted, runs.from[3], head[3] | (tails34 & 0xf) << 8, CJ, n);
    appendSixteen(g.sorted, runs.from[4], head[4] | (tails34 >> 4) << 8, CJ, n);
    for (int m = first + 16; m < n; m += 16) _mm512_storeu_si512(CI + m, is);
    return n;
}

// A group's hits compressed to the front and stored, the count moved on. A group has about one
// hit, rarely more than four: four lanes are stored, and all sixteen only where there are more (the
// whole register stored every time took the scan about 6 % longer; most of those stores cross a
// cache line).
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline void appendGroup(__m512i j, __mmask16 hit, int32_t* CJ, int& n)
{
    const __m512i packed = _mm512_maskz_compress_epi32(hit, j);
    const int count = __builtin_popcount(_cvtmask16_u32(hit));
    // the masked form with every lane on, as GCC 12 warns of the plain cast's undefined source
    _mm_storeu_si128(reinterpret_cast<__m128i*>(CJ + n), _mm512_maskz_extracti32x4_epi32(0xf, packed, 0));
    if (count > 4) _mm512_storeu_si512(CJ + n, packed);
    n += count;
}

// the hits of two runs of at most eight, compressed into one store
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline void appendTwoRuns(const int32_t* S, std::ptrdiff_t fromA,
                                                                   __mmask8 hitA, std::ptrdiff_t fromB, __mmask8 hitB,
                                                                   int32_t* CJ, int& n)
{
    const __m256i ja = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + fromA));
    const __m256i jb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + fromB));
    // the masked form with every lane on, as GCC 12 warns of the plain form's undefined source
    const __m512i js = _mm512_maskz_inserti64x4(0xff, _mm512_castsi256_si512(ja), jb, 1);
    appendGroup(js, _mm512_kunpackb(hitB, hitA), CJ, n);
}

[[DAZIVE_WIDE_SCAN, gnu::noinline]] int scanAvx512(const ShakerEngine& e, int32_t* CI, int32_t* CJ)
{
    const ScanGrid g(e);
    const RowsBefore rows(g);
    int n = 0;
    for (std::ptrdiff_t k = 0; k < g.beads && n < g.maxCandidates; ++k) {
        const WideRuns runs = wideRuns(g, rows.at, k);
        const std::ptrdiff_t* const from = runs.from;
        const int* const len = runs.len;
        // a run longer than eight leaves its length less nine non-negative, so the sign bit of the
        // five's bitwise and clear
        if (((len[0] - 9) & (len[1] - 9) & (len[2] - 9) & (len[3] - 9) & (len[4] - 9)) >= 0) {
            n = scanLongRuns(g, static_cast<int>(k), CI, CJ, n);
            continue;
        }
        const __m512d ax = _mm512_set1_pd(g.x[k]), ay = _mm512_set1_pd(g.y[k]), az = _mm512_set1_pd(g.z[k]);
        const __m512d ar = _mm512_set1_pd(g.r[k]);
        const __m256i is = _mm256_set1_epi32(g.sorted[k]);
        __mmask8 hit[5];
        for (int q = 0; q < 5; ++q) hit[q] = hitsOfEight(g, ax, ay, az, ar, from[q], runLanes(len[q]));
        const int first = n;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(CI + first), is);
        appendTwoRuns(g.sorted, from[0], hit[0], from[1], hit[1], CJ, n);
        appendTwoRuns(g.sorted, from[2], hit[2], from[3], hit[3], CJ, n);
        appendGroup(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.sorted + from[4]))),
                    hit[4], CJ, n);
        // the bead's index eight at a time: more than eight pairs of one bead are rare
        for (int m = first + 8; m < n; m += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(CI + m), is);
    }
    return n;
}

// The wide scan of a dense pile, cell by cell with a first test in single precision, sixteen lanes
// a group (below). That test is a filter with two thresholds around the double one: a pair below
// the lower one certainly passes the double test, a pair at or above the upper one certainly fails
// it, and a bead with a pair in between is listed again by the double test, so the list is the
// double test's, pair for pair.
//
// Why the thresholds hold. u = 2⁻²⁴ and v = 2⁻⁵³ are the unit roundoffs of float and double; M is
// the largest coordinate magnitude of this step; D is a pair's exact distance and L = (reach (ra +
// rb))² its exact threshold. In double, d² and the threshold are within (1 ± v)⁵ of D² and L. In
// float, each coordinate is rounded within u M (+ 2⁻¹⁵⁰ for a subnormal), so each difference is
// (dx + e)(1 + β) with |e| ≤ e₀ = 2uM + 2⁻¹⁴⁹ and |β| ≤ u, and the sum of squares S lies within
// (1 ± u)² ((1 ± η) D² ± 3 (1/η ± 1) e₀²) for any η > 0 (the cross term 2√3 e₀ D ≤ η D² + 3e₀²/η);
// take η = 2⁻¹⁴. The test's t = S + A is summed by three fused multiply-adds from A = 2⁻²⁸ M² +
// 2⁻¹⁰⁰, which keeps every sum normal (each within 1 ± u) and is more than 2¹⁷ e₀², so that it
// outweighs the 3 (1/η + 1) e₀² terms with a factor of 2.6 to spare. The radii, positive, round to a
// sum within (1 ± u)² and a square within (1 ± u)⁵ of their exact ones, and the band's factors
// within (1 ± u)(1 ± v)². So lo = rs² reach² (1 − δ) lies within (1 ± u)⁷ (1 ± v)² of L (1 − δ), and
// hi = rs² reach² (1 + δ) + 2A at least (1 − u)⁷ (1 − v)² L (1 + δ) + 2(1 − u) A. Then t < lo gives
// D² < L (1 − δ)(1 + 12u + η + ...), and so d² below the double threshold, and a pair that passes
// the double test has t < hi, as long as δ > 12u + 12v + η ≈ 6.2e-5: δ = 2⁻¹² ≈ 2.4e-4 leaves a factor
// of four. Outside the bound's assumptions (a value not finite, a coordinate more than four times
// the cavity's extent from its origin, a radius not between 2⁻⁶⁰ and that) the step takes the double
// scan. About one bead in two hundred has a pair in the band.
constexpr double FILTER_BAND = 0x1p-12;   // δ: the relative band around the squared threshold
constexpr double FILTER_MARGIN = 0x1p-28; // A per M²
constexpr double FILTER_MARGIN_MIN = 0x1p-100;
constexpr double FILTER_FAR = 4; // how many times the cavity's extent a coordinate may lie out
constexpr double FILTER_MIN_RADIUS = 0x1p-60;

// The grid's positions and radii copied into single precision, eight beads at a time; returns
// false where a value lies outside what the bound covers, and writes A for the step's largest
// coordinate into `margin`.
[[DAZIVE_WIDE_SCAN]] bool floatCopies(ShakerEngine& e, float& margin)
{
    const double *X = e.gridX.data(), *Y = e.gridY.data(), *Z = e.gridZ.data(), *R = e.gridR.data();
    float *XF = e.gridXf.data(), *YF = e.gridYf.data(), *ZF = e.gridZf.data(), *RF = e.gridRf.data();
    double extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max({extent, std::fabs(e.geom.min[a]), std::fabs(e.geom.max[a])});
    const __m512d far = _mm512_set1_pd(FILTER_FAR * extent), smallest = _mm512_set1_pd(FILTER_MIN_RADIUS);
    __m512d largest = _mm512_setzero_pd();
    unsigned outside = 0;
    const int N = e.N;
    // the grid arrays have room for the eight entries from the last bead's group; the masked forms
    // with every lane on, as GCC 12 warns of the plain forms' undefined source
    for (int k = 0; k < N; k += 8) {
        const __mmask8 live = static_cast<__mmask8>(_bzhi_u32(0xff, static_cast<unsigned>(std::min(N - k, 8))));
        const __m512d x = _mm512_loadu_pd(X + k), y = _mm512_loadu_pd(Y + k), z = _mm512_loadu_pd(Z + k);
        const __m512d r = _mm512_loadu_pd(R + k);
        _mm256_storeu_ps(XF + k, _mm512_maskz_cvtpd_ps(0xff, x));
        _mm256_storeu_ps(YF + k, _mm512_maskz_cvtpd_ps(0xff, y));
        _mm256_storeu_ps(ZF + k, _mm512_maskz_cvtpd_ps(0xff, z));
        _mm256_storeu_ps(RF + k, _mm512_maskz_cvtpd_ps(0xff, r));
        const __m512d ax = _mm512_abs_pd(x), ay = _mm512_abs_pd(y), az = _mm512_abs_pd(z);
        // the unordered forms: a NaN counts as outside
        outside |= _mm512_mask_cmp_pd_mask(live, ax, far, _CMP_NLE_UQ) |
                   _mm512_mask_cmp_pd_mask(live, ay, far, _CMP_NLE_UQ) |
                   _mm512_mask_cmp_pd_mask(live, az, far, _CMP_NLE_UQ) |
                   _mm512_mask_cmp_pd_mask(live, r, far, _CMP_NLE_UQ) |
                   _mm512_mask_cmp_pd_mask(live, r, smallest, _CMP_NGE_UQ);
        largest = _mm512_mask_max_pd(largest, live, largest,
                                     _mm512_maskz_max_pd(0xff, ax, _mm512_maskz_max_pd(0xff, ay, az)));
    }
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, largest);
    const double m = *std::max_element(lanes, lanes + 8);
    margin = static_cast<float>(m * m * FILTER_MARGIN + FILTER_MARGIN_MIN);
    return outside == 0;
}

struct FloatGrid {
    const float *x, *y, *z, *r;
    explicit FloatGrid(const ShakerEngine& e)
        : x(e.gridXf.data()),
          y(e.gridYf.data()),
          z(e.gridZf.data()),
          r(e.gridRf.data())
    {}
};

// the filter's constants: the band's factors on reach² and the absolute term
struct FilterBand {
    __m512 low, high, margin, twoMargins;
    [[DAZIVE_WIDE_SCAN]] explicit FilterBand(float a)
        : low(_mm512_set1_ps(static_cast<float>(CANDIDATE_REACH * CANDIDATE_REACH * (1 - FILTER_BAND)))),
          high(_mm512_set1_ps(static_cast<float>(CANDIDATE_REACH * CANDIDATE_REACH * (1 + FILTER_BAND)))),
          margin(_mm512_set1_ps(a)),
          twoMargins(_mm512_set1_ps(2 * a))
    {}
};

struct FloatBead {
    __m512 x, y, z, r;
};

// The lanes (of those in `live`) of the beads at x, y, z of radius r that certainly pass the double
// test against bead a; those that may pass or fail it are added to `band`. The masks stay in mask
// registers: `band` gathers a bead's groups by mask operations, and only the hits leave for a count.
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline __mmask16 sureHits(const FloatBead& a, const FilterBand& c, __m512 x,
                                                                   __m512 y, __m512 z, __m512 r, __mmask16 live,
                                                                   __mmask16& band)
{
    const __m512 dx = _mm512_sub_ps(x, a.x), dy = _mm512_sub_ps(y, a.y), dz = _mm512_sub_ps(z, a.z);
    const __m512 rs = _mm512_add_ps(a.r, r);
    const __m512 t = _mm512_fmadd_ps(dz, dz, _mm512_fmadd_ps(dy, dy, _mm512_fmadd_ps(dx, dx, c.margin)));
    const __m512 sq = _mm512_mul_ps(rs, rs);
    const __mmask16 sure = _mm512_mask_cmp_ps_mask(live, t, _mm512_mul_ps(sq, c.low), _CMP_LT_OQ);
    const __mmask16 maybe = _mm512_mask_cmp_ps_mask(live, t, _mm512_fmadd_ps(sq, c.high, c.twoMargins), _CMP_LT_OQ);
    band = _kor_mask16(band, _kandn_mask16(sure, maybe));
    return sure;
}

// eight floats from `a` in the low lanes, eight from `b` in the high ones
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline __m512 eightAndEight(const float* v, std::ptrdiff_t a, std::ptrdiff_t b)
{
    const __m512d low = _mm512_castpd256_pd512(_mm256_castps_pd(_mm256_loadu_ps(v + a)));
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xff, low, _mm256_castps_pd(_mm256_loadu_ps(v + b)), 1));
}

// eight indices from `a` in the low lanes, eight from `b` in the high ones
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline __m512i eightAndEight(const int32_t* v, std::ptrdiff_t a,
                                                                      std::ptrdiff_t b)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + a));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + b));
    return _mm512_maskz_inserti64x4(0xff, _mm512_castsi256_si512(low), high, 1);
}

// A run's positions, radii and bead indices in the lanes of one group, with the lanes it fills.
struct FloatRun {
    __m512 x, y, z, r;
    __m512i j;
    __mmask16 live;
};

[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline FloatRun sixteenOf(const ScanGrid& g, const FloatGrid& f,
                                                                   std::ptrdiff_t from, int len)
{
    return {_mm512_loadu_ps(f.x + from),         _mm512_loadu_ps(f.y + from),
            _mm512_loadu_ps(f.z + from),         _mm512_loadu_ps(f.r + from),
            _mm512_loadu_si512(g.sorted + from), _cvtu32_mask16(_bzhi_u32(0xffff, static_cast<unsigned>(len)))};
}

[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline FloatRun
twoRunsOf(const ScanGrid& g, const FloatGrid& f, std::ptrdiff_t fromA, int lenA, std::ptrdiff_t fromB, int lenB)
{
    return {eightAndEight(f.x, fromA, fromB),
            eightAndEight(f.y, fromA, fromB),
            eightAndEight(f.z, fromA, fromB),
            eightAndEight(f.r, fromA, fromB),
            eightAndEight(g.sorted, fromA, fromB),
            _cvtu32_mask16(_bzhi_u32(0xff, static_cast<unsigned>(lenA)) | _bzhi_u32(0xff, static_cast<unsigned>(lenB))
                                                                              << 8)};
}

// A row's group held across a cell's beads: its lanes past the runs' ends moved to x = +∞, where
// neither threshold passes (t is then +∞, or NaN from a value past the grid's beads), so that its
// comparisons need no mask.
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline FloatRun heldRow(FloatRun run)
{
    run.x = _mm512_mask_blend_ps(run.live, _mm512_set1_ps(std::numeric_limits<float>::infinity()), run.x);
    run.live = _cvtu32_mask16(0xffff);
    return run;
}

// Bead k's pairs with the rest of its cell and the next one along x (tested from sixteen lanes) and
// then with its cell's rows (`rows`, groups loaded once for the cell's beads, indices included);
// returns the list's count after them. A bead with a pair in the band is listed by the double test.
template <int GROUPS>
[[DAZIVE_WIDE_SCAN, gnu::always_inline]] inline int
filteredBead(const ScanGrid& g, const FloatGrid& f, const FilterBand& c, std::ptrdiff_t k, int restLen,
             const FloatRun (&rows)[GROUPS], int32_t* CI, int32_t* CJ, int n)
{
    const FloatBead a{_mm512_set1_ps(f.x[k]), _mm512_set1_ps(f.y[k]), _mm512_set1_ps(f.z[k]), _mm512_set1_ps(f.r[k])};
    __mmask16 unsure = 0, hit[GROUPS];
    const FloatRun rest = sixteenOf(g, f, k + 1, restLen);
    const __mmask16 restHits = sureHits(a, c, rest.x, rest.y, rest.z, rest.r, rest.live, unsure);
    for (int q = 0; q < GROUPS; ++q)
        hit[q] = sureHits(a, c, rows[q].x, rows[q].y, rows[q].z, rows[q].r, rows[q].live, unsure);
    if (!_kortestz_mask16_u8(unsure, unsure)) return scanRunByRun(g, static_cast<int>(k), CI, CJ, n);
    // the bead's index eight at a time: more than eight pairs of one bead are rare
    const __m256i is = _mm256_set1_epi32(g.sorted[k]);
    const int first = n;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(CI + first), is);
    appendGroup(rest.j, restHits, CJ, n);
    for (int q = 0; q < GROUPS; ++q) appendGroup(rows[q].j, hit[q], CJ, n);
    for (int m = first + 8; m < n; m += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(CI + m), is);
    return n;
}

// The cells that hold a bead, sixteen beads at a time: each bead whose successor in grid order lies
// in another cell ends one (no cell is 0, which stands in for the successor of the last bead).
[[DAZIVE_WIDE_SCAN]] int cellsInUse(const ShakerEngine& e)
{
    const int32_t* const CELL = e.gridCell.data();
    const int N = e.N;
    int cells = 0;
    for (int k = 0; k < N; k += 16) {
        const __mmask16 live = _cvtu32_mask16(_bzhi_u32(0xffff, static_cast<unsigned>(std::min(N - k, 16))));
        const __mmask16 before = _cvtu32_mask16(_bzhi_u32(0xffff, static_cast<unsigned>(std::min(N - k - 1, 16))));
        const __m512i cell = _mm512_maskz_loadu_epi32(live, CELL + k);
        const __m512i next = _mm512_maskz_loadu_epi32(before, CELL + k + 1);
        cells += __builtin_popcount(_cvtmask16_u32(_mm512_mask_cmpneq_epi32_mask(live, cell, next)));
    }
    return cells;
}

// Beads per cell in use from which the scan goes cell by cell in single precision: below it (a
// loose pile, as the default one with about 1.3) the rows' groups serve too few beads to pay for
// the float copies, and the double scan bead by bead is faster.
constexpr double CELL_BY_CELL = 1.6;

// Cell by cell: a cell's beads share its four rows (the cells at y + 1 and the three rows at z + 1),
// so the rows' groups are loaded once for them all and held in registers, two rows to a group where
// each holds eight beads or fewer, one row to a group otherwise; each bead's rest of its cell and
// next cell is a group of its own.
[[DAZIVE_WIDE_SCAN]] int scanFilteredAvx512(ShakerEngine& e, int32_t* CI, int32_t* CJ)
{
    float margin;
    if (e.N < CELL_BY_CELL * cellsInUse(e) || !floatCopies(e, margin)) return scanAvx512(e, CI, CJ);
    const ScanGrid g(e);
    const FloatGrid f(e);
    const FilterBand c(margin);
    const RowsBefore rows(g);
    const int32_t* const CS = g.cellStart;
    int n = 0;
    for (std::ptrdiff_t k = 0; k < g.beads && n < g.maxCandidates;) {
        const std::ptrdiff_t cell = g.cell[k], end = CS[cell + 1], afterNext = CS[cell + 2];
        std::ptrdiff_t from[4];
        int len[4];
        for (int q = 0; q < 4; ++q) {
            from[q] = rows.at[q][cell];
            len[q] = static_cast<int>(rows.at[q][cell + 3] - from[q]);
        }
        // the rest of the cell and the next one hold sixteen beads or fewer from the cell's first
        const bool restFits = afterNext - k <= 17;
        if (restFits && ((len[0] - 9) & (len[1] - 9) & (len[2] - 9) & (len[3] - 9)) < 0) {
            const FloatRun rowRuns[2] = {heldRow(twoRunsOf(g, f, from[0], len[0], from[1], len[1])),
                                         heldRow(twoRunsOf(g, f, from[2], len[2], from[3], len[3]))};
            for (; k < end && n < g.maxCandidates; ++k)
                n = filteredBead(g, f, c, k, static_cast<int>(afterNext - k - 1), rowRuns, CI, CJ, n);
        } else if (restFits && ((len[0] - 17) & (len[1] - 17) & (len[2] - 17) & (len[3] - 17)) < 0) {
            const FloatRun rowRuns[4] = {
                heldRow(sixteenOf(g, f, from[0], len[0])), heldRow(sixteenOf(g, f, from[1], len[1])),
                heldRow(sixteenOf(g, f, from[2], len[2])), heldRow(sixteenOf(g, f, from[3], len[3]))};
            for (; k < end && n < g.maxCandidates; ++k)
                n = filteredBead(g, f, c, k, static_cast<int>(afterNext - k - 1), rowRuns, CI, CJ, n);
        } else {
            // longer runs, which no pile here has, go run by run in double precision
            for (; k < end && n < g.maxCandidates; ++k) n = scanRunByRun(g, static_cast<int>(k), CI, CJ, n);
        }
    }
    return n;
}

#undef DAZIVE_WIDE_SCAN
#endif
} // namespace

#if DAZIVE_X86_DISPATCH
// asked during static initialisation, before the processor's features are otherwise known
bool ShakerEngine::vectorStep = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}();
bool ShakerEngine::wideStep = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}();
#else
bool ShakerEngine::vectorStep = false;
bool ShakerEngine::wideStep = false;
#endif

int ShakerEngine::stepFindCandidates()
{
#if DAZIVE_X86_DISPATCH
    if (vectorStep && wideStep) return std::min(scanFilteredAvx512(*this, candI.data(), candJ.data()), maxCandidates);
    if (vectorStep) return std::min(scanAvx2(*this, candI.data(), candJ.data()), maxCandidates);
#endif
    return std::min(scanScalar(*this, candI.data(), candJ.data()), maxCandidates);
}

#if DAZIVE_X86_DISPATCH
namespace {
// Four beads' motion across four lanes.
struct MotionLanes {
    __m256d x, y, z, vx, vy, vz;
};

[[gnu::target("avx2"), gnu::always_inline]] inline MotionLanes loadMotion(const BeadMotion* m, const int* at)
{
    const double *r0 = &m[at[0]].x, *r1 = &m[at[1]].x, *r2 = &m[at[2]].x, *r3 = &m[at[3]].x;
    MotionLanes l;
    transpose4(_mm256_load_pd(r0), _mm256_load_pd(r1), _mm256_load_pd(r2), _mm256_load_pd(r3), l.x, l.y, l.z, l.vx);
    // vy vz of beads 0 and 2, and of beads 1 and 3
    const __m256d v02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(r0 + 4)), _mm_load_pd(r2 + 4), 1);
    const __m256d v13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(r1 + 4)), _mm_load_pd(r3 + 4), 1);
    l.vy = _mm256_unpacklo_pd(v02, v13);
    l.vz = _mm256_unpackhi_pd(v02, v13);
    return l;
}

// the lanes back to the beads' rows, in lane order
[[gnu::target("avx2"), gnu::always_inline]] inline void storeMotion(BeadMotion* m, const int* at, const MotionLanes& l)
{
    double *r0 = &m[at[0]].x, *r1 = &m[at[1]].x, *r2 = &m[at[2]].x, *r3 = &m[at[3]].x;
    __m256d w0, w1, w2, w3;
    transpose4(l.x, l.y, l.z, l.vx, w0, w1, w2, w3);
    const __m256d v02 = _mm256_unpacklo_pd(l.vy, l.vz), v13 = _mm256_unpackhi_pd(l.vy, l.vz);
    _mm256_store_pd(r0, w0);
    _mm_store_pd(r0 + 4, _mm256_castpd256_pd128(v02));
    _mm256_store_pd(r1, w1);
    _mm_store_pd(r1 + 4, _mm256_castpd256_pd128(v13));
    _mm256_store_pd(r2, w2);
    _mm_store_pd(r2 + 4, _mm256_extractf128_pd(v02, 1));
    _mm256_store_pd(r3, w3);
    _mm_store_pd(r3 + 4, _mm256_extractf128_pd(v13, 1));
}

// Four beads' pair constants across four lanes.
struct ConstantLanes {
    __m256d invm, rad, rootRest, mu;
};

[[gnu::target("avx2"), gnu::always_inline]] inline ConstantLanes loadConstants(const BeadPairConstants* k,
                                                                               const int* at)
{
    ConstantLanes l;
    transpose4(_mm256_load_pd(&k[at[0]].invm), _mm256_load_pd(&k[at[1]].invm), _mm256_load_pd(&k[at[2]].invm),
               _mm256_load_pd(&k[at[3]].invm), l.invm, l.rad, l.rootRest, l.mu);
    return l;
}

// The bead arrays into the motion rows, four beads at a time, after a pair resolution in scan order
// (the integration writes the rows otherwise).
[[gnu::target("avx2")]] void packMotion(ShakerEngine& e)
{
    const BeadArrays b(e);
    BeadMotion* const M = e.motion.data();
    int i = 0;
    for (; i + 4 <= e.N; i += 4)
        storeRows(M + i, _mm256_loadu_pd(b.px + i), _mm256_loadu_pd(b.py + i), _mm256_loadu_pd(b.pz + i),
                  _mm256_loadu_pd(b.vx + i), _mm256_loadu_pd(b.vy + i), _mm256_loadu_pd(b.vz + i));
    for (; i < e.N; ++i) M[i] = {b.px[i], b.py[i], b.pz[i], b.vx[i], b.vy[i], b.vz[i], {0, 0}};
}

// the click flags of four lanes as four bytes of 0 or 1, by their bit pattern
constexpr uint32_t LANE_BYTES[16] = {0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001,
                                     0x00010100, 0x00010101, 0x01000000, 0x01000001, 0x01000100, 0x01000101,
                                     0x01010000, 0x01010001, 0x01010100, 0x01010101};
// What the resolution's groups read and write.
struct ResolveArrays {
    BeadMotion* M;
    const BeadPairConstants* K;
    const int32_t* OA;
    const int32_t* OB;
    uint16_t* SLEEP;
    int32_t* TI;
    int32_t* TJ;
    ContactRow* TR;
    uint8_t* CLICK;
    double* CLICKJ;
    double* CLICKVN;
    double* CLICKX;

    explicit ResolveArrays(ShakerEngine& e)
        : M(e.motion.data()),
          K(e.pairConstants.data()),
          OA(e.orderA.data()),
          OB(e.orderB.data()),
          SLEEP(e.sleep.data()),
          TI(e.contactA.data()),
          TJ(e.contactB.data()),
          TR(e.contactRows.data()),
          CLICK(e.clickOn.data()),
          CLICKJ(e.clickJ.data()),
          CLICKVN(e.clickVn.data()),
          CLICKX(e.clickX.data())
    {}
};

// The four-lane kernel's lanes in ymm registers: the bead rows in and out, the clicks' flags and the
// contacts' rows, for the lane masks below.
struct YmmLanes {
    using V = __m256d;
    static constexpr int LANES = 4;
    using Motion = MotionLanes;
    using Constants = ConstantLanes;
    [[gnu::target("avx2"), gnu::always_inline]] static V set1(double v) { return _mm256_set1_pd(v); }
    [[gnu::target("avx2"), gnu::always_inline]] static V sqrt(V v) { return _mm256_sqrt_pd(v); }
    [[gnu::target("avx2"), gnu::always_inline]] static V max(V a, V b) { return _mm256_max_pd(a, b); }
    [[gnu::target("avx2"), gnu::always_inline]] static V min(V a, V b) { return _mm256_min_pd(a, b); }
    [[gnu::target("avx2"), gnu::always_inline]] static void store(double* at, V v) { _mm256_storeu_pd(at, v); }
    [[gnu::target("avx2"), gnu::always_inline]] static Motion motion(const BeadMotion* m, const int* at)
    {
        return loadMotion(m, at);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static void storeMotion(BeadMotion* m, const int* at, const Motion& l)
    {
        dazive::storeMotion(m, at, l);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static Constants constants(const BeadPairConstants* k, const int* at)
    {
        return loadConstants(k, at);
    }
    // the lanes' click flags as bytes of 0 or 1 from `at` on
    static void clickFlags(uint8_t* at, unsigned bits) { std::memcpy(at, &LANE_BYTES[bits], 4); }
    static unsigned liveBits(int live) { return LIVE_LANES[live]; }
    // The contacts of the lanes in `listed` from `nct` on, in lane order (the beads A and B, the rows
    // of normals and reduced masses), without a branch on how many lanes are live: each lane is
    // written and only the listed ones counted. Returns the contacts listed.
    [[gnu::target("avx2"), gnu::always_inline]] static int list(const ResolveArrays& r, int nct, int, int, const int* A,
                                                                const int* B, unsigned listed, V nx, V ny, V nz, V mass)
    {
        __m256d row[4];
        transpose4(nx, ny, nz, mass, row[0], row[1], row[2], row[3]);
        for (int q = 0; q < 4; ++q) {
            r.TI[nct] = A[q];
            r.TJ[nct] = B[q];
            _mm256_store_pd(&r.TR[nct].nx, row[q]);
            nct += (listed >> q) & 1;
        }
        return nct;
    }
};

// The kernel's lane masks with AVX2: all-ones or all-zero lanes of a vector, picks by a bitwise and.
struct Avx2Masks : YmmLanes {
    using Mask = __m256d;
    // the lanes whose beads overlap (MIN_D2 <= d2 < rs²) and are not both asleep (`asleepBits`)
    [[gnu::target("avx2"), gnu::always_inline]] static Mask overlapping(__m256d d2, __m256d rs2, __m256d minD2,
                                                                        int asleepBits)
    {
        const __m256d apart = _mm256_or_pd(_mm256_cmp_pd(d2, rs2, _CMP_GE_OQ), _mm256_cmp_pd(d2, minD2, _CMP_LT_OQ));
        // bits to lanes in registers: four lane stores read back as one vector would stall
        const __m256i laneBit = _mm256_set_epi64x(8, 4, 2, 1);
        const __m256d bothAsleep = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(asleepBits), laneBit), laneBit));
        return _mm256_andnot_pd(_mm256_or_pd(apart, bothAsleep), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static Mask isZero(__m256d v)
    {
        return _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ);
    }
    // the lanes of m where a < b (`lessIn`), or where not a >= b, NaN included (`notAtLeastIn`)
    [[gnu::target("avx2"), gnu::always_inline]] static Mask lessIn(Mask m, __m256d a, __m256d b)
    {
        return _mm256_and_pd(m, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static Mask notAtLeastIn(Mask m, __m256d a, __m256d b)
    {
        return _mm256_and_pd(m, _mm256_cmp_pd(a, b, _CMP_NGE_UQ));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static Mask less(__m256d a, __m256d b)
    {
        return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static Mask greater(__m256d a, __m256d b)
    {
        return _mm256_cmp_pd(a, b, _CMP_GT_OQ);
    }
    // the lanes of m outside `off`
    [[gnu::target("avx2"), gnu::always_inline]] static Mask outside(Mask off, Mask m)
    {
        return _mm256_andnot_pd(off, m);
    }
    // v where the mask is set, +0 elsewhere; likewise a product, sum or quotient
    [[gnu::target("avx2"), gnu::always_inline]] static __m256d pick(Mask m, __m256d v) { return _mm256_and_pd(m, v); }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256d pickOutside(Mask off, __m256d v)
    {
        return _mm256_andnot_pd(off, v);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256d product(Mask m, __m256d a, __m256d b)
    {
        return pick(m, _mm256_mul_pd(a, b));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256d sum(Mask m, __m256d a, __m256d b)
    {
        return pick(m, _mm256_add_pd(a, b));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static __m256d quotient(Mask m, __m256d a, __m256d b)
    {
        return pick(m, _mm256_div_pd(a, b));
    }
    // -(1 + b)
    [[gnu::target("avx2"), gnu::always_inline]] static __m256d negOnePlus(__m256d b)
    {
        return _mm256_xor_pd(_mm256_add_pd(_mm256_set1_pd(1), b), _mm256_set1_pd(-0.0));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static int bits(Mask m) { return _mm256_movemask_pd(m); }
};

// Comparisons and zero-masked operations in AVX-512's mask registers, on ymm (VL) or zmm registers.
template <int PREDICATE>
[[gnu::target("avx512f,avx512vl")]] inline __mmask8 compare(__mmask8 m, __m256d a, __m256d b)
{
    return _mm256_mask_cmp_pd_mask(m, a, b, PREDICATE);
}
template <int PREDICATE>
[[gnu::target("avx512f")]] inline __mmask8 compare(__mmask8 m, __m512d a, __m512d b)
{
    return _mm512_mask_cmp_pd_mask(m, a, b, PREDICATE);
}
[[gnu::target("avx512f,avx512vl")]] inline __m256d zeroMasked(__mmask8 m, __m256d v)
{
    return _mm256_maskz_mov_pd(m, v);
}
[[gnu::target("avx512f")]] inline __m512d zeroMasked(__mmask8 m, __m512d v)
{
    return _mm512_maskz_mov_pd(m, v);
}
[[gnu::target("avx512f,avx512vl")]] inline __m256d productIn(__mmask8 m, __m256d a, __m256d b)
{
    return _mm256_maskz_mul_pd(m, a, b);
}
[[gnu::target("avx512f")]] inline __m512d productIn(__mmask8 m, __m512d a, __m512d b)
{
    return _mm512_maskz_mul_pd(m, a, b);
}
[[gnu::target("avx512f,avx512vl")]] inline __m256d sumIn(__mmask8 m, __m256d a, __m256d b)
{
    return _mm256_maskz_add_pd(m, a, b);
}
[[gnu::target("avx512f")]] inline __m512d sumIn(__mmask8 m, __m512d a, __m512d b)
{
    return _mm512_maskz_add_pd(m, a, b);
}
[[gnu::target("avx512f,avx512vl")]] inline __m256d quotientIn(__mmask8 m, __m256d a, __m256d b)
{
    return _mm256_maskz_div_pd(m, a, b);
}
[[gnu::target("avx512f")]] inline __m512d quotientIn(__mmask8 m, __m512d a, __m512d b)
{
    return _mm512_maskz_div_pd(m, a, b);
}

// The same masks in AVX-512's mask registers, over the lanes of `Lanes` (ymm registers with VL, or
// zmm registers): a comparison gives its bits straight and can be masked by another, and a pick is
// the zero-masked operation, whose masked-off lanes are +0 as those of the bitwise and, so the
// results are the same bit for bit with fewer instructions. These cannot be always inlined into a
// kernel compiled for AVX2 alone: the kernels that use them are flattened, which inlines them there.
template <class Lanes>
struct AvxMaskRegisters : Lanes {
    using V = typename Lanes::V;
    using Mask = __mmask8;
    static constexpr Mask ALL = 0xff;
    // !(d2 >= rs²) and !(d2 < MIN_D2) are the unordered comparisons
    [[gnu::target("avx512f,avx512vl")]] static inline Mask overlapping(V d2, V rs2, V minD2, int asleepBits)
    {
        const Mask near = compare<_CMP_NLT_UQ>(compare<_CMP_NGE_UQ>(ALL, d2, rs2), d2, minD2);
        return static_cast<Mask>(near & ~asleepBits);
    }
    [[gnu::target("avx512f,avx512vl")]] static inline Mask isZero(V v) { return compare<_CMP_EQ_OQ>(ALL, v, V{}); }
    [[gnu::target("avx512f,avx512vl")]] static inline Mask lessIn(Mask m, V a, V b)
    {
        return compare<_CMP_LT_OQ>(m, a, b);
    }
    [[gnu::target("avx512f,avx512vl")]] static inline Mask notAtLeastIn(Mask m, V a, V b)
    {
        return compare<_CMP_NGE_UQ>(m, a, b);
    }
    [[gnu::target("avx512f,avx512vl")]] static inline Mask less(V a, V b) { return compare<_CMP_LT_OQ>(ALL, a, b); }
    [[gnu::target("avx512f,avx512vl")]] static inline Mask greater(V a, V b) { return compare<_CMP_GT_OQ>(ALL, a, b); }
    [[gnu::target("avx512f,avx512vl")]] static inline Mask outside(Mask off, Mask m)
    {
        return static_cast<Mask>(~off & m);
    }
    [[gnu::target("avx512f,avx512vl")]] static inline V pickOutside(Mask off, V v)
    {
        return zeroMasked(static_cast<Mask>(~off), v);
    }
    [[gnu::target("avx512f,avx512vl")]] static inline V product(Mask m, V a, V b) { return productIn(m, a, b); }
    [[gnu::target("avx512f,avx512vl")]] static inline V sum(Mask m, V a, V b) { return sumIn(m, a, b); }
    [[gnu::target("avx512f,avx512vl")]] static inline V quotient(Mask m, V a, V b) { return quotientIn(m, a, b); }
    // -1 - b, which is -(1 + b) exactly for any b but NaN (rounding to nearest is symmetric; a
    // bounce is never NaN), one operation fewer
    [[gnu::target("avx512f,avx512vl")]] static inline V negOnePlus(V b) { return Lanes::set1(-1) - b; }
    [[gnu::target("avx512f,avx512vl")]] static inline unsigned bits(Mask m) { return m; }
};
using Avx512vlMasks = AvxMaskRegisters<YmmLanes>;

// the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
constexpr __mmask8 EVERY_LANE = 0xff;

// Eight beads' motion across eight lanes.
struct MotionLanes8 {
    __m512d x, y, z, vx, vy, vz;
};

// Eight 32-byte rows in, their four columns out in lane order: rows 0 and 2 (1 and 3, 4 and 6,
// 5 and 7) side by side, pairs of columns in each half by unpacks, then the halves' pairs joined.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d joined(const double* lo, const double* hi)
{
    return _mm512_maskz_insertf64x4(EVERY_LANE, _mm512_castpd256_pd512(_mm256_load_pd(lo)), _mm256_load_pd(hi), 1);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void transpose8x4(const double* const* row, __m512d& c0,
                                                                        __m512d& c1, __m512d& c2, __m512d& c3)
{
    const __m512d r02 = joined(row[0], row[2]), r13 = joined(row[1], row[3]);
    const __m512d r46 = joined(row[4], row[6]), r57 = joined(row[5], row[7]);
    const __m512d t0 = _mm512_maskz_unpacklo_pd(EVERY_LANE, r02, r13),
                  t1 = _mm512_maskz_unpackhi_pd(EVERY_LANE, r02, r13); // 0 1 | 2 3
    const __m512d t2 = _mm512_maskz_unpacklo_pd(EVERY_LANE, r46, r57),
                  t3 = _mm512_maskz_unpackhi_pd(EVERY_LANE, r46, r57); // 4 5 | 6 7
    c0 = _mm512_maskz_shuffle_f64x2(EVERY_LANE, t0, t2, _MM_SHUFFLE(2, 0, 2, 0));
    c2 = _mm512_maskz_shuffle_f64x2(EVERY_LANE, t0, t2, _MM_SHUFFLE(3, 1, 3, 1));
    c1 = _mm512_maskz_shuffle_f64x2(EVERY_LANE, t1, t3, _MM_SHUFFLE(2, 0, 2, 0));
    c3 = _mm512_maskz_shuffle_f64x2(EVERY_LANE, t1, t3, _MM_SHUFFLE(3, 1, 3, 1));
}

// vy and vz of rows o, o + 2, o + 4 and o + 6
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d velocityQuarters(const double* const* row, int o)
{
    const __m256d lo = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(row[o] + 4)),
                                            _mm_load_pd(row[o + 2] + 4), 1);
    const __m256d hi = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(row[o + 4] + 4)),
                                            _mm_load_pd(row[o + 6] + 4), 1);
    return _mm512_maskz_insertf64x4(EVERY_LANE, _mm512_castpd256_pd512(lo), hi, 1);
}

// the beads' rows at `at` into eight lanes, by the loads the four-lane kernel makes (the first 32
// bytes and the next 16 of each row), so that a load finds a store of either kernel whole
[[gnu::target("avx512f"), gnu::always_inline]] inline MotionLanes8 loadMotion8(const BeadMotion* m, const int* at)
{
    const double* row[8];
    for (int q = 0; q < 8; ++q) row[q] = &m[at[q]].x;
    MotionLanes8 l;
    transpose8x4(row, l.x, l.y, l.z, l.vx);
    // vy vz of the even rows, and of the odd ones
    const __m512d even = velocityQuarters(row, 0), odd = velocityQuarters(row, 1);
    l.vy = _mm512_maskz_unpacklo_pd(EVERY_LANE, even, odd);
    l.vz = _mm512_maskz_unpackhi_pd(EVERY_LANE, even, odd);
    return l;
}

// Eight lanes of four columns back to 32-byte rows: rows 0 and 2 in `r[0]`, 4 and 6 in `r[1]`, 1 and 3
// in `r[2]`, 5 and 7 in `r[3]`.
[[gnu::target("avx512f"), gnu::always_inline]] inline void rows8x4(__m512d c0, __m512d c1, __m512d c2, __m512d c3,
                                                                   __m512d* r)
{
    const __m512i first = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0),
                  second = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512d e01 = _mm512_maskz_unpacklo_pd(EVERY_LANE, c0, c1),
                  o01 = _mm512_maskz_unpackhi_pd(EVERY_LANE, c0, c1); // even, odd lanes
    const __m512d e23 = _mm512_maskz_unpacklo_pd(EVERY_LANE, c2, c3),
                  o23 = _mm512_maskz_unpackhi_pd(EVERY_LANE, c2, c3);
    r[0] = _mm512_permutex2var_pd(e01, first, e23);
    r[1] = _mm512_permutex2var_pd(e01, second, e23);
    r[2] = _mm512_permutex2var_pd(o01, first, o23);
    r[3] = _mm512_permutex2var_pd(o01, second, o23);
}

// the 32-byte row of lane q from `rows8x4`
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256d laneRow(const __m512d* r, int q)
{
    const __m512d pair = r[(q & 1) * 2 + (q >> 2)];
    return (q & 2) != 0 ? _mm512_maskz_extractf64x4_pd(EVERY_LANE, pair, 1)
                        : _mm512_maskz_extractf64x4_pd(EVERY_LANE, pair, 0);
}

// The lanes back to the beads' rows, in lane order, one full-row store each (the padding is zero, as
// the integration wrote it): the even lanes' and the odd lanes' pairs of values, two rows' worth of
// their first 32 bytes joined, then each row with its velocities' last two.
[[gnu::target("avx512f"), gnu::always_inline]] inline void storeMotion8(BeadMotion* m, const int* at,
                                                                        const MotionLanes8& l)
{
    constexpr __mmask8 USED = 0x3f;
    const __m512d xy[2] = {_mm512_maskz_unpacklo_pd(EVERY_LANE, l.x, l.y),
                           _mm512_maskz_unpackhi_pd(EVERY_LANE, l.x, l.y)};
    const __m512d zvx[2] = {_mm512_maskz_unpacklo_pd(EVERY_LANE, l.z, l.vx),
                            _mm512_maskz_unpackhi_pd(EVERY_LANE, l.z, l.vx)};
    const __m512d vyvz[2] = {_mm512_maskz_unpacklo_pd(EVERY_LANE, l.vy, l.vz),
                             _mm512_maskz_unpackhi_pd(EVERY_LANE, l.vy, l.vz)};
    for (int o = 0; o < 2; ++o) {
        // rows o and o + 2, and o + 4 and o + 6: their x y and z vx side by side
        const __m512d lo = _mm512_maskz_shuffle_f64x2(EVERY_LANE, xy[o], zvx[o], _MM_SHUFFLE(1, 0, 1, 0));
        const __m512d hi = _mm512_maskz_shuffle_f64x2(EVERY_LANE, xy[o], zvx[o], _MM_SHUFFLE(3, 2, 3, 2));
        _mm512_store_pd(&m[at[o]].x, _mm512_maskz_shuffle_f64x2(USED, lo, vyvz[o], _MM_SHUFFLE(0, 0, 2, 0)));
        _mm512_store_pd(&m[at[o + 2]].x, _mm512_maskz_shuffle_f64x2(USED, lo, vyvz[o], _MM_SHUFFLE(1, 1, 3, 1)));
        _mm512_store_pd(&m[at[o + 4]].x, _mm512_maskz_shuffle_f64x2(USED, hi, vyvz[o], _MM_SHUFFLE(2, 2, 2, 0)));
        _mm512_store_pd(&m[at[o + 6]].x, _mm512_maskz_shuffle_f64x2(USED, hi, vyvz[o], _MM_SHUFFLE(3, 3, 3, 1)));
    }
}

// Eight beads' pair constants across eight lanes.
struct ConstantLanes8 {
    __m512d invm, rad, rootRest, mu;
};

[[gnu::target("avx512f"), gnu::always_inline]] inline ConstantLanes8 loadConstants8(const BeadPairConstants* k,
                                                                                    const int* at)
{
    const double* row[8];
    for (int q = 0; q < 8; ++q) row[q] = &k[at[q]].invm;
    ConstantLanes8 l;
    transpose8x4(row, l.invm, l.rad, l.rootRest, l.mu);
    return l;
}

// The eight-lane kernel's lanes in zmm registers (AVX-512 F): the same as `YmmLanes`.
struct ZmmLanes {
    using V = __m512d;
    static constexpr int LANES = 8;
    using Motion = MotionLanes8;
    using Constants = ConstantLanes8;
    [[gnu::target("avx512f")]] static inline V set1(double v) { return _mm512_set1_pd(v); }
    [[gnu::target("avx512f")]] static inline V sqrt(V v) { return _mm512_maskz_sqrt_pd(EVERY_LANE, v); }
    [[gnu::target("avx512f")]] static inline V max(V a, V b) { return _mm512_maskz_max_pd(EVERY_LANE, a, b); }
    [[gnu::target("avx512f")]] static inline V min(V a, V b) { return _mm512_maskz_min_pd(EVERY_LANE, a, b); }
    [[gnu::target("avx512f")]] static inline void store(double* at, V v) { _mm512_storeu_pd(at, v); }
    [[gnu::target("avx512f")]] static inline Motion motion(const BeadMotion* m, const int* at)
    {
        return loadMotion8(m, at);
    }
    [[gnu::target("avx512f")]] static inline void storeMotion(BeadMotion* m, const int* at, const Motion& l)
    {
        storeMotion8(m, at, l);
    }
    [[gnu::target("avx512f")]] static inline Constants constants(const BeadPairConstants* k, const int* at)
    {
        return loadConstants8(k, at);
    }
    [[gnu::target("avx512f")]] static inline void clickFlags(uint8_t* at, unsigned bits)
    {
        const uint64_t flags = LANE_BYTES[bits & 15] | uint64_t{LANE_BYTES[bits >> 4]} << 32;
        std::memcpy(at, &flags, 8);
    }
    [[gnu::target("avx512f")]] static inline unsigned liveBits(int live) { return (1u << live) - 1; }
    // The listed lanes' contacts compressed to the front in lane order and stored whole from `nct`
    // on (the entries past the last are written again by the next group or left unread). The beads
    // come again from the places k on, as vectors: `A` and `B`, stored lane by lane, would be read
    // back before their stores reach the cache.
    [[gnu::target("avx512f,avx512vl,popcnt")]] static inline int list(const ResolveArrays& r, int nct, int k, int live,
                                                                      const int*, const int*, unsigned listed, V nx,
                                                                      V ny, V nz, V mass)
    {
        const __mmask8 places = static_cast<__mmask8>(liveBits(live)), taken = static_cast<__mmask8>(listed);
        // a lane past the end of the level repeats the last live lane's beads
        const __m256i repeat = _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(live - 1));
        const __m256i ia = _mm256_permutexvar_epi32(repeat, _mm256_maskz_loadu_epi32(places, r.OA + k));
        const __m256i ib = _mm256_permutexvar_epi32(repeat, _mm256_maskz_loadu_epi32(places, r.OB + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.TI + nct), _mm256_maskz_compress_epi32(taken, ia));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.TJ + nct), _mm256_maskz_compress_epi32(taken, ib));
        __m512d rows[4];
        rows8x4(_mm512_maskz_compress_pd(taken, nx), _mm512_maskz_compress_pd(taken, ny),
                _mm512_maskz_compress_pd(taken, nz), _mm512_maskz_compress_pd(taken, mass), rows);
        for (int q = 0; q < 8; ++q) _mm256_store_pd(&r.TR[nct + q].nx, laneRow(rows, q));
        return nct + __builtin_popcount(listed);
    }
};
using Avx512Masks = AvxMaskRegisters<ZmmLanes>;

#define DAZIVE_PAIR_GROUP resolveGroup
#define DAZIVE_PAIR_GROUP_TARGET "avx2"
#include "PairGroup.inc"
#undef DAZIVE_PAIR_GROUP
#undef DAZIVE_PAIR_GROUP_TARGET
// the same for zmm registers (`Avx512Masks`)
#define DAZIVE_PAIR_GROUP resolveGroupWide
#define DAZIVE_PAIR_GROUP_TARGET "avx512f,avx512vl,popcnt"
#include "PairGroup.inc"
#undef DAZIVE_PAIR_GROUP
#undef DAZIVE_PAIR_GROUP_TARGET

// The touching beads, marked from the contact list after the levels, out of their way.
inline void markTouching(ShakerEngine& e, int nct)
{
    uint8_t* const TOUCH = e.touch.data();
    const int32_t* const TI = e.contactA.data();
    const int32_t* const TJ = e.contactB.data();
    for (int c = 0; c < nct; ++c) {
        TOUCH[TI[c]] = 1;
        TOUCH[TJ[c]] = 1;
    }
}

// Each level four pairs at a time with AVX2; returns the contacts listed.
template <bool SLEEPERS>
[[gnu::target("avx2")]] int resolveLevelsAvx2(ShakerEngine& e, int levels, bool silent)
{
    const ResolveArrays r(e);
    const int32_t* const LS = e.levelStart.data();
    int nct = 0;
    for (int l = 1; l <= levels; ++l) {
        const int last = LS[l] - 1;
        for (int k = LS[l - 1]; k <= last; k += 4) nct = resolveGroup<SLEEPERS, Avx2Masks>(r, k, last, silent, nct);
    }
    markTouching(e, nct);
    return nct;
}

// With AVX-512 each level eight pairs at a time in zmm registers, a level's last four places or
// fewer four at a time in ymm registers (which an eight-lane group would leave half idle, and costs
// more than a four-lane one), both with the lanes' conditions in mask registers. Flattened, so that
// the masks' operations are inlined into it.
template <bool SLEEPERS>
[[gnu::target("avx512f,avx512vl,popcnt"), gnu::flatten]] int resolveLevelsAvx512(ShakerEngine& e, int levels,
                                                                                 bool silent)
{
    const ResolveArrays r(e);
    const int32_t* const LS = e.levelStart.data();
    int nct = 0;
    for (int l = 1; l <= levels; ++l) {
        const int last = LS[l] - 1;
        int k = LS[l - 1];
        for (; k + 4 <= last; k += 8) nct = resolveGroupWide<SLEEPERS, Avx512Masks>(r, k, last, silent, nct);
        if (k <= last) nct = resolveGroup<SLEEPERS, Avx512vlMasks>(r, k, last, silent, nct);
    }
    markTouching(e, nct);
    return nct;
}
} // namespace
#endif

int ShakerEngine::stepResolvePairs(int candidates, bool silent)
{
#if DAZIVE_X86_DISPATCH
    if (vectorStep && candidates <= maxContacts) {
        const int levels = scheduleCandidates(candidates);
        const int nct = wideStep ? (sleepers > 0 ? resolveLevelsAvx512<true>(*this, levels, silent)
                                                 : resolveLevelsAvx512<false>(*this, levels, silent))
                                 : (sleepers > 0 ? resolveLevelsAvx2<true>(*this, levels, silent)
                                                 : resolveLevelsAvx2<false>(*this, levels, silent));
        if (!silent) emitPairClicks(candidates);
        // the level counts start every step at zero
        std::fill(levelStart.begin(), levelStart.begin() + levels + 2, 0);
        return nct;
    }
#endif
    const int nct = resolveInScanOrder(candidates, silent);
#if DAZIVE_X86_DISPATCH
    if (vectorStep) packMotion(*this); // the vector stages after this one work on the rows
#endif
    return nct;
}

int ShakerEngine::resolveInScanOrder(int candidates, bool silent)
{
    // in scan order, each pair with the positions that earlier pushes left
    const int32_t* const CI = candI.data();
    const int32_t* const CJ = candJ.data();
    const uint16_t* const SLEEP = sleep.data();
    const double* const RAD = rad.data();
    int nct = 0;
    for (int c = 0; c < candidates && nct < maxContacts; ++c) {
        const int A = CI[c], B = CJ[c];
        // asked per pair: an earlier pair may have woken one of them
        if (SLEEP[A] >= SL && SLEEP[B] >= SL) continue;
        const double dx = px[B] - px[A], dy = py[B] - py[A], dz = pz[B] - pz[A];
        const double rs = RAD[A] + RAD[B];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 >= rs * rs || d2 < MIN_D2) continue;
        resolve(*this, A, B, dx, dy, dz, d2, rs, nct, silent, S0, SK, VTH);
        nct += 1;
    }
    return nct;
}

int ShakerEngine::scheduleCandidates(int candidates)
{
    // A candidate's level is one more than that of the latest earlier candidate sharing a bead with
    // it. Candidates of one level share no bead, so running the levels in turn meets every bead's
    // pairs in scan order: each pair sees exactly the bead states it would see in scan order.
    const int32_t* const CI = candI.data();
    const int32_t* const CJ = candJ.data();
    int32_t* const LL = beadLevel.data();
    int32_t* const LV = candLevel.data();
    int32_t* const LS = levelStart.data(); // all zero between steps
    std::fill(beadLevel.begin(), beadLevel.end(), 0);
    // The scan lists a bead's candidates as A one after another, each with a bead B later in grid
    // order, so a bead is never met again once its candidates as A are done: its level is carried
    // in a register through them and never stored, and only B's level goes through memory. Read
    // from memory, A's level would wait each time for the store of the candidate before.
    int prevA = -1, levelA = 0; // the bead A of the candidate before, and its level since
    // eight candidates an iteration, here and in the counting sort below: a loop's own counting and
    // test were a sixth of its instructions
#pragma GCC unroll 8
    for (int c = 0; c < candidates; ++c) {
        const int A = CI[c], B = CJ[c];
        const int stored = LL[A], lb = LL[B];
        const int la = A == prevA ? levelA : stored;
        // the comparison and both sums side by side, one step shorter than max-then-add
        const int l = la < lb ? lb + 1 : la + 1;
        prevA = A;
        levelA = l;
        LL[B] = l;
        LV[c] = l;
        LS[l] += 1;
    }
    // each level's count becomes the place where it starts, and the counting sort below moves it
    // on by one a candidate: after it, level l runs from levelStart[l - 1] to levelStart[l], in scan
    // order. Handing the places out here rather than keeping each candidate's rank from the level
    // pass saves that pass a store and this loop a load a candidate. Every level from 1 to the top
    // holds a candidate (one of level l follows one of level l - 1), so the top is the last count
    // before the first zero.
    int top = 0, start = 0;
    for (int count; (count = LS[top + 1]) != 0; ++top) {
        LS[top + 1] = start;
        start += count;
    }
    // each place's candidate, and its beads for the vector resolution, which then reads them
    // straight rather than through the candidate
    int32_t* const ORDER = candOrder.data();
    int32_t* const OA = orderA.data();
    int32_t* const OB = orderB.data();
#pragma GCC unroll 8
    for (int c = 0; c < candidates; ++c) {
        int32_t& next = LS[LV[c]];
        const int at = next;
        next = at + 1;
        const int A = CI[c], B = CJ[c];
        ORDER[at] = c;
        OA[at] = A;
        OB[at] = B;
    }
    return top;
}

namespace {
// `emitPairClicks`' marks: the candidates whose places in the resolution order click, eight flags at
// a time, each marked in the bit set by scan order with its place noted
void markClicks(const uint8_t* CLICK, const int32_t* ORDER, uint64_t* MARKED, int32_t* PLACE, int candidates)
{
    for (int at = 0; at < candidates; at += 8) {
        uint64_t flags; // eight flags of 0 or 1 (the places past the last candidate are dropped below)
        std::memcpy(&flags, CLICK + at, 8);
        // byte k's low bit to bit k: the product sums each byte's bit into the top byte at its place
        unsigned bits = static_cast<unsigned>((flags * 0x0102040810204080u) >> 56);
        if (candidates - at < 8) bits &= (1u << (candidates - at)) - 1;
        for (; bits != 0; bits &= bits - 1) {
            const int place = at + __builtin_ctz(bits);
            const int c = ORDER[place];
            MARKED[c >> 6] |= uint64_t{1} << (c & 63);
            PLACE[c] = place;
        }
    }
}

#if DAZIVE_X86_DISPATCH
// `markClicks` thirty-two flags at a time: each flag's low bit shifted to its byte's top and gathered
// by `movemask`
[[gnu::target("avx2")]] void markClicksAvx2(const uint8_t* CLICK, const int32_t* ORDER, uint64_t* MARKED,
                                            int32_t* PLACE, int candidates)
{
    for (int at = 0; at < candidates; at += 32) {
        const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(CLICK + at));
        auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(flags, 7)));
        if (candidates - at < 32) bits &= (1u << (candidates - at)) - 1;
        for (; bits != 0; bits &= bits - 1) {
            const int place = at + __builtin_ctz(bits);
            const int c = ORDER[place];
            MARKED[c >> 6] |= uint64_t{1} << (c & 63);
            PLACE[c] = place;
        }
    }
}

// c0 + c1 · u
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d linearAvx512(double c0, double c1, __m512d u)
{
    return _mm512_add_pd(_mm512_set1_pd(c0), _mm512_mul_pd(_mm512_set1_pd(c1), u));
}

// y[k] = powFourFifths(y[k]) for k < n, eight at a time with its operations in its order; the
// lanes outside the positive normal numbers go to it one by one
[[gnu::target("avx512f")]] void powersFourFifthsAvx512(double* y, int n)
{
    const __m512d pow2 = _mm512_setr_pd(POW2_FOUR_FIFTHS[0], POW2_FOUR_FIFTHS[1], POW2_FOUR_FIFTHS[2],
                                        POW2_FOUR_FIFTHS[3], POW2_FOUR_FIFTHS[4], 0, 0, 0);
    const __m512d least = _mm512_set1_pd(0x1p-1022), most = _mm512_set1_pd(0x1.fffffffffffffp1023);
    // the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
    for (int k = 0; k < n; k += 8) {
        const auto lanes = static_cast<__mmask8>(n - k >= 8 ? 0xff : (1u << (n - k)) - 1);
        const __m512d v = _mm512_maskz_loadu_pd(lanes, y + k);
        const __mmask8 normal = _mm512_mask_cmp_pd_mask(lanes, v, least, _CMP_GE_OQ) &
                                _mm512_mask_cmp_pd_mask(lanes, v, most, _CMP_LE_OQ);
        const __m512i bits = _mm512_castpd_si512(v);
        const __m512i e = _mm512_sub_epi64(_mm512_maskz_srli_epi64(0xff, bits, 52), _mm512_set1_epi64(1023));
        const __m512d u = _mm512_sub_pd(
            _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(0x000fffffffffffff)),
                                                _mm512_set1_epi64(0x3ff0000000000000))),
            _mm512_set1_pd(1.5));
        const __m512d u2 = _mm512_mul_pd(u, u), u4 = _mm512_mul_pd(u2, u2), u8 = _mm512_mul_pd(u4, u4);
        const __m512d p01 = linearAvx512(1.3831618672370989, 0.7376863296963931, u);
        const __m512d p23 = linearAvx512(-0.04917909182316211, 0.013114382487156661, u);
        const __m512d p45 = linearAvx512(-0.004808504738646199, 0.0020525972983262753, u);
        const __m512d p67 = linearAvx512(-0.0009590272219528164, 0.0004658999328194657, u);
        const __m512d p89 = linearAvx512(-0.0002354505587816244, 0.00016235583407973653, u);
        const __m512d p = _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(p01, _mm512_mul_pd(u2, p23)),
                          _mm512_mul_pd(u4, _mm512_add_pd(p45, _mm512_mul_pd(u2, p67)))),
            _mm512_mul_pd(u8, _mm512_add_pd(p89, _mm512_mul_pd(u2, _mm512_set1_pd(-9.719524318061966e-05)))));
        // n = e + 1025 (3 to 2048 where normal), its floor over 5 by a multiplication
        const __m512i nn = _mm512_add_epi64(e, _mm512_set1_epi64(1025));
        const __m512i q = _mm512_maskz_srli_epi64(0xff, _mm512_maskz_mul_epu32(0xff, nn, _mm512_set1_epi64(52429)), 18);
        const __m512i r = _mm512_sub_epi64(nn, _mm512_add_epi64(_mm512_maskz_slli_epi64(0xff, q, 2), q));
        const __m512d scale = _mm512_castsi512_pd(_mm512_maskz_slli_epi64(
            0xff,
            _mm512_add_epi64(_mm512_maskz_slli_epi64(0xff, _mm512_sub_epi64(q, _mm512_set1_epi64(205)), 2),
                             _mm512_set1_epi64(1023)),
            52));
        const __m512d power = _mm512_mul_pd(_mm512_mul_pd(p, _mm512_maskz_permutexvar_pd(0xff, r, pow2)), scale);
        _mm512_mask_storeu_pd(y + k, normal, power);
        for (unsigned odd = lanes & ~normal; odd != 0; odd &= odd - 1) {
            double& w = y[k + __builtin_ctz(odd)];
            w = powFourFifths(w);
        }
    }
}
#endif
} // namespace

void ShakerEngine::emitPairClicks(int candidates)
{
    // in scan order, so that the random draws are those of scan order. The clicks were noted at
    // each candidate's place in the resolution order; the few clicking places are found eight at a
    // time (thirty-two with AVX2), their candidates marked in a bit set by scan order with their
    // places noted, and the set read out in that order.
    const int32_t* const CI = candI.data();
    const int32_t* const CJ = candJ.data();
    int32_t* const PLACE = candPlace.data();
    const int32_t* const ORDER = candOrder.data();
    const uint8_t* const CLICK = clickOn.data();
    const double* const CLICKJ = clickJ.data();
    const double* const CLICKVN = clickVn.data();
    const double* const CLICKX = clickX.data();
    const uint8_t* const SLOT = slotOf.data();
    uint64_t* const MARKED = clickMarks.data();
    const int words = (candidates + 63) / 64;
    std::fill(MARKED, MARKED + words, uint64_t{0});
#if DAZIVE_X86_DISPATCH
    if (vectorStep) markClicksAvx2(CLICK, ORDER, MARKED, PLACE, candidates);
    else markClicks(CLICK, ORDER, MARKED, PLACE, candidates);
#else
    markClicks(CLICK, ORDER, MARKED, PLACE, candidates);
#endif
    // A word's clicks at a time: first their levels' powers, eight at a time with AVX-512, then
    // the clicks in scan order.
    double power[2 * 64];
    for (int w = 0; w < words; ++w) {
        int n = 0;
        for (uint64_t bits = MARKED[w]; bits != 0; bits &= bits - 1) {
            const int c = 64 * w + __builtin_ctzll(bits);
            const int at = PLACE[c]; // its place in the resolution order
            const int si = SLOT[CI[c]], sj = SLOT[CJ[c]];
            power[n++] = CLICKJ[at] * slots[si].ampK;
            if (si != sj) power[n++] = CLICKJ[at] * slots[sj].ampK;
        }
#if DAZIVE_X86_DISPATCH
        if (wideStep) powersFourFifthsAvx512(power, n);
        else
#endif
            for (int k = 0; k < n; ++k) power[k] = powFourFifths(power[k]);
        int k = 0;
        for (uint64_t bits = MARKED[w]; bits != 0; bits &= bits - 1) {
            const int c = 64 * w + __builtin_ctzll(bits);
            const int at = PLACE[c];
            // the knee as `pair` works it out, for the few clicking candidates only
            const double kn = std::min(1.0, (-CLICKVN[at] - S0) * SK);
            const int si = SLOT[CI[c]], sj = SLOT[CJ[c]];
            const double pi = power[k++];
            const double pj = si != sj ? power[k++] : 0;
            clickPairOf(*this, si, sj, pi, pj, kn, CLICKX[at]);
        }
    }
}

#if DAZIVE_X86_DISPATCH
namespace {
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d gather(const double* v, const int* at)
{
    return _mm256_set_pd(v[at[3]], v[at[2]], v[at[1]], v[at[0]]);
}
// Four points' signed distances to the wall and outward normals: the ellipsoid's four at once with
// `sdf`'s operations in its order, every other kind through `sdf` lane by lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d wallDistance(const Geom& g, __m256d x, __m256d y, __m256d z,
                                                                        __m256d& nx, __m256d& ny, __m256d& nz)
{
    if (g.kind == CavityKind::Ellipsoid) {
        constexpr double TINY = 1e-9;
        const __m256d a = _mm256_blendv_pd(_mm256_set1_pd(g.rx2), _mm256_set1_pd(g.rx1),
                                           _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ));
        const __m256d b = _mm256_set1_pd(g.ry), c = _mm256_set1_pd(g.rz);
        const __m256d ex = _mm256_div_pd(x, a), ey = _mm256_div_pd(y, b), ez = _mm256_div_pd(z, c);
        const __m256d k0 = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey)), _mm256_mul_pd(ez, ez)));
        const __m256d gx = _mm256_div_pd(x, _mm256_mul_pd(a, a));
        const __m256d gy = _mm256_div_pd(y, _mm256_mul_pd(b, b));
        const __m256d gz = _mm256_div_pd(z, _mm256_mul_pd(c, c));
        const __m256d k1 = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)), _mm256_mul_pd(gz, gz)));
        const __m256d centre = _mm256_cmp_pd(k1, _mm256_set1_pd(TINY), _CMP_LT_OQ);
        nx = _mm256_blendv_pd(_mm256_div_pd(gx, k1), _mm256_setzero_pd(), centre);
        ny = _mm256_blendv_pd(_mm256_div_pd(gy, k1), _mm256_set1_pd(1), centre);
        nz = _mm256_blendv_pd(_mm256_div_pd(gz, k1), _mm256_setzero_pd(), centre);
        const __m256d d = _mm256_div_pd(_mm256_mul_pd(k0, _mm256_sub_pd(k0, _mm256_set1_pd(1))), k1);
        return _mm256_blendv_pd(d, _mm256_set1_pd(-g.ry), centre);
    }
    alignas(32) double px[4], py[4], pz[4], n[3][4], d[4];
    _mm256_store_pd(px, x);
    _mm256_store_pd(py, y);
    _mm256_store_pd(pz, z);
    for (int q = 0; q < 4; ++q) {
        double m[3];
        d[q] = sdf(g, px[q], py[q], pz[q], m);
        n[0][q] = m[0];
        n[1][q] = m[1];
        n[2][q] = m[2];
    }
    nx = _mm256_load_pd(n[0]);
    ny = _mm256_load_pd(n[1]);
    nz = _mm256_load_pd(n[2]);
    return _mm256_load_pd(d);
}

// The awake beads near an ellipsoid's wall, four beads at a time with `WallClearance::clear`'s
// operations in its order, listed in index order; returns how many.
[[gnu::target("avx2,popcnt")]] int nearEllipsoidWallAvx2(ShakerEngine& e)
{
    constexpr double MARGIN = WallClearance::MARGIN;
    const WallClearance clearance(e.geom);
    const BeadMotion* const M = e.motion.data();
    const double* const RAD = e.rad.data();
    const uint16_t* const SLEEP = e.sleep.data();
    int32_t* const NEAR = e.nearWall.data();
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1);
    const __m256d ix1 = _mm256_set1_pd(clearance.ix1), ix2 = _mm256_set1_pd(clearance.ix2);
    const __m256d iy = _mm256_set1_pd(clearance.iy), iz = _mm256_set1_pd(clearance.iz);
    const __m256d aMin = _mm256_set1_pd(clearance.aMin);
    const __m256d grow = _mm256_set1_pd(1 + MARGIN), shrink = _mm256_set1_pd(1 - MARGIN);
    int near = 0, i = 0;
    for (; i + 4 <= e.N; i += 4) {
        __m256d x, y, z, vx;
        transpose4(_mm256_load_pd(&M[i].x), _mm256_load_pd(&M[i + 1].x), _mm256_load_pd(&M[i + 2].x),
                   _mm256_load_pd(&M[i + 3].x), x, y, z, vx);
        const __m256d t = _mm256_sub_pd(one, _mm256_div_pd(_mm256_mul_pd(_mm256_loadu_pd(RAD + i), grow), aMin));
        const __m256d ex = _mm256_mul_pd(x, _mm256_blendv_pd(ix2, ix1, _mm256_cmp_pd(x, zero, _CMP_GE_OQ)));
        const __m256d ey = _mm256_mul_pd(y, iy), ez = _mm256_mul_pd(z, iz);
        const __m256d k2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey)),
                                         _mm256_mul_pd(ez, ez));
        const __m256d clear = _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GT_OQ),
                                            _mm256_cmp_pd(k2, _mm256_mul_pd(_mm256_mul_pd(t, t), shrink), _CMP_LE_OQ));
        const __m256i sleep = _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(SLEEP + i)));
        const int asleep = _mm256_movemask_pd(
            _mm256_castsi256_pd(_mm256_cmpgt_epi64(sleep, _mm256_set1_epi64x(ShakerEngine::SL - 1))));
        const unsigned hit = static_cast<unsigned>(~(_mm256_movemask_pd(clear) | asleep)) & 15u;
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(i), _mm_set_epi32(3, 2, 1, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(NEAR + near), _mm_shuffle_epi8(index, HIT_SHUFFLE.v[hit]));
        near += __builtin_popcount(hit);
    }
    for (; i < e.N; ++i) {
        NEAR[near] = i;
        near += SLEEP[i] < ShakerEngine::SL && !clearance.clear(M[i].x, M[i].y, M[i].z, RAD[i]) ? 1 : 0;
    }
    return near;
}

// The ellipsoid's signed distances and outward normals for the near beads eight at a time (AVX-512),
// with `wallDistance`'s operations in its order: a division or square root of eight lanes takes the
// divider about as long as one of four, and the wall stage waits mostly for its divider. Each group
// of four near beads gets its distances, then the normals' x, y and z, four values each, in the lanes
// `wallAvx2` gives them (past the last near bead, the group's first).
[[gnu::target("avx2,avx512f")]] void ellipsoidWallDistancesAvx512(ShakerEngine& e, int near)
{
    constexpr double TINY = 1e-9;
    // the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
    constexpr __mmask8 all = 0xff;
    const Geom& g = e.geom;
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1);
    const __m512d rx1 = _mm512_set1_pd(g.rx1), rx2 = _mm512_set1_pd(g.rx2);
    const __m512d b = _mm512_set1_pd(g.ry), c = _mm512_set1_pd(g.rz);
    const BeadMotion* const M = e.motion.data();
    const int32_t* const NEAR = e.nearWall.data();
    double* const D = e.wallDistances.data();
    for (int w = 0; w < near; w += 8) {
        __m256d x[2], y[2], z[2], vx;
        for (int h = 0; h < 2; ++h) {
            const int from = w + 4 * h < near ? w + 4 * h : w; // a group past the last is not read
            const int live = std::min(4, near - from);
            int at[4];
            for (int q = 0; q < 4; ++q) at[q] = NEAR[from + (q & -static_cast<int>(q < live))];
            transpose4(_mm256_load_pd(&M[at[0]].x), _mm256_load_pd(&M[at[1]].x), _mm256_load_pd(&M[at[2]].x),
                       _mm256_load_pd(&M[at[3]].x), x[h], y[h], z[h], vx);
        }
        const __m512d px = _mm512_maskz_insertf64x4(all, _mm512_maskz_broadcast_f64x4(all, x[0]), x[1], 1);
        const __m512d py = _mm512_maskz_insertf64x4(all, _mm512_maskz_broadcast_f64x4(all, y[0]), y[1], 1);
        const __m512d pz = _mm512_maskz_insertf64x4(all, _mm512_maskz_broadcast_f64x4(all, z[0]), z[1], 1);
        const __m512d a = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(px, zero, _CMP_GE_OQ), rx2, rx1);
        const __m512d ex = _mm512_maskz_div_pd(all, px, a), ey = _mm512_maskz_div_pd(all, py, b);
        const __m512d ez = _mm512_maskz_div_pd(all, pz, c);
        const __m512d k0 = _mm512_maskz_sqrt_pd(
            all, _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ex, ex), _mm512_mul_pd(ey, ey)), _mm512_mul_pd(ez, ez)));
        const __m512d gx = _mm512_maskz_div_pd(all, px, _mm512_mul_pd(a, a));
        const __m512d gy = _mm512_maskz_div_pd(all, py, _mm512_mul_pd(b, b));
        const __m512d gz = _mm512_maskz_div_pd(all, pz, _mm512_mul_pd(c, c));
        const __m512d k1 = _mm512_maskz_sqrt_pd(
            all, _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(gx, gx), _mm512_mul_pd(gy, gy)), _mm512_mul_pd(gz, gz)));
        const __mmask8 centre = _mm512_cmp_pd_mask(k1, _mm512_set1_pd(TINY), _CMP_LT_OQ);
        const __m512d out[4] = {
            _mm512_mask_blend_pd(centre, _mm512_maskz_div_pd(all, _mm512_mul_pd(k0, _mm512_sub_pd(k0, one)), k1),
                                 _mm512_set1_pd(-g.ry)),
            _mm512_mask_blend_pd(centre, _mm512_maskz_div_pd(all, gx, k1), zero),
            _mm512_mask_blend_pd(centre, _mm512_maskz_div_pd(all, gy, k1), one),
            _mm512_mask_blend_pd(centre, _mm512_maskz_div_pd(all, gz, k1), zero)};
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_pd(D + 4 * w + 4 * k, _mm512_maskz_extractf64x4_pd(0xf, out[k], 0));
            _mm256_storeu_pd(D + 4 * (w + 4) + 4 * k, _mm512_maskz_extractf64x4_pd(0xf, out[k], 1));
        }
    }
}

// The wall stage's response for the near beads four at a time, with the plain loop's operations in
// its order (the distances and normals `measured` beforehand, or measured here); contacts and clicks
// are then listed lane by lane, so in index order as there, and the clicks emitted after the last
// group.
[[gnu::target("avx2")]] int wallAvx2(ShakerEngine& e, int near, bool silent, bool measured)
{
    const double* const D = e.wallDistances.data();
    BeadMotion* const M = e.motion.data();
    const double* const RAD = e.rad.data();
    const double* const REST = e.rest.data();
    const double* const MU = e.mu.data();
    const int32_t* const NEAR = e.nearWall.data();
    uint8_t* const TOUCH = e.touch.data();
    int32_t* const WI = e.wallContactBead.data();
    double* const WN = e.wallContactNormal.data();
    WallClick* const CLICKS = e.wallClicks.data();
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1), signBit = _mm256_set1_pd(-0.0);
    const __m256d vth = _mm256_set1_pd(ShakerEngine::VTH), minSlide = _mm256_set1_pd(MIN_SLIDE);
    const __m256d shellE = _mm256_set1_pd(e.shell->e);
    const __m256d s0 = _mm256_set1_pd(ShakerEngine::S0), sk = _mm256_set1_pd(ShakerEngine::SK);
    const double adm = e.shell->adm;
    int nwc = 0, nclick = 0;
    for (int w = 0; w < near; w += 4) {
        const int live = std::min(4, near - w);
        alignas(32) int at[4];
        for (int q = 0; q < 4; ++q)
            at[q] = NEAR[w + (q & -static_cast<int>(q < live))]; // the first lane's past the end
        const MotionLanes m = loadMotion(M, at);
        const __m256d x = m.x, y = m.y, z = m.z, vx = m.vx, vy = m.vy, vz = m.vz;
        const __m256d r = gather(RAD, at);
        __m256d nx, ny, nz, dd;
        if (measured) {
            dd = _mm256_loadu_pd(D + 4 * w);
            nx = _mm256_loadu_pd(D + 4 * w + 4);
            ny = _mm256_loadu_pd(D + 4 * w + 8);
            nz = _mm256_loadu_pd(D + 4 * w + 12);
        } else {
            dd = wallDistance(e.geom, x, y, z, nx, ny, nz);
        }
        const __m256d touches = _mm256_cmp_pd(dd, _mm256_xor_pd(r, signBit), _CMP_NLE_UQ);
        const __m256d pe = _mm256_add_pd(dd, r);
        const __m256d qx = _mm256_blendv_pd(x, _mm256_sub_pd(x, _mm256_mul_pd(nx, pe)), touches);
        const __m256d qy = _mm256_blendv_pd(y, _mm256_sub_pd(y, _mm256_mul_pd(ny, pe)), touches);
        const __m256d qz = _mm256_blendv_pd(z, _mm256_sub_pd(z, _mm256_mul_pd(nz, pe)), touches);
        const __m256d vnn = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vx, nx), _mm256_mul_pd(vy, ny)),
                                          _mm256_mul_pd(vz, nz));
        const __m256d responds = _mm256_and_pd(touches, _mm256_cmp_pd(vnn, zero, _CMP_NLE_UQ));
        const __m256d ew = _mm256_and_pd(_mm256_cmp_pd(vnn, vth, _CMP_GT_OQ), _mm256_mul_pd(gather(REST, at), shellE));
        const __m256d dvn = _mm256_mul_pd(_mm256_add_pd(one, ew), vnn);
        const __m256d tX = _mm256_sub_pd(vx, _mm256_mul_pd(vnn, nx));
        const __m256d tY = _mm256_sub_pd(vy, _mm256_mul_pd(vnn, ny));
        const __m256d tZ = _mm256_sub_pd(vz, _mm256_mul_pd(vnn, nz));
        const __m256d tl = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(tX, tX), _mm256_mul_pd(tY, tY)), _mm256_mul_pd(tZ, tZ)));
        // std::max(0.0, v) is 0 < v ? v : 0, which is maxpd(v, 0)
        const __m256d slide = _mm256_max_pd(_mm256_sub_pd(one, _mm256_div_pd(_mm256_mul_pd(gather(MU, at), dvn), tl)),
                                            zero);
        const __m256d fsc = _mm256_blendv_pd(one, slide, _mm256_cmp_pd(tl, minSlide, _CMP_GT_OQ));
        const __m256d back = _mm256_mul_pd(ew, vnn);
        const __m256d wx = _mm256_blendv_pd(vx, _mm256_sub_pd(_mm256_mul_pd(tX, fsc), _mm256_mul_pd(back, nx)),
                                            responds);
        const __m256d wy = _mm256_blendv_pd(vy, _mm256_sub_pd(_mm256_mul_pd(tY, fsc), _mm256_mul_pd(back, ny)),
                                            responds);
        const __m256d wz = _mm256_blendv_pd(vz, _mm256_sub_pd(_mm256_mul_pd(tZ, fsc), _mm256_mul_pd(back, nz)),
                                            responds);
        storeMotion(M, at, {qx, qy, qz, wx, wy, wz});

        const int touchBits = _mm256_movemask_pd(touches) & static_cast<int>(LIVE_LANES[live]);
        const int clickBits = silent ? 0
                                     : _mm256_movemask_pd(_mm256_and_pd(responds, _mm256_cmp_pd(vnn, s0, _CMP_GT_OQ))) &
                                           touchBits;
        alignas(32) double n[3][4], knw[4], dv[4];
        _mm256_store_pd(n[0], nx);
        _mm256_store_pd(n[1], ny);
        _mm256_store_pd(n[2], nz);
        // std::min(1.0, v) is v < 1 ? v : 1, which is minpd(v, 1)
        _mm256_store_pd(knw, _mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(vnn, s0), sk), one));
        _mm256_store_pd(dv, dvn);
        // every lane is written and only the touching ones counted: a branch per lane would be
        // guessed wrong often, and each wrong guess would wait for the whole group's divisions
        for (int q = 0; q < 4; ++q) {
            const int i = at[q];
            const int touched = (touchBits >> q) & 1;
            TOUCH[i] |= static_cast<uint8_t>(touched);
            WI[nwc] = i;
            WN[3 * nwc] = n[0][q];
            WN[3 * nwc + 1] = n[1][q];
            WN[3 * nwc + 2] = n[2][q];
            nwc += touched;
            CLICKS[nclick] = {i, dv[q], knw[q]};
            nclick += (clickBits >> q) & 1;
        }
        if (w + 4 >= near) {
            // the scratch normal ends as the plain loop leaves it: the last near bead's
            const int q = live - 1;
            e.nrm[0] = n[0][q];
            e.nrm[1] = n[1][q];
            e.nrm[2] = n[2][q];
        }
    }
    // the clicks in index order, as the plain loop emits them; a bead's position is final by now
    for (int k = 0; k < nclick; ++k) {
        const WallClick& c = CLICKS[k];
        const double Jw = e.mass[c.bead] * c.dvn;
        const double aw = powFourFifths(Jw * e.slots[e.slotOf[c.bead]].ampK) * c.knee;
        e.emitShell(aw * adm, M[c.bead].x);
        e.emitBead(e.slotOf[c.bead], WALL_BEAD_CLICK * aw, M[c.bead].x);
    }
    return nwc;
}
} // namespace
#endif

int ShakerEngine::stepWall(bool silent)
{
    const BeadArrays b(*this);
    double *const PX = b.px, *const PY = b.py, *const PZ = b.pz;
    double *const VX = b.vx, *const VY = b.vy, *const VZ = b.vz;
    const uint16_t* const SLEEP = sleep.data();
    const double* const RAD = rad.data();
    const double shellE = shell->e;
    const double adm = shell->adm;
    // the awake beads near the wall, in index order
    const WallClearance clearance(geom);
    int32_t* const NEAR = nearWall.data();
    // positions `stride` doubles apart: the bead arrays', or the motion rows' of the vector stages
    auto listNear = [&](const double* x, const double* y, const double* z, int stride) {
        int near = 0;
        for (int i = 0; i < N; ++i) {
            NEAR[near] = i;
            near += SLEEP[i] < SL && !clearance.clear(x[stride * i], y[stride * i], z[stride * i], RAD[i]) ? 1 : 0;
        }
        return near;
    };
#if DAZIVE_X86_DISPATCH
    if (vectorStep) {
        constexpr int ROW = sizeof(BeadMotion) / sizeof(double);
        const BeadMotion* const M = motion.data();
        const bool ellipsoid = geom.kind == CavityKind::Ellipsoid;
        const int near = ellipsoid ? nearEllipsoidWallAvx2(*this) : listNear(&M->x, &M->y, &M->z, ROW);
        // with AVX-512 the ellipsoid's distances are measured eight beads at a time beforehand
        const bool measured = ellipsoid && wideStep;
        if (measured) ellipsoidWallDistancesAvx512(*this, near);
        return wallAvx2(*this, near, silent, measured);
    }
#endif
    const int near = listNear(PX, PY, PZ, 1);
    int nwc = 0;
    for (int w = 0; w < near; ++w) {
        const int i = NEAR[w];
        double* const n = nrm;
        const double dd = sdf(geom, PX[i], PY[i], PZ[i], n);
        if (dd <= -RAD[i]) continue;
        const double pe = dd + RAD[i];
        touch[i] = 1;
        PX[i] -= n[0] * pe;
        PY[i] -= n[1] * pe;
        PZ[i] -= n[2] * pe;
        wallContactBead[nwc] = i;
        wallContactNormal[3 * nwc] = n[0];
        wallContactNormal[3 * nwc + 1] = n[1];
        wallContactNormal[3 * nwc + 2] = n[2];
        nwc += 1;
        const double vnn = VX[i] * n[0] + VY[i] * n[1] + VZ[i] * n[2];
        if (vnn <= 0) continue;
        const double ew = vnn > VTH ? rest[i] * shellE : 0;
        const double dvn = (1 + ew) * vnn;
        const double tX = VX[i] - vnn * n[0];
        const double tY = VY[i] - vnn * n[1];
        const double tZ = VZ[i] - vnn * n[2];
        const double tl = std::sqrt(tX * tX + tY * tY + tZ * tZ);
        const double fsc = tl > MIN_SLIDE ? std::max(0.0, 1 - mu[i] * dvn / tl) : 1;
        VX[i] = tX * fsc - ew * vnn * n[0];
        VY[i] = tY * fsc - ew * vnn * n[1];
        VZ[i] = tZ * fsc - ew * vnn * n[2];
        if (!silent && vnn > S0) {
            const double knw = std::min(1.0, (vnn - S0) * SK);
            const double Jw = mass[i] * dvn;
            const double aw = powFourFifths(Jw * slots[slotOf[i]].ampK) * knw;
            emitShell(aw * adm, PX[i]);
            emitBead(slotOf[i], WALL_BEAD_CLICK * aw, PX[i]);
        }
    }
    return nwc;
}

#if DAZIVE_X86_DISPATCH
namespace {
// (p[0] + p[1]) + p[2]: a dot product's sum in the plain code's order
[[gnu::target("avx2"), gnu::always_inline]] inline __m128d sumOfThree(__m256d p)
{
    const __m128d lo = _mm256_castpd256_pd128(p);
    return _mm_add_sd(_mm_add_sd(lo, _mm_unpackhi_pd(lo, lo)), _mm256_extractf128_pd(p, 1));
}

// The velocity passes on the beads' motion rows (the velocity, and the first padding value after it):
// a contact loads its two beads with two vector loads and stores them with two, the plain loop's
// operations in its order. The fourth lanes are left to change as they will, so nothing blends them
// back (nothing reads them). The inverse masses are broadcast from `invm`, or from `passInvm` (0 for a sleeper) in a step
// with sleepers. A pair's approach is summed as A's velocity less B's: that is the plain loop's -cv
// exactly but for the sign of a zero, which the positive part makes +0 either way.
[[gnu::target("avx2")]] void velocityPassesAvx2(ShakerEngine& e, int contacts, int wallContacts)
{
    constexpr int SL = ShakerEngine::SL;
    const uint16_t* const SLEEP = e.sleep.data();
    BeadMotion* const M = e.motion.data();
    const int N = e.N;
    const double* PINV = e.invm.data();
    if (e.sleepers > 0) {
        double* const P = e.passInvm.data();
        for (int i = 0; i < N; ++i) P[i] = SLEEP[i] >= SL ? 0 : PINV[i];
        PINV = P;
    }

    const int32_t* const CI = e.contactA.data();
    const int32_t* const CJ = e.contactB.data();
    const ContactRow* const CR = e.contactRows.data();
    const int32_t* const WI = e.wallContactBead.data();
    const double* const WN = e.wallContactNormal.data();
    const __m128d zero = _mm_setzero_pd();
    for (int pass = 0; pass < 2; ++pass) {
        for (int w = 0; w < wallContacts; ++w) {
            double* const row = &M[WI[w]].vx;
            const __m256d v = _mm256_loadu_pd(row);
            const __m256d n = _mm256_loadu_pd(WN + 3 * w); // its fourth value only changes the padding
            const __m256d wv = _mm256_broadcastsd_pd(_mm_max_sd(sumOfThree(_mm256_mul_pd(v, n)), zero));
            _mm256_storeu_pd(row, _mm256_sub_pd(v, _mm256_mul_pd(wv, n)));
        }
        for (int c = 0; c < contacts; ++c) {
            const int A = CI[c], B = CJ[c];
            double* const rowA = &M[A].vx;
            double* const rowB = &M[B].vx;
            const __m256d va = _mm256_loadu_pd(rowA), vb = _mm256_loadu_pd(rowB);
            const __m256d n = _mm256_load_pd(&CR[c].nx); // its fourth value (the reduced mass) only changes the padding
            const __m128d approach = sumOfThree(_mm256_mul_pd(_mm256_sub_pd(va, vb), n));
            const __m256d Jc = _mm256_broadcastsd_pd(_mm_mul_sd(_mm_max_sd(approach, zero), _mm_load_sd(&CR[c].mass)));
            const __m256d ia = _mm256_mul_pd(Jc, _mm256_broadcast_sd(PINV + A));
            const __m256d ib = _mm256_mul_pd(Jc, _mm256_broadcast_sd(PINV + B));
            _mm256_storeu_pd(rowA, _mm256_sub_pd(va, _mm256_mul_pd(n, ia)));
            _mm256_storeu_pd(rowB, _mm256_add_pd(vb, _mm256_mul_pd(n, ib)));
        }
    }
}
} // namespace
#endif

void ShakerEngine::stepVelocityPasses(int contacts, int wallContacts)
{
#if DAZIVE_X86_DISPATCH
    if (vectorStep) return velocityPassesAvx2(*this, contacts, wallContacts);
#endif
    // Two silent passes over this step's contacts let piles come to rest; sleepers act as ground
    // (no inverse mass). Branch-free: a separating contact gets an impulse of zero.
    const BeadArrays b(*this);
    double *const VX = b.vx, *const VY = b.vy, *const VZ = b.vz;
    double* const PINV = passInvm.data();
    for (int i = 0; i < N; ++i) PINV[i] = sleep[i] >= SL ? 0 : invm[i];
    const int32_t* const CI = contactA.data();
    const int32_t* const CJ = contactB.data();
    const ContactRow* const CR = contactRows.data();
    const int32_t* const WI = wallContactBead.data();
    const double* const WN = wallContactNormal.data();
    for (int pass = 0; pass < 2; ++pass) {
        for (int w = 0; w < wallContacts; ++w) {
            const int i = WI[w];
            const double nx = WN[3 * w], ny = WN[3 * w + 1], nz = WN[3 * w + 2];
            const double v = VX[i] * nx + VY[i] * ny + VZ[i] * nz;
            const double wv = positivePart(v);
            VX[i] -= wv * nx;
            VY[i] -= wv * ny;
            VZ[i] -= wv * nz;
        }
        for (int c = 0; c < contacts; ++c) {
            const int A = CI[c], B = CJ[c];
            const double nx = CR[c].nx, ny = CR[c].ny, nz = CR[c].nz;
            const double cv = (VX[B] - VX[A]) * nx + (VY[B] - VY[A]) * ny + (VZ[B] - VZ[A]) * nz;
            const double Jc = positivePart(-cv) * CR[c].mass;
            const double ia = Jc * PINV[A];
            const double ib = Jc * PINV[B];
            VX[A] -= nx * ia;
            VY[A] -= ny * ia;
            VZ[A] -= nz * ia;
            VX[B] += nx * ib;
            VY[B] += ny * ib;
            VZ[B] += nz * ib;
        }
    }
}

#if DAZIVE_X86_DISPATCH
namespace {
// The rest stage four beads at a time with the plain loop's operations in its order, the beads'
// motion taken from their rows and written back to the bead arrays; returns the first bead left,
// whose motion is back in the arrays for the plain loop.
[[gnu::target("avx2")]] int restAvx2(ShakerEngine& e, double settle, int from)
{
    constexpr int SL = ShakerEngine::SL;
    const BeadArrays b(e);
    const BeadMotion* const M = e.motion.data();
    uint16_t* const SLEEP = e.sleep.data();
    uint8_t* const TOUCH = e.touch.data();
    const __m256d zero = _mm256_setzero_pd(), settleBy = _mm256_set1_pd(settle);
    const __m256d slow2 = _mm256_set1_pd(SLOW2), verySlow2 = _mm256_set1_pd(VERY_SLOW2), rest2 = _mm256_set1_pd(REST2);
    const __m256d slowKeep = _mm256_set1_pd(SLOW_KEEP), verySlowKeep = _mm256_set1_pd(VERY_SLOW_KEEP);
    const __m256i one = _mm256_set1_epi64x(1);
    int i = from;
    for (; i + 4 <= e.N; i += 4) {
        const __m256i sleep = _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(SLEEP + i)));
        uint32_t touch4;
        std::memcpy(&touch4, TOUCH + i, 4);
        const __m256i touch = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(touch4)));
        const __m256i sleepsI = _mm256_cmpgt_epi64(sleep, _mm256_set1_epi64x(SL - 1));
        const __m256d sleeps = _mm256_castsi256_pd(sleepsI);
        // awake and touching
        const __m256d touching = _mm256_andnot_pd(
            sleeps, _mm256_castsi256_pd(
                        _mm256_xor_si256(_mm256_cmpeq_epi64(touch, _mm256_setzero_si256()), _mm256_set1_epi64x(-1))));
        const int at[4] = {i, i + 1, i + 2, i + 3};
        const MotionLanes m = loadMotion(M, at);
        _mm256_storeu_pd(b.px + i, m.x);
        _mm256_storeu_pd(b.py + i, m.y);
        _mm256_storeu_pd(b.pz + i, m.z);
        const __m256d vx = m.vx, vy = m.vy, vz = m.vz;
        __m256d sx = vx, sy = vy, sz = vz;
        if (settle < 1) {
            sx = _mm256_mul_pd(sx, settleBy);
            sy = _mm256_mul_pd(sy, settleBy);
            sz = _mm256_mul_pd(sz, settleBy);
        }
        const __m256d sp2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(sx, sx), _mm256_mul_pd(sy, sy)),
                                          _mm256_mul_pd(sz, sz));
        const __m256d k = _mm256_blendv_pd(slowKeep, verySlowKeep, _mm256_cmp_pd(sp2, verySlow2, _CMP_LT_OQ));
        const __m256d slow = _mm256_cmp_pd(sp2, slow2, _CMP_LT_OQ);
        sx = _mm256_blendv_pd(sx, _mm256_mul_pd(sx, k), slow);
        sy = _mm256_blendv_pd(sy, _mm256_mul_pd(sy, k), slow);
        sz = _mm256_blendv_pd(sz, _mm256_mul_pd(sz, k), slow);
        // a sleeper stops; a touching bead takes the slowed velocity; any other keeps its own
        _mm256_storeu_pd(b.vx + i, _mm256_blendv_pd(_mm256_blendv_pd(vx, sx, touching), zero, sleeps));
        _mm256_storeu_pd(b.vy + i, _mm256_blendv_pd(_mm256_blendv_pd(vy, sy, touching), zero, sleeps));
        _mm256_storeu_pd(b.vz + i, _mm256_blendv_pd(_mm256_blendv_pd(vz, sz, touching), zero, sleeps));
        // a sleeper keeps its count; a touching bead at rest counts on; every other starts again
        const __m256i resting = _mm256_and_si256(_mm256_castpd_si256(touching),
                                                 _mm256_castpd_si256(_mm256_cmp_pd(sp2, rest2, _CMP_LT_OQ)));
        const __m256i next = _mm256_or_si256(_mm256_and_si256(sleepsI, sleep),
                                             _mm256_and_si256(resting, _mm256_add_epi64(sleep, one)));
        // the four counts, each in the low half of its 64-bit lane, packed to 16 bits
        const __m128i counts = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(next, _mm256_set_epi32(7, 5, 3, 1, 6, 4, 2, 0)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(SLEEP + i), _mm_packus_epi32(counts, counts));
        std::memset(TOUCH + i, 0, 4);
    }
    for (int k = i; k < e.N; ++k) {
        std::tie(b.px[k], b.py[k], b.pz[k]) = std::tie(M[k].x, M[k].y, M[k].z);
        std::tie(b.vx[k], b.vy[k], b.vz[k]) = std::tie(M[k].vx, M[k].vy, M[k].vz);
    }
    return i;
}

// `restAvx2` eight beads at a time with AVX-512, returning the first bead left: the same arithmetic,
// with a bead's motion row one register, transposed into the eight beads' values.
[[gnu::target("avx512f")]] int restAvx512(ShakerEngine& e, double settle)
{
    // the masked forms with every lane on, as GCC 12 warns of the plain forms' undefined source
    constexpr __mmask8 all = 0xff;
    const BeadArrays b(e);
    const BeadMotion* const M = e.motion.data();
    uint16_t* const SLEEP = e.sleep.data();
    uint8_t* const TOUCH = e.touch.data();
    const __m512d zero = _mm512_setzero_pd(), settleBy = _mm512_set1_pd(settle);
    const __m512d slow2 = _mm512_set1_pd(SLOW2), verySlow2 = _mm512_set1_pd(VERY_SLOW2), rest2 = _mm512_set1_pd(REST2);
    const __m512d slowKeep = _mm512_set1_pd(SLOW_KEEP), verySlowKeep = _mm512_set1_pd(VERY_SLOW_KEEP);
    const __m512i one = _mm512_set1_epi64(1), awakeMost = _mm512_set1_epi64(ShakerEngine::SL - 1);
    int i = 0;
    for (; i + 8 <= e.N; i += 8) {
        const __m512i sleep = _mm512_maskz_cvtepu16_epi64(all,
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(SLEEP + i)));
        const __m512i touch = _mm512_maskz_cvtepu8_epi64(all,
                                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(TOUCH + i)));
        const __mmask8 sleeps = _mm512_cmpgt_epu64_mask(sleep, awakeMost);
        // awake and touching
        const __mmask8 touching = static_cast<__mmask8>(_mm512_test_epi64_mask(touch, touch) & ~sleeps);
        // the rows' values pairwise, then pairs of pairs, then eight beads' x (and the others)
        __m512d t[8];
        for (int k = 0; k < 8; k += 2) {
            const __m512d r0 = _mm512_load_pd(&M[i + k].x), r1 = _mm512_load_pd(&M[i + k + 1].x);
            t[k] = _mm512_maskz_unpacklo_pd(all, r0, r1);     // x z vy (pad) of beads k and k + 1
            t[k + 1] = _mm512_maskz_unpackhi_pd(all, r0, r1); // y vx vz (pad)
        }
        const __m512d xv03 = _mm512_maskz_shuffle_f64x2(all, t[0], t[2], 0x88),
                      xv47 = _mm512_maskz_shuffle_f64x2(all, t[4], t[6], 0x88);
        const __m512d zp03 = _mm512_maskz_shuffle_f64x2(all, t[0], t[2], 0xdd),
                      zp47 = _mm512_maskz_shuffle_f64x2(all, t[4], t[6], 0xdd);
        const __m512d yv03 = _mm512_maskz_shuffle_f64x2(all, t[1], t[3], 0x88),
                      yv47 = _mm512_maskz_shuffle_f64x2(all, t[5], t[7], 0x88);
        const __m512d vp03 = _mm512_maskz_shuffle_f64x2(all, t[1], t[3], 0xdd),
                      vp47 = _mm512_maskz_shuffle_f64x2(all, t[5], t[7], 0xdd);
        const __m512d x = _mm512_maskz_shuffle_f64x2(all, xv03, xv47, 0x88);
        const __m512d vy = _mm512_maskz_shuffle_f64x2(all, xv03, xv47, 0xdd);
        const __m512d z = _mm512_maskz_shuffle_f64x2(all, zp03, zp47, 0x88);
        const __m512d y = _mm512_maskz_shuffle_f64x2(all, yv03, yv47, 0x88);
        const __m512d vz = _mm512_maskz_shuffle_f64x2(all, yv03, yv47, 0xdd);
        const __m512d vx = _mm512_maskz_shuffle_f64x2(all, vp03, vp47, 0x88);
        _mm512_storeu_pd(b.px + i, x);
        _mm512_storeu_pd(b.py + i, y);
        _mm512_storeu_pd(b.pz + i, z);
        __m512d sx = vx, sy = vy, sz = vz;
        if (settle < 1) {
            sx = _mm512_mul_pd(sx, settleBy);
            sy = _mm512_mul_pd(sy, settleBy);
            sz = _mm512_mul_pd(sz, settleBy);
        }
        const __m512d sp2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(sx, sx), _mm512_mul_pd(sy, sy)),
                                          _mm512_mul_pd(sz, sz));
        const __m512d k = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sp2, verySlow2, _CMP_LT_OQ), slowKeep, verySlowKeep);
        const __mmask8 slow = _mm512_cmp_pd_mask(sp2, slow2, _CMP_LT_OQ);
        sx = _mm512_mask_blend_pd(slow, sx, _mm512_mul_pd(sx, k));
        sy = _mm512_mask_blend_pd(slow, sy, _mm512_mul_pd(sy, k));
        sz = _mm512_mask_blend_pd(slow, sz, _mm512_mul_pd(sz, k));
        // a sleeper stops; a touching bead takes the slowed velocity; any other keeps its own
        _mm512_storeu_pd(b.vx + i, _mm512_mask_blend_pd(sleeps, _mm512_mask_blend_pd(touching, vx, sx), zero));
        _mm512_storeu_pd(b.vy + i, _mm512_mask_blend_pd(sleeps, _mm512_mask_blend_pd(touching, vy, sy), zero));
        _mm512_storeu_pd(b.vz + i, _mm512_mask_blend_pd(sleeps, _mm512_mask_blend_pd(touching, vz, sz), zero));
        // a sleeper keeps its count; a touching bead at rest counts on; every other starts again
        const __mmask8 resting = touching & _mm512_cmp_pd_mask(sp2, rest2, _CMP_LT_OQ);
        const __m512i next = _mm512_mask_add_epi64(_mm512_maskz_mov_epi64(sleeps, sleep), resting, sleep, one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(SLEEP + i), _mm512_maskz_cvtepi64_epi16(all, next));
        std::memset(TOUCH + i, 0, 8);
    }
    return i;
}
} // namespace
#endif

void ShakerEngine::stepRest(double settle)
{
    int first = 0;
#if DAZIVE_X86_DISPATCH
    if (vectorStep && wideStep) first = restAvx512(*this, settle);
    if (vectorStep) first = restAvx2(*this, settle, first);
#endif
    for (int i = first; i < N; ++i) {
        if (sleep[i] >= SL) {
            vx[i] = vy[i] = vz[i] = 0;
            touch[i] = 0;
        } else if (touch[i]) {
            if (settle < 1) {
                vx[i] *= settle;
                vy[i] *= settle;
                vz[i] *= settle;
            }
            const double sp2 = vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i];
            if (sp2 < SLOW2) {
                const double k = sp2 < VERY_SLOW2 ? VERY_SLOW_KEEP : SLOW_KEEP;
                vx[i] *= k;
                vy[i] *= k;
                vz[i] *= k;
            }
            if (sp2 < REST2) sleep[i] += 1;
            else sleep[i] = 0;
            touch[i] = 0;
        } else {
            sleep[i] = 0;
        }
    }
}

void ShakerEngine::pair(int i, int j, double dx, double dy, double dz, double d2, double rs, int c, bool silent,
                        double s0, double sk, double vth)
{
    resolve(*this, i, j, dx, dy, dz, d2, rs, c, silent, s0, sk, vth);
}

} // namespace dazive
