// Parameters, the physics rate, the drag and the strokes.
#include "ShakerEngine.h"

#include <algorithm>
#include <cmath>

namespace dazive {

namespace {
constexpr double PI = 3.141592653589793;
}

const std::array<ParamInfo, 17> PARAMS{{
    {"strokeForce", &EngineParams::strokeForce},
    {"strokeMs", &EngineParams::strokeMs},
    {"shakeAmt", &EngineParams::shakeAmt},
    {"shakeRate", &EngineParams::shakeRate},
    {"shakeAngle", &EngineParams::shakeAngle},
    {"snap", &EngineParams::snap},
    {"tilt", &EngineParams::tilt},
    {"tumble", &EngineParams::tumble},
    {"gravity", &EngineParams::gravity},
    {"grip", &EngineParams::grip},
    {"shellLevel", &EngineParams::shellLevel},
    {"beadLevel", &EngineParams::beadLevel},
    {"master", &EngineParams::master},
    {"air", &EngineParams::air},
    {"pan", &EngineParams::pan},
    {"calib", &EngineParams::calib},
    {"physRate", &EngineParams::physRate},
}};

void ShakerEngine::setParam(std::string_view name, double value)
{
    // one NaN or infinity in the shell motion would make every later sample NaN
    if (!std::isfinite(value)) return;
    for (const auto& p : PARAMS) {
        if (p.name != name) continue;
        params.*p.field = value;
        if (name == "grip") updateShell();
        else if (name == "physRate") setPhysicsRate(value);
        return;
    }
}

double ShakerEngine::getParam(std::string_view name, double fallback) const
{
    for (const auto& p : PARAMS)
        if (p.name == name) return params.*p.field;
    return fallback;
}

void ShakerEngine::setPhysicsRate(double hz)
{
    // a rate with no usable step length keeps the previous one
    if (!std::isfinite(hz) || hz <= 0) return;
    const double samples = std::floor(sr / hz + 0.5);
    // at most half the ring, so that a deposit (step offset plus grain spread) never wraps onto
    // cells that were already played
    samplesPerStep = static_cast<int>(std::clamp(samples, 1.0, static_cast<double>(MAX_SPS)));
    dt = samplesPerStep / sr;
}

void ShakerEngine::setDrag(bool active, double x, double y)
{
    if (active && !dragActive) {
        dragSX = cx;
        dragSY = cy;
    }
    dragActive = active;
    // a target that is not a finite number keeps the previous one
    if (std::isfinite(x) && std::isfinite(y)) {
        dragX = x;
        dragY = y;
    }
}

void ShakerEngine::trigger(std::string_view kind, double vel, double sharp)
{
    if (!std::isfinite(vel)) return; // no stroke at all, not even its random draws
    const double v = std::clamp(vel, 0.0, 1.0);
    const double s = (sharp == 0 || !std::isfinite(sharp)) ? 1 : sharp;
    double A2 = params.strokeForce * (0.12 + 0.88 * std::pow(v, 1.4)); // a soft stroke keeps 12 %
    double T2 = std::max(0.003, params.strokeMs * 0.001 * s);
    double dx = std::cos(theta);
    double dy = std::sin(theta);
    double sign = 1;
    bool tap = false;

    if (kind == "alt") {
        altDir = -altDir;
        sign = altDir;
    } else if (kind == "fwd") {
        sign = 1;
        altDir = 1;
    } else if (kind == "back") {
        sign = -1;
        altDir = -1;
    } else if (kind == "up") {
        dx = -std::sin(theta);
        dy = std::cos(theta);
    } else if (kind == "down") {
        dx = std::sin(theta);
        dy = -std::cos(theta);
    } else if (kind == "tap") {
        dx = 0;
        dy = -1;
        A2 *= 1.6;
        T2 *= 0.35;
        tap = true;
    } else if (kind == "swirl") {
        Gesture g;
        g.type = 1;
        g.t0 = time;
        g.T = std::max(0.08, 0.2 * s);
        g.A = 0.45 * A2;
        g.sgn = rand() < 0.5 ? -1 : 1;
        addGesture(g);
        return;
    } else if (kind == "flip") {
        flipSign = -flipSign;
        flipOffset += PI * flipSign;
        return;
    }

    const double T1 = (tap ? 5 : 8) * T2;
    const double j = (rand() - 0.5) * 0.4;
    const double dxj = (dx * std::cos(j) - dy * std::sin(j)) * sign;
    const double dyj = (dx * std::sin(j) + dy * std::cos(j)) * sign;
    const double twist = 0.25 + 0.35 * rand();
    const double twistSign = rand() < 0.5 ? -1 : 1;
    const double R2 = twist * twistSign * A2 / std::max(0.01, geom.halfX);

    Gesture g;
    g.type = 0;
    g.t0 = time;
    g.T1 = T1;
    g.T2 = T2;
    g.A1 = A2 * T2 / T1;
    g.A2 = A2;
    g.dx = dxj;
    g.dy = dyj;
    g.R2 = R2;
    g.R1 = R2 * T2 / T1;
    addGesture(g);
}

void ShakerEngine::addGesture(const Gesture& g)
{
    if (gestures.size() >= static_cast<size_t>(MAX_GESTURES)) gestures.erase(gestures.begin());
    gestures.push_back(g);
}

} // namespace dazive
