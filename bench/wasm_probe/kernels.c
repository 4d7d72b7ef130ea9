// A measurement, not part of the page: the script engine's bead stages (engine.js's ShakerEngine,
// the same names, the same operations in the same order) in C for WebAssembly, so that
// bench/engine_wasm_probe.mjs can time them in place of the script's stages on the script engine's
// own arrays and check that the sound stays the same bit for bit. Built with
//   clang-14 --target=wasm32 -O3 -nostdlib -ffp-contract=off -mbulk-memory -msimd128
// (without -msimd128 the scan takes its plain loop). WebAssembly's f64 arithmetic is IEEE and
// exactly rounded and has no fused multiply-add; Math.min and Math.max are the wasm instructions,
// which treat −0 and NaN as the script does.
//
// The arrays live in this module's memory at the places `bindArrays` is given; what the script
// must do after a stage (the clicks, in the order they were met) is listed in the click arrays.

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

typedef unsigned char u8;
typedef unsigned short u16;
typedef short i16;
typedef int i32;

// A bead is asleep once its count in `sleep` reaches this. stepRest adds one per slow step in
// contact and starts again from 0 otherwise, so falling asleep takes 24 such steps in a row.
#define SL 24
// Impacts at or below this normal speed get no bounce, in pairs and at the wall alike, which lets
// a pile come to rest.
#define VTH 0.1
// The click knee: the factor is 0 at normal speed S0 and reaches 1 at S1. At 0.08 it is (0.08 -
// 0.04) * 12.5 = 0.5.
#define S0 0.04
#define S1 0.12
#define SK (1 / (S1 - S0))
// This share of the radii sum is left as overlap, so that resting beads stay in contact instead of
// being pushed apart and falling back.
#define OVERLAP_SLOP 0.02
// Below this squared distance the centres practically coincide and give no usable normal; the pair
// is skipped before 1 / d can blow up.
#define MIN_D2 1e-14
#define MIN_SLIDE 1e-9
#define CANDIDATE_REACH 1
#define SLOW2 0.0016
#define VERY_SLOW2 0.0004
#define SLOW_KEEP 0.95
#define VERY_SLOW_KEEP 0.85
#define REST2 0.0003
#define WAKE_APPROACH 0.15
// Widens the wall stage's quick clearance test, so that rounding cannot drop a bead that the full
// distance would find touching.
#define CLEAR_MARGIN 1e-3
#define TINY 1e-9

static inline double jsMin(double a, double b)
{
    return __builtin_wasm_min_f64(a, b);
}
static inline double jsMax(double a, double b)
{
    return __builtin_wasm_max_f64(a, b);
}

// the engine's arrays; each stage reads the ones it uses into locals, as a store through a u8
// pointer may alias any of these
static struct {
    // Indexed by bead. The product of two beads' rootRest is the bounce of their pair, and
    // passInvm is scratch that stepVelocityPasses refills.
    double *px, *py, *pz, *vx, *vy, *vz, *rad, *mass, *invm, *rest, *mu, *rootRest, *passInvm;
    // The pair and wall stages set touch; stepRest reads it and clears it for the next step.
    u8 *slotOf, *touch;
    u16* sleep;
    // cellStart needs one entry more than there are cells: the beads of cell c are
    // sorted[cellStart[c]] up to, but not including, sorted[cellStart[c + 1]].
    i32 *cellStart, *cellOf, *sorted;
    i16 *beadCellX, *beadCellY, *beadCellZ;
    // Copies of position and radius in the order of `sorted`, so that the scan reads neighbours
    // from consecutive memory. They are as old as the last stepGrid.
    double *gridX, *gridY, *gridZ, *gridR;
    // The normal takes three values per contact and points from bead A to bead B. contactMass is 1
    // over the sum of the inverse masses, or 0 when both are 0.
    i32 *contactA, *contactB;
    double *contactNormal, *contactMass;
    // These need room beyond maxCandidates: the limit is tested between beads, so one bead's hits
    // can pass it, and a rejected pair is still written at the current count.
    i32 *candI, *candJ;
    i32 *nearWall, *wallContactBead;
    double* wallContactNormal;
    // a pair click: the two beads' slots, and its impulse, knee factor and container x
    i32* pairClickSlots;
    double* pairClickValues;
    // a wall click: the bead, and its knee factor, impulse and container x
    i32* wallClickBead;
    double* wallClickValues;
} A;

