/*
 * Runs first-order smoothing recursions over blocks of samples, singly or several at a time. A
 * block first settles its coefficient in update, then the sample loop works on local copies, and
 * the last output is stored back as the start of the next block. runInStep does the same for pairs
 * of filters in vector lanes and falls back on run where pairing would change the result.
 */
#include "patch/dsp/OnePoleLowpass.h"

#include <cmath>

namespace DSPR {

double OnePoleLowpass::coefficientFor(double cutoff, SampleRate sampleRate) noexcept
{
    // At 48000 Hz a cutoff of 1000 gives 1 - exp(-0.1309), about 0.123.
    const double v = 1 - std::exp((-6.283185307179586 * cutoff) / sampleRate);
    if (v > maximumCoefficient)
        return maximumCoefficient;
    return v > minimumCoefficient ? v : minimumCoefficient; // not a number gives the minimum
}

void OnePoleLowpass::setUp(bool force) noexcept
{
    if (setUp_ && !force)
        return;
    // The last cutoff survives a set-up, so without this flag an unchanged cutoff would compare
    // equal and leave g_ at 0, which silences the output.
    recompute_ = true;
    y_ = 0;
    g_ = 0;
    complement_ = 0;
    setUp_ = true;
}

void OnePoleLowpass::update(double cutoff, SampleRate sampleRate) noexcept
{
    const double fc = std::isfinite(cutoff) ? cutoff : lastCutoff_;
    // The cutoff is constant for the block, so only its first sample can
    // find it changed.
    if (fc != lastCutoff_ || recompute_) {
        g_ = coefficientFor(fc, sampleRate);
        complement_ = 1 - g_;
        lastCutoff_ = fc;
        recompute_ = false;
    }
}

void OnePoleLowpass::run(const SampleValue* in, double cutoff, SampleValue* out, Index n, SampleRate sampleRate) noexcept
{
    // An empty block leaves before update, so a pending recomputation waits for the next block
    // with samples.
    if (n == 0)
        return;
    update(cutoff, sampleRate);
    const double g = g_;
    const double complement = complement_;
    double y = y_;
    for (Index i = 0; i < n; ++i) {
        y = y * complement + in[i] * g;
        out[i] = y;
    }
    y_ = y;
}

void OnePoleLowpass::runInStep(OnePoleLowpass* filters, Index count, const SampleValue* const* in, const double* cutoffs,
    SampleValue* const* out, Index n, SampleRate sampleRate) noexcept
{
    // An odd count would leave one filter without a lane partner, so it takes the sequential path
    // too. The test below compares start addresses only: blocks must coincide or not overlap.
    bool crossed = count % 2 != 0;
    for (Index k = 0; k < count && !crossed; ++k) {
        for (Index j = 0; j < count; ++j)
            crossed = crossed || (j != k && out[k] == in[j]);
    }
    if (crossed) {
        for (Index k = 0; k < count; ++k)
            filters[k].run(in[k], cutoffs[k], out[k], n, sampleRate);
        return;
    }
    if (n == 0)
        return;
    // Pairs of lanes; every operation is the lane-wise IEEE operation (no
    // contraction), so each lane computes exactly what its filter's own loop
    // computes.
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    for (Index k = 0; k < count; ++k)
        filters[k].update(cutoffs[k], sampleRate);
    for (Index first = 0; first < count; first += 8) {
        // The count is even here, so the halving is exact: 10 filters run as four pairs, then one.
        const Index pairs = (count - first < 8 ? count - first : 8) / 2;
        Pair g[4], complement[4], y[4];
        for (Index p = 0; p < pairs; ++p) {
            const OnePoleLowpass& a = filters[first + 2 * p];
            const OnePoleLowpass& b = filters[first + 2 * p + 1];
            g[p] = Pair{a.g_, b.g_};
            complement[p] = Pair{a.complement_, b.complement_};
            y[p] = Pair{a.y_, b.y_};
        }
        for (Index i = 0; i < n; ++i) {
            for (Index p = 0; p < pairs; ++p) {
                const Index k = first + 2 * p;
                // Both inputs are read before either output is written, which lets a filter work
                // in place.
                const Pair x = {in[k][i], in[k + 1][i]};
                y[p] = y[p] * complement[p] + x * g[p];
                out[k][i] = y[p][0];
                out[k + 1][i] = y[p][1];
            }
        }
        for (Index p = 0; p < pairs; ++p) {
            filters[first + 2 * p].y_ = y[p][0];
            filters[first + 2 * p + 1].y_ = y[p][1];
        }
    }
}

} // namespace DSPR
