// The dynamic equaliser band: the envelope follower and gain computer, the
// 10 ms glides, the sample-accurate static gain, the filter pair and the
// band's signal path.
#include "DynamicsTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace DSPR;
using namespace dyntest;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();

// A band linked to a recording engine, initialised and prepared.
struct BandRig {
    FakeEngine engine;
    DynamicEqBand band;
    SampleRate rate;

    explicit BandRig(SampleRate r = 48000, Index maxBlock = 512) : rate(r)
    {
        band.setEngineAndPatcher(&engine, nullptr);
        band.initialize();
        band.prepareToProcess(rate, maxBlock, false);
    }
    // The band's time at `offset` samples into the block that starts now.
    void at(std::int64_t offset) { band.setEventTime(engine.now + static_cast<double>(offset) * 1000.0 / rate); }
    // One block: main and detector in, filtered main and linear gain out.
    void block(const double* main, const double* detector, double* out1, double* out2, Index n)
    {
        const SampleValue* ins[] = {main, detector};
        SampleValue* outs[] = {out1, out2};
        band.process(ins, 2, outs, 2, n);
        engine.now += static_cast<double>(n) * 1000.0 / rate;
    }
    // Runs `in` through as main and detector in blocks; returns both outputs.
    std::pair<std::vector<double>, std::vector<double>> run(const std::vector<double>& main, const std::vector<double>& detector, Index n)
    {
        std::vector<double> o1(main.size()), o2(main.size());
        for (Index at = 0; at < main.size(); at += n) {
            const Index len = std::min<Index>(n, main.size() - at);
            block(main.data() + at, detector.data() + at, o1.data() + at, o2.data() + at, len);
        }
        return {o1, o2};
    }
};

} // namespace

// Envelope follower and gain computer ------------------------------------------------------

TEST(DynamicEqBand, EnvelopeCoefficientsCoverTheGivenTime)
{
    // 3 ms at 48 kHz: exp(-0.5 / 144).
    EXPECT_NEAR(envelopeCoefficient(3, 48000), 0.996534, 5e-7);
    EXPECT_EQ(envelopeCoefficient(3, 48000), std::exp(-0.5 / 144));
    // The envelope covers 1 - exp(-0.5) of the way in the given time.
    EXPECT_NEAR(std::pow(envelopeCoefficient(10, 44100), 441), std::exp(-0.5), 1e-12);
    // A time of 0 (or less, or not a number) is instantaneous.
    for (double ms : {0.0, -3.0, notANumber})
        EXPECT_EQ(envelopeCoefficient(ms, 48000), 0.0) << ms;
}

TEST(DynamicEqBand, TheEnvelopeRisesTowardTheExcessAndDecaysTowardZero)
{
    const double rate = 48000;
    const double thr = dbToGain(-26);
    const double a = std::exp(-0.5 / 144), r = std::exp(-0.5 / (6 * 0.001 * rate));
    // 300 samples of 0.5 (excess t), then 300 of exactly the threshold.
    std::vector<double> d(600, 0.5);
    for (Index i = 300; i < 600; ++i)
        d[i] = thr;
    std::vector<double> red(600);
    const double env = computeReduction(d.data(), HeldDetectorControls{-26, 3, 6, 15}, rate, 0, red.data(), 600);
    const double t = 0.5 - thr;
    double expected = 0;
    for (Index i = 0; i < 300; ++i)
        expected = expected * a + t * (1 - a);
    EXPECT_NEAR(expected, t * (1 - std::pow(a, 300)), 1e-12);
    for (Index i = 300; i < 600; ++i)
        expected = expected * r; // toward 0, not toward the new excess of 0
    EXPECT_NEAR(env, expected, 1e-15);
    // The reduction at the end follows from the envelope left.
    EXPECT_NEAR(red[599], (gainToDb(thr + env) - -26) * (1 - 1.0 / 15), 1e-12);
}