// Each run of its stage overwrites the count and the list, so the clicks must be read before that
// stage runs again.
static int pairClicks, wallClicks;

/** The places of the arrays, in the order of the parameters; once per configuration. */
__attribute__((export_name("bindArrays"))) void
bindArrays(double* px, double* py, double* pz, double* vx, double* vy, double* vz, double* rad, double* mass,
           double* invm, double* rest, double* mu, double* rootRest, double* passInvm, u8* slotOf, u8* touch,
           u16* sleep, i32* cellStart, i32* cellOf, i32* sorted, i16* beadCellX, i16* beadCellY, i16* beadCellZ,
           double* gridX, double* gridY, double* gridZ, double* gridR, i32* contactA, i32* contactB,
           double* contactNormal, double* contactMass, i32* candI, i32* candJ, i32* nearWall, i32* wallContactBead,
           double* wallContactNormal, i32* pairClickSlots, double* pairClickValues, i32* wallClickBead,
           double* wallClickValues)
{
    // Just the addresses are kept and nothing is copied: if an array moves, this must be called
    // again before the next stage.
    A.px = px, A.py = py, A.pz = pz, A.vx = vx, A.vy = vy, A.vz = vz, A.rad = rad, A.mass = mass, A.invm = invm;
    A.rest = rest, A.mu = mu, A.rootRest = rootRest, A.passInvm = passInvm, A.slotOf = slotOf, A.touch = touch;
    A.sleep = sleep, A.cellStart = cellStart, A.cellOf = cellOf, A.sorted = sorted;
    A.beadCellX = beadCellX, A.beadCellY = beadCellY, A.beadCellZ = beadCellZ;
    A.gridX = gridX, A.gridY = gridY, A.gridZ = gridZ, A.gridR = gridR;
    A.contactA = contactA, A.contactB = contactB, A.contactNormal = contactNormal, A.contactMass = contactMass;
    A.candI = candI, A.candJ = candJ, A.nearWall = nearWall, A.wallContactBead = wallContactBead;
    A.wallContactNormal = wallContactNormal, A.pairClickSlots = pairClickSlots, A.pairClickValues = pairClickValues;
    A.wallClickBead = wallClickBead, A.wallClickValues = wallClickValues;
}

__attribute__((export_name("pairClickCount"))) int pairClickCount(void)
{
    return pairClicks;
}
__attribute__((export_name("wallClickCount"))) int wallClickCount(void)
{
    return wallClicks;
}

/** Returns the beads asleep. */
__attribute__((export_name("stepIntegrate"))) int stepIntegrate(int N, double dt, double lx, double ly, double om,
                                                                double om2, double a, double damp)
{
    // Velocity first, then position from the new velocity (semi-implicit Euler). The terms in a,
    // om2 and om are those of a frame turning about z: angular acceleration, centrifugal and
    // Coriolis. Nothing accelerates z here; it is just damped.
    double *const px = A.px, *const py = A.py, *const pz = A.pz, *const vx = A.vx, *const vy = A.vy, *const vz = A.vz;
    const u16* const sleep = A.sleep;
    int asleep = 0;
    for (int i = 0; i < N; ++i) {
        // A sleeping bead is not integrated, though stepResolvePairs may still push it or wake it.
        if (sleep[i] >= SL) {
            vx[i] = 0, vy[i] = 0, vz[i] = 0;
            ++asleep;
            continue;
        }
        const double x = px[i], y = py[i], ux = vx[i], uy = vy[i];
        const double vx1 = ux + (lx + a * y + om2 * x + 2 * om * uy) * dt;
        // Uses vx1, the x velocity just updated, not ux. Swapping the two lines or using the old
        // value changes the result.
        const double vy1 = uy + (ly - a * x + om2 * y - 2 * om * vx1) * dt;
        const double vx2 = vx1 * damp, vy2 = vy1 * damp, vz2 = vz[i] * damp;
        vx[i] = vx2, vy[i] = vy2, vz[i] = vz2;
        px[i] = x + vx2 * dt, py[i] = y + vy2 * dt, pz[i] += vz2 * dt;
    }
    return asleep;
}

