// One physics step: the shell's motion, the beads in its rotating frame, their contacts with each
// other and with the wall, sleeping and waking, and the audible contacts handed to the emission.
#include "VezazoDadive.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dazive {

namespace {
constexpr double PI = 3.141592653589793;
constexpr double TWO_PI_WRAP = 6.283185307;
constexpr double WAKE_AGITATION = 0.4;
constexpr double WAKE_APPROACH = 0.15; // m/s: a real hit wakes a sleeper, a gentle touch does not

// Half neighbourhood: the cell itself and 13 of its neighbours, so every pair is visited once.
constexpr int OFFX[14] = {0, 1, -1, 0, 1, -1, 0, 1, -1, 0, 1, -1, 0, 1};
constexpr int OFFY[14] = {0, 0, 1, 1, 1, -1, -1, -1, 0, 0, 0, 1, 1, 1};
constexpr int OFFZ[14] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Which of the 14 neighbours exist for a cell on the given grid borders.
enum Border { X_LO = 1, X_HI = 2, Y_LO = 4, Y_HI = 8, Z_HI = 16 };
constexpr std::array<unsigned, 32> neighbourMasks() {
    std::array<unsigned, 32> masks{};
    for (int border = 0; border < 32; ++border)
        for (int o = 0; o < 14; ++o) {
            const bool outside = (OFFX[o] < 0 && (border & X_LO)) || (OFFX[o] > 0 && (border & X_HI)) ||
                                 (OFFY[o] < 0 && (border & Y_LO)) || (OFFY[o] > 0 && (border & Y_HI)) ||
                                 (OFFZ[o] > 0 && (border & Z_HI));
            if (!outside) masks[border] |= 1u << o;
        }
    return masks;
}
constexpr std::array<unsigned, 32> NEIGHBOURS = neighbourMasks();

// Cell coordinate along one axis: truncation toward zero, non-finite as 0, then into the grid.
inline int cellCoord(double v, int n) {
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -2e9, 2e9);
    const int c = static_cast<int>(v);
    return c < 0 ? 0 : (c > n - 1 ? n - 1 : c);
}
} // namespace