TEST(DynamicEqBand, TheGainComputerBySettledLevel)
{
    // d held above the threshold until the envelope settles at the excess:
    // the level is the detector's and the reduction (level - T)(1 - 1/R).
    const struct {
        double threshold, over, ratio, reduction;
    } cases[] = {
        {-26, 6, 15, 5.6},                          // the stored high-shelf bands of SPHERE 0
        {-12, 10, 3, 10 * 2 / 3.0}, {-20, 6, 1, 0}, // ratio 1: no reduction
        {-20, 6, 0, 6},                             // ratio 0: slope 1
        {-20, 6, 0.5, -6},                          // ratio below 1: the sign turns
        {-20, -6, 15, 0},                           // below the threshold: nothing
    };
    for (const auto& c : cases) {
        std::vector<double> d(48000, dbToGain(c.threshold + c.over));
        std::vector<double> red(d.size());
        computeReduction(d.data(), HeldDetectorControls{c.threshold, 3, 6, c.ratio}, 48000, 0, red.data(), d.size());
        EXPECT_NEAR(red.back(), c.reduction, 1e-9) << c.threshold << " " << c.ratio;
        // With the factor -1 and a static gain s the filter gain is s - reduction.
    }
}

TEST(DynamicEqBand, HeldControlsGiveTheSameBitsAsPerSampleControls)
{
    // The band computes what the glides leave constant once per block; that
    // must not change a single bit of the result.
    const std::vector<double> d = [] {
        const Stereo s = noise(2048, 7);
        std::vector<double> v(s.left);
        for (Index i = 0; i < v.size(); ++i)
            v[i] *= 1 + 3 * std::sin(double(i) * 0.01); // rises and falls through the thresholds
        return v;
    }();
    const struct {
        double threshold, attack, release, ratio, envelope;
        SampleRate rate;
    } cases[] = {
        {-26, 3, 6, 15, 0, 48000}, {-12, 60, 300, 3.15, 0.2, 44100}, {-16, 30, 150, 3.3, 0, 192000},
        {0, 10, 100, 1, 0, 48000},   // the fresh band
        {-20, 0, 0, 0, 0.1, 96000},  // instantaneous times, ratio 0
        {-400, 1, 5, 0.5, 0, 88200}, // threshold below the level floor
        {30, 2, 4, 20, 0, 48000},    // a threshold no sample reaches
    };
    for (const auto& c : cases) {
        const std::vector<double> T(d.size(), c.threshold), at(d.size(), c.attack), rl(d.size(), c.release), R(d.size(), c.ratio);
        std::vector<double> perSample(d.size()), held(d.size());
        const double e1 = computeReduction(d.data(), DetectorControls{T.data(), at.data(), rl.data(), R.data()}, c.rate, c.envelope,
            perSample.data(), d.size());
        const double e2 = computeReduction(d.data(), HeldDetectorControls{c.threshold, c.attack, c.release, c.ratio}, c.rate, c.envelope,
            held.data(), d.size());
        EXPECT_EQ(std::memcmp(&e1, &e2, sizeof e1), 0) << c.threshold;
        EXPECT_EQ(std::memcmp(perSample.data(), held.data(), d.size() * sizeof(double)), 0) << c.threshold;
    }
}

