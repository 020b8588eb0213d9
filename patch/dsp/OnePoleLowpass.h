#pragma once

// OnePoleLowpass: the patch's one-pole low-pass,
//
//     g = clamp(1 - exp((-2 pi fc) / rate), 0.00001, 0.99999)
//     y = y (1 - g) + x g
//
// The cutoff fc is read once per block. g (with 1 - g kept beside it) is
// computed on the first sample after a set-up or after the cutoff changed
// (compared exactly) and held otherwise, so a new cutoff takes effect from the
// next block, without smoothing and without touching y.
//
// A cutoff that is not a finite number is not a design: the filter keeps the
// coefficient of the last finite cutoff (and a filter that has seen none uses
// the cutoff 0, g = 0.00001), so no such value reaches the filter's state.
//
// A set-up (owner's preparation, `force` true when the rate or block size
// changed or the preparation was forced; always the first time) clears y and
// g and arms the recomputation; the last cutoff is kept.
//
// Runs on the audio thread and allocates nothing.

#include "runtime/DSPR.h"

namespace DSPR {

class OnePoleLowpass {
public:
    static constexpr double minimumCoefficient = 0.00001;
    static constexpr double maximumCoefficient = 0.99999;

    // g for a cutoff at a rate, clamped; not a finite number in, the minimum out.
    static double coefficientFor(double cutoff, SampleRate sampleRate) noexcept;

    void setUp(bool force) noexcept;
    bool isSetUp() const noexcept { return setUp_; }

    // n samples of `in` into `out` (they may be the same block) at `cutoff` Hz.
    void run(const SampleValue* in, double cutoff, SampleValue* out, Index n, SampleRate sampleRate) noexcept;

    // Runs `count` filters, filter k from in[k] to out[k] at cutoffs[k], all
    // in step sample by sample: every output equals, bit for bit, what filter
    // k's own run gives, while the independent lines share the vector lanes.
    // out[k] may be in[k]; when an output is another line's input the
    // filters run one after another instead.
    static void runInStep(OnePoleLowpass* filters, Index count, const SampleValue* const* in, const double* cutoffs,
        SampleValue* const* out, Index n, SampleRate sampleRate) noexcept;

    // Sets the output held to silence; the coefficient stays.
    void clearOutput() noexcept { y_ = 0; }

    double coefficient() const noexcept { return g_; }
    double lastCutoff() const noexcept { return lastCutoff_; }
    double output() const noexcept { return y_; }

private:
    // Takes up a new cutoff on the first sample of a block.
    void update(double cutoff, SampleRate sampleRate) noexcept;

    double lastCutoff_ = 0;
    bool recompute_ = false;
    double y_ = 0;
    double g_ = 0;
    double complement_ = 0;
    bool setUp_ = false;
};

} // namespace DSPR
