#include "patch/dsp/FilterCoefficientGenerator.h"

#include <algorithm>
#include <cmath>

namespace DSPR {

namespace {
constexpr double twoPi = 6.283185307179586;
} // namespace

FilterType filterTypeFromSetting(double value) noexcept
{
    if (!(value > 0)) // zero, negative or not a number
        return 0;
    if (value >= 15)
        return 15;
    return static_cast<FilterType>(value); // truncation toward zero
}

// Generator --------------------------------------------------------------------------

void FilterCoefficientGenerator::setUp(SampleRate sampleRate, double vectorSize, bool force) noexcept
{
    if (setUp_ && !force)
        return;
    interval_ = vectorSize;
    restartChecks();
    current_ = BiquadCoefficients{};
    lastFrequency_ = -1;
    lastQ_ = -1;
    lastGain_ = -1;
    force_ = true;
    sampleRate_ = sampleRate;
    radiansPerHertz_ = twoPi / sampleRate;
    setUp_ = true;
    askedChecks_ = 0;
    move_.prepare(SmoothMove::lengthAt(sampleRate));
}

void FilterCoefficientGenerator::moveToNextDesign() noexcept
{
    // A settings change may reach the inputs some samples after the ask (a
    // gain that glides from the event's sample): the checking points of one
    // move's length, and the one after, cover it.
    const double interval = interval_ >= 1 ? interval_ : 1;
    askedChecks_ = static_cast<Index>(std::ceil(static_cast<double>(move_.length()) / interval)) + 1;
}

void FilterCoefficientGenerator::endMove() noexcept
{
    askedChecks_ = 0;
    move_.finish();
}

void FilterCoefficientGenerator::alignChecks(std::int64_t position) noexcept
{
    // (A count of 1 is whole: the test is the interval's.)
    if (force_ || !wholeCounts(1, interval_, 0))
        return;
    const auto period = static_cast<std::int64_t>(interval_);
    std::int64_t past = position % period;
    past += past < 0 ? period : 0;
    // A checking point falls on the sample that brings the count to 0.
    countdown_ = static_cast<double>(past == 0 ? 1 : period - past + 1);
}

FilterCoefficientGenerator::Derived FilterCoefficientGenerator::derive(double gain, double q) noexcept
{
    Derived d;
    d.g = std::max(gain, 0.0); // a gain that is not a number passes
    d.q = std::max(q, qMinimum);
    d.iq = 1 / d.q;
    d.ig = d.g >= 0 ? 1 / d.g : 0; // +infinity for a gain of 0
    d.a = d.g > 0 ? std::sqrt(d.g) : 0;
    d.ia = d.a != 0 ? 1 / d.a : 0;
    const double radicand = (d.a * d.a + 1) * d.iq - (d.a - 1) * (d.a - 1);
    d.beta = radicand > 0 ? std::sqrt(radicand) : 0;
    return d;
}

double FilterCoefficientGenerator::boundedFrequency(double frequency) const noexcept
{
    const double nyquist = sampleRate_ * 0.5;
    return frequency > nyquist ? nyquist : std::max(frequency, 1.0);
}

void FilterCoefficientGenerator::designInto(BiquadCoefficients& set, double radiansPerHertz, double f, const Derived& d,
    FilterType type) noexcept
{
    if (type < 0 || type > 15)
        return; // keeps the set of the last design

    const double w0 = radiansPerHertz * f;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    const double alpha = s * 0.5 * d.iq;

    if (type == FilterTypes::passThrough) {
        set = BiquadCoefficients{1, 0, 0, 0, 0};
        return;
    }
    if (type == FilterTypes::peaking) {
        const double norm = 1 / (1 + d.ia * alpha);
        set.b0 = (1 + alpha * d.a) * norm;
        set.b1 = (c * -2) * norm;
        set.b2 = (1 - alpha * d.a) * norm;
        set.a1 = set.b1;
        set.a2 = (1 - d.ia * alpha) * norm;
        return;
    }
    if (type == FilterTypes::lowShelf || type == FilterTypes::highShelf) {
        const double a = d.a;
        const double p = a + 1;
        const double bs = d.beta * s;
        if (type == FilterTypes::lowShelf) {
            const double norm = 1 / (p + (a - 1) * c + bs);
            set.b0 = a * (p - (a - 1) * c + bs) * norm;
            set.b1 = 2 * a * ((a - 1) - p * c) * norm;
            set.b2 = a * (p - (a - 1) * c - bs) * norm;
            set.a1 = -2 * ((a - 1) + p * c) * norm;
            set.a2 = (p + (a - 1) * c - bs) * norm;
        } else {
            const double norm = 1 / (p - (a - 1) * c + bs);
            set.b0 = a * (p + (a - 1) * c + bs) * norm;
            set.b1 = -2 * a * ((a - 1) + p * c) * norm;
            set.b2 = a * (p + (a - 1) * c - bs) * norm;
            set.a1 = 2 * ((a - 1) - p * c) * norm;
            set.a2 = (p - (a - 1) * c - bs) * norm;
        }
        return;
    }

    // The remaining types share the low-pass denominator. Types 9..14 are
    // the numerators of 0, 1, 2, 3, 7 and 8 scaled by the gain: through
    // g / (1 + alpha) in place of the normaliser, written so that a gain of 0
    // gives 0, or, for the band-passes, by scaling alpha.
    const double norm = 1 / (alpha + 1);
    set.a1 = (c * -2) * norm;
    set.a2 = (1 - alpha) * norm;
    const bool scaled = type >= FilterTypes::gainLowpass;
    static constexpr FilterType plainOf[] = {FilterTypes::lowpass, FilterTypes::highpass, FilterTypes::bandpass, FilterTypes::notch,
        FilterTypes::resonantBandpass, FilterTypes::allpass};
    const FilterType plain = scaled ? plainOf[type - FilterTypes::gainLowpass] : type;
    const double k = scaled ? 1 / (d.ig * alpha + d.ig) : norm;
    switch (plain) {
    case FilterTypes::lowpass:
        set.b0 = (1 - c) * 0.5 * k;
        set.b1 = (1 - c) * k;
        set.b2 = set.b0;
        break;
    case FilterTypes::highpass:
        set.b0 = (1 + c) * 0.5 * k;
        set.b1 = -(1 + c) * k;
        set.b2 = set.b0;
        break;
    case FilterTypes::bandpass:
    case FilterTypes::resonantBandpass: {
        double band = scaled ? alpha * d.g : alpha;
        if (plain == FilterTypes::resonantBandpass)
            band = band * d.q;
        set.b0 = band * norm;
        set.b1 = 0;
        set.b2 = -band * norm;
        break;
    }
    case FilterTypes::notch:
        set.b0 = k;
        set.b1 = (c * -2) * k;
        set.b2 = k;
        break;
    default: // all-pass
        set.b0 = (1 - alpha) * k;
        set.b1 = (c * -2) * k;
        set.b2 = scaled ? d.g : 1;
        break;
    }
}

BiquadCoefficients FilterCoefficientGenerator::design(const FilterSettings& settings, SampleRate sampleRate) noexcept
{
    FilterCoefficientGenerator g;
    g.setUp(sampleRate, 1, true);
    g.check(g.boundedFrequency(settings.frequency), derive(settings.gain, settings.q), settings.type);
    return g.current_;
}

void FilterCoefficientGenerator::check(double f, const Derived& d, FilterType type) noexcept
{
    // An ask covers a few checking points only: a design that the signal
    // brings later (a dynamic gain) steps as it always did.
    const bool moveAsked = askedChecks_ > 0;
    if (askedChecks_ > 0)
        --askedChecks_;
    if (!force_ && f == lastFrequency_ && d.q == lastQ_ && d.g == lastGain_ && type == lastType_)
        return;
    if (moveAsked && !force_) {
        // From the set emitted at the sample before this one.
        move_.restart(current_);
        askedChecks_ = 0;
    }
    designInto(computed_, radiansPerHertz_, f, d, type);
    current_ = computed_;
    lastFrequency_ = f;
    lastQ_ = d.q;
    lastGain_ = d.g;
    lastType_ = type;
    force_ = false;
}

template <typename Gain>
void FilterCoefficientGenerator::runWith(const FilterSettings& settings, Gain gainAt, Index n, const CoefficientSignals& out) noexcept
{
    for (Index i = 0; i < n; ++i) {
        countdown_ -= 1;
        if (!(countdown_ > 0)) {
            gainAt.check(*this, settings, i);
            countdown_ = interval_;
        }
        if (move_.moving())
            move_.next();
        const BiquadCoefficients emitted = move_.at(current_, move_.share());
        out.b0[i] = emitted.b0;
        out.b1[i] = emitted.b1;
        out.b2[i] = emitted.b2;
        out.a1[i] = emitted.a1;
        out.a2[i] = emitted.a2;
    }
}

void FilterCoefficientGenerator::run(const FilterSettings& settings, Index n, const CoefficientSignals& out) noexcept
{
    if (n == 0)
        return;
    // Every input is constant for the block: derive once.
    struct ConstantGain {
        Derived d;
        double f;
        void check(FilterCoefficientGenerator& g, const FilterSettings& s, Index) const noexcept { g.check(f, d, s.type); }
    };
    runWith(settings, ConstantGain{derive(settings.gain, settings.q), boundedFrequency(settings.frequency)}, n, out);
}

namespace {

// The count after n samples of "one less, and back to the interval at a
// checking point". Whole counts and intervals (the usual case) are counted
// at once; others sample by sample.
double countdownAfter(double countdown, double interval, Index n) noexcept
{
    constexpr double largest = 4503599627370496.0; // 2^52
    const bool whole = countdown == std::floor(countdown) && interval == std::floor(interval) && interval >= 1 && interval < largest
        && countdown > -largest && countdown < largest && n < static_cast<Index>(largest);
    if (!whole) {
        for (Index i = 0; i < n; ++i) {
            countdown -= 1;
            if (!(countdown > 0))
                countdown = interval;
        }
        return countdown;
    }
    if (n == 0)
        return countdown;
    const auto c = static_cast<std::int64_t>(countdown);
    const auto steps = static_cast<std::int64_t>(n);
    if (c - steps > 0)
        return static_cast<double>(c - steps);
    // The first checking point, then whole periods of the interval.
    const std::int64_t first = c >= 1 ? c : 1;
    const auto period = static_cast<std::int64_t>(interval);
    const std::int64_t past = (steps - first) % period;
    return static_cast<double>(period - past);
}

} // namespace

void FilterCoefficientGenerator::lapseAsk(Index n) noexcept
{
    if (askedChecks_ == 0)
        return;
    Index checks = 0;
    forEachCheckingPoint(n, [&checks](Index) { ++checks; });
    askedChecks_ = askedChecks_ > checks ? askedChecks_ - checks : 0;
}

bool FilterCoefficientGenerator::inputsUnchanged(const FilterSettings& settings) const noexcept
{
    // The same test as check.
    const Derived d = derive(settings.gain, settings.q);
    const double f = boundedFrequency(settings.frequency);
    return !force_ && f == lastFrequency_ && d.q == lastQ_ && d.g == lastGain_ && settings.type == lastType_;
}

FilterCoefficientGenerator::BlockPlan FilterCoefficientGenerator::plan(Index n) const noexcept
{
    Index checks = 0;
    Index first = 0;
    forEachCheckingPoint(n, [&](Index i) {
        first = checks == 0 ? i : first;
        ++checks;
    });
    return {checks == 0, checks == 1 && n > 1 ? std::optional<Index>(first) : std::nullopt};
}

FilterCoefficientGenerator::BlockPlan FilterCoefficientGenerator::plan(const FilterSettings& settings, Index n) const noexcept
{
    BlockPlan p = plan(n);
    p.keepsSet = p.keepsSet || inputsUnchanged(settings);
    return p;
}

const SampleValue* FilterCoefficientGenerator::advance(Index n, SampleValue* shares) noexcept
{
    lapseAsk(n);
    countdown_ = countdownAfter(countdown_, interval_, n);
    if (!move_.moving())
        return nullptr;
    move_.advance(shares, n);
    return shares;
}

namespace {

// A band's section over n samples whose plan keeps the set: on the set in
// force, held or on the move (its shares written to `shares`).
void runOnSetInForce(FilterCoefficientGenerator& generator, BiquadSection& section, const SampleValue* in, SampleValue* out,
    SampleValue* shares, Index n) noexcept
{
    if (const SampleValue* moving = generator.advance(n, shares))
        section.run(in, generator.move(), generator.coefficientsInForce(), moving, out, n);
    else
        section.run(in, generator.coefficientsInForce(), out, n);
}

// Two bands over n samples whose plans keep their sets, advanced: the
// arguments of a pair's run on their sets in force. A band that moves has
// its shares in its scratch, a's in the first signal and b's in the second,
// so that neither overwrites the other's where the bands share a scratch.
struct PairOnSetsInForce {
    const CoefficientMove* moves[2];
    const SampleValue* shares[2];

