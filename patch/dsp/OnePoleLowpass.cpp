#include "patch/dsp/OnePoleLowpass.h"

#include <cmath>

namespace DSPR {

double OnePoleLowpass::coefficientFor(double cutoff, SampleRate sampleRate) noexcept
{
    const double v = 1 - std::exp((-6.283185307179586 * cutoff) / sampleRate);
    if (v > maximumCoefficient)
        return maximumCoefficient;
    return v > minimumCoefficient ? v : minimumCoefficient; // not a number gives the minimum
}

void OnePoleLowpass::setUp(bool force) noexcept
{
    if (setUp_ && !force)
        return;
    recompute_ = true;
    y_ = 0;
    g_ = 0;
    complement_ = 0;
    setUp_ = true;
}

void OnePoleLowpass::run(const SampleValue* in, double cutoff, SampleValue* out, Index n, SampleRate sampleRate) noexcept
{
    if (n == 0)
        return;
    const double fc = std::isfinite(cutoff) ? cutoff : lastCutoff_;
    // The cutoff is constant for the block, so only its first sample can
    // find it changed.
    if (fc != lastCutoff_ || recompute_) {
        g_ = coefficientFor(fc, sampleRate);
        complement_ = 1 - g_;
        lastCutoff_ = fc;
        recompute_ = false;
    }
    const double g = g_;
    const double complement = complement_;
    double y = y_;
    for (Index i = 0; i < n; ++i) {
        y = y * complement + in[i] * g;
        out[i] = y;
    }
    y_ = y;
}

} // namespace DSPR