// flatten: the pair resolution and sdf inline into the scan
[[gnu::flatten]] void VezazoDadive::step() {
    // 1. gestures, newest first
    double Ax = 0, Ay = 0, alphaG = 0;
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
            Ax += a * g.dx;
            Ay += a * g.dy;
            alphaG += ar;
        } else {
            if (tt >= g.T) {
                gestures.erase(gestures.begin() + gi);
                continue;
            }
            const double ph = 2 * PI * tt / g.T;
            Ax += g.A * std::cos(ph);
            Ay += g.A * std::sin(ph) * g.sgn;
        }
    }

    // 2. continuous shake; an exponent below 1 squares the wave into glides and abrupt reversals
    const EngineParams& P = params;
    if (P.shakeAmt > 0) {
        shakePhase += 2 * PI * P.shakeRate * dt;
        if (shakePhase > TWO_PI_WRAP) shakePhase -= TWO_PI_WRAP;
        const double sv = std::sin(shakePhase);
        const double wv = (sv < 0 ? -1 : 1) * std::pow(std::fabs(sv), 1 / (1 + 3 * P.snap));
        const double ang = theta + P.shakeAngle * PI / 180;
        Ax += P.shakeAmt * wv * std::cos(ang);
        Ay += P.shakeAmt * wv * std::sin(ang);
    }

    // 3. the hand: a critically damped spring to rest, or to the smoothed drag position
    double tx = 0, ty = 0, w0 = 2 * PI * 1;
    if (dragActive) {
        const double sm = 1 - std::exp(-dt * 2 * PI * 25);
        dragSX += (dragX - dragSX) * sm;
        dragSY += (dragY - dragSY) * sm;
        tx = dragSX;
        ty = dragSY;
        w0 = 2 * PI * 9;
    }
    Ax += -w0 * w0 * (cx - tx) - 2 * w0 * cvx;
    Ay += -w0 * w0 * (cy - ty) - 2 * w0 * cvy;

    // 4. shell translation, semi-implicit
    cvx += Ax * dt;
    cvy += Ay * dt;
    cx += cvx * dt;
    cy += cvy * dt;

    // 5. tumble; when it stops, whole turns come off so the shell rests at the nearest angle
    tumblePhase += 2 * PI * P.tumble * dt;
    if (P.tumble == 0) {
        const double wrap = 2 * PI * std::floor(tumblePhase / (2 * PI) + 0.5);
        tumblePhase -= wrap;
        theta -= wrap;
    }

    // 6. rotation spring around the tumble speed
    const double thT = P.tilt * PI / 180 + flipOffset + tumblePhase;
    const double wr = 2 * PI * 2.2;
    alpha = -wr * wr * (theta - thT) - 2 * wr * (omega - 2 * PI * P.tumble) + alphaG;
    omega += alpha * dt;
    theta += omega * dt;

    // 7. flips fold back before the angle grows without bound
    if (std::fabs(flipOffset) > 20) {
        const double fw = 2 * PI * std::floor(flipOffset / (2 * PI) + 0.5);
        flipOffset -= fw;
        theta -= fw;
    }

    // 8. pseudo-forces in the container frame
    const double Wx = -Ax;
    const double Wy = -9.81 * P.gravity - Ay;
    const double ct = std::cos(theta), st = std::sin(theta);
    const double lx = ct * Wx + st * Wy;
    const double ly = -st * Wx + ct * Wy;
    const double om = omega;
    const double om2 = omega * omega;

    // 9. waking and settling
    const bool warming = warm > 0;
    const double damp = warming ? 0.9 : 0.99995;
    const double agit = std::fabs(Ax) + std::fabs(Ay) + (std::fabs(alpha) + om2) * geom.halfX;
    if (agit > WAKE_AGITATION || warming || P.gravity != 1) {
        std::fill(sleep.begin(), sleep.end(), uint16_t{0});
        allAsleep = false;
    }
    if (agit > WAKE_AGITATION || warming) quietT = 0;
    else quietT += dt;
    // after 0.15 s of a still hand, beads in contact lose speed fast, ramping in over 0.35 s
    const double qs = quietT - 0.15;
    const double settle = qs > 0 ? std::exp(-dt * 40 * std::min(1.0, qs / 0.35)) : 1;

    // 10. a pile at rest costs nothing
    if (allAsleep) {
        time += dt;
        return;
    }

    // 11. bead integration: the uniform field, then Euler, centrifugal and Coriolis terms
    double* const PX = px.data();
    double* const PY = py.data();
    double* const PZ = pz.data();
    double* const VX = vx.data();
    double* const VY = vy.data();
    double* const VZ = vz.data();
    uint16_t* const SLEEP = sleep.data();
    const double a = alpha;
    sleepers = 0;
    for (int i = 0; i < N; ++i) {
        if (SLEEP[i] >= SL) {
            VX[i] = VY[i] = VZ[i] = 0;
            sleepers += 1;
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

    // 12-13. broad phase: counting sort of the beads into the grid
    const bool silent = warming;
    int nct = 0, nwc = 0;
    const double inv = 1 / cs;
    const int ncells = gnx * gny * gnz;
    int32_t* const CS = cellStart.data();
    std::fill(cellStart.begin(), cellStart.end(), 0);
    for (int i = 0; i < N; ++i) {
        const int cxi = cellCoord((PX[i] - geom.min[0]) * inv, gnx);
        const int cyi = cellCoord((PY[i] - geom.min[1]) * inv, gny);
        const int czi = cellCoord((PZ[i] - geom.min[2]) * inv, gnz);
        pcx[i] = static_cast<int16_t>(cxi);
        pcy[i] = static_cast<int16_t>(cyi);
        pcz[i] = static_cast<int16_t>(czi);
        const int ci = (czi * gny + cyi) * gnx + cxi;
        cellOf[i] = ci;
        CS[ci + 1] += 1;
    }
    for (int c = 0; c < ncells; ++c) CS[c + 1] += CS[c];
    std::copy(cellStart.begin(), cellStart.end(), cellFill.begin());
    for (int i = 0; i < N; ++i) sorted[cellFill[cellOf[i]]++] = i;
    // positions and radii in grid order, so the scan reads its candidates contiguously; a pair's
    // push is copied back at once, so these always equal the bead arrays
    double* const SPX = gridX.data();
    double* const SPY = gridY.data();
    double* const SPZ = gridZ.data();
    double* const SRAD = gridR.data();
    for (int k = 0; k < N; ++k) {
        const int i = sorted[k];
        SPX[k] = PX[i];
        SPY[k] = PY[i];
        SPZ[k] = PZ[i];
        SRAD[k] = rad[i];
    }

    // 14-15. narrow phase over the half neighbourhood; a cell on the grid's border skips the
    // neighbours beyond it (the mask is chosen by which borders the cell touches)
    const int32_t* const SORTED = sorted.data();
    const double* const RAD = rad.data();
    int delta[14];
    for (int o = 0; o < 14; ++o) delta[o] = (OFFZ[o] * gny + OFFY[o]) * gnx + OFFX[o];
    for (int cz = 0; cz < gnz; ++cz) {
        for (int cy2 = 0; cy2 < gny; ++cy2) {
            const int row = (cz * gny + cy2) * gnx;
            const int yzBorder = (cy2 == 0 ? Y_LO : 0) | (cy2 == gny - 1 ? Y_HI : 0) | (cz == gnz - 1 ? Z_HI : 0);
            for (int cx2 = 0; cx2 < gnx; ++cx2) {
                const int c = row + cx2;
                const int s0 = CS[c], s1 = CS[c + 1];
                if (s0 == s1) continue;
                const unsigned mask =
                    NEIGHBOURS[yzBorder | (cx2 == 0 ? X_LO : 0) | (cx2 == gnx - 1 ? X_HI : 0)];
                for (int o = 0; o < 14; ++o) {
                    if (!(mask & (1u << o))) continue;
                    const int nc = c + delta[o];
                    const int n0 = CS[nc], n1 = CS[nc + 1];
                    if (n0 == n1) continue;
                    for (int ia = s0; ia < s1; ++ia) {
                        const double rA = SRAD[ia];
                        double ax = SPX[ia], ay = SPY[ia], az = SPZ[ia];
                        for (int ib = o == 0 ? ia + 1 : n0; ib < n1; ++ib) {
                            const double dx = SPX[ib] - ax;
                            const double dy = SPY[ib] - ay;
                            const double dz = SPZ[ib] - az;
                            const double rs = rA + SRAD[ib];
                            const double d2 = dx * dx + dy * dy + dz * dz;
                            if (d2 >= rs * rs || d2 < 1e-14) continue;
                            const int A = SORTED[ia], B = SORTED[ib];
                            // asked per pair: a pair earlier in this loop may have woken A
                            if (SLEEP[A] >= SL && SLEEP[B] >= SL) continue;
                            if (nct < CMAX) {
                                pair(A, B, dx, dy, dz, d2, rs, nct, silent, S0, SK, VTH);
                                nct += 1;
                                // the push moved both
                                ax = SPX[ia] = PX[A];
                                ay = SPY[ia] = PY[A];
                                az = SPZ[ia] = PZ[A];
                                SPX[ib] = PX[B];
                                SPY[ib] = PY[B];
                                SPZ[ib] = PZ[B];
                            }
                        }
                    }
                }
            }
        }
    }

    // 16. the wall
    const double shellE = shell->e;
    const double adm = shell->adm;
    for (int i = 0; i < N; ++i) {
        if (SLEEP[i] >= SL) continue;
        double* const n = nrm;
        const double dd = sdf(geom, PX[i], PY[i], PZ[i], n);
        if (dd <= -RAD[i]) continue;
        const double pe = dd + RAD[i];
        touch[i] = 1;
        PX[i] -= n[0] * pe;
        PY[i] -= n[1] * pe;
        PZ[i] -= n[2] * pe;
        wcI[nwc] = i;
        wcN[3 * nwc] = n[0];
        wcN[3 * nwc + 1] = n[1];
        wcN[3 * nwc + 2] = n[2];
        nwc += 1;
        const double vnn = VX[i] * n[0] + VY[i] * n[1] + VZ[i] * n[2];
        if (vnn <= 0) continue;
        const double ew = vnn > VTH ? rest[i] * shellE : 0;
        const double dvn = (1 + ew) * vnn;
        const double tX = VX[i] - vnn * n[0];
        const double tY = VY[i] - vnn * n[1];
        const double tZ = VZ[i] - vnn * n[2];
        const double tl = std::sqrt(tX * tX + tY * tY + tZ * tZ);
        const double fsc = tl > 1e-9 ? std::max(0.0, 1 - mu[i] * dvn / tl) : 1;
        VX[i] = tX * fsc - ew * vnn * n[0];
        VY[i] = tY * fsc - ew * vnn * n[1];
        VZ[i] = tZ * fsc - ew * vnn * n[2];
        if (!silent && vnn > S0) {
            const double knw = std::min(1.0, (vnn - S0) * SK);
            const double Jw = mass[i] * dvn;
            const double aw = std::pow(Jw * slots[slotOf[i]].ampK, 0.8) * knw;
            emitShell(aw * adm, PX[i]);
            emitBead(slotOf[i], 0.6 * aw, PX[i]);
        }
    }

    // 17. two silent velocity passes let piles come to rest; sleepers act as ground
    const double* const INVM = invm.data();
    for (int pass = 0; pass < 2; ++pass) {
        for (int w = 0; w < nwc; ++w) {
            const int i = wcI[w];
            const double nx = wcN[3 * w], ny = wcN[3 * w + 1], nz = wcN[3 * w + 2];
            const double wv = VX[i] * nx + VY[i] * ny + VZ[i] * nz;
            if (wv > 0) {
                VX[i] -= wv * nx;
                VY[i] -= wv * ny;
                VZ[i] -= wv * nz;
            }
        }
        for (int c = 0; c < nct; ++c) {
            const int A = ctI[c], B = ctJ[c];
            const double nx = ctN[3 * c], ny = ctN[3 * c + 1], nz = ctN[3 * c + 2];
            const double cv = (VX[B] - VX[A]) * nx + (VY[B] - VY[A]) * ny + (VZ[B] - VZ[A]) * nz;
            if (cv < 0 && ctW[c] > 0) {
                const double Jc = -cv / ctW[c];
                const double ia = Jc * (SLEEP[A] >= SL ? 0 : INVM[A]);
                const double ib = Jc * (SLEEP[B] >= SL ? 0 : INVM[B]);
                VX[A] -= nx * ia;
                VY[A] -= ny * ia;
                VZ[A] -= nz * ia;
                VX[B] += nx * ib;
                VY[B] += ny * ib;
                VZ[B] += nz * ib;
            }
        }
    }

    // 18. rest bookkeeping
    uint8_t* const TOUCH = touch.data();
    for (int i = 0; i < N; ++i) {
        if (SLEEP[i] >= SL) {
            VX[i] = VY[i] = VZ[i] = 0;
            TOUCH[i] = 0;
        } else if (TOUCH[i]) {
            if (settle < 1) {
                VX[i] *= settle;
                VY[i] *= settle;
                VZ[i] *= settle;
            }
            const double sp2 = VX[i] * VX[i] + VY[i] * VY[i] + VZ[i] * VZ[i];
            if (sp2 < 0.0016) {
                const double k = sp2 < 0.0004 ? 0.85 : 0.95;
                VX[i] *= k;
                VY[i] *= k;
                VZ[i] *= k;
            }
            if (sp2 < 0.0003) SLEEP[i] += 1;
            else SLEEP[i] = 0;
            TOUCH[i] = 0;
        } else {
            SLEEP[i] = 0;
        }
    }

    // 19.
    allAsleep = N > 0 && sleepers == N;
    time += dt;
}

void VezazoDadive::pair(int i, int j, double dx, double dy, double dz, double d2, double rs, int c, bool silent,
                        double s0, double sk, double vth) {
    const double d = std::sqrt(d2);
    const double nx = dx / d, ny = dy / d, nz = dz / d;
    if (sleep[i] >= SL || sleep[j] >= SL) {
        const double avn = (vx[j] - vx[i]) * nx + (vy[j] - vy[i]) * ny + (vz[j] - vz[i]) * nz;
        if (avn < -WAKE_APPROACH) sleep[i] = sleep[j] = 0;
    }
    const double ws = invm[i] + invm[j];
    // an overlap of 2 % of the radius sum is tolerated
    const double pen = std::max(0.0, (rs - d) - 0.02 * rs);
    touch[i] = touch[j] = 1;
    ctI[c] = i;
    ctJ[c] = j;
    ctN[3 * c] = nx;
    ctN[3 * c + 1] = ny;
    ctN[3 * c + 2] = nz;
    ctW[c] = ws;
    if (ws == 0) return;

    const double pi = pen * invm[i] / ws, pj = pen * invm[j] / ws;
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
    const double e = vn < -vth ? std::sqrt(rest[i] * rest[j]) : 0;
    const double J = -(1 + e) * vn / ws;
    const double tX = rvx - vn * nx, tY = rvy - vn * ny, tZ = rvz - vn * nz;
    const double tl = std::sqrt(tX * tX + tY * tY + tZ * tZ);
    // Coulomb friction, capped at the impulse that stops the sliding
    const double Jt = tl > 1e-9 ? std::min(0.5 * (mu[i] + mu[j]) * J, tl / ws) / tl : 0;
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
        const int si = slotOf[i], sj = slotOf[j];
        const double am = std::pow(J * slots[si].ampK, 0.8) * kn;
        if (si != sj) {
            emitBead(si, 0.7 * am, mx);
            emitBead(sj, 0.7 * std::pow(J * slots[sj].ampK, 0.8) * kn, mx);
        } else {
            emitBead(si, am, mx);
        }
    }
}

} // namespace dazive