// Clamps to 0..n-1, so that a bead outside the grid lands in a border cell. With n = 5, -0.3 gives
// 0, 2.7 gives 2 and 9 gives 4; NaN and infinity give 0. The cast is reached just for values in
// range, as C leaves the others undefined.
static inline int cellCoord(double f, int n)
{
    if (!(f >= 0)) return 0;
    if (f < n) return (int)f;
    return f == __builtin_inf() ? 0 : n - 1;
}

// Sorts the beads by cell with a counting sort: count per cell, turn the counts into ends, then
// place the beads. stepFindCandidates depends on all the arrays written here.
__attribute__((export_name("stepGrid"))) void stepGrid(int N, int cellsX, int cellsY, int cellsZ, double inv,
                                                       double minX, double minY, double minZ)
{
    const int ncells = cellsX * cellsY * cellsZ;
    i32 *const cellStart = A.cellStart, *const cellOf = A.cellOf, *const sorted = A.sorted;
    const double *const px = A.px, *const py = A.py, *const pz = A.pz, *const rad = A.rad;
    i16 *const beadCellX = A.beadCellX, *const beadCellY = A.beadCellY, *const beadCellZ = A.beadCellZ;
    for (int c = 0; c <= ncells; ++c) cellStart[c] = 0;
    for (int i = 0; i < N; ++i) {
        const int ix = cellCoord((px[i] - minX) * inv, cellsX);
        const int iy = cellCoord((py[i] - minY) * inv, cellsY);
        const int iz = cellCoord((pz[i] - minZ) * inv, cellsZ);
        beadCellX[i] = ix, beadCellY[i] = iy, beadCellZ[i] = iz;
        // x runs fastest, so neighbouring cells along x are consecutive in `sorted` and the scan
        // can take three of them as one run.
        const int ci = (iz * cellsY + iy) * cellsX + ix;
        cellOf[i] = ci;
        cellStart[ci] += 1;
    }
    int end = 0;
    // After this each entry holds its cell's end, and placing the beads counts it down to the
    // start. Counts 2, 0, 1 become ends 2, 2, 3 and finally starts 0, 2, 2, with N = 3 closing the
    // last cell.
    for (int c = 0; c < ncells; ++c) end += cellStart[c], cellStart[c] = end;
    cellStart[ncells] = N;
    // Going backwards leaves the beads of a cell in rising index order. That fixes the order of
    // the candidates, and with it the order in which pairs are solved.
    for (int i = N - 1; i >= 0; --i) sorted[--cellStart[cellOf[i]]] = i;
    double *const gx = A.gridX, *const gy = A.gridY, *const gz = A.gridZ, *const gr = A.gridR;
    for (int k = 0; k < N; ++k) {
        const int i = sorted[k];
        gx[k] = px[i], gy[k] = py[i], gz[k] = pz[i], gr[k] = rad[i];
    }
}

/**
 * Returns the count. Every pair tested is written and the count moves on by the test's outcome, a
 * branch fewer, which the processor guessed wrong often; with SIMD two beads of a run at a time.
 */
