#pragma once
// Checks on the engine's state that hold whatever the player does.
#include "Geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dazive::soak {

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

/**
 * Watches that no bead leaves its cavity. The step pushes each awake bead back onto the wall once
 * per step, along one face's normal, after the pairs have pushed; a pile pressed into a corner by
 * forces far beyond a hand's (hundreds of overlapping strokes spinning the shell at hundreds of
 * radians per second) can then sit with some centres beyond the wall for a moment, and comes back
 * as soon as the load eases. A bead has left when its position is no number, or when its centre
 * stays beyond the wall for longer than `escapeSeconds`.
 */
class CavityWatch {
public:
    static constexpr double escapeSeconds = 0.5;

    /** Forgets every bead's history: the engine has a new configuration, poured afresh. */
    void reset() { outsideSince.clear(); }

    /** Looks at every bead at time `now` (seconds); returns how many have left their cavity. */
    template <typename Engine>
    int observe(const Engine& e, double now)
    {
        outsideSince.resize(static_cast<size_t>(e.N), -1);
        int escaped = 0;
        double n[3];
        for (int i = 0; i < e.N; ++i) {
            const auto k = static_cast<size_t>(i);
            const double d = sdf(e.geom, e.px[k], e.py[k], e.pz[k], n);
            if (!std::isfinite(d)) {
                ++escaped;
                continue;
            }
            if (d <= 0) {
                outsideSince[k] = -1;
                continue;
            }
            if (outsideSince[k] < 0) outsideSince[k] = now;
            longestOutside = std::max(longestOutside, now - outsideSince[k]);
            if (now - outsideSince[k] > escapeSeconds) ++escaped;
        }
        return escaped;
    }

    /** The longest time a bead's centre has stayed beyond the wall so far, in seconds. */
    double longestOutsideSeconds() const { return longestOutside; }

private:
    std::vector<double> outsideSince; // per bead: when its centre went beyond the wall, or -1
    double longestOutside = 0;
};

} // namespace dazive::soak
