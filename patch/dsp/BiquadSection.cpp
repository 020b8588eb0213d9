#include "patch/dsp/BiquadSection.h"

namespace DSPR {

void BiquadSection::setUp(bool force) noexcept
{
    if (setUp_ && !force)
        return;
    x1_ = x2_ = y1_ = y2_ = 0;
    setUp_ = true;
}

void BiquadSection::setCoefficients(const double* coefficients, Index count) noexcept
{
    if (count > 4)
        held_.a2 = coefficients[4];
    if (count > 3)
        held_.a1 = coefficients[3];
    if (count > 2)
        held_.b2 = coefficients[2];
    if (count > 1)
        held_.b1 = coefficients[1];
    if (count > 0)
        held_.b0 = coefficients[0];
}

template <typename CoefficientsAt>
void BiquadSection::runWith(const SampleValue* in, SampleValue* out, Index n, CoefficientsAt coefficientsAt) noexcept
{
    double x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (Index i = 0; i < n; ++i) {
        const BiquadCoefficients k = coefficientsAt(i);
        const double x = in[i];
        const double y = (k.b2 * x2 + (k.b0 * x + k.b1 * x1)) - (k.a1 * y1 + k.a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
}

void BiquadSection::run(const SampleValue* in, SampleValue* out, Index n) noexcept
{
    const BiquadCoefficients held = held_;
    runWith(in, out, n, [held](Index) { return held; });
}

void BiquadSection::run(const SampleValue* in, const CoefficientSignals& k, SampleValue* out, Index n) noexcept
{
    runWith(in, out, n, [&k](Index i) { return BiquadCoefficients{k.b0[i], k.b1[i], k.b2[i], k.a1[i], k.a2[i]}; });
}

} // namespace DSPR