__attribute__((export_name("stepFindCandidates"))) int stepFindCandidates(int N, int maxCandidates, int cellsX,
                                                                          int cellsY, int cellsZ)
{
    const double reach2 = CANDIDATE_REACH * CANDIDATE_REACH;
    i32 *const ci = A.candI, *const cj = A.candJ;
    const double *const gx = A.gridX, *const gy = A.gridY, *const gz = A.gridZ, *const gr = A.gridR;
    const i32 *const sorted = A.sorted, *const cellStart = A.cellStart;
    const i16 *const beadCellX = A.beadCellX, *const beadCellY = A.beadCellY, *const beadCellZ = A.beadCellZ;
    int n = 0;
    // The runs are the same for all beads of a cell, so they are kept until k reaches cellEnd.
    // Starting at 0 makes the first bead compute them.
    int cellEnd = 0, ownTo = 0, upFrom = 0, upTo = 0;
    int loFrom = 0, loTo = 0, midFrom = 0, midTo = 0, hiFrom = 0, hiTo = 0;
    for (int k = 0; k < N && n < maxCandidates; ++k) {
        const int i = sorted[k];
        if (k >= cellEnd) {
            // Looks forward only: the rest of this cell and the next in x, the row above in y, and
            // three rows of the next z layer. Each pair is thus met once. A cell must be at least
            // as wide as the largest radii sum, or touching beads could lie two cells apart.
            const int x = beadCellX[i], y = beadCellY[i], z = beadCellZ[i];
            const int xLo = x > 0 ? x - 1 : 0;
            const int xHi = x < cellsX - 1 ? x + 1 : x;
            const int row = (z * cellsY + y) * cellsX;
            cellEnd = cellStart[row + x + 1];
            ownTo = cellStart[row + xHi + 1];
            // Runs that would leave the grid stay 0 to 0, which is empty.
            upFrom = upTo = loFrom = loTo = midFrom = midTo = hiFrom = hiTo = 0;
            if (y + 1 < cellsY) upFrom = cellStart[row + cellsX + xLo], upTo = cellStart[row + cellsX + xHi + 1];
            if (z + 1 < cellsZ) {
                const int next = row + cellsX * cellsY;
                if (y > 0) loFrom = cellStart[next - cellsX + xLo], loTo = cellStart[next - cellsX + xHi + 1];
                midFrom = cellStart[next + xLo], midTo = cellStart[next + xHi + 1];
                if (y + 1 < cellsY) hiFrom = cellStart[next + cellsX + xLo], hiTo = cellStart[next + cellsX + xHi + 1];
            }
        }
        const double ax = gx[k], ay = gy[k], az = gz[k], ar = gr[k];
        // a run's last odd bead reads one past it: the grid arrays hold padding past the last bead
        const int from[5] = {k + 1, upFrom, loFrom, midFrom, hiFrom}, to[5] = {ownTo, upTo, loTo, midTo, hiTo};
#ifdef __wasm_simd128__
        const v128_t vax = wasm_f64x2_splat(ax), vay = wasm_f64x2_splat(ay), vaz = wasm_f64x2_splat(az);
        const v128_t var = wasm_f64x2_splat(ar), vreach2 = wasm_f64x2_splat(reach2);
        for (int r = 0; r < 5; ++r) {
            for (int b = from[r], end = to[r]; b < end; b += 2) {
                const v128_t dx = wasm_f64x2_sub(wasm_v128_load(gx + b), vax);
                const v128_t dy = wasm_f64x2_sub(wasm_v128_load(gy + b), vay);
                const v128_t dz = wasm_f64x2_sub(wasm_v128_load(gz + b), vaz);
                const v128_t rs = wasm_f64x2_add(var, wasm_v128_load(gr + b));
                const v128_t d2 = wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(dx, dx), wasm_f64x2_mul(dy, dy)),
                                                 wasm_f64x2_mul(dz, dz));
                // Bit 0 is the bead at b and bit 1 the one at b + 1, stored in that order so that
                // the list matches the plain loop's.
                const int hit = wasm_i64x2_bitmask(wasm_f64x2_lt(d2, wasm_f64x2_mul(wasm_f64x2_mul(rs, rs), vreach2)));
                ci[n] = i, cj[n] = sorted[b], n += hit & 1;
                // The test against end drops the second lane when the run has an odd length.
                // sorted[b + 1] is read even then, so `sorted` needs an entry past the last bead
                // too.
                ci[n] = i, cj[n] = sorted[b + 1], n += (hit >> 1) & (b + 1 < end);
            }
        }
#else
        for (int r = 0; r < 5; ++r) {
            for (int b = from[r], end = to[r]; b < end; ++b) {
                const double dx = gx[b] - ax, dy = gy[b] - ay, dz = gz[b] - az;
                const double rs = ar + gr[b];
                ci[n] = i, cj[n] = sorted[b], n += dx * dx + dy * dy + dz * dz < rs * rs * reach2;
            }
        }
