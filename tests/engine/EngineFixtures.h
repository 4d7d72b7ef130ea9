#pragma once
// Small helpers shared by the engine tests.
#include "ShakerEngine.h"

#include <vector>

namespace dazive::test {

/** A configuration that names its fills first, the rest defaulting to the plastic egg. */
inline ShakerConfig configOf(std::vector<FillEntry> fills, double maxParticles = 500, const char* shape = "egg",
                             double size = 1, const char* shellKey = "plastic")
{
    return makeConfig(shape, shellKey, size, std::move(fills), maxParticles);
}

/** Renders n samples into throwaway buffers (or the given ones). */
inline void render(ShakerEngine& e, int n, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr)
{
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    e.process(l.data(), r.data(), n);
    if (left) left->insert(left->end(), l.begin(), l.end());
    if (right) right->insert(right->end(), r.begin(), r.end());
}

inline void renderPastWarmUp(ShakerEngine& e)
{
    render(e, e.warm + 1);
}

} // namespace dazive::test