TEST(DynamicEqBand, GlidingControlsGiveTheBitsOfEachSampleAlone)
{
    // Stretches in which no control, one, or several glide while the others
    // hold (as the band's ramps do), against the held form worked out afresh
    // for every sample on its own.
    const Stereo s = noise(4000, 11);
    std::vector<double> d(s.left);
    for (Index i = 0; i < d.size(); ++i)
        d[i] *= 1 + 3 * std::sin(double(i) * 0.01);
    std::vector<double> T(d.size()), at(d.size()), rl(d.size()), R(d.size());
    std::mt19937 random(3);
    double values[4] = {-20, 5, 80, 4};
    for (Index start = 0; start < d.size(); start += 250) {
        const unsigned gliding = random() % 16; // one bit per control
        for (Index i = start; i < std::min<Index>(start + 250, d.size()); ++i) {
            for (int k = 0; k < 4; ++k)
                if ((gliding >> k) & 1)
                    values[k] += k == 0 ? -0.01 : 0.003;
            T[i] = values[0], at[i] = values[1], rl[i] = values[2], R[i] = values[3];
        }
    }
    for (const SampleRate rate : {48000.0, 192000.0}) {
        std::vector<double> gliding(d.size()), alone(d.size());
        const double e1
            = computeReduction(d.data(), DetectorControls{T.data(), at.data(), rl.data(), R.data()}, rate, 0, gliding.data(), d.size());
        double e2 = 0;
        for (Index i = 0; i < d.size(); ++i)
            e2 = computeReduction(d.data() + i, HeldDetectorControls{T[i], at[i], rl[i], R[i]}, rate, e2, alone.data() + i, 1);
        EXPECT_EQ(std::memcmp(&e1, &e2, sizeof e1), 0) << rate;
        EXPECT_EQ(std::memcmp(gliding.data(), alone.data(), d.size() * sizeof(double)), 0) << rate;
    }
}

TEST(DynamicEqBand, ABandAtRestGivesTheSameBitsAsOneThatGlides)
{
    // Two bands with the same settings on the same noise. The second gets
    // every control again at the start of each block: a glide from a value
    // to itself, so it takes the per-sample path all the time while the
    // first, at rest, takes the held one.
    const SampleRate rate = 44100;
    BandRig atRest(rate, 256), gliding(rate, 256);
    for (BandRig* rig : {&atRest, &gliding}) {
        rig->band.setFilterChoice(1);
        rig->band.setFrequency(4500);
        rig->band.setThreshold(-26);
        rig->band.setAttack(3);
        rig->band.setRelease(6);
        rig->band.setRatio(17.5);
        rig->band.setStaticGain(0.5);
        const std::vector<double> silent(512, 0.0);
        rig->run(silent, silent, 256); // the glides arrive
    }
    const Stereo x = noise(25600, 13);
    std::vector<double> a1(256), a2(256), b1(256), b2(256);
    for (Index at = 0; at < x.size(); at += 256) {
        gliding.at(0);
        gliding.band.setThreshold(-26);
        gliding.band.setAttack(3);
        gliding.band.setRelease(6);
        gliding.band.setRatio(17.5);
        ASSERT_FALSE(gliding.band.threshold().segments().empty());
        ASSERT_TRUE(atRest.band.threshold().segments().empty());
        atRest.block(x.left.data() + at, x.right.data() + at, a1.data(), a2.data(), 256);
        gliding.block(x.left.data() + at, x.right.data() + at, b1.data(), b2.data(), 256);
        ASSERT_EQ(std::memcmp(a1.data(), b1.data(), sizeof(double) * 256), 0) << at;
        ASSERT_EQ(std::memcmp(a2.data(), b2.data(), sizeof(double) * 256), 0) << at;
    }
    // The noise did drive the band below its static gain.
    EXPECT_LT(*std::min_element(a2.begin(), a2.end()), dbToGain(0.5) * 0.9);
}

TEST(DynamicEqBand, InstantaneousAttackFollowsTheExcessAtOnce)
{
    // Attack 0 ms: the envelope is the excess from the first sample on;
    // release 0 ms: it drops to 0 as soon as the excess falls.
    const double d[] = {0.5, 0.5, 0.2, 0.0};
    double red[4];
    const double env = computeReduction(d, HeldDetectorControls{-20, 0, 0, 0}, 48000, 0, red, 4);
    EXPECT_NEAR(red[0], gainToDb(0.5) + 20, 1e-12);
    EXPECT_NEAR(red[1], gainToDb(0.5) + 20, 1e-12);
    EXPECT_NEAR(red[2], 0, 1e-12); // released to 0 (the new excess is below the envelope)
    EXPECT_EQ(env, 0.0);
    // A detector sample that is not a number counts as no excess.
    const double bad[] = {notANumber};
    computeReduction(bad, HeldDetectorControls{-20, 0, 0, 0}, 48000, 0, red, 1);
    EXPECT_NEAR(red[0], 0, 1e-12);
}

