/*
 * Checks the cavity shapes: signed distance and outward normal, bounds and scaling, and the quick
 * wall test that saves distance calls. Distances are negative inside and positive outside.
 * Hand-worked points cover each kind and its ties, and then thousands of scattered points test
 * general properties on every row of the shape table. The quick test is judged against sdf, which
 * serves as the reference.
 */
#include "Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace dazive;

namespace {

struct SdfCase {
    std::string name;
    Geom geom;
    double x, y, z;
    double distance;
    double nx, ny, nz;
};

// Fills in only the dimensions its kind uses, each set to 1, so expected distances can be worked
// out by hand. Bounds are not set here, so the result suits sdf but not code that reads min and
// max.
Geom unitGeom(int k)
{
    Geom g;
    g.kind = static_cast<CavityKind>(k);
    g.rx1 = g.rx2 = g.ry = g.rz = (k == 0) ? 1 : 0;
    g.h = (k == 1 || k == 2) ? 1 : 0;
    g.R = (k == 1 || k == 2 || k >= 4) ? 1 : 0;
    if (k == 3) {
        g.bx = g.by = g.bz = 1;
        g.rr = 0.1;
    }
    return g;
}

Geom eggGeom()
{
    return buildGeom(*findShape("egg"), 1);
}

class SdfByKind : public testing::TestWithParam<SdfCase> {};

TEST_P(SdfByKind, GivesDistanceAndOutwardNormal)
{
    const SdfCase& c = GetParam();
    // Starting from 7 makes a component that sdf fails to write show up as an error.
    double n[3] = {7, 7, 7};
    EXPECT_NEAR(sdf(c.geom, c.x, c.y, c.z, n), c.distance, 1e-12);
    EXPECT_NEAR(n[0], c.nx, 1e-12);
    EXPECT_NEAR(n[1], c.ny, 1e-12);
    EXPECT_NEAR(n[2], c.nz, 1e-12);
}

// At the centre and on ties several directions are equally near, so these cases pin down the
// choice: up at the centre, the side before the end, x before y before z. The box has half length
// 1 and rounding 0.1, hence an inner box of 0.9. The corner point (1, 1, 0) lies 0.1 beyond it on
// two axes, which gives √0.02 - 0.1, about 0.041. The names become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(Geometry, SdfByKind,
                         testing::Values(SdfCase{"ellipsoid_origin_points_up", eggGeom(), 0, 0, 0, -0.0165, 0, 1, 0},
                                         SdfCase{"egg_long_half_at_plus_x", eggGeom(), 0.024, 0, 0, 0, 1, 0, 0},
                                         SdfCase{"egg_short_half_at_minus_x", eggGeom(), -0.018, 0, 0, 0, -1, 0, 0},
                                         SdfCase{"ellipsoid_on_sphere_is_exact", unitGeom(0), 0, 0, 2, 1, 0, 0, 1},
                                         SdfCase{"capsule_axis_inside_middle", unitGeom(1), 0.7, 0, 0, -1, 0, 1, 0},
                                         SdfCase{"capsule_end_cap", unitGeom(1), 2.5, 0, 0, 0.5, 1, 0, 0},
                                         SdfCase{"cylinder_axis_nearer_side", buildGeom(*findShape("tube"), 1), 0.05, 0,
                                                 0, -0.017, 0, 1, 0},
                                         SdfCase{"cylinder_tie_goes_to_side", unitGeom(2), 0.5, 0.5, 0, -0.5, 0, 1, 0},
                                         SdfCase{"cylinder_end_plus", unitGeom(2), 0.9, 0, 0, -0.1, 1, 0, 0},
                                         SdfCase{"cylinder_end_minus", unitGeom(2), -0.9, 0.1, 0, -0.1, -1, 0, 0},
                                         SdfCase{"box_tie_x_beats_y", unitGeom(3), 0.5, 0.5, 0.2, -0.5, 1, 0, 0},
                                         SdfCase{"box_tie_y_beats_z", unitGeom(3), 0.2, -0.5, 0.5, -0.5, 0, -1, 0},
                                         SdfCase{"box_outside_inner_box", unitGeom(3), -0.95, 0, 0, -0.05, -1, 0, 0},
                                         SdfCase{"box_corner_outside", unitGeom(3), 1, 1, 0, std::sqrt(0.02) - 0.1,
                                                 std::sqrt(0.5), std::sqrt(0.5), 0},
                                         SdfCase{"sphere_centre_points_up", unitGeom(4), 0, 0, 0, -1, 0, 1, 0},
                                         SdfCase{"unknown_kind_is_a_sphere", unitGeom(9), 0, -3, 0, 2, 0, -1, 0}),
                         [](const testing::TestParamInfo<SdfCase>& p) { return p.param.name; });

TEST(Geometry, EggBoundsAreLopsidedAroundTheOrigin)
{
    const Geom g = eggGeom();
    EXPECT_DOUBLE_EQ(g.min[0], -0.018);
    EXPECT_DOUBLE_EQ(g.max[0], 0.024);
    EXPECT_DOUBLE_EQ(g.min[1], -0.0165);
    EXPECT_DOUBLE_EQ(g.max[2], 0.0165);
    // The ends at -0.018 and 0.024 put the middle at 0.003 and make the half length 0.021, so code
    // that measures from the centre must use cx, not 0.
    EXPECT_NEAR(g.cx, 0.003, 1e-15);
    EXPECT_NEAR(g.halfX, 0.021, 1e-15);
}

