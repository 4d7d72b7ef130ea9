#pragma once
// The configuration of the instrument a player builds: one shape, one shell, a size and fills.
#include <string>
#include <utility>
#include <vector>

namespace dazive {

/** One fill material and how much of it: percent of the cavity volume (100 = full at 60 % packing). */
struct FillEntry {
    std::string type;
    double amount = 0;
};

/** An engine configuration. Unknown keys fall back to defaults when it is applied. */
struct ShakerConfig {
    std::string shape = "egg";
    std::string shell = "plastic";
    double size = 1; // factor on every cavity dimension; 0 counts as 1
    std::vector<FillEntry> fills{{"steel3", 30}};
    double maxParticles = 500; // bead cap; 0 counts as 500, below 20 as 20
};

/** A configuration from its five parts, in the record's order. */
inline ShakerConfig makeConfig(std::string shape, std::string shell, double size, std::vector<FillEntry> fills,
                               double maxParticles)
{
    ShakerConfig c;
    c.shape = std::move(shape);
    c.shell = std::move(shell);
    c.size = size;
    c.fills = std::move(fills);
    c.maxParticles = maxParticles;
    return c;
}

} // namespace dazive