#endif
    }
    // Cuts off what the last bead added beyond the limit: with a limit of 100, a count of 99 and 4
    // more hits gives 103, and 100 is returned.
    return n < maxCandidates ? n : maxCandidates;
}

/** Returns the contacts; the clicks are listed for the script to emit in this order. */
__attribute__((export_name("stepResolvePairs"))) int stepResolvePairs(int candidates, int silent, int maxContacts)
{
    double *const px = A.px, *const py = A.py, *const pz = A.pz, *const vx = A.vx, *const vy = A.vy, *const vz = A.vz;
    const double *const rad = A.rad, *const invm = A.invm, *const rootRest = A.rootRest, *const mu = A.mu;
    u16* const sleep = A.sleep;
    u8* const touch = A.touch;
    const u8* const slotOf = A.slotOf;
    const i32 *const ci = A.candI, *const cj = A.candJ;
    i32 *const contactA = A.contactA, *const contactB = A.contactB;
    double *const contactNormal = A.contactNormal, *const contactMass = A.contactMass;
    i32* const clickSlots = A.pairClickSlots;
    double* const clickValues = A.pairClickValues;
    int nct = 0, nclk = 0;
    // Pairs are solved one after another on positions and velocities that earlier pairs have
    // already changed, so the order of the candidates is part of the result.
    for (int c = 0; c < candidates && nct < maxContacts; ++c) {
        const int i = ci[c], j = cj[c];
        if (sleep[i] >= SL && sleep[j] >= SL) continue;
        const double xi = px[i], yi = py[i], zi = pz[i], xj = px[j], yj = py[j], zj = pz[j];
        const double dx = xj - xi, dy = yj - yi, dz = zj - zi;
        const double rs = rad[i] + rad[j];
        const double d2 = dx * dx + dy * dy + dz * dz;
        // Tested again because earlier pairs may have moved either bead since the grid copies were
        // taken.
        if (d2 >= rs * rs || d2 < MIN_D2) continue;
        // Counted before the early exits below, so that a pair now separating is still there for
        // stepVelocityPasses, where later impulses may have driven it together.
        const int k = nct++;
        const double d = __builtin_sqrt(d2);
        const double invD = 1 / d;
        const double nx = dx * invD, ny = dy * invD, nz = dz * invD;
        if (sleep[i] >= SL || sleep[j] >= SL) {
            const double avn = (vx[j] - vx[i]) * nx + (vy[j] - vy[i]) * ny + (vz[j] - vz[i]) * nz;
            // avn is negative when the beads approach. A slower touch leaves the sleeper asleep,
            // and stepRest wipes the velocity it picks up here.
            if (avn < -WAKE_APPROACH) sleep[i] = 0, sleep[j] = 0;
        }
        const double mi = invm[i], mj = invm[j];
        const double ws = mi + mj;
        const double over = (rs - d) - OVERLAP_SLOP * rs;
        // The larger of over and 0, without a branch. With rs = 0.2, d = 0.19 gives 0.01 - 0.004 =
        // 0.006 to correct, while d = 0.198 gives none.
        const double pen = (__builtin_fabs(over) + over) * 0.5;
        touch[i] = 1, touch[j] = 1;
        contactA[k] = i, contactB[k] = j;
        contactNormal[3 * k] = nx, contactNormal[3 * k + 1] = ny, contactNormal[3 * k + 2] = nz;
        // Neither bead can be moved and 1 / ws would be infinite. A contactMass of 0 makes the
        // velocity passes leave the pair alone as well.
        if (ws == 0) {
            contactMass[k] = 0;
            continue;
        }
        const double iw = 1 / ws;
        contactMass[k] = iw;
        // The push is shared by inverse mass: equal beads move half each, and a lighter one moves
        // further.
        const double pi = pen * mi * iw, pj = pen * mj * iw;
        const double xi1 = xi - nx * pi, xj1 = xj + nx * pj;
        px[i] = xi1, py[i] = yi - ny * pi, pz[i] = zi - nz * pi;
        px[j] = xj1, py[j] = yj + ny * pj, pz[j] = zj + nz * pj;
        const double uxi = vx[i], uyi = vy[i], uzi = vz[i], uxj = vx[j], uyj = vy[j], uzj = vz[j];
        const double rvx = uxj - uxi, rvy = uyj - uyi, rvz = uzj - uzi;
        const double vn = rvx * nx + rvy * ny + rvz * nz;
        if (vn >= 0) continue;
        const double e = vn < -VTH ? rootRest[i] * rootRest[j] : 0;
        // With both inverse masses 1, iw is 0.5; vn = -0.2 and e = 0.5 give J = 0.15. Each bead
        // changes by 0.15 along the normal, so the relative speed goes from -0.2 to +0.1.
        const double J = -(1 + e) * vn * iw;
        const double tX = rvx - vn * nx, tY = rvy - vn * ny, tZ = rvz - vn * nz;
        const double tl = __builtin_sqrt(tX * tX + tY * tY + tZ * tZ);
        // Friction is limited by the mean mu times J, and by tl * iw, the impulse that just stops
        // the sliding, so it cannot reverse it. Dividing by tl here lets tX, tY and tZ be used
        // without normalising them.
        const double Jt = tl > MIN_SLIDE ? jsMin(0.5 * (mu[i] + mu[j]) * J, tl * iw) / tl : 0;
        const double Ix = nx * J + tX * Jt, Iy = ny * J + tY * Jt, Iz = nz * J + tZ * Jt;
        vx[i] = uxi - Ix * mi, vy[i] = uyi - Iy * mi, vz[i] = uzi - Iz * mi;
        vx[j] = uxj + Ix * mj, vy[j] = uyj + Iy * mj, vz[j] = uzj + Iz * mj;
        // `silent` suppresses the listing alone; the motion is the same either way.
        if (!silent && vn < -S0) {
            clickSlots[2 * nclk] = slotOf[i], clickSlots[2 * nclk + 1] = slotOf[j];
            clickValues[3 * nclk] = J;
            clickValues[3 * nclk + 1] = jsMin(1, (-vn - S0) * SK);
            clickValues[3 * nclk + 2] = (xi1 + xj1) / 2;
            ++nclk;
        }
    }
    pairClicks = nclk;
    return nct;
}

