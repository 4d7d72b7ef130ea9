#pragma once
// The cavity: a shape row scaled by the size factor, and the signed distance to its inner wall.
// Coordinates are the cavity's own frame in metres: x along the long axis, y up at angle 0,
// z out of the drawing plane; the origin is the shape's own centre (for the egg, where its
// two half-ellipsoids meet).
#include "Tables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dazive {

/** Cavity geometry, every length already scaled, in metres. Unused fields of a kind hold 0. */
struct Geom {
    CavityKind kind = CavityKind::Sphere;
    bool handle = false;
    double rx1 = 0, rx2 = 0, ry = 0, rz = 0;
    double h = 0, R = 0;
    double bx = 0, by = 0, bz = 0, rr = 0;
    std::array<double, 3> min{0, 0, 0}; // bounding box, lower corner
    std::array<double, 3> max{0, 0, 0}; // bounding box, upper corner
    double cx = 0;                      // x of the box centre
    double halfX = 0;                   // half the box length along x
};

/** Scales a shape row by `size` (exactly 0 counts as 1) into a geometry record. */
Geom buildGeom(const ShapeSpec& row, double size);

/**
 * Signed distance (m) from a point to the inner wall, negative inside; writes the unit outward
 * normal into `normal` on every path. No trigonometry, at most two square roots.
 */
inline double sdf(const Geom& g, double x, double y, double z, double* normal)
{
    constexpr double TINY = 1e-9;
    switch (g.kind) {
    case CavityKind::Ellipsoid: { // ellipsoid; the +x half-axis also covers x = 0
        const double a = x >= 0 ? g.rx1 : g.rx2;
        const double b = g.ry;
        const double c = g.rz;
        const double ex = x / a, ey = y / b, ez = z / c;
        const double k0 = std::sqrt(ex * ex + ey * ey + ez * ez);
        const double gx = x / (a * a), gy = y / (b * b), gz = z / (c * c);
        const double k1 = std::sqrt(gx * gx + gy * gy + gz * gz);
        if (k1 < TINY) {
            normal[0] = 0;
            normal[1] = 1;
            normal[2] = 0;
            return -g.ry;
        }
        normal[0] = gx / k1;
        normal[1] = gy / k1;
        normal[2] = gz / k1;
        // first-order estimate: exact on a sphere, zero on the surface
        return k0 * (k0 - 1) / k1;
    }
    case CavityKind::Capsule: { // capsule
        const double xc = x < -g.h ? -g.h : (x > g.h ? g.h : x);
        const double dx = x - xc;
        const double l = std::sqrt(dx * dx + y * y + z * z);
        if (l < TINY) {
            normal[0] = 0;
            normal[1] = 1;
            normal[2] = 0;
            return -g.R;
        }
        normal[0] = dx / l;
        normal[1] = y / l;
        normal[2] = z / l;
        return l - g.R;
    }
    case CavityKind::Cylinder: { // cylinder with flat ends; a tie goes to the side
        const double dx = std::fabs(x) - g.h;
        const double rho = std::sqrt(y * y + z * z);
        const double dr = rho - g.R;
        if (dx > dr) {
            normal[0] = x >= 0 ? 1 : -1;
            normal[1] = 0;
            normal[2] = 0;
            return dx;
        }
        if (rho < TINY) {
            normal[0] = 0;
            normal[1] = 1;
            normal[2] = 0;
        } else {
            normal[0] = 0;
            normal[1] = y / rho;
            normal[2] = z / rho;
        }
        return dr;
    }
    case CavityKind::RoundedBox: { // rounded box
        const double sx = x >= 0 ? 1 : -1, sy = y >= 0 ? 1 : -1, sz = z >= 0 ? 1 : -1;
        const double qx = std::fabs(x) - (g.bx - g.rr);
        const double qy = std::fabs(y) - (g.by - g.rr);
        const double qz = std::fabs(z) - (g.bz - g.rr);
        if (qx <= 0 && qy <= 0 && qz <= 0) {
            if (qx >= qy && qx >= qz) {
                normal[0] = sx;
                normal[1] = 0;
                normal[2] = 0;
                return qx - g.rr;
            }
            if (qy >= qz) {
                normal[0] = 0;
                normal[1] = sy;
                normal[2] = 0;
                return qy - g.rr;
            }
            normal[0] = 0;
            normal[1] = 0;
            normal[2] = sz;
            return qz - g.rr;
        }
        const double mx = qx > 0 ? qx : 0, my = qy > 0 ? qy : 0, mz = qz > 0 ? qz : 0;
        const double l = std::sqrt(mx * mx + my * my + mz * mz);
        normal[0] = sx * mx / l;
        normal[1] = sy * my / l;
        normal[2] = sz * mz / l;
        return l - g.rr;
    }
    case CavityKind::Sphere:
    default: { // sphere
        const double l = std::sqrt(x * x + y * y + z * z);
        if (l < TINY) {
            normal[0] = 0;
            normal[1] = 1;
            normal[2] = 0;
            return -g.R;
        }
        normal[0] = x / l;
        normal[1] = y / l;
        normal[2] = z / l;
        return l - g.R;
    }
    }
}

