#pragma once

// RangeScale: the patch's `scale` object, mapping one number from an input
// range onto an output range along a power curve:
//
//     n = (x - inLow) * f,  f = 1 / (inHigh - inLow), or 0 when the range is empty
//     n := n^e for n > 0, -((-n)^e) otherwise        (only when e is not 1)
//     result = (outHigh - outLow) * n + outLow
//
// A power that is infinite, not a number or of magnitude 2^1023 or more
// counts as 0, so an infinite or not-a-number x gives outLow when e is not 1.
// Each instance keeps its arguments until they are replaced.

#include "runtime/DSPR.h"

namespace DSPR {

class RangeScale {
public:
    RangeScale(double inLow, double inHigh, double outLow, double outHigh, double exponent) noexcept
        : inLow_(inLow), inHigh_(inHigh), outLow_(outLow), outHigh_(outHigh), exponent_(exponent)
    {
    }

    double operator()(double x) const noexcept;

    void setInputRange(double low, double high) noexcept
    {
        inLow_ = low;
        inHigh_ = high;
    }
    void setOutputLow(double value) noexcept { outLow_ = value; }
    void setOutputHigh(double value) noexcept { outHigh_ = value; }
    void setExponent(double value) noexcept { exponent_ = value; }

    double inputLow() const noexcept { return inLow_; }
    double inputHigh() const noexcept { return inHigh_; }
    double outputLow() const noexcept { return outLow_; }
    double outputHigh() const noexcept { return outHigh_; }
    double exponent() const noexcept { return exponent_; }

private:
    double inLow_;
    double inHigh_;
    double outLow_;
    double outHigh_;
    double exponent_;
};

} // namespace DSPR
