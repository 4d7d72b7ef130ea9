/*
 * Scales one shape row into the dimensions its kind uses, then derives the bounding box, whose
 * centre and half-length place clicks along x.
 */
#include "Geometry.h"

namespace dazive {

Geom buildGeom(const ShapeSpec& row, double size)
{
    const double s = size == 0 ? 1 : size;
    Geom g;
    g.kind = row.kind;
    g.handle = row.handle;
    switch (row.kind) {
    case CavityKind::Ellipsoid:
        g.rx1 = row.rx1 * s;
        g.rx2 = row.rx2 * s;
        g.ry = row.ry * s;
        g.rz = row.rz * s;
        g.min = {-g.rx2, -g.ry, -g.rz};
        g.max = {g.rx1, g.ry, g.rz};
        break;
    case CavityKind::Capsule:
        g.h = row.h * s;
        g.R = row.R * s;
        // The round ends add R beyond the straight half-length: h 0.03 and R 0.02 reach x = 0.05.
        g.min = {-(g.h + g.R), -g.R, -g.R};
        g.max = {g.h + g.R, g.R, g.R};
        break;
    case CavityKind::Cylinder:
        g.h = row.h * s;
        g.R = row.R * s;
        g.min = {-g.h, -g.R, -g.R};
        g.max = {g.h, g.R, g.R};
        break;
    case CavityKind::RoundedBox:
        g.bx = row.bx * s;
        g.by = row.by * s;
        g.bz = row.bz * s;
        g.rr = row.rr * s;
        // The half-sizes already include the rounding, which `sdf` subtracts, so rr is not added
        // here.
        g.min = {-g.bx, -g.by, -g.bz};
        g.max = {g.bx, g.by, g.bz};
        break;
    case CavityKind::Sphere:
    default:
        g.R = row.R * s;
        g.min = {-g.R, -g.R, -g.R};
        g.max = {g.R, g.R, g.R};
        break;
    }
    // Only unequal ellipsoid half-axes move cx off 0: rx1 0.04 and rx2 0.03 give cx 0.005, halfX
    // 0.035.
    g.cx = (g.min[0] + g.max[0]) / 2;
    g.halfX = (g.max[0] - g.min[0]) / 2;
    return g;
}

} // namespace dazive