// Glides and static gain ---------------------------------------------------------------------

TEST(DynamicEqBand, A10msGlideStartsAtTheEventsSample)
{
    const struct {
        SampleRate rate;
        double samples;
    } cases[] = {{44100, 441}, {48000, 480}, {96000, 960}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        BandRig rig(c.rate, 512);
        const std::vector<double> in(512, 0.0);
        std::vector<double> o1(512), o2(512);
        rig.block(in.data(), in.data(), o1.data(), o2.data(), 512); // the band's count is now 512
        rig.at(100);
        rig.band.setThreshold(-20);
        // Holds 0 up to sample 100 of the block, then reaches -20 s samples later.
        const std::vector<double> want{0, 0, 612, -20, -20 / c.samples, 612 + c.samples};
        EXPECT_EQ(rig.band.threshold().segments(), want);
        Index done = 512;
        while (done + 64 <= 612 + static_cast<Index>(c.samples)) {
            rig.block(in.data(), in.data(), o1.data(), o2.data(), 64);
            done += 64;
            ASSERT_GT(rig.band.threshold().currentValue(), -20);
        }
        rig.block(in.data(), in.data(), o1.data(), o2.data(), 64);
        EXPECT_EQ(rig.band.threshold().currentValue(), -20);
        EXPECT_TRUE(rig.band.threshold().segments().empty());
        // The glide's end is announced by a clock event at the next block.
        ASSERT_FALSE(rig.engine.clocks.empty());
        EXPECT_EQ(rig.engine.clocks.back().id, DynamicEqBand::rampClocks[0]);
    }
}

TEST(DynamicEqBand, ANewTargetMidGlideRestartsFromTheValueReached)
{
    BandRig rig(44100, 512);
    const std::vector<double> in(512, 0.0);
    std::vector<double> o1(512), o2(512);
    rig.at(0);
    rig.band.setRatio(10); // 1 -> 10 over 441 samples
    rig.block(in.data(), in.data(), o1.data(), o2.data(), 200);
    rig.at(20); // sample 220
    rig.band.setRatio(2);
    const double reached = 1 + 9.0 * 220 / 441;
    const auto& s = rig.band.ratio().segments();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_NEAR(s[0], reached, 1e-12);
    EXPECT_EQ(s[2], 220);
    EXPECT_EQ(s[3], 2);
    EXPECT_NEAR(s[4], (2 - reached) / 441, 1e-15);
    EXPECT_EQ(s[5], 661);
    // Each of the four controls glides; values that are not numbers do not.
    rig.band.setAttack(5);
    rig.band.setRelease(notANumber);
    EXPECT_FALSE(rig.band.attack().segments().empty());
    EXPECT_TRUE(rig.band.release().segments().empty());
}

