#include "ClickMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace dazive;

namespace {

// The worst relative error of `mine` against `library` at n + 1 points evenly over [lo, hi] and at
// the 2000 doubles on either side of each of `edges` (where a result comes close to zero).
template <class Mine, class Library>
double worstOver(Mine mine, Library library, double lo, double hi, int n, const std::vector<double>& edges)
{
    double worst = 0;
    auto at = [&](double x) {
        if (x < lo || x > hi) return;
        const double want = library(x);
        if (want == 0) {
            EXPECT_EQ(mine(x), 0) << x;
            return;
        }
        worst = std::max(worst, std::fabs(mine(x) / want - 1));
    };
    for (int i = 0; i <= n; ++i) at(lo + (hi - lo) * i / n);
    for (double edge : edges) {
        double up = edge, down = edge;
        for (int k = 0; k < 2000; ++k) {
            at(up);
            at(down);
            up = std::nextafter(up, 10.0);
            down = std::nextafter(down, -10.0);
        }
    }
    return worst;
}

} // namespace

// The documented worst errors, with a little room: measured 2.12e-11 for the sine and cosine over
// [0, π], 1.97e-11 for the power over every positive normal number.
TEST(ClickMath, SineAndCosineHoldTheirErrorOverTheirWholeRange)
{
    struct Case {
        std::string name;
        double (*mine)(double);
        double (*library)(double);
        double lo, hi;
        const std::vector<double>& edges;
    };
    const Case cases[] = {
        {"sinNearZero", sinNearZero, [](double t) { return std::sin(t); }, -1.5708, 1.5708, {0}},
        {"sinUpToPi", sinUpToPi, [](double w) { return std::sin(w); }, 0, PI_HI, {0, HALF_PI_HI, PI_HI}},
        {"cosUpToPi", cosUpToPi, [](double w) { return std::cos(w); }, 0, PI_HI, {0, HALF_PI_HI, PI_HI}},
    };
    for (const Case& c : cases)
        EXPECT_LT(worstOver(c.mine, c.library, c.lo, c.hi, 2'000'000, c.edges), 2.5e-11) << c.name;
}

TEST(ClickMath, PowerHoldsItsErrorOverEveryPositiveNormalNumber)
{
    const auto library = [](double y) { return std::pow(y, 0.8); };
    // the mantissa's whole octave, densely ...
    EXPECT_LT(worstOver(powFourFifths, library, 1, 2, 2'000'000, {1, 2}), 2.5e-11);
    // ... and every exponent (so every remainder of its division by 5), at a few mantissas each
    double worst = 0;
    for (int e = -1022; e <= 1023; ++e)
        for (double m : {1.0, 1.1, 1.37, 1.5, 1.73, 1.999999999}) {
            const double y = std::ldexp(m, e);
            worst = std::max(worst, std::fabs(powFourFifths(y) / library(y) - 1));
        }
    EXPECT_LT(worst, 2.5e-11);
    EXPECT_LT(
        std::fabs(powFourFifths(std::numeric_limits<double>::max()) / library(std::numeric_limits<double>::max()) - 1),
        2.5e-11);
    // outside the normal numbers: the library's answers
    EXPECT_EQ(powFourFifths(0), 0);
    EXPECT_EQ(powFourFifths(5e-324), library(5e-324));
    EXPECT_EQ(powFourFifths(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(powFourFifths(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(powFourFifths(-1)));
}
