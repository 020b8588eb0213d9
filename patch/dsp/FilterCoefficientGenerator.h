#pragma once

// One equaliser band: a FilterCoefficientGenerator that designs a second-order
// section from a frequency, a linear gain, a Q and a filter type, and feeds
// its coefficients as signals to a BiquadSection (patch/dsp/BiquadSection.h).
//
// The generator emits its coefficients as five per-sample signals (b0, b1,
// b2, a1, a2, already divided by a0). It compares its inputs only at checking
// points, one every `interval` samples counted across blocks (the first
// sample after a set-up is always one), and designs only when an input
// changed since the last design, or when a set-up armed it. Between checking
// points the coefficient set in force stays. An owner that knows where its
// samples lie on a timeline may move the checking points to the positions
// that are whole multiples of the interval (alignChecks); otherwise they keep
// their pace from the set-up, or from the latest restartChecks.
//
// Filter types:
//    0 low-pass          1 high-pass         2 band-pass (0 dB peak)
//    3 notch             4 peaking           5 low shelf (Q is the slope)
//    6 high shelf        7 band-pass (peak gain Q)
//    8 all-pass          9..14 types 0, 1, 2, 3, 7, 8 with the numerator
//                               scaled by the gain
//   15 pass-through
// A type outside 0..15 keeps the set of the last design.
//
// Moves. An owner whose settings change while signal runs asks for the next
// design to move: the coefficient signals then go from the set emitted at
// that checking point to the new design in a SmoothMove (coefficients of two
// stable sections, mixed, stay stable), instead of at once. The ask holds for
// the checking points of about one move's length and then lapses, so designs
// a changing input brings later step as before (a checking point that finds
// the inputs unchanged only counts the ask down). The first design after a
// set-up always takes effect at once. A design during a move moves on from
// where the coefficients stand. An owner that runs its section without the
// signals (advance, runSection) takes a move's shares a stretch at a time
// and mixes each sample's set from them, bit for bit as run emits it.
//
// Bounds applied when designing: the frequency lies in [1, rate / 2], Q is at
// least 1e-9 and the gain at least 0. An input that is not a number passes the
// bounds and yields coefficients that are not numbers; the section then holds
// them until its next set-up (the settings paths never pass one).
//
// Everything runs on the audio thread and allocates nothing.

#include "patch/dsp/BiquadSection.h"
#include "patch/dsp/SmoothMove.h"
#include "runtime/foundation/Types.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace DSPR {

using FilterType = std::int64_t;

namespace FilterTypes {
constexpr FilterType lowpass = 0;
constexpr FilterType highpass = 1;
constexpr FilterType bandpass = 2;
constexpr FilterType notch = 3;
constexpr FilterType peaking = 4;
constexpr FilterType lowShelf = 5;
constexpr FilterType highShelf = 6;
constexpr FilterType resonantBandpass = 7;
constexpr FilterType allpass = 8;
constexpr FilterType gainLowpass = 9;
constexpr FilterType gainHighpass = 10;
constexpr FilterType gainBandpass = 11;
constexpr FilterType gainNotch = 12;
constexpr FilterType gainResonantBandpass = 13;
constexpr FilterType gainAllpass = 14;
constexpr FilterType passThrough = 15;
} // namespace FilterTypes

// A setting turned into a filter type: truncated toward zero and limited to
// 0..15. A value that is not a number counts as 0; values beyond the range
// (however large) are limited before they are converted.
FilterType filterTypeFromSetting(double value) noexcept;

// The four inputs of a generator, held by its owner.
struct FilterSettings {
    double frequency = 1000; // Hz
    double gain = 1;         // linear amplitude
    double q = 1;            // Q, or the shelf slope of types 5 and 6
    FilterType type = FilterTypes::passThrough;
};

class FilterCoefficientGenerator {
public:
    static constexpr double qMinimum = 1e-9;

    // Set-up from the owner's preparation: does nothing when already set up
    // and not forced. Otherwise the next sample is a checking point that
    // designs whatever the inputs, checks follow every `vectorSize` samples,
    // and the set in force is cleared until then.
    void setUp(SampleRate sampleRate, double vectorSize, bool force) noexcept;
    bool isSetUp() const noexcept { return setUp_; }