TEST(DynamicEqBand, StaticGainStepsAtTheExactSample)
{
    BandRig rig(48000, 512);
    const std::vector<double> in(512, 0.0);
    std::vector<double> o1(512), o2(512);
    rig.block(in.data(), in.data(), o1.data(), o2.data(), 512);
    // Two changes in one block give three steps; ratio 1 keeps the
    // reduction at 0, so output 2 is 10^(static / 20).
    rig.band.setStaticGain(1.5); // before the block: offset 0
    rig.block(in.data(), in.data(), o1.data(), o2.data(), 512);
    rig.at(37);
    rig.band.setStaticGain(-3);
    rig.at(300);
    rig.band.setStaticGain(2);
    rig.block(in.data(), in.data(), o1.data(), o2.data(), 512);
    for (Index i = 0; i < 512; ++i) {
        const double db = i < 37 ? 1.5 : i < 300 ? -3 : 2;
        ASSERT_EQ(o2[i], std::pow(10.0, db * 0.05)) << i;
    }
    // The next block starts at the last value.
    rig.block(in.data(), in.data(), o1.data(), o2.data(), 100);
    EXPECT_EQ(o2[0], std::pow(10.0, 2 * 0.05));
    // An offset past the block's end lands on its last sample; a value that is
    // not a number changes nothing.
    rig.at(5000);
    rig.band.setStaticGain(0);
    rig.band.setStaticGain(notANumber);
    rig.band.setStaticGain(7000); // 10^350 is no number
    rig.block(in.data(), in.data(), o1.data(), o2.data(), 100);
    EXPECT_EQ(o2[98], std::pow(10.0, 2 * 0.05));
    EXPECT_EQ(o2[99], 1.0);
}

// Filters and the signal path ---------------------------------------------------------------------

TEST(DynamicEqBand, AFreshBandPassesItsInputWithGainOne)
{
    BandRig rig(48000, 256);
    const Stereo x = noise(2048, 3);
    const auto [o1, o2] = rig.run(x.left, x.right, 256);
    for (Index i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(o1[i], x.left[i], 1e-12) << i;
        ASSERT_EQ(o2[i], 1.0) << i;
    }
    EXPECT_EQ(rig.band.mainFilter().type, FilterTypes::highShelf);
    EXPECT_EQ(rig.band.detectorFilter().type, FilterTypes::highpass);
}

TEST(DynamicEqBand, FilterChoiceSelectsAMatchingPair)
{
    const struct {
        double choice;
        FilterType main, detector;
    } cases[] = {
        {0, FilterTypes::lowShelf, FilterTypes::lowpass},
        {-0.4, FilterTypes::lowShelf, FilterTypes::lowpass},
        {0.5, FilterTypes::highShelf, FilterTypes::highpass},
        {1, FilterTypes::highShelf, FilterTypes::highpass},
        {1.5, FilterTypes::peaking, FilterTypes::bandpass},
        {2.49, FilterTypes::peaking, FilterTypes::bandpass},
        // Outside 0..2 after rounding, or not a number: unchanged.
        {2.5, FilterTypes::highShelf, FilterTypes::highpass},
        {-0.5, FilterTypes::highShelf, FilterTypes::highpass},
        {notANumber, FilterTypes::highShelf, FilterTypes::highpass},
    };
    for (const auto& c : cases) {
        BandRig rig;
        rig.band.setFilterChoice(c.choice);
        EXPECT_EQ(rig.band.mainFilter().type, c.main) << c.choice;
        EXPECT_EQ(rig.band.detectorFilter().type, c.detector) << c.choice;
    }
}

TEST(DynamicEqBand, TheMainFilterReadsTheGainAtItsCheckingPoints)
{
    // A peaking band at 1 kHz, ratio 0 (slope 1), instantaneous attack, a
    // slow release and a loud detector: the gain moves every sample on output 2, the filter
    // takes it once every 256 samples, counted across blocks of 100.
    BandRig rig(48000, 256);
    rig.band.setFilterChoice(2);
    rig.band.setRatio(0);
    rig.band.setAttack(0);
    rig.band.setRelease(50);
    rig.band.setThreshold(-30);
    const std::vector<double> silent(512, 0.0);
    rig.run(silent, silent, 256); // the glides settle
    rig.run(silent, silent, 256);
    const std::vector<double> x = [] {
        std::vector<double> v(1200);
        for (Index i = 0; i < v.size(); ++i)
            v[i] = std::sin(double(i) * 0.3) * (0.2 + 0.0005 * double(i));
        return v;
    }();
    std::vector<double> o1(1200), o2(1200);
    Index changes = 0;
    BiquadCoefficients last = rig.band.mainGenerator().coefficientsInForce();
    for (Index at = 0; at < 1200; at += 100) {
        rig.block(x.data() + at, x.data() + at, o1.data() + at, o2.data() + at, 100);
        const BiquadCoefficients now = rig.band.mainGenerator().coefficientsInForce();
        if (now.b0 != last.b0)
            ++changes;
        last = now;
    }
    // Output 2 changes within blocks...
    EXPECT_NE(o2[10], o2[11]);
    // ...the coefficients only at the checks (1024 samples from the first
    // check at sample 1024 of the band: 4 or 5 checks in 1200 samples).
    EXPECT_GE(changes, 4u);
    EXPECT_LE(changes, 5u);
}