/**
 * The wall stage of an ellipsoid (the default egg; the probe leaves the other shapes to the
 * script): the near list by the clearance test, then the distance, push and reflection. The
 * clearance's reciprocals and shortest half-axis come from the script's WallClearance. Returns the
 * wall contacts; the clicks are listed.
 */
__attribute__((export_name("stepWallEllipsoid"))) int stepWallEllipsoid(int N, int silent, double rx1, double rx2,
                                                                        double ry, double rz, double ix1, double ix2,
                                                                        double iy, double iz, double aMin,
                                                                        double shellE)
{
    double *const px = A.px, *const py = A.py, *const pz = A.pz, *const vx = A.vx, *const vy = A.vy, *const vz = A.vz;
    const double *const rad = A.rad, *const rest = A.rest, *const mu = A.mu, *const mass = A.mass;
    const u16* const sleep = A.sleep;
    u8* const touch = A.touch;
    i32 *const near = A.nearWall, *const wallContactBead = A.wallContactBead;
    double* const wallContactNormal = A.wallContactNormal;
    int nearCount = 0;
    for (int i = 0; i < N; ++i) {
        // Written before the tests; the count moves on just for beads that stay, so a rejected
        // entry is overwritten by the next. It cannot pass i, so N entries are enough.
        near[nearCount] = i;
        if (sleep[i] >= SL) continue;
        const double x = px[i], y = py[i], z = pz[i];
        // A centre inside the ellipsoid scaled by t is further than the radius from the wall. With
        // aMin = 2 and a radius of 0.2, t is about 0.9.
        const double t = 1 - rad[i] * (1 + CLEAR_MARGIN) / aMin;
        const double ex = x * (x >= 0 ? ix1 : ix2), ey = y * iy, ez = z * iz;
        // Without t > 0, a bead larger than aMin would have its negative t squared into a pass.
        // The negated form also keeps a bead whose position is NaN on the list.
        nearCount += !(t > 0 && ex * ex + ey * ey + ez * ez <= t * t * (1 - CLEAR_MARGIN));
    }
    int nwc = 0, nclk = 0;
    for (int w = 0; w < nearCount; ++w) {
        const int i = near[w];
        const double x0 = px[i], y0 = py[i], z0 = pz[i];
        // The values for a bead at the very centre, where the gradient vanishes and gives no
        // direction.
        double nx = 0, ny = 1, nz = 0, dd = -ry;
        const double a = x0 >= 0 ? rx1 : rx2, b = ry, c = rz;
        const double ex = x0 / a, ey = y0 / b, ez = z0 / c;
        const double k0 = __builtin_sqrt(ex * ex + ey * ey + ez * ez);
        const double gx = x0 / (a * a), gy = y0 / (b * b), gz = z0 / (c * c);
        const double k1 = __builtin_sqrt(gx * gx + gy * gy + gz * gz);
        // The normal points outwards and dd is negative inside. It estimates the distance to the
        // surface and is exact for a sphere: radius 1 and a centre at 0.9 give 0.9 * (0.9 - 1) /
        // 0.9 = -0.1.
        if (!(k1 < TINY)) nx = gx / k1, ny = gy / k1, nz = gz / k1, dd = k0 * (k0 - 1) / k1;
        const double r = rad[i];
        if (dd <= -r) continue;
        // How far the bead reaches through the wall: dd = -0.1 and a radius of 0.15 give a push of
        // 0.05 back inwards.
        const double pe = dd + r;
        touch[i] = 1;
        const double x = x0 - nx * pe;
        px[i] = x, py[i] = y0 - ny * pe, pz[i] = z0 - nz * pe;
        wallContactBead[nwc] = i;
        wallContactNormal[3 * nwc] = nx, wallContactNormal[3 * nwc + 1] = ny, wallContactNormal[3 * nwc + 2] = nz;
        ++nwc;
        const double ux = vx[i], uy = vy[i], uz = vz[i];
        const double vnn = ux * nx + uy * ny + uz * nz;
        // Already moving inwards or along the wall: the contact stays listed, but there is nothing
        // to reflect and no click.
        if (vnn <= 0) continue;
        const double ew = vnn > VTH ? rest[i] * shellE : 0;
        const double dvn = (1 + ew) * vnn;
        const double tX = ux - vnn * nx, tY = uy - vnn * ny, tZ = uz - vnn * nz;
        const double tl = __builtin_sqrt(tX * tX + tY * tY + tZ * tZ);
        // The wall does not move, so friction takes at most mu * dvn off the sliding speed: 0.3 *
        // 0.2 off 0.1 leaves a factor of 0.4. The floor of 0 stops the bead instead of turning it
        // back.
        const double fsc = tl > MIN_SLIDE ? jsMax(0, 1 - mu[i] * dvn / tl) : 1;
        vx[i] = tX * fsc - ew * vnn * nx;
        vy[i] = tY * fsc - ew * vnn * ny;
        vz[i] = tZ * fsc - ew * vnn * nz;
        if (!silent && vnn > S0) {
            // The order of the values differs from the pair clicks: here the knee factor comes
            // first and the impulse second.
            A.wallClickBead[nclk] = i;
            A.wallClickValues[3 * nclk] = jsMin(1, (vnn - S0) * SK);
            A.wallClickValues[3 * nclk + 1] = mass[i] * dvn;
            A.wallClickValues[3 * nclk + 2] = x;
            ++nclk;
        }
    }
    wallClicks = nclk;
    return nwc;
}