    // The next design within about one move's length of checking points
    // moves to its set instead of taking effect at once.
    void moveToNextDesign() noexcept;
    // Whether the coefficients are moving to the set of the last design.
    bool moving() const noexcept { return move_.moving(); }
    // Whether a move is under way or asked for.
    bool movePending() const noexcept { return askedChecks_ > 0 || move_.moving(); }
    // A move under way ends at its set, and one asked for is not made.
    void endMove() noexcept;
    // The next sample lies at `position` on a timeline: the checking points
    // move to the positions that are whole multiples of the interval (one
    // interval between two checks is then irregular, unless they already
    // fell there). A design a set-up asks for stays at the next sample; an
    // interval that is not a whole number changes nothing.
    void alignChecks(std::int64_t position) noexcept;
    // The checking points start again as after a set-up, wherever
    // alignChecks moved them: the next sample is one, and checks follow
    // every interval from it. The set in force and the inputs it was
    // designed from stay, so that the next check designs only where they
    // changed.
    void restartChecks() noexcept { countdown_ = 0; }

    // Writes n samples of each coefficient signal, with every input constant
    // for the block.
    void run(const FilterSettings& settings, Index n, const CoefficientSignals& out) noexcept;
    // The same with the gain as a signal, read at each checking sample.
    void run(const FilterSettings& settings, const SampleValue* gain, Index n, const CoefficientSignals& out) noexcept;

    // The same as run with the gain as a signal followed by section.run on
    // the coefficient signals, bit for bit, without the signals: the section
    // runs on the set in force from one checking point to the next. `out` may
    // be `in` but not `gain`.
    void runSection(const FilterSettings& settings, const SampleValue* gain, BiquadSection& section, const SampleValue* in,
        SampleValue* out, Index n) noexcept;

    // Calls f(i) for every sample i of the next n that run would make a
    // checking point, in order, without advancing the count.
    template <typename F>
    void forEachCheckingPoint(Index n, F f) const
    {
        if (wholeCounts(countdown_, interval_, n)) {
            // Sample i leaves the count at countdown - (i + 1): the first
            // check comes where that reaches 0, then one every interval.
            const auto c = static_cast<std::int64_t>(countdown_);
            const auto period = static_cast<Index>(interval_);
            for (Index i = c > 1 ? static_cast<Index>(c - 1) : 0; i < n; i += period)
                f(i);
            return;
        }
        double countdown = countdown_;
        for (Index i = 0; i < n; ++i) {
            countdown -= 1;
            if (!(countdown > 0)) {
                f(i);
                countdown = interval_;
            }
        }
    }

    // How the next n samples would run with these inputs; changes nothing.
    struct BlockPlan {
        // Whether no checking point among them would design (none falls, or
        // each finds no set-up pending and the inputs as at the last design):
        // run would emit the set in force, or the move to it, for all of
        // them, and advance takes them.
        bool keepsSet = false;
        // Their only checking point, when just one falls among them (more
        // than one): the samples before it run on the set in force, those
        // after it on the set it leaves.
        std::optional<Index> onlyCheck;
        // Whether that point is the first of them.
        bool checksOnlyAtFirst() const noexcept { return onlyCheck == Index{0}; }
    };
    BlockPlan plan(const FilterSettings& settings, Index n) const noexcept;
    // The same for an owner whose inputs reach the checking points as
    // signals: the set is kept only where no checking point falls.
    BlockPlan plan(Index n) const noexcept;
    // Takes n samples whose plan keeps the set: advances the count, the ask
    // and the move exactly as run would. Returns null when the set in force
    // holds for all of them; during a move, writes the move's share at each
    // sample to `shares` (room for n) and returns it (run would emit
    // move().at(coefficientsInForce(), shares[i]) at sample i).
    const SampleValue* advance(Index n, SampleValue* shares) noexcept;
    // The move of the coefficients to the set in force.
    const CoefficientMove& move() const noexcept { return move_; }