TEST(DynamicEqBand, AnUnreadGainOutputLeavesTheFilteredSignalBitForBit)
{
    // A band told that output 2 is unread computes the gain only where its
    // main filter reads it. Against a band whose output 2 is read: the same
    // output 1 and envelope, bit for bit, through glides, static gain steps
    // inside blocks, filter changes and blocks that end before, at and after
    // the checking points, at two checking intervals.
    for (const Index maxBlock : {Index(256), Index(233)}) {
        BandRig read(44100, maxBlock), unread(44100, maxBlock);
        unread.band.setOutputUnread(1);
        const Stereo x = noise(20000, 31);
        std::vector<double> a1(maxBlock), a2(maxBlock), b1(maxBlock), b2(maxBlock);
        Index at = 0;
        for (Index step = 0; at < x.size(); ++step) {
            const Index n = std::min<Index>(x.size() - at, step % 3 == 0 ? maxBlock : 17 + 53 * (step % 5));
            for (BandRig* rig : {&read, &unread}) {
                if (step % 6 == 0) {
                    rig->at(0);
                    rig->band.setFilterChoice(double(step / 6 % 3));
                    rig->band.setFrequency(500 + 100.0 * double(step % 13));
                    rig->band.setThreshold(-20 - double(step % 9));
                    rig->band.setRatio(step % 12 == 0 ? 0 : 6);
                    rig->band.setAttack(step % 18 == 0 ? 0 : 2);
                    rig->band.setRelease(40);
                }
                if (step % 4 == 1) {
                    rig->at(n / 2);
                    rig->band.setStaticGain(double(step % 7) - 3);
                }
            }
            read.block(x.left.data() + at, x.right.data() + at, a1.data(), a2.data(), n);
            unread.block(x.left.data() + at, x.right.data() + at, b1.data(), b2.data(), n);
            ASSERT_EQ(std::memcmp(a1.data(), b1.data(), n * sizeof(double)), 0) << maxBlock << " " << at;
            const double e1 = read.band.envelope(), e2 = unread.band.envelope();
            ASSERT_EQ(std::memcmp(&e1, &e2, sizeof e1), 0) << maxBlock << " " << at;
            at += n;
        }
    }
}

