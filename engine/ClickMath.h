// The clicks' sine, cosine and power: polynomials in + − × alone, which every IEEE runtime rounds
// alike, so the script engine (the same names in page/src/engine/engine.js) computes the same
// values bit for bit, where library sin, cos and pow may differ in the last bit between runtimes.
// They set only what goes into the float rings and the click resonators' coefficients, never the
// physics; their relative error against the library, a few 1e-11 over their whole range, is far
// below what a float (6e-8) holds.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace dazive {

// π and π/2 as a double and the rest: PI_HI − w is exact for w in [π/2, π] and HALF_PI_HI − w for w
// in [π/4, π], so adding the rest gives the distance to π or π/2 to within a rounding even where
// the sine or cosine comes close to zero.
inline constexpr double PI_HI = 3.141592653589793, PI_LO = 1.2246467991473532e-16;
inline constexpr double HALF_PI_HI = 1.5707963267948966, HALF_PI_LO = 6.123233995736766e-17;

/**
 * sin t for |t| ≤ 1.5708 rad as t·S(t²), S of degree 5 fitted to the relative error (Remez);
 * worst relative error 2.2e-11 against the library over that range. S is summed in pairs of terms
 * (Estrin's scheme), which takes half the latency of Horner's.
 */
inline double sinNearZero(double t)
{
    const double z = t * t;
    const double z2 = z * z, z4 = z2 * z2;
    const double s01 = 0.9999999999788484 + -0.16666666608824685 * z;
    const double s23 = 0.008333330720507971 + -0.00019840832817060765 * z;
    const double s45 = 2.7523970761503116e-06 + -2.386834102085247e-08 * z;
    return t * ((s01 + z2 * s23) + z4 * s45);
}

/** sin w for 0 ≤ w ≤ π rad, by sin w = sin(π − w) beyond π/2; worst relative error 2.2e-11. */
inline double sinUpToPi(double w)
{
    return sinNearZero(w > HALF_PI_HI ? (PI_HI - w) + PI_LO : w);
}

/** cos w for 0 ≤ w ≤ π rad, as sin(π/2 − w); worst relative error 2.2e-11, also near π/2. */
inline double cosUpToPi(double w)
{
    return sinNearZero((HALF_PI_HI - w) + HALF_PI_LO);
}

// 2^(0.8 r) for r = 0..4
inline constexpr double POW2_FOUR_FIFTHS[5] = {1, 1.7411011265922482, 3.031433133020796, 5.278031643091577,
                                               9.18958683997628};

/**
 * y^0.8, how a click's level grows with its impulse: y = m·2^e with m in [1, 2) from y's bits and
 * e = 5q + r, so that y^0.8 = m^0.8 · 2^(0.8 r) · 2^(4q), with m^0.8 a polynomial of degree 10 in
 * m − 1.5 fitted to the relative error (Remez); worst relative error 2.0e-11 against the library
 * over every positive normal y. Zero, subnormal, infinite, negative or NaN (never a click's) go to
 * the library.
 */
inline double powFourFifths(double y)
{
    if (!(y >= 0x1p-1022 && y <= 0x1.fffffffffffffp1023)) return std::pow(y, 0.8);
    const uint64_t bits = std::bit_cast<uint64_t>(y);
    const int e = static_cast<int>(bits >> 52) - 1023;
    const double u = std::bit_cast<double>((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u) - 1.5;
    // the polynomial in pairs of terms (Estrin's scheme), for the latency
    const double u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
    const double p01 = 1.3831618672370989 + 0.7376863296963931 * u;
    const double p23 = -0.04917909182316211 + 0.013114382487156661 * u;
    const double p45 = -0.004808504738646199 + 0.0020525972983262753 * u;
    const double p67 = -0.0009590272219528164 + 0.0004658999328194657 * u;
    const double p89 = -0.0002354505587816244 + 0.00016235583407973653 * u;
    const double p = ((p01 + u2 * p23) + u4 * (p45 + u2 * p67)) + u8 * (p89 + u2 * -9.719524318061966e-05);
    // e + 1025 ≥ 3 for a normal y, and 1025 = 5 · 205: the division by 5 is the floor
    const int n = e + 1025;
    const int q = n / 5, r = n - 5 * q;
    const double scale = std::bit_cast<double>(static_cast<uint64_t>(4 * (q - 205) + 1023) << 52);
    return p * POW2_FOUR_FIFTHS[r] * scale;
}

} // namespace dazive