    // The set of the last design: emitted for every sample until the next
    // one, once any move has ended.
    const BiquadCoefficients& coefficientsInForce() const noexcept { return current_; }
    // Samples left until the next checking point (it falls on the sample that
    // brings this to 0 or below).
    double countdown() const noexcept { return countdown_; }
    double interval() const noexcept { return interval_; }

    // The design of one set at a sample rate, with the bounds applied.
    static BiquadCoefficients design(const FilterSettings& settings, SampleRate sampleRate) noexcept;

private:
    // Whether the count and the interval are whole numbers that n samples can
    // step through exactly in integers.
    static bool wholeCounts(double countdown, double interval, Index n) noexcept
    {
        constexpr double largest = 4503599627370496.0; // 2^52
        return countdown > -largest && countdown < largest && countdown == std::floor(countdown) && interval >= 1 && interval < largest
            && interval == std::floor(interval) && n < static_cast<Index>(largest);
    }

    // The values derived from the gain and Q for one design.
    struct Derived {
        double g, q, iq, ig, a, ia, beta;
    };
    static Derived derive(double gain, double q) noexcept;
    static void designInto(BiquadCoefficients& set, double radiansPerHertz, double f, const Derived& d, FilterType type) noexcept;
    double boundedFrequency(double frequency) const noexcept;
    // Whether a checking point with these inputs would find no set-up
    // pending and the inputs as at the last design (and so keep the set).
    bool inputsUnchanged(const FilterSettings& settings) const noexcept;
    // One checking point: designs when forced or an input changed.
    void check(double f, const Derived& d, FilterType type) noexcept;
    // What the checking points of the next n samples do to an ask when they
    // find the inputs unchanged: each counts it down by one. The count is
    // not advanced.
    void lapseAsk(Index n) noexcept;

    template <typename Gain>
    void runWith(const FilterSettings& settings, Gain gainAt, Index n, const CoefficientSignals& out) noexcept;

    double countdown_ = 0;
    double interval_ = 0;
    BiquadCoefficients current_;
    double lastFrequency_ = -1;
    double lastQ_ = -1;
    double lastGain_ = -1;
    FilterType lastType_ = FilterTypes::passThrough;
    bool force_ = true;
    SampleRate sampleRate_ = 44100;
    double radiansPerHertz_ = 0;
    BiquadCoefficients computed_;
    bool setUp_ = false;
    // Checking points left at which a design moves (0: none asked for).
    Index askedChecks_ = 0;
    // The move of the coefficients to current_.
    CoefficientMove move_;
};

// One generator feeding one section, every input constant for the block: the
// section's output is the same, bit for bit, as generator.run into `scratch`
// followed by section.run on those signals; while no design happens in the
// block (or only at its first sample) the section runs on the set in force,
// or on the move's sets (their shares in scratch.b0), without the signals.
void runDesignedSection(FilterCoefficientGenerator& generator, const FilterSettings& settings, BiquadSection& section,
    const SampleValue* in, SampleValue* out, const CoefficientSignals& scratch, Index n) noexcept;

// Two such bands, a over its whole block first, then b: the same bits as two
// runDesignedSection calls in that order. While neither designs in the block
// (or both check only at its first sample) and a's output is not b's input,
// the sections run in step.
struct DesignedBand {
    FilterCoefficientGenerator& generator;
    const FilterSettings& settings;
    BiquadSection& section;
    const SampleValue* in;
    SampleValue* out;
    CoefficientSignals scratch;
};
void runDesignedSections(const DesignedBand& a, const DesignedBand& b, Index n) noexcept;

// Two such bands on the mid and side of a left/right pair: a.in is the left
// input, b.in the right one, and a.out and b.out receive the pair decoded
// again (BiquadSection::runPairMidSide, at `scale`). When neither band
// designs in the block (both plans keep the set), runs them so, the same
// bits as encoding over the whole block, runDesignedSections on mid and side
// and decoding, and returns true; otherwise changes nothing and returns
// false.
bool runMidSideSections(const DesignedBand& a, const DesignedBand& b, double scale, Index n) noexcept;

} // namespace DSPR
