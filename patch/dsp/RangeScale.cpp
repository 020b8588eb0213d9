/*
 * Maps a number linearly between two ranges, bending the normalised position by an exponent when
 * one is set.
 */
#include "patch/dsp/RangeScale.h"

#include <cmath>

namespace DSPR {

namespace {
// 2^1023: a power this large or larger counts as 0.
constexpr double powerLimit = 8.98846567431158e307;

double safePower(double base, double exponent) noexcept
{
    const double p = std::pow(base, exponent);
    if (!std::isfinite(p) || std::fabs(p) >= powerLimit)
        return 0;
    return p;
}
} // namespace

double RangeScale::operator()(double x) const noexcept
{
    const double span = inHigh_ - inLow_;
    const double factor = span == 0 ? 0 : 1 / span;
    double n = (x - inLow_) * factor;
    // The power is taken of the magnitude and the sign put back, because pow of a negative base
    // with a fractional exponent is not a number: -0.25 with exponent 2 gives -0.0625.
    if (exponent_ != 1)
        n = n > 0 ? safePower(n, exponent_) : -safePower(-n, exponent_);
    return (outHigh_ - outLow_) * n + outLow_;
}

} // namespace DSPR
