#pragma once
// Checks on the engine's state that hold whatever the player does.
#include "Geometry.h"

#include <algorithm>

namespace dazive::soak {

/**
 * How far a bead may be found in the wall, in radii. The step resolves the wall once, after the
 * pairs have pushed, along one face's normal: a large bead pushed into a corner of the tube or the
 * box can end a step with its centre out through the other face (seen up to about 2.4 radii into
 * the wall), and later steps bring it back. A bead that got away would be far beyond this.
 */
constexpr double maxWallPenetration = 3.0;

/**
 * How far the bead that reaches furthest into the wall does so, as a share of its radius: 0 for a
 * bead resting on the wall, negative when every bead is clear of it. Any engine type with the
 * engine's public fields.
 */
template <typename Engine>
double worstWallPenetration(const Engine& e)
{
    double worst = -1;
    double n[3];
    for (int i = 0; i < e.N; ++i)
        worst = std::max(worst, (sdf(e.geom, e.px[i], e.py[i], e.pz[i], n) + e.rad[i]) / e.rad[i]);
    return worst;
}

} // namespace dazive::soak
