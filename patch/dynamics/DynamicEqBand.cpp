#include "patch/dynamics/DynamicEqBand.h"

#include "patch/frame/EventTime.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace DSPR {

namespace {

// Work buffers, then the buffer that holds the static gain's leading samples.
constexpr Index workBuffers = 6;
constexpr Index staticBuffer = workBuffers;

double thresholdGain(double db) noexcept { return std::pow(10.0, db * 0.05); }

double ratioSlope(double ratio) noexcept { return ratio == 0 ? 1 : 1 - 1 / ratio; }

// A deterministic function of one control, worked out again only when the
// control's bits change: while one ramp glides, the others hold.
class LastResult {
public:
    template <typename F>
    double operator()(double x, F f) noexcept
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        if (!known_ || bits != bits_) {
            known_ = true;
            bits_ = bits;
            result_ = f(x);
        }
        return result_;
    }

private:
    bool known_ = false;
    std::uint64_t bits_ = 0;
    double result_ = 0;
};

// The controls as they stand at each sample.
struct PerSampleControls {
    PerSampleControls(const DetectorControls& controls, SampleRate sampleRate) noexcept : c(controls), rate(sampleRate) {}

    const DetectorControls& c;
    SampleRate rate;
    mutable LastResult thresholdGains, attacks, releases, slopes;
    double threshold(Index i) const noexcept { return c.threshold[i]; }
    double thresholdGain(Index i) const noexcept
    {
        return thresholdGains(c.threshold[i], [](double db) { return DSPR::thresholdGain(db); });
    }
    double attack(Index i) const noexcept
    {
        return attacks(c.attack[i], [this](double ms) { return envelopeCoefficient(ms, rate); });
    }
    double release(Index i) const noexcept
    {
        return releases(c.release[i], [this](double ms) { return envelopeCoefficient(ms, rate); });
    }
    double slope(Index i) const noexcept
    {
        return slopes(c.ratio[i], [](double ratio) { return ratioSlope(ratio); });
    }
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

// The envelope over n samples: writes thr + env of each sample into `sums`
// and returns the envelope after the block.
template <typename Controls>
double followSums(const SampleValue* d, const Controls& c, double env, SampleValue* sums, Index n, Index from = 0) noexcept
{
    for (Index i = from; i < n; ++i) {
        const double thr = c.thresholdGain(i);
        const double excess = std::abs(d[i]) - thr;
        const double t = excess > 0 ? excess : 0; // 0 also when not a number
        if (t < env) {
            env = env * c.release(i);
        } else {
            const double a = c.attack(i);
            env = env * a + t * (1 - a);
        }
        sums[i] = thr + env;
    }
    return env;
}

// The reduction of single samples from their sums; a settled envelope repeats
// its sum, so the level of the last sum is kept.
template <typename Controls>
class ReductionOfSum {
public:
    explicit ReductionOfSum(const Controls& c) noexcept : c_(c) {}
    double operator()(double sum, Index i) noexcept
    {
        if (sum != lastSum_) {
            lastSum_ = sum;
            lastLevel_ = sum > 0 ? 20 * std::log10(sum) : -999;
        }
        return (lastLevel_ - c_.threshold(i)) * c_.slope(i);
    }

private:
    const Controls& c_;
    double lastSum_ = std::numeric_limits<double>::quiet_NaN(); // equal to no sum
    double lastLevel_ = -999;
};

template <typename Controls>
double follow(const SampleValue* d, const Controls& c, double env, SampleValue* reduction, Index n) noexcept
{
    env = followSums(d, c, env, reduction, n);
    ReductionOfSum<Controls> reductionOf(c);
    for (Index i = 0; i < n; ++i)
        reduction[i] = reductionOf(reduction[i], i);
    return env;
}

// The band's linear gain of single samples: reduction x factor plus the
// static gain in dB, then 10^(dB x 0.05); a dB value that repeats is
// converted once.
class LinearGain {
public:
    LinearGain(double factor, const SampleValue* held, Index filled, double gain) noexcept
        : factor_(factor), held_(held), filled_(filled), gain_(gain)
    {
    }
    double operator()(double reduction, Index i) noexcept
    {
        const double db = (reduction * factor_ + (i < filled_ ? held_[i] : gain_)) * 0.05;
        if (db != lastDb_) {
            lastDb_ = db;
            lastGain_ = std::pow(10.0, db);
        }
        return lastGain_;
    }

private:
    double factor_;
    const SampleValue* held_;
    Index filled_;
    double gain_;
    double lastDb_ = std::numeric_limits<double>::quiet_NaN(); // equal to no value
    double lastGain_ = 0;
};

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
    if (piece(n).first()) {
        EngineInterface* e = engine();
        if (const std::optional<std::int64_t> position = e != nullptr ? e->getTimelinePosition() : std::nullopt) {
            detectorGenerator_.alignChecks(*position);
            mainGenerator_.alignChecks(*position);
        }
    }
    SampleValue* b0 = blockBuffer(0);
    SampleValue* b1 = blockBuffer(1);
    SampleValue* b2 = blockBuffer(2);
    SampleValue* b3 = blockBuffer(3);
    SampleValue* b4 = blockBuffer(4);
    SampleValue* b5 = blockBuffer(5);
    const SampleRate rate = sampleRate();