// Takes out the approach speed that solving contacts one by one leaves behind, without bounce,
// friction or any change of position. It needs the contact lists of both earlier stages and must
// run before stepRest judges the speeds.
__attribute__((export_name("stepVelocityPasses"))) void stepVelocityPasses(int N, int contacts, int wallContacts)
{
    const u16* const sleep = A.sleep;
    const double* const invm = A.invm;
    double *const vx = A.vx, *const vy = A.vy, *const vz = A.vz, *const pinv = A.passInvm;
    const i32 *const contactA = A.contactA, *const contactB = A.contactB, *const wallContactBead = A.wallContactBead;
    const double *const contactNormal = A.contactNormal, *const contactMass = A.contactMass;
    const double* const wallContactNormal = A.wallContactNormal;
    // An inverse mass of 0 makes a sleeper a fixed obstacle. contactMass still holds the value for
    // two movable beads, so against a sleeper of equal mass one pass removes half the approach
    // speed.
    for (int i = 0; i < N; ++i) pinv[i] = sleep[i] >= SL ? 0 : invm[i];
    for (int pass = 0; pass < 2; ++pass) {
        for (int w = 0; w < wallContacts; ++w) {
            const int i = wallContactBead[w];
            const double nx = wallContactNormal[3 * w], ny = wallContactNormal[3 * w + 1];
            const double nz = wallContactNormal[3 * w + 2];
            const double ux = vx[i], uy = vy[i], uz = vz[i];
            const double v = ux * nx + uy * ny + uz * nz;
            // The larger of v and 0: just motion into the wall is removed.
            const double wv = (__builtin_fabs(v) + v) * 0.5;
            vx[i] = ux - wv * nx, vy[i] = uy - wv * ny, vz[i] = uz - wv * nz;
        }
        for (int c = 0; c < contacts; ++c) {
            const int a = contactA[c], b = contactB[c];
            const double nx = contactNormal[3 * c], ny = contactNormal[3 * c + 1], nz = contactNormal[3 * c + 2];
            const double ax = vx[a], ay = vy[a], az = vz[a], bx = vx[b], by = vy[b], bz = vz[b];
            const double cv = (bx - ax) * nx + (by - ay) * ny + (bz - az) * nz;
            // Nonzero just when the beads approach, as cv is then negative; a separating pair gets
            // no impulse.
            const double Jc = (__builtin_fabs(cv) - cv) * 0.5 * contactMass[c];
            const double ia = Jc * pinv[a], ib = Jc * pinv[b];
            vx[a] = ax - nx * ia, vy[a] = ay - ny * ia, vz[a] = az - nz * ia;
            vx[b] = bx + nx * ib, vy[b] = by + ny * ib, vz[b] = bz + nz * ib;
        }
    }
}