    PairOnSetsInForce(const DesignedBand& a, const DesignedBand& b, Index n) noexcept
        : moves{&a.generator.move(), &b.generator.move()}, shares{a.generator.advance(n, a.scratch.b0),
                                                               b.generator.advance(n, b.scratch.b1)}
    {
    }
    // The moves for the pair's run: none while both hold their sets (a band
    // without shares holds its set).
    const CoefficientMove* const* movesIfAny() const noexcept { return shares[0] != nullptr || shares[1] != nullptr ? moves : nullptr; }
};

// The first sample of a band, through the generator's signals.
void runFirstSample(const DesignedBand& band) noexcept
{
    band.generator.run(band.settings, 1, band.scratch);
    band.section.run(band.in, band.scratch, band.out, 1);
}

// The band from its second sample on.
DesignedBand fromSecondSample(const DesignedBand& band) noexcept
{
    return {band.generator, band.settings, band.section, band.in + 1, band.out + 1, band.scratch};
}

} // namespace

void runDesignedSection(FilterCoefficientGenerator& generator, const FilterSettings& settings, BiquadSection& section,
    const SampleValue* in, SampleValue* out, const CoefficientSignals& scratch, Index n) noexcept
{
    const FilterCoefficientGenerator::BlockPlan plan = generator.plan(settings, n);
    if (plan.keepsSet) {
        runOnSetInForce(generator, section, in, out, scratch.b0, n);
        return;
    }
    if (plan.checksOnlyAtFirst()) {
        const DesignedBand band{generator, settings, section, in, out, scratch};
        runFirstSample(band);
        const DesignedBand rest = fromSecondSample(band);
        runDesignedSection(rest.generator, rest.settings, rest.section, rest.in, rest.out, rest.scratch, n - 1);
        return;
    }
    generator.run(settings, n, scratch);
    section.run(in, scratch, out, n);
}

void runDesignedSections(const DesignedBand& a, const DesignedBand& b, Index n) noexcept
{
    if (a.out != b.in) {
        const FilterCoefficientGenerator::BlockPlan planA = a.generator.plan(a.settings, n);
        const FilterCoefficientGenerator::BlockPlan planB = b.generator.plan(b.settings, n);
        if (planA.keepsSet && planB.keepsSet) {
            const PairOnSetsInForce pair(a, b, n);
            BiquadSection::runPair(a.section, a.generator.coefficientsInForce(), a.in, a.out, b.section, b.generator.coefficientsInForce(),
                b.in, b.out, n, pair.movesIfAny(), pair.shares);
            return;
        }
        if (planA.checksOnlyAtFirst() && planB.checksOnlyAtFirst()) {
            // Both design at most at their first sample: that sample of
            // each, then the rest of both in step.
            runFirstSample(a);
            runFirstSample(b);
            runDesignedSections(fromSecondSample(a), fromSecondSample(b), n - 1);
            return;
        }
    }
    runDesignedSection(a.generator, a.settings, a.section, a.in, a.out, a.scratch, n);
    runDesignedSection(b.generator, b.settings, b.section, b.in, b.out, b.scratch, n);
}

bool runMidSideSections(const DesignedBand& a, const DesignedBand& b, double scale, Index n) noexcept
{
    if (!a.generator.plan(a.settings, n).keepsSet || !b.generator.plan(b.settings, n).keepsSet)
        return false;
    const PairOnSetsInForce pair(a, b, n);
    BiquadSection::runPairMidSide(a.section, a.generator.coefficientsInForce(), b.section, b.generator.coefficientsInForce(), a.in, b.in,
        a.out, b.out, scale, n, pair.movesIfAny(), pair.shares);
    return true;
}

void FilterCoefficientGenerator::run(const FilterSettings& settings, const SampleValue* gain, Index n,
    const CoefficientSignals& out) noexcept
{
    if (n == 0)
        return;
    struct SignalGain {
        const SampleValue* gain;
        double f;
        void check(FilterCoefficientGenerator& g, const FilterSettings& s, Index i) const noexcept
        {
            g.check(f, derive(gain[i], s.q), s.type);
        }
    };
    runWith(settings, SignalGain{gain, boundedFrequency(settings.frequency)}, n, out);
}

void FilterCoefficientGenerator::runSection(const FilterSettings& settings, const SampleValue* gain, BiquadSection& section,
    const SampleValue* in, SampleValue* out, Index n) noexcept
{
    const double f = boundedFrequency(settings.frequency);
    Index start = 0;
    // Samples start to end - 1 on the set in force, or, during a move, each
    // on the set emitted at it (as run emits them).
    auto runTo = [&](Index end) {
        if (!move_.moving()) {
            section.run(in + start, current_, out + start, end - start);
            return;
        }
        // The move's shares a stretch at a time.
        constexpr Index stretch = 64;
        SampleValue shares[stretch];
        for (Index i = start; i < end; i += stretch) {
            const Index m = std::min(stretch, end - i);
            move_.advance(shares, m);
            section.run(in + i, move_, current_, shares, out + i, m);
        }
    };
    forEachCheckingPoint(n, [&](Index i) {
        if (i > start)
            runTo(i);
        start = i;
        check(f, derive(gain[i], settings.q), settings.type);
    });
    if (n > start)
        runTo(n);
    countdown_ = countdownAfter(countdown_, interval_, n);
}

} // namespace DSPR
