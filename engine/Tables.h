#pragma once
// The instrument tables: every cavity shape, shell material and fill material a player can build.
// Constant data in SI units (metres, kg/m³, seconds, hertz) or plain ratios. The page's script
// carries the same rows, in the same order, with display names and colours added.
#include <array>
#include <string_view>

namespace dazive {

/** The kind of a cavity, which decides its fields and its distance function. */
enum class CavityKind : int { Ellipsoid = 0, Capsule = 1, Cylinder = 2, RoundedBox = 3, Sphere = 4 };

/** A cavity shape at size 1. Fields that the shape's kind does not use hold 0. */
struct ShapeSpec {
    std::string_view key;
    CavityKind kind;
    double rx1, rx2, ry, rz;      // ellipsoid half-axes (+x, −x, y, z), m
    double h;                     // capsule / cylinder half-length along x, m
    double R;                     // capsule, cylinder and sphere radius, m
    double bx, by, bz, rr;        // rounded box half-extents and edge radius, m
    bool handle;                  // drawn with a handle; the engine only copies it
    double f0;                    // lowest shell mode of a reference wood shell at size 1, Hz
    std::array<double, 8> ratios; // shell mode frequencies over the lowest
};

/** A shell material. */
struct ShellSpec {
    std::string_view key;
    double fs;    // scale of the shape's f0
    double t60;   // ring time of the shell modes before grip damping, s
    double lp;    // cutoff of the shell excitation smoother, Hz
    double trans; // fraction of the bead treble that passes the wall, 0..1
    double adm;   // admittance: scales a bead's hit on the wall
    double e;     // restitution of beads off the wall
};

/** A fill material: one real bead or grain. */
struct FillSpec {
    std::string_view key;
    double r;                // radius, m
    double rho;              // density, kg/m³
    double e;                // restitution
    double mu;               // friction coefficient
    std::array<double, 4> f; // click resonator base frequencies, Hz
    double t60;              // click resonator ring time, s
    double lp;               // dry-click lowpass (contact hardness), Hz
    double hp;               // dry-click highpass, Hz
    double grains;           // micro-impacts per contact (a whole number)
    double noise;            // probability of a random micro-impact sign, 0..1
    double ring;             // gain of the click resonators
};

// clang-format off
inline constexpr std::array<ShapeSpec, 6> SHAPES{{
    //  key       kind                    rx1    rx2    ry      rz      h      R      bx     by     bz     rr     handle f0
    {"egg",     CavityKind::Ellipsoid,  0.024, 0.018, 0.0165, 0.0165, 0,     0,     0,     0,     0,     0,     false, 1700, {1, 1.47, 2.09, 2.56, 3.31, 4.12, 4.9, 5.83}},
    {"torpedo", CavityKind::Capsule,    0,     0,     0,      0,      0.042, 0.015, 0,     0,     0,     0,     false, 1150, {1, 1.58, 2.24, 2.97, 3.71, 4.62, 5.5, 6.48}},
    {"maraca",  CavityKind::Ellipsoid,  0.04,  0.04,  0.036,  0.036,  0,     0,     0,     0,     0,     0,     true,  820,  {1, 1.41, 1.98, 2.43, 3.1, 3.86, 4.52, 5.4}},
    {"tube",    CavityKind::Cylinder,   0,     0,     0,      0,      0.11,  0.017, 0,     0,     0,     0,     false, 640,  {1, 1.9, 2.76, 3.6, 5.4, 6.1, 8.93, 10.2}},
    {"box",     CavityKind::RoundedBox, 0,     0,     0,      0,      0,     0,     0.035, 0.024, 0.016, 0.004, false, 950,  {1, 1.33, 1.87, 2.21, 2.74, 3.4, 4.05, 4.8}},
    {"ball",    CavityKind::Sphere,     0,     0,     0,      0,      0,     0.024, 0,     0,     0,     0,     false, 1500, {1, 1.54, 2.23, 2.98, 3.76, 4.6, 5.5, 6.4}},
}};

inline constexpr std::array<ShellSpec, 9> SHELLS{{
    //  key        fs    t60    lp     trans adm   e
    {"plastic",  0.85, 0.035, 14000, 0.85, 1,    0.55},
    {"wood",     1,    0.06,  10000, 0.7,  0.8,  0.5},
    {"gourd",    0.7,  0.045, 8000,  0.65, 1.1,  0.4},
    {"bamboo",   1.15, 0.09,  11000, 0.75, 0.9,  0.55},
    {"ceramic",  1.35, 0.22,  15000, 0.8,  0.6,  0.7},
    {"glass",    1.55, 0.55,  18000, 0.95, 0.55, 0.8},
    {"aluminum", 1.75, 0.8,   18000, 0.9,  0.7,  0.75},
    {"steel",    1.65, 1.1,   18000, 0.9,  0.45, 0.8},
    {"bronze",   1.3,  1.8,   16000, 0.85, 0.4,  0.75},
}};

inline constexpr std::array<FillSpec, 8> FILLS{{
    //  key         r       rho    e     mu    f                              t60    lp     hp    grains noise ring
    {"sand",     0.0011, 2600,  0.25, 0.3,  {8000, 10800, 13600, 16500}, 0.004, 18000, 2500, 2, 0.5,  0.35},
    {"rice",     0.0012, 1400,  0.35, 0.3,  {5600, 7800, 10400, 13500},  0.004, 15000, 1800, 2, 0.5,  0.45},
    {"plastic2", 0.001,  1050,  0.6,  0.15, {7400, 9600, 12300, 15200},  0.006, 16000, 2000, 1, 0.15, 0.6},
    {"plastic4", 0.002,  1050,  0.6,  0.15, {4600, 6300, 8400, 10900},   0.008, 13000, 1400, 1, 0.15, 0.6},
    {"steel3",   0.0015, 7800,  0.85, 0.08, {7600, 9900, 12400, 15000},  0.03,  18000, 2000, 1, 0.05, 1},
    {"shot2",    0.001,  11300, 0.2,  0.2,  {4800, 6900, 9300, 12000},   0.003, 11000, 1500, 1, 0.2,  0.35},
    {"glass6",   0.003,  2500,  0.8,  0.1,  {6200, 8500, 11200, 14300},  0.025, 19000, 1600, 1, 0.05, 0.9},
    {"wood10",   0.005,  700,   0.45, 0.3,  {2300, 3500, 5200, 7600},    0.012, 9000,  700,  1, 0.2,  0.6},
}};
// clang-format on

/** The shape with exactly this key, or nullptr (callers substitute the egg). */
const ShapeSpec* findShape(std::string_view key);
/** The shell with exactly this key; any other key gives plastic. */
const ShellSpec& findShell(std::string_view key);
/** The fill with exactly this key, or nullptr. */
const FillSpec* findFill(std::string_view key);

} // namespace dazive