TEST(DynamicEqBand, TheBandEqualsItsPiecesRunOneAfterAnother)
{
    // The band against the straightforward form built from its pieces: the
    // detector's generator and section over the whole block, the envelope
    // and gain computer, 10^(dB x 0.05) of every sample, then the main
    // generator's signals and the main section on them. Blocks of several
    // sizes put the main filter's checks at the first sample, later or
    // nowhere; frequency changes make the detector design inside the run,
    // and every other one moves the main filter to its design. On a host's
    // timeline (the engine gives each block's position), the checks of both
    // generators move to its whole multiples of 256 samples, inside the
    // blocks of 256 too.
    const SampleRate rate = 48000;
    for (const auto& [gainRead, onTimeline] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(gainRead ? "gain read" : "gain unread") + (onTimeline ? ", on a timeline" : ""));
        BandRig rig(rate, 256);
        if (!gainRead)
            rig.band.setOutputUnread(1);
        const double threshold = -24, attack = 1.5, release = 60, ratio = 5, staticDb = 2, factor = -0.8;
        FilterSettings detector{900, 1, 0.8, FilterTypes::bandpass}, main{900, 1, 0.8, FilterTypes::peaking};
        rig.at(0);
        rig.band.setFilterChoice(2);
        rig.band.setFrequency(900);
        rig.band.setQ(0.8);
        rig.band.setThreshold(threshold);
        rig.band.setAttack(attack);
        rig.band.setRelease(release);
        rig.band.setRatio(ratio);
        rig.band.setStaticGain(staticDb);
        rig.band.setReductionFactor(factor);
        const std::vector<double> silent(1024, 0.0);
        rig.run(silent, silent, 256); // the glides settle; the checks fall on the next sample

        FilterCoefficientGenerator detectorGenerator, mainGenerator;
        BiquadSection detectorSection, mainSection;
        detectorGenerator.setUp(rate, 256, true);
        mainGenerator.setUp(rate, 256, true);
        detectorSection.setUp(true);
        mainSection.setUp(true);
        double envelope = 0;

        const Stereo x = noise(24000, 41);
        std::vector<double> k0(256), k1(256), k2(256), k3(256), k4(256), d(256), gain(256), want(256), got1(256), got2(256);
        const CoefficientSignals signals{k0.data(), k1.data(), k2.data(), k3.data(), k4.data()};
        Index at = 0;
        for (Index step = 0; at < x.size(); ++step) {
            const Index sizes[] = {256, 256, 100, 156, 17, 239, 256, 1, 255, 200};
            const Index n = std::min<Index>(x.size() - at, sizes[step % 10]);
            if (step % 17 == 16) {
                // Every other change moves the main filter to its design.
                if (step % 34 == 16) {
                    rig.band.moveToNextDesign();
                    mainGenerator.moveToNextDesign();
                }
                const double hz = 600 + 97.0 * double(step % 11);
                rig.band.setFrequency(hz);
                detector.frequency = main.frequency = hz;
            }
            const double* in = x.left.data() + at;
            const double* side = x.right.data() + at;
            // (From the second block: the reference's first design, which its
            // set-up asks for, stays at its first sample.)
            if (onTimeline && step > 0) {
                const std::int64_t position = 1000077 + static_cast<std::int64_t>(at);
                rig.engine.timeline = position;
                detectorGenerator.alignChecks(position);
                mainGenerator.alignChecks(position);
            }
            detectorGenerator.run(detector, n, signals);
            detectorSection.run(side, signals, d.data(), n);
            envelope = computeReduction(d.data(), HeldDetectorControls{threshold, attack, release, ratio}, rate, envelope, gain.data(), n);
            for (Index i = 0; i < n; ++i)
                gain[i] = std::pow(10.0, (gain[i] * factor + staticDb) * 0.05);
            mainGenerator.run(main, gain.data(), n, signals);
            mainSection.run(in, signals, want.data(), n);

            rig.block(in, side, got1.data(), got2.data(), n);
            ASSERT_EQ(std::memcmp(got1.data(), want.data(), n * sizeof(double)), 0) << "block at " << at << ", " << n << " samples";
            if (gainRead) {
                ASSERT_EQ(std::memcmp(got2.data(), gain.data(), n * sizeof(double)), 0) << "block at " << at;
            }
            at += n;
        }
        // The noise did move the gain.
        EXPECT_LT(*std::min_element(gain.begin(), gain.end()), 0.8);
    }
}

TEST(DynamicEqBand, ABlockOfNoSamplesMovesNothing)
{
    BandRig rig;
    rig.at(0);
    rig.band.setThreshold(-10);
    const auto segments = rig.band.threshold().segments();
    rig.block(nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(rig.band.threshold().segments(), segments);
    EXPECT_EQ(rig.band.processedSamples(), 0u);
}