    // The glides (into b0..b3, which the detector filter uses as scratch
    // only when it designs) and the controls. While no ramp moves, each
    // control holds its value for the whole block.
    const bool held = rampsIdle();
    const HeldDetectorControls heldControls{threshold_.currentValue(), attack_.currentValue(), release_.currentValue(),
        ratio_.currentValue()};
    const BlockControls blockControls(heldControls, rate);
    const DetectorControls signals{b0, b1, b2, b3};
    const PerSampleControls sampleControls{signals, rate};
    auto follow = [&](Index to, Index from) {
        envelope_ = held ? followSums(b5, blockControls, envelope_, b4, to, from) : followSums(b5, sampleControls, envelope_, b4, to, from);
    };
    // The static gains that changed during the block hold its first
    // staticFilled_ samples.
    const Piece piece = this->piece(n);
    const Index filled = piece.before(staticFilled_, n);
    LinearGain linearGain(reductionFactor_, blockBuffer(staticBuffer) + piece.from, filled, staticGain_);
    if (piece.ends(n))
        staticFilled_ = 0;
    ReductionOfSum<BlockControls> heldReduction(blockControls);
    ReductionOfSum<PerSampleControls> sampleReduction(sampleControls);
    // The linear gain of sample i from its sum.
    auto gainAt = [&](Index i) { return linearGain(held ? heldReduction(b4[i], i) : sampleReduction(b4[i], i), i); };
    auto gainsForOutput = [&] {
        if (gainOutputRead_) {
            for (Index i = 0; i < n; ++i)
                b4[i] = gainAt(i);
        }
    };
    auto writeGainOutput = [&] {
        SampleValue* out2 = io.out(1);
        if (gainOutputRead_ && out2 != b4) {
            for (Index i = 0; i < n; ++i)
                out2[i] = b4[i];
        }
    };
    const SampleValue* main = io.in(0);
    const SampleValue* detected = io.in(1);
    SampleValue* out = io.out(0);
    auto performRamps = [&] {
        if (!held) {
            threshold_.perform(b0, n);
            attack_.perform(b1, n);
            release_.perform(b2, n);
            ratio_.perform(b3, n);
        }
    };

    // While the detector filter keeps its set and the main filter checks its
    // gain at most once in the block, the two filters run in step before that
    // sample and after it (the main filter needs the detector only up to
    // it): the same bits as the detector over the whole block and the main
    // filter after.
    if (!detectorGenerator_.moving() && detectorGenerator_.plan(detector_, n).keepsSet) {
        detectorGenerator_.advance(n, nullptr);
        const BiquadCoefficients& detectorSet = detectorGenerator_.coefficientsInForce();
        performRamps();
        const FilterCoefficientGenerator::BlockPlan mainPlan = mainGenerator_.plan(n);
        if (!mainGenerator_.moving() && mainPlan.keepsSet) {
            mainGenerator_.advance(n, nullptr);
            BiquadSection::runPair(detectorSection_, detectorSet, detected, b5, mainSection_, mainGenerator_.coefficientsInForce(), main,
                out, n);
            follow(n, 0);
            gainsForOutput();
            writeGainOutput();
            return;
        }
        if (n > 1 && (mainPlan.keepsSet || mainPlan.onlyCheck)) {
            // The checking sample (the first when the set is on the move).
            const Index at = mainPlan.onlyCheck.value_or(0);
            // On either side of it the main set holds or moves (a move may
            // begin at it). Its shares go where the follower writes the sums
            // after the filters have run; the detector keeps its set (no
            // shares).
            const CoefficientMove* moves[] = {&detectorGenerator_.move(), &mainGenerator_.move()};
            auto runInStep = [&](Index from, Index to) {
                if (to <= from)
                    return;
                const SampleValue* shares[] = {nullptr, mainGenerator_.advance(to - from, b4 + from)};
                BiquadSection::runPair(detectorSection_, detectorSet, detected + from, b5 + from, mainSection_,
                    mainGenerator_.coefficientsInForce(), main + from, out + from, to - from, shares[1] != nullptr ? moves : nullptr,
                    shares);
            };
            runInStep(0, at);
            detectorSection_.run(detected + at, detectorSet, b5 + at, 1);
            follow(at + 1, 0);
            const double gain = gainAt(at);
            mainGenerator_.runSection(main_, &gain, mainSection_, main + at, out + at, 1);
            runInStep(at + 1, n);
            follow(n, at + 1);
            gainsForOutput();
            writeGainOutput();
            return;
        }
        // The detector's count has moved: run it on the set in force.
        detectorSection_.run(detected, detectorSet, b5, n);
    } else {
        runDesignedSection(detectorGenerator_, detector_, detectorSection_, detected, b5, {b0, b1, b2, b3, b4}, n);
        performRamps();
    }
    // The envelope, then the linear gain for every sample when output 2 is
    // read, otherwise only where the main filter reads it (its checking
    // points), and the main filter.
    follow(n, 0);
    if (gainOutputRead_) {
        for (Index i = 0; i < n; ++i)
            b4[i] = gainAt(i);
    } else {
        mainGenerator_.forEachCheckingPoint(n, [&](Index i) { b4[i] = gainAt(i); });
    }
    mainGenerator_.runSection(main_, b4, mainSection_, main, out, n);
    writeGainOutput();
}

void DynamicEqBand::endMoves() noexcept
{
    mainGenerator_.endMove();
    for (LineRamp* ramp : {&threshold_, &attack_, &release_, &ratio_})
        ramp->finish();
}

void DynamicEqBand::clearSignals() noexcept
{
    mainSection_.setHistory(0, 0, 0, 0);
    detectorSection_.setHistory(0, 0, 0, 0);
    envelope_ = 0;
}

void DynamicEqBand::returnPlaceToStart() noexcept
{
    // Called between blocks, so the next sample is a block's first.
    detectorGenerator_.restartChecks();
    mainGenerator_.restartChecks();
}

} // namespace DSPR
