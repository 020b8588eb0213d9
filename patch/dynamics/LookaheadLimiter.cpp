/*
 * Keeps two channels under a ceiling by delaying the audio while the gain reacts to the undelayed
 * level. Each block applies the input gain, removes DC, takes absolute levels, mixes them by the
 * link amount, runs one gain unit per channel and applies the output gain. Outputs 0 and 1 carry
 * the audio, 2 and 3 the unit gains before smoothing. Settings arrive as a list, and its times are
 * also kept in ms so that a rate change can derive the per-sample values again.
 */
#include "patch/dynamics/LookaheadLimiter.h"

#include <cmath>
#include <limits>

namespace DSPR {

namespace {

constexpr Index workBuffers = 7;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// 10^(dB x 0.05) into `field` when that is a finite number.
void setLevel(double& field, double db) noexcept
{
    // 20 dB gives a gain of 10. A value so large that the power overflows leaves the old gain in
    // place.
    const double gain = std::pow(10.0, db * 0.05);
    if (std::isfinite(gain))
        field = gain;
}

} // namespace

double LookaheadLimiter::smoothingCoefficient(double ms, SampleRate sampleRate) noexcept
{
    const double samples = ms * sampleRate * 0.001;
    // The negated test also catches NaN, along with zero and negative times. With a coefficient of
    // 0 the smoother lands on its target in one sample.
    if (!(samples > 0))
        return 0; // instantaneous
    return std::exp(-sixtyDecibels / samples);
}

double LookaheadLimiter::releaseMultiplier(double ms, SampleRate sampleRate) noexcept
{
    // From the floor to 1 in one step.
    constexpr double instantaneous = 1 / recoveryFloor;
    const double samples = ms * sampleRate * 0.001;
    if (!(samples > 0))
        return instantaneous;
    // The reciprocal of a decay factor is the growth per sample. For very short times the
    // exponential underflows to 0 or its reciprocal overflows, and both cases fall back to the
    // one-step value.
    const double c = std::exp(-sixtyDecibels / samples);
    if (c == 0)
        return instantaneous;
    const double r = 1.0 / c;
    return std::isfinite(r) ? r : instantaneous;
}

LookaheadLimiter::LookaheadLimiter()
    : SubpatcherFrame(FrameShape::ports(2, 4).withBlockBuffers(workBuffers)),
      delay1_(*this, "gen_05_delay_1_bufferobj", maxLookaheadSeconds, CrossfadeDelayLine::immediate),
      delay2_(*this, "gen_06_delay_1_bufferobj", maxLookaheadSeconds, CrossfadeDelayLine::immediate)
{
    // NaN marks a time that no list has given yet, so deriveTimes leaves the matching default in
    // settings_ alone.
    times_ = Times{notANumber, notANumber, notANumber};
}

void LookaheadLimiter::setInitialValues()
{
    settings_ = Settings{};
    times_ = Times{notANumber, notANumber, notANumber};
    levels_.hold({0, 0});
    // The next settings list then sets its gains at once instead of moving there from 0.
    levelsGiven_ = false;
    units_[0] = units_[1] = Unit{};
    dcBlockers_[0] = dcBlockers_[1] = DcBlocker{};
}

void LookaheadLimiter::deriveTimes() noexcept
{
    const SampleRate rate = sampleRate();
    if (std::isfinite(times_.lookahead))
        settings_.lookahead = lookaheadSamples(times_.lookahead, rate);
    if (std::isfinite(times_.smoothing))
        settings_.smoothing = smoothingCoefficient(times_.smoothing, rate);
    if (std::isfinite(times_.release))
        settings_.release = releaseMultiplier(times_.release, rate);
}

void LookaheadLimiter::prepareObjects(const PrepareInfo& info)
{
    for (DcBlocker& b : dcBlockers_) {
        if (info.needsSetUp(b.setUp)) {
            b.x1 = 0;
            b.y1 = 0;
            b.setUp = true;
        }
    }
    delay1_.prepare(info);
    delay2_.prepare(info);
    levels_.prepare(sampleRate());
    // Times given in ms follow the rate, as a fresh list would.
    if (info.changed)
        deriveTimes();
}

// The smoothers only approach 1 gradually, hence the tolerance on the smaller of the two, which is
// the gain runUnit applies. A NaN fails the negated test and counts as not recovered.
bool LookaheadLimiter::recovered(double tolerance) const noexcept
{
    for (const Unit& u : units_) {
        const double applied = u.smooth2 < u.smooth1 ? u.smooth2 : u.smooth1;
        if (!(u.gain >= 1 && applied >= 1 - tolerance))
            return false;
    }
    return true;
}

void LookaheadLimiter::applySettingsList(const SubpatcherFrame& sender, const list& settings)
{
    handOverTime(sender, *this);
    // A short list is valid: entries that are absent or not finite keep their current setting, and
    // extra entries are ignored.
    const Index n = settings.length() < settingsLength ? settings.length() : settingsLength;
    const double* x = settings.data();
    auto has = [&](Index k) { return n > k && std::isfinite(x[k]); };
    const SampleRate rate = sampleRate();

    if (has(3))
        setLevel(settings_.ceiling, x[3]);
    if (has(2)) {
        times_.lookahead = x[2];
        settings_.lookahead = lookaheadSamples(x[2], rate);
    }
    if (has(1))
        setLevel(settings_.outputGain, x[1]);
    if (has(6))
        settings_.link = x[6];
    if (has(5)) {
        times_.release = x[5];
        settings_.release = releaseMultiplier(x[5], rate);
    }
    if (has(4)) {
        times_.smoothing = x[4];
        settings_.smoothing = smoothingCoefficient(x[4], rate);
    }
    if (has(0))
        setLevel(settings_.inputGain, x[0]);

    // Until both gains have been nonzero after a list, each list takes effect at once; later ones
    // move from the present gains.
    if (levelsGiven_) {
        levels_.moveTo({settings_.inputGain, settings_.outputGain});
        return;
    }
    levels_.hold({settings_.inputGain, settings_.outputGain});
    levelsGiven_ = settings_.inputGain != 0 && settings_.outputGain != 0;
}

void LookaheadLimiter::runDcBlocker(DcBlocker& b, const SampleValue* in, SampleValue* out, Index n) noexcept
{
    double x1 = b.x1, y1 = b.y1;
    for (Index i = 0; i < n; ++i) {
        const double x = in[i];
        // A step from 0 to 1 gives 1, then dcCoefficient, then its square, so a constant offset
        // fades out.
        const double y = y1 * dcCoefficient + (x - x1);
        x1 = x;
        y1 = y;
        out[i] = y;
    }
    b.x1 = x1;
    b.y1 = y1;
}

// `detector` must not share a buffer with `limited`, which is filled with delayed audio before the
// loop reads the detector.
void LookaheadLimiter::runUnit(Unit& u, CrossfadeDelayLine& delay, const SampleValue* signal, const SampleValue* detector,
    SampleValue* limited, SampleValue* gainOut, Index n) noexcept
{
    const double lookahead = settings_.lookahead;
    // The delayed audio first: it does not depend on the gain.
    delay.process(signal, lookahead, limited, n);

    const double k = settings_.smoothing;
    // The eighth root makes the second smoother slower: k = 0.5 gives about 0.917.
    double k8 = std::pow(k, 0.125);
    if (!std::isfinite(k8) || std::abs(k8) >= 8.98846567431158e307) // 2^1023
        k8 = 0;
    const double ceiling = settings_.ceiling;
    const double release = settings_.release;
    double g = u.gain, s1 = u.smooth1, s2 = u.smooth2, h = u.hold;
    for (Index i = 0; i < n; ++i) {
        // The gain in use comes from earlier samples; this sample's level only affects the next
        // one.
        gainOut[i] = g;
        s1 = (s1 - g) * k + g;
        s2 = (s2 - s1) * k8 + s1;
        // Taking the smaller value lets a falling gain act at the pace of the first smoother,
        // while a rising gain waits for the slower second one.
        const double a = s2 < s1 ? s2 : s1;
        const double w = a * limited[i];
        // Smoothing can leave the gain too high for a peak, so the result is still clipped to the
        // ceiling on both sides.
        limited[i] = ceiling < w ? ceiling : (-ceiling > w ? -ceiling : w);
        const double d = detector[i];
        const double q = d != 0 ? ceiling / d : 0;
        const double level = d * g;
        // h counts samples in a row that stay within the ceiling. With a lookahead of 3 the gain
        // holds for three such samples and starts to rise on the fourth, since the loud sample is
        // still in the delay until then.
        if (level > ceiling)
            h = 0;
        else
            h = h + 1;
        // With a ceiling of 0.5, a level of 2 at gain 1 gives 0.25. Recovery multiplies, so it
        // starts from recoveryFloor at least; a gain of 0 could never grow.
        double next;
        if (ceiling < level)
            next = q;
        else if (lookahead < h)
            next = (g < recoveryFloor ? recoveryFloor : g) * release;
        else
            next = g;
        g = next > 1 ? 1 : next;
    }
    u.gain = g;
    u.smooth1 = s1;
    u.smooth2 = s2;
    u.hold = h;
}

// The smoothers and hold counts are left alone because they follow the signal, not a setting.
void LookaheadLimiter::endMoves() noexcept
{
    levels_.finish();
    delay1_.endCrossfade();
    delay2_.endCrossfade();
}

void LookaheadLimiter::processBlock(const BlockIO& io, Index n)
{
    SampleValue* w1 = blockBuffer(0);
    SampleValue* w2 = blockBuffer(1);
    SampleValue* w3 = blockBuffer(2);
    SampleValue* w4 = blockBuffer(3);
    SampleValue* w5 = blockBuffer(4);
    SampleValue* w6 = blockBuffer(5);
    const SampleValue* in1 = io.in(0);
    const SampleValue* in2 = io.in(1);
    const double link = settings_.link;
    // The gains, sample by sample while they move.
    const SampleValue* shares = levels_.advance(blockBuffer(6), n);

    // Both inputs are read before any output is written.
    levels_.apply(input, shares, in1, w1, n);
    runDcBlocker(dcBlockers_[0], w1, w2, n);
    for (Index i = 0; i < n; ++i)
        w1[i] = std::abs(w2[i]);
    levels_.apply(input, shares, in2, w3, n);
    runDcBlocker(dcBlockers_[1], w3, w4, n);
    for (Index i = 0; i < n; ++i)
        w3[i] = std::abs(w4[i]);
    for (Index i = 0; i < n; ++i)
        w5[i] = w3[i] > w1[i] ? w3[i] : w1[i];
    // At link 0 a channel follows its own level, at 1 the louder of the two. Levels 0.2 and 0.8 at
    // link 0.5 give 0.5 for the first unit and 0.8 for the second.
    for (Index i = 0; i < n; ++i)
        w6[i] = (w5[i] - w1[i]) * link + w1[i];

    runUnit(units_[0], delay1_, w2, w6, w1, io.out(2), n);
    levels_.apply(output, shares, w1, io.out(0), n);
    for (Index i = 0; i < n; ++i)
        w1[i] = (w5[i] - w3[i]) * link + w3[i];
    // w5 can take the audio here because the louder level it held was last needed for w1 just
    // above.
    runUnit(units_[1], delay2_, w4, w1, w5, io.out(3), n);
    levels_.apply(output, shares, w5, io.out(1), n);
}

// Settings, gains and the setUp flags stay as they are; only signal memory is reset.
void LookaheadLimiter::clearSignals() noexcept
{
    delay1_.clearHistory();
    delay2_.clearHistory();
    for (DcBlocker& b : dcBlockers_) {
        b.x1 = 0;
        b.y1 = 0;
    }
    // The gain follows the signal: after silence it has recovered.
    for (Unit& u : units_)
        u = Unit{1, 1, 1, 0};
}

} // namespace DSPR