/**
 * A quick test that a ball of radius r (m) lies inside the wall by more than its radius and a
 * margin, so that `sdf` certainly finds it clear (distance ≤ −r): no square root, no division.
 * Balls it is unsure of answer false and are measured exactly, so a caller that skips the cleared
 * ones does exactly what it would do without the test.
 */
struct WallClearance {
    static constexpr double MARGIN = 1e-3; // of the radius
    CavityKind kind;
    double ix1, ix2, iy, iz, aMin; // ellipsoid: inverse half-axes and the shortest half-axis
    double h, R;                   // capsule, cylinder, sphere
    double bx, by, bz, rr;         // rounded box: inner half-sizes and the rounding
    explicit WallClearance(const Geom& g)
        : kind(g.kind),
          ix1(1 / g.rx1),
          ix2(1 / g.rx2),
          iy(1 / g.ry),
          iz(1 / g.rz),
          aMin(std::min({g.rx1, g.rx2, g.ry, g.rz})),
          h(g.h),
          R(g.R),
          bx(g.bx - g.rr),
          by(g.by - g.rr),
          bz(g.bz - g.rr),
          rr(g.rr)
    {}

    bool clear(double x, double y, double z, double r) const
    {
        const double reach = r * (1 + MARGIN);
        switch (kind) {
        case CavityKind::Ellipsoid: {
            // the distance is at most −(1 − k0)·(shortest half-axis), k0 the ellipsoidal radius
            const double t = 1 - reach / aMin;
            const double ex = x * (x >= 0 ? ix1 : ix2), ey = y * iy, ez = z * iz;
            return t > 0 && ex * ex + ey * ey + ez * ez <= t * t * (1 - MARGIN);
        }
        case CavityKind::Capsule: {
            const double xc = x < -h ? -h : (x > h ? h : x);
            const double dx = x - xc, t = R - reach;
            return t > 0 && dx * dx + y * y + z * z <= t * t;
        }
        case CavityKind::Cylinder: {
            const double t = R - reach;
            return std::fabs(x) - h <= -reach && t > 0 && y * y + z * z <= t * t;
        }
        case CavityKind::RoundedBox: {
            const double qx = std::fabs(x) - bx, qy = std::fabs(y) - by, qz = std::fabs(z) - bz;
            return qx <= 0 && qy <= 0 && qz <= 0 && qx - rr <= -reach && qy - rr <= -reach && qz - rr <= -reach;
        }
        case CavityKind::Sphere:
        default: {
            const double t = R - reach;
            return t > 0 && x * x + y * y + z * z <= t * t;
        }
        }
    }
};

} // namespace dazive