// Closes the step: brakes slow beads in contact, counts them towards sleep and clears touch. It
// must follow the stages that set touch.
__attribute__((export_name("stepRest"))) void stepRest(int N, double settle)
{
    u16* const sleep = A.sleep;
    u8* const touch = A.touch;
    double *const vx = A.vx, *const vy = A.vy, *const vz = A.vz;
    for (int i = 0; i < N; ++i) {
        // Wipes any velocity a collision too weak to wake the bead has given it.
        if (sleep[i] >= SL) {
            vx[i] = 0, vy[i] = 0, vz[i] = 0, touch[i] = 0;
            continue;
        }
        // A bead in free flight may be slow for a moment, at the top of its path for instance, so
        // it must not count towards sleep.
        if (!touch[i]) {
            sleep[i] = 0;
            continue;
        }
        double ux = vx[i], uy = vy[i], uz = vz[i];
        if (settle < 1) ux *= settle, uy *= settle, uz *= settle;
        const double sp2 = ux * ux + uy * uy + uz * uz;
        // sp2 is taken after settle but before this braking, and the rest test below uses the same
        // value. A speed of 0.03 is kept at 95 %, one of 0.01 at 85 %.
        if (sp2 < SLOW2) {
            const double k = sp2 < VERY_SLOW2 ? VERY_SLOW_KEEP : SLOW_KEEP;
            ux *= k, uy *= k, uz *= k;
        }
        vx[i] = ux, vy[i] = uy, vz[i] = uz;
        // Sleepers have left the loop body above, so the count stops at SL and cannot overflow.
        if (sp2 < REST2) sleep[i] += 1;
        else sleep[i] = 0;
        touch[i] = 0;
    }
}
