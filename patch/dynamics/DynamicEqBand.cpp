#include "patch/dynamics/DynamicEqBand.h"

#include "patch/frame/EventTime.h"

#include <cmath>
#include <limits>

namespace DSPR {

namespace {

// Work buffers, then the buffer that holds the static gain's leading samples.
constexpr Index workBuffers = 6;
constexpr Index staticBuffer = workBuffers;

double thresholdGain(double db) noexcept { return std::pow(10.0, db * 0.05); }

double ratioSlope(double ratio) noexcept { return ratio == 0 ? 1 : 1 - 1 / ratio; }

// The controls as they stand at each sample.
struct PerSampleControls {
    const DetectorControls& c;
    SampleRate rate;
    double threshold(Index i) const noexcept { return c.threshold[i]; }
    double thresholdGain(Index i) const noexcept { return DSPR::thresholdGain(c.threshold[i]); }
    double attack(Index i) const noexcept { return envelopeCoefficient(c.attack[i], rate); }
    double release(Index i) const noexcept { return envelopeCoefficient(c.release[i], rate); }
    double slope(Index i) const noexcept { return ratioSlope(c.ratio[i]); }
};

// The same values computed once: the functions are deterministic, so every
// sample sees exactly what the per-sample form would compute.
struct BlockControls {
    double t, thr, a, r, k;
    BlockControls(const HeldDetectorControls& c, SampleRate rate) noexcept
        : t(c.threshold), thr(DSPR::thresholdGain(c.threshold)), a(envelopeCoefficient(c.attack, rate)),
          r(envelopeCoefficient(c.release, rate)), k(ratioSlope(c.ratio))
    {
    }
    double threshold(Index) const noexcept { return t; }
    double thresholdGain(Index) const noexcept { return thr; }
    double attack(Index) const noexcept { return a; }
    double release(Index) const noexcept { return r; }
    double slope(Index) const noexcept { return k; }
};

template <typename Controls>
double follow(const SampleValue* d, const Controls& c, double env, SampleValue* reduction, Index n) noexcept
{
    double lastSum = std::numeric_limits<double>::quiet_NaN(); // equal to no sum
    double lastLevel = -999;
    for (Index i = 0; i < n; ++i) {
        const double thr = c.thresholdGain(i);
        const double excess = std::abs(d[i]) - thr;
        const double t = excess > 0 ? excess : 0; // 0 also when not a number
        if (t < env) {
            env = env * c.release(i);
        } else {
            const double a = c.attack(i);
            env = env * a + t * (1 - a);
        }
        const double sum = thr + env;
        // A settled envelope repeats its sum: its level is known.
        if (sum != lastSum) {
            lastSum = sum;
            lastLevel = sum > 0 ? 20 * std::log10(sum) : -999;
        }
        const double level = lastLevel;
        reduction[i] = (level - c.threshold(i)) * c.slope(i);
    }
    return env;
}

} // namespace

double envelopeCoefficient(double ms, SampleRate sampleRate) noexcept
{
    const double samples = (ms * 0.001) * sampleRate;
    if (!(samples > 0))
        return 0; // instantaneous
    return std::exp(-0.5 / samples);
}

double computeReduction(const SampleValue* d, const DetectorControls& controls, SampleRate sampleRate, double envelope,
    SampleValue* reduction, Index n) noexcept
{
    return follow(d, PerSampleControls{controls, sampleRate}, envelope, reduction, n);
}

double computeReduction(const SampleValue* d, const HeldDetectorControls& controls, SampleRate sampleRate, double envelope,
    SampleValue* reduction, Index n) noexcept
{
    return follow(d, BlockControls(controls, sampleRate), envelope, reduction, n);
}

// Band ------------------------------------------------------------------------------

DynamicEqBand::DynamicEqBand()
    : SubpatcherFrame(FrameShape::ports(2, 2).withBlockBuffers(workBuffers + 1)), threshold_(*this, rampClocks[0], 0, rampTimeMs, 1),
      attack_(*this, rampClocks[1], 10, rampTimeMs, 1), release_(*this, rampClocks[2], 100, rampTimeMs, 1),
      ratio_(*this, rampClocks[3], 1, rampTimeMs, 1)
{
    target_.reserve(1);
}

void DynamicEqBand::setInitialValues()
{
    main_ = FilterSettings{1000, 1, 1, FilterTypes::highShelf};
    detector_ = FilterSettings{1000, 1, 1, FilterTypes::highpass};
    reductionFactor_ = -1;
    mainGenerator_ = FilterCoefficientGenerator{};
    mainSection_ = BiquadSection{};
    detectorGenerator_ = FilterCoefficientGenerator{};
    detectorSection_ = BiquadSection{};
    envelope_ = 0;
    staticGain_ = 0;
    staticFilled_ = 0;
    staticSetUp_ = false;
    // The ramps start at their initial values from construction.
}

void DynamicEqBand::prepareObjects(const PrepareInfo& info)
{
    const bool reset = info.forced();
    const double vectorSize = static_cast<double>(blockSize());
    detectorGenerator_.setUp(sampleRate(), vectorSize, reset);
    detectorSection_.setUp(reset);
    if (reset || !staticSetUp_) {
        staticFilled_ = 0;
        staticSetUp_ = true;
    }
    mainGenerator_.setUp(sampleRate(), vectorSize, reset);
    mainSection_.setUp(reset);
}

// Control operations -------------------------------------------------------------------

void DynamicEqBand::setFilterChoice(double choice) noexcept
{
    const double i = roundHalfAwayFromZero(choice);
    if (!(i >= 0 && i < 3))
        return; // also when not a number
    const auto index = static_cast<Index>(i);
    detector_.type = detectorTypes[index];
    main_.type = mainTypes[index];
}

void DynamicEqBand::setFrequency(double hz) noexcept
{
    if (!std::isfinite(hz))
        return;
    detector_.frequency = hz;
    main_.frequency = hz;
}

void DynamicEqBand::setQ(double q) noexcept
{
    if (!std::isfinite(q))
        return;
    detector_.q = q;
    main_.q = q;
}

void DynamicEqBand::rampTo(LineRamp& ramp, double target)
{
    if (!std::isfinite(target))
        return;
    target_.clear();
    target_.push(target);
    ramp.setSegments(target_);
}

void DynamicEqBand::setThreshold(double db) { rampTo(threshold_, db); }
void DynamicEqBand::setAttack(double ms) { rampTo(attack_, ms); }
void DynamicEqBand::setRelease(double ms) { rampTo(release_, ms); }
void DynamicEqBand::setRatio(double ratio) { rampTo(ratio_, ratio); }

void DynamicEqBand::setStaticGain(double db) noexcept
{
    // A gain beyond what a double holds would turn the filter's coefficients
    // into non-numbers for good.
    if (!std::isfinite(db) || !std::isfinite(std::pow(10.0, db * 0.05)))
        return;
    if (buffersAllocated()) {
        const Index block = blockSize();
        const Index offset = static_cast<Index>(sampleOffset());
        const Index p = offset < block ? offset : (block > 0 ? block - 1 : 0);
        SampleValue* held = blockBuffer(staticBuffer);
        for (Index i = staticFilled_; i < p; ++i)
            held[i] = staticGain_;
        staticFilled_ = p;
    }
    staticGain_ = db;
}

void DynamicEqBand::setReductionFactor(double factor) noexcept
{
    if (std::isfinite(factor))
        reductionFactor_ = factor;
}

// Processing --------------------------------------------------------------------------

bool DynamicEqBand::rampsIdle() const noexcept
{
    return threshold_.segments().empty() && attack_.segments().empty() && release_.segments().empty() && ratio_.segments().empty();
}

void DynamicEqBand::processBlock(const BlockIO& io, Index n)
{
    if (n == 0) {
        staticFilled_ = 0;
        return;
    }
    SampleValue* b0 = blockBuffer(0);
    SampleValue* b1 = blockBuffer(1);
    SampleValue* b2 = blockBuffer(2);
    SampleValue* b3 = blockBuffer(3);
    SampleValue* b4 = blockBuffer(4);
    SampleValue* b5 = blockBuffer(5);
    const SampleValue* held = blockBuffer(staticBuffer);
    const SampleRate rate = sampleRate();

    // Detector filter: d into b5.
    runDesignedSection(detectorGenerator_, detector_, detectorSection_, io.in(1), b5, {b0, b1, b2, b3, b4}, n);

    // The controls and the reduction (into b4). While no ramp moves, each
    // control holds its value for the whole block.
    if (rampsIdle()) {
        const HeldDetectorControls controls{threshold_.currentValue(), attack_.currentValue(), release_.currentValue(),
            ratio_.currentValue()};
        envelope_ = computeReduction(b5, controls, rate, envelope_, b4, n);
    } else {
        threshold_.perform(b0, n);
        attack_.perform(b1, n);
        release_.perform(b2, n);
        ratio_.perform(b3, n);
        envelope_ = computeReduction(b5, DetectorControls{b0, b1, b2, b3}, rate, envelope_, b4, n);
    }

    // Filter gain in dB, then linear (in place in b4).
    const double factor = reductionFactor_;
    const Index filled = staticFilled_ < n ? staticFilled_ : n;
    for (Index i = 0; i < filled; ++i)
        b4[i] = b4[i] * factor + held[i];
    const double gain = staticGain_;
    for (Index i = filled; i < n; ++i)
        b4[i] = b4[i] * factor + gain;
    staticFilled_ = 0;
    // A gain that holds from sample to sample is converted once.
    double lastDb = std::numeric_limits<double>::quiet_NaN(); // equal to no value
    double lastGain = 0;
    for (Index i = 0; i < n; ++i) {
        const double db = b4[i] * 0.05;
        if (db != lastDb) {
            lastDb = db;
            lastGain = std::pow(10.0, db);
        }
        b4[i] = lastGain;
    }

    // Main filter with the linear gain read at its checking points.
    mainGenerator_.run(main_, b4, n, {b0, b1, b2, b3, b5});
    mainSection_.run(io.in(0), {b0, b1, b2, b3, b5}, io.out(0), n);
    SampleValue* out2 = io.out(1);
    if (out2 != b4) {
        for (Index i = 0; i < n; ++i)
            out2[i] = b4[i];
    }
}

} // namespace DSPR