TEST(Geometry, SizeScalesEveryLengthAndZeroCountsAsOne)
{
    const Geom t = buildGeom(*findShape("torpedo"), 2);
    EXPECT_DOUBLE_EQ(t.h, 0.084);
    EXPECT_DOUBLE_EQ(t.R, 0.03);
    // The round end adds its radius to the half length: 0.084 + 0.03 = 0.114.
    EXPECT_DOUBLE_EQ(t.max[0], 0.114);
    EXPECT_DOUBLE_EQ(t.min[0], -0.114);
    EXPECT_EQ(t.rx1, 0);

    for (const auto& row : SHAPES) {
        // Size 0 must give exactly the same bounds as size 1, not an empty cavity.
        const Geom a = buildGeom(row, 0), b = buildGeom(row, 1);
        EXPECT_EQ(a.min, b.min) << row.key;
        EXPECT_EQ(a.max, b.max) << row.key;
    }
}

TEST(Geometry, NormalsAreUnitAndPointOutwardEverywhere)
{
    for (const auto& row : SHAPES) {
        const Geom g = buildGeom(row, 1);
        for (int i = 0; i < 2000; ++i) {
            // a deterministic scatter over the bounding box, a little beyond it
            const double u = std::fmod(i * 0.618033988749895, 1.0), v = std::fmod(i * 0.414213562373095, 1.0),
                         w = std::fmod(i * 0.732050807568877, 1.0);
            // The range runs from 1.2 times the lower to 1.2 times the upper bound, so points
            // outside the cavity are covered too.
            const double x = g.min[0] * 1.2 + u * (g.max[0] - g.min[0]) * 1.2;
            const double y = g.min[1] * 1.2 + v * (g.max[1] - g.min[1]) * 1.2;
            const double z = g.min[2] * 1.2 + w * (g.max[2] - g.min[2]) * 1.2;
            double n[3];
            const double d = sdf(g, x, y, z, n);
            ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-9) << row.key;
            // a small move along the normal increases the distance
            double m[3];
            // Stepping 1e-5 along the normal must raise the distance, which a normal pointing
            // inwards or along the wall would not do.
            EXPECT_GT(sdf(g, x + n[0] * 1e-5, y + n[1] * 1e-5, z + n[2] * 1e-5, m), d) << row.key;
        }
    }
}

} // namespace

// The wall stage skips the exact distance for beads that WallClearance clears; it must never clear a
// bead that `sdf` finds touching, and it should clear most of the beads well inside.
TEST(WallClearance, ClearsOnlyBeadsThatSdfFindsClearAndMostOfThoseWellInside)
{
    uint32_t seed = 12345;
    // A local xorshift generator returns values from lo up to but not including hi. It needs a
    // nonzero seed, since zero would stay zero.
    auto uniform = [&seed](double lo, double hi) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return lo + (hi - lo) * (seed / 4294967296.0);
    };
    for (const ShapeSpec& shape : SHAPES) {
        // The clearance test is built anew for each size, so margins that suit only one scale
        // would show up at 0.3 or 3.
        for (double size : {0.3, 1.0, 3.0}) {
            const Geom g = buildGeom(shape, size);
            const WallClearance clearance(g);
            int wrong = 0, deep = 0, deepCleared = 0;
            for (int k = 0; k < 100000; ++k) {
                const double x = uniform(g.min[0] * 1.1, g.max[0] * 1.1);
                const double y = uniform(g.min[1] * 1.1, g.max[1] * 1.1);
                const double z = uniform(g.min[2] * 1.1, g.max[2] * 1.1);
                // radii up to a third of the smallest extent, and a few just at a point's distance
                const double extent = std::min({g.max[0] - g.min[0], g.max[1] - g.min[1], g.max[2] - g.min[2]});
                double n[3];
                const double dd = sdf(g, x, y, z, n);
                // Every eighth point inside gets a radius a trillionth part below its distance, so
                // the bead all but touches the wall; random radii would hardly ever come that
                // close.
                const double r = k % 8 == 0 && dd < 0 ? -dd * (1 - 1e-12) : uniform(1e-5, extent / 3);
                const bool cleared = clearance.clear(x, y, z, r);
                // Written as a negated comparison so that a NaN distance also counts as wrong. A
                // point outside has a positive distance, so clearing it is wrong for any radius.
                if (cleared && !(dd <= -r)) ++wrong;
                // Deep means a gap of more than a tenth of the radius. Missing such a bead costs
                // only an exact distance call, so this is a share to reach and not a strict rule.
                if (dd < -1.1 * r) {
                    ++deep;
                    deepCleared += cleared ? 1 : 0;
                }
            }
            EXPECT_EQ(wrong, 0) << shape.key << " size " << size;
            // The strict comparison also fails when no bead was deep, as 0 is not greater than 0,
            // so the check can't pass on an empty sample.
            EXPECT_GT(deepCleared, deep / 2) << shape.key << " size " << size;
        }
    }
}
