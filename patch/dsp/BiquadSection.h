#pragma once

// BiquadSection: one second-order section,
//
//     y = (b2 x2 + (b0 x + b1 x1)) - (a1 y1 + a2 y2)
//
// evaluated in exactly that grouping, on coefficients already divided by a0
// (the section never divides). The section runs in two forms that share the
// per-sample arithmetic:
//
// - with coefficient signals (one set per sample), fed by a coefficient
//   generator;
// - with held coefficients: five stored values that only a coefficient list
//   changes, read once at the start of a block and used for all of it. They
//   are 0 after construction, so a fresh held section outputs silence.
//
// A coefficient list carries [b0, b1, b2, a1, a2]. It is taken apart last item
// first; a shorter list sets only the leading coefficients it holds, an empty
// one changes nothing and items past the fifth are ignored. A list never
// touches the history.
//
// The history (x1, x2, y1, y2) carries across blocks. A set-up clears it and
// keeps the coefficients; the owner asks for one on every preparation with
// `force` true when the rate or the block size changed or the preparation was
// forced, and the section clears its history then, or when it was never set
// up. No clamping, no limits on the coefficients, no denormal flushing.
//
// Everything runs on the audio thread and allocates nothing.

#include "patch/dsp/SmoothMove.h"
#include "runtime/DSPR.h"

namespace DSPR {

// One set of coefficients, already divided by a0.
struct BiquadCoefficients {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The set `share` of the way from one set to another, coefficient by
// coefficient (the way a SmoothMove takes them): exactly `to` once the share
// reaches 1.
BiquadCoefficients mixedCoefficients(const BiquadCoefficients& from, const BiquadCoefficients& to, double share) noexcept;

// A section's coefficients on the move: a SmoothMove from the set heard when
// it started to the owner's set, for owners whose sets change while signal
// runs (coefficients of two stable sections, mixed, stay stable).
class CoefficientMove : public SmoothMove {
public:
    // A move starts from the set heard at the last sample: the move under
    // way, if any, was going to `heading`.
    void restart(const BiquadCoefficients& heading) noexcept
    {
        from_ = mixedCoefficients(from_, heading, share());
        start();
    }
    // The set heard when `share` of the move to `to` is done.
    BiquadCoefficients at(const BiquadCoefficients& to, double share) const noexcept { return mixedCoefficients(from_, to, share); }
    // The set the move starts from.
    const BiquadCoefficients& from() const noexcept { return from_; }

private:
    // The set the move starts from.
    BiquadCoefficients from_;
};

// The five coefficient signals of one block.
struct CoefficientSignals {
    SampleValue* b0;
    SampleValue* b1;
    SampleValue* b2;
    SampleValue* a1;
    SampleValue* a2;
};

class BiquadSection {
public:
    static constexpr Index coefficientCount = 5;

    // Clears the history, unless already set up and not forced.
    void setUp(bool force) noexcept;
    bool isSetUp() const noexcept { return setUp_; }

    // Held coefficients ---------------------------------------------------------
    void setCoefficients(const list& coefficients) noexcept { setCoefficients(coefficients.begin(), coefficients.length()); }
    // The same for `count` items read from `items`.
    void setCoefficients(const double* items, Index count) noexcept;
    void setCoefficients(const BiquadCoefficients& coefficients) noexcept { held_ = coefficients; }
    const BiquadCoefficients& coefficients() const noexcept { return held_; }

    // Runs n samples on the held coefficients. `in` and `out` may be the same
    // block.
    void run(const SampleValue* in, SampleValue* out, Index n) noexcept;
    // Runs n samples on one given set (the held coefficients stay as they
    // are). `in` and `out` may be the same block.
    void run(const SampleValue* in, const BiquadCoefficients& coefficients, SampleValue* out, Index n) noexcept;
    // Runs n samples on the coefficients of each sample. `in` and `out` may be
    // the same block.
    void run(const SampleValue* in, const CoefficientSignals& coefficients, SampleValue* out, Index n) noexcept;
    // Runs n samples on a move's sets: sample i on move.at(to, shares[i]),
    // bit for bit as run on those sets as coefficient signals. `in` and `out`
    // may be the same block.
    void run(const SampleValue* in, const CoefficientMove& move, const BiquadCoefficients& to, const SampleValue* shares, SampleValue* out,
        Index n) noexcept;

    // Runs `count` sections on held coefficients, section k from in[k] to
    // out[k], all in step sample by sample: each section keeps its own order
    // of operations, so every output equals, bit for bit, what section k's
    // own run would give, while the independent lines share the processor's
    // vector lanes (the widest it has). out[k] may be in[k]; when an output
    // is another line's input the sections run one after another instead.
    // With `moves`, section k runs at sample i on moves[k].at(its held set,
    // shares[k][i]) instead, as its own run on those coefficient signals
    // would.
    static void runInStep(BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out, Index n,
        const CoefficientMove* moves = nullptr, const SampleValue* const* shares = nullptr) noexcept;

    // Runs section a on set ka from inA to outA and section b on set kb from
    // inB to outB, in step sample by sample: each gives, bit for bit, what
    // its own run gives when a runs first over the whole block and b after
    // it (every sample's inputs are read before its outputs are written).
    // outA must not be inB. With `moves`, a runs at sample i on
    // moves[0]->at(ka, shares[0][i]) instead, and b on moves[1]->at(kb,
    // shares[1][i]); a section whose shares are null holds its set.
    static void runPair(BiquadSection& a, const BiquadCoefficients& ka, const SampleValue* inA, SampleValue* outA, BiquadSection& b,
        const BiquadCoefficients& kb, const SampleValue* inB, SampleValue* outB, Index n, const CoefficientMove* const* moves = nullptr,
        const SampleValue* const* shares = nullptr) noexcept;

    // runPair on the mid and side of a left/right pair: at every sample a
    // takes (left + right) x scale and b (left - right) x scale, and out1
    // gets (a's output + b's) x scale, out2 (a's output - b's) x scale, each
    // sum or difference rounded before the multiplication: bit for bit the
    // pair encoded over the whole block, runPair on it and the outputs
    // decoded over the whole block. A sample's inputs are read before its
    // outputs are written, so the outputs may be the inputs; where out1 is
    // out2, out2's samples end up there.
    static void runPairMidSide(BiquadSection& a, const BiquadCoefficients& ka, BiquadSection& b, const BiquadCoefficients& kb,
        const SampleValue* left, const SampleValue* right, SampleValue* out1, SampleValue* out2, double scale, Index n,
        const CoefficientMove* const* moves = nullptr, const SampleValue* const* shares = nullptr) noexcept;

    // Sets the history, as a run that ended on these values leaves it.
    void setHistory(double x1, double x2, double y1, double y2) noexcept
    {
        x1_ = x1;
        x2_ = x2;
        y1_ = y1;
        y2_ = y2;
    }

    double x1() const noexcept { return x1_; }
    double x2() const noexcept { return x2_; }
    double y1() const noexcept { return y1_; }
    double y2() const noexcept { return y2_; }

private:
    BiquadCoefficients held_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
    bool setUp_ = false;
};

namespace detail {
// runInStep on vectors of `laneWidth` doubles: 1, 2 or 4 (4 where the
// processor has 256-bit vectors, 2 elsewhere). Every width gives the same
// bits; runInStep takes the widest, and the tests compare them all.
void runBiquadsInStep(Index laneWidth, BiquadSection* sections, Index count, const SampleValue* const* in, SampleValue* const* out, Index n,
    const CoefficientMove* moves = nullptr, const SampleValue* const* shares = nullptr) noexcept;
} // namespace detail

} // namespace DSPR
