/*
 * Checks a callable that maps a number from an input range to an output range, optionally along a
 * power curve. The position in the input range is raised to the exponent, then scaled to the
 * outputs; an empty range or an unusable power gives the low output. Setters replace the stored
 * arguments one group at a time.
 */
#include "patch/dsp/RangeScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using DSPR::RangeScale;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

struct ScaleCase {
    const char* what;
    double inLow, inHigh, outLow, outHigh, exponent, x, expected;
};

TEST(RangeScale, MapsAlongItsCurveWithTheGuardsOnRangeAndPower)
{
    // In the power curve case x = 2 lies 1/7 of the way from 1 to 8. At the limit, 2^511 squared
    // is 2^1022 and still counts, while 2^341 cubed reaches 2^1023 and gives the low output.
    const ScaleCase cases[] = {
        {"linear start", 1, 8, 5000, 1500, 1, 1, 5000},
        {"linear end", 1, 8, 5000, 1500, 1, 8, 1500},
        {"linear extrapolates", 0, 1, 0, 10, 1, 2, 20},
        {"power curve", 1, 8, 5, 30, 1.5, 2, (30.0 - 5.0) * std::pow(1.0 / 7.0, 1.5) + 5},
        {"power at the top", 1, 8, 5, 30, 1.5, 8, 30},
        {"negative side mirrored", 0, 1, 0, 1, 2, -0.5, -0.25},
        {"zero with a power", 0, 1, 3, 7, 2, 0, 3},
        {"empty input range", 4, 4, 2, 9, 1, 123, 2},
        {"empty input range, power", 4, 4, 2, 9, 3, -5, 2},
        {"not a number with a power", 0, 1, 2, 9, 2, nan, 2},
        {"infinite with a power", 0, 1, 2, 9, 2, inf, 2},
        {"power too large", 0, 1, 2, 9, 400, 1e10, 2},
        {"power just below 2^1023", 0, 1, 0, 1, 2, std::ldexp(1.0, 511), std::ldexp(1.0, 1022)},
        {"power of 2^1023 counts as 0", 0, 1, 2, 9, 3, std::ldexp(1.0, 341), 2},
        {"not a number exponent", 0, 1, 2, 9, nan, 0.5, 2},
    };
    for (const ScaleCase& c : cases) {
        const RangeScale scale(c.inLow, c.inHigh, c.outLow, c.outHigh, c.exponent);
        EXPECT_EQ(scale(c.x), c.expected) << c.what;
    }
}

TEST(RangeScale, WithExponentOneTakesNoPowerSoNonFiniteInputsPassThrough)
{
    const RangeScale scale(0, 1, 0, 1, 1);
    EXPECT_TRUE(std::isnan(scale(nan)));
    EXPECT_EQ(scale(inf), inf);
}

TEST(RangeScale, KeepsItsArgumentsUntilReplaced)
{
    RangeScale scale(1, 8, 10000, 10000, 1);
    EXPECT_EQ(scale(5), 10000);
    scale.setOutputLow(-3);
    scale.setOutputHigh(-12);
    EXPECT_EQ(scale(1), -3);
    EXPECT_EQ(scale(8), -12);
    scale.setExponent(2);
    // 4.5 is halfway from 1 to 8, and 0.5 squared is 0.25, so the result is -5.25.
    EXPECT_DOUBLE_EQ(scale(4.5), -3 + (-9) * 0.25);
    scale.setInputRange(0, 1);
    EXPECT_EQ(scale(1), -12);
}

} // namespace
