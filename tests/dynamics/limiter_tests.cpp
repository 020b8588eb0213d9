// The look-ahead limiter: its settings list, the fade-in, the look-ahead
// delay in its data refs, the bound on every output sample and the rate
// changes.
#include "DynamicsTesting.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

using namespace DSPR;
using namespace dyntest;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A signal on both channels.
Stereo both(const std::vector<double>& v)
{
    Stereo s(v.size());
    s.left = v;
    s.right = v;
    return s;
}

// Loud noise with spikes up to 8.
Stereo loudNoise(Index n, unsigned seed)
{
    Stereo s = noise(n, seed);
    for (Index i = 0; i < n; ++i) {
        s.left[i] *= 4;
        s.right[i] *= 3;
        if (i % 997 == 0)
            s.left[i] = 8;
        if (i % 1499 == 0)
            s.right[i] = -8;
    }
    return s;
}

} // namespace

TEST(LookaheadLimiter, StoredListsAtTheRate)
{
    Rig<> rig(44100);
    LookaheadLimiter& lim = *rig.top.limiter;
    rig.send(lim, toList(sphere1Lists[0]));
    const auto& s = lim.settings();
    EXPECT_EQ(s.lookahead, 132.0) << "3 ms, 132.3 samples, to the nearest whole sample";
    EXPECT_NEAR(s.ceiling, 0.977237, 5e-7);
    EXPECT_EQ(s.ceiling, std::pow(10.0, -0.2 * 0.05));
    EXPECT_NEAR(s.outputGain, 0.988553, 5e-7);
    EXPECT_NEAR(s.inputGain, dbToGain(11.5), 1e-12);
    EXPECT_NEAR(s.smoothing, 0.969158, 5e-7);
    EXPECT_NEAR(std::pow(s.smoothing, 0.125), 0.996092, 5e-7);
    EXPECT_EQ(s.release, 1.0 / std::exp(-6.9077552789821 / (300 * 44100 * 0.001)));
    EXPECT_EQ(s.link, 0);
    // The other two lists differ in input gain and release only.
    for (int v : {1, 2}) {
        rig.send(lim, toList(sphere1Lists[v]));
        EXPECT_NEAR(lim.settings().inputGain, dbToGain(sphere1Lists[v][0]), 1e-12);
        EXPECT_EQ(lim.settings().release, LookaheadLimiter::releaseMultiplier(sphere1Lists[v][5], 44100));
        EXPECT_EQ(lim.settings().lookahead, 132.0);
    }
}

TEST(LookaheadLimiter, SilentUntilItsFirstListThenFadesInFromMinus60dB)
{
    Rig<> rig(44100, 441);
    LookaheadLimiter& lim = *rig.top.limiter;
    const Stereo quiet = sine(44100, 440, 0.01, 44100);
    const auto before = rig.run(lim, quiet, 441);
    for (const auto& channel : before)
        for (double v : channel)
            ASSERT_EQ(v, 0.0);

    rig.send(lim, toList(sphere1Lists[0]), rig.engine.now);
    const auto after = rig.run(lim, quiet, 441);
    // The gain starts at 0, then recovers from 0.001 by R each sample: 60 dB
    // over the release time of 300 ms (13230 samples).
    const double R = lim.settings().release;
    EXPECT_EQ(after[2][0], 0.0);
    EXPECT_EQ(after[2][1], 0.001 * R);
    for (Index m : {100, 6615, 13000})
        EXPECT_NEAR(gainToDb(after[2][m]), -60 + 60.0 * double(m) / 13230, 1e-6) << m;
    EXPECT_LT(after[2][13229], 1.0);
    for (Index m = 13232; m < after[2].size(); ++m)
        ASSERT_EQ(after[2][m], 1.0) << m;
    // Output 1 follows: 60 dB down at first, the tone later at full level.
    const double full = 0.01 * lim.settings().inputGain * lim.settings().outputGain;
    EXPECT_LT(peakFrom(std::vector<double>(after[0].begin(), after[0].begin() + 200), 0), full * 0.00102);
    EXPECT_NEAR(peakFrom(after[0], 30000), full, full * 2e-3);
}

// The look-ahead is whole samples: an impulse comes out whole, 132 samples
// later at 44.1 kHz (3 ms are 132.3 samples), and 265 at 88.2 kHz (264.6),
// undulled by any interpolation.
TEST(LookaheadLimiter, AnImpulseComesOutWholeAfterTheLookaheadInWholeSamples)
{
    for (const auto& [rate, delay] : {std::pair<SampleRate, Index>{44100, 132}, {88200, 265}, {48000, 144}}) {
        Rig<> rig(rate, 512);
        LookaheadLimiter& lim = *rig.top.limiter;
        rig.send(lim, toList(sphere1Lists[0]));
        rig.run(lim, Stereo(static_cast<Index>(rate * 2)), 512); // the gain settles at 1
        ASSERT_EQ(lim.unit(0).gain, 1.0);

        std::vector<double> x(512, 0.0);
        x[0] = 0.01;
        const auto out = rig.run(lim, both(x), 512);
        const double y0 = 0.01 * lim.settings().inputGain;
        const double y1 = y0 * LookaheadLimiter::dcCoefficient - y0; // the DC blocker's next sample
        const double g = lim.settings().outputGain;
        for (Index j = 0; j < delay; ++j)
            ASSERT_EQ(out[0][j], 0.0) << j;
        // The look-ahead keeps its samples in single precision.
        EXPECT_NEAR(out[0][delay], y0 * g, std::ldexp(y0, -24)) << rate;
        EXPECT_NEAR(out[0][delay + 1], y1 * g, std::ldexp(y0, -24)) << rate;
        EXPECT_EQ(out[1][delay], out[0][delay]);
    }
}

TEST(LookaheadLimiter, TheDelayBuffersAtEveryRate)
{
    const struct {
        SampleRate rate;
        std::uint64_t maxDelay;
        Index frames;
    } cases[] = {{44100, 4410, 4411}, {48000, 4800, 4801}, {88200, 8820, 8821}, {96000, 9600, 9601}, {192000, 19200, 19201}};
    for (const auto& c : cases) {
        Rig<> rig(c.rate);
        const LookaheadLimiter& lim = *rig.top.limiter;
        for (Index ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(lim.delay(ch).maxDelay(), c.maxDelay) << c.rate;
            EXPECT_EQ(lim.delay(ch).bufferFrames(), c.frames) << c.rate;
        }
        // Both data refs were announced when they got their memory and again
        // at their set-up.
        EXPECT_EQ(rig.engine.dataRefUpdates, (std::vector<DataRefIndex>{0, 1, 0, 1}));
    }
}

TEST(LookaheadLimiter, LivesInTwoNamedDataRefs)
{
    Rig<> rig(48000);
    LookaheadLimiter& lim = *rig.top.limiter;
    EXPECT_EQ(lim.getNumDataRefs(), 2u);
    EXPECT_STREQ(lim.getDataRef(0)->getName(), "gen_05_delay_1_bufferobj");
    EXPECT_STREQ(lim.getDataRef(1)->getName(), "gen_06_delay_1_bufferobj");
    EXPECT_STREQ(lim.getDataRef(0)->getTag(), "buffer~");
    EXPECT_EQ(lim.getDataRef(1)->getIndex(), 1);
    EXPECT_EQ(lim.getDataRef(2), nullptr);
    EXPECT_EQ(lim.getDataRef(0)->getSize(), 4801u * sizeof(float));

    // Someone moves the memory of data ref 0 and the runtime reports it: the
    // unit reads the new memory from then on.
    rig.send(lim, makeList({0, 0, 1, 0, 0, 0, 0}));
    Float32Buffer other(lim.getDataRef(0));
    other.setSize(16384);
    lim.processDataViewUpdate(0, rig.engine.now);
    EXPECT_EQ(lim.delay(0).bufferFrames(), 16384u);
    std::vector<double> x(512, 0.0);
    x[10] = 0.5;
    const auto out = rig.run(lim, both(x), 512);
    double energy = 0;
    for (double v : out[0])
        energy += v * v;
    EXPECT_GT(energy, 0);                         // the signal still passes
    lim.processDataViewUpdate(7, rig.engine.now); // not the limiter's: ignored
}

TEST(LookaheadLimiter, EveryOutputSampleStaysWithinTheCeilingTimesTheOutputGain)
{
    for (SampleRate rate : rates) {
        for (int value = 0; value < 3; ++value) {
            SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(value));
            Rig<> rig(rate, 256);
            LookaheadLimiter& lim = *rig.top.limiter;
            rig.send(lim, toList(sphere1Lists[value]));
            const Stereo in = loudNoise(static_cast<Index>(rate / 2), unsigned(value + 3));
            const auto out = rig.run(lim, in, 256);
            const double bound = lim.settings().ceiling * lim.settings().outputGain;
            for (Index ch = 0; ch < 2; ++ch)
                ASSERT_LE(peakFrom(out[ch], 0), bound);
            // ...and the limiter limits, it does not just mute.
            EXPECT_GT(peakFrom(out[0], in.size() / 2), 0.5 * bound);
        }
    }
}

TEST(LookaheadLimiter, LinkDecidesWhetherOneChannelReducesTheOther)
{
    for (double link : {0.0, 1.0}) {
        Rig<> rig(48000);
        LookaheadLimiter& lim = *rig.top.limiter;
        rig.send(lim, makeList({0, 0, 3, -0.2, 5, 300, link}));
        rig.run(lim, Stereo(48000), 512); // gains settle at 1
        Stereo in = sine(9600, 200, 0.01, 48000);
        for (Index i = 0; i < in.size(); ++i)
            in.left[i] *= 300; // channel 1 far over the ceiling
        const auto out = rig.run(lim, in, 512);
        const double least2 = *std::min_element(out[3].begin(), out[3].end());
        if (link == 0)
            EXPECT_EQ(least2, 1.0);
        else
            EXPECT_LT(least2, 0.5);
        EXPECT_LT(*std::min_element(out[2].begin(), out[2].end()), 0.5);
    }
}

TEST(LookaheadLimiter, DirectCurrentDecaysThroughTheBlocker)
{
    Rig<> rig(48000);
    LookaheadLimiter& lim = *rig.top.limiter;
    rig.send(lim, makeList({0, 0, 0, 0, 0, 0, 0}));
    const auto out = rig.run(lim, both(std::vector<double>(48000, 0.5)), 512);
    // y[m] = 0.5 x 0.9997^m, one sample late, at the settled gain.
    EXPECT_NEAR(out[0][1001], 0.5 * std::pow(0.9997, 1000), 1e-7); // single-precision look-ahead
    EXPECT_LT(std::abs(out[0].back()), 0.5 * std::pow(0.9997, 40000));
}

TEST(LookaheadLimiter, ListsOfAnyLengthAndItemsThatAreNotNumbers)
{
    Rig<> rig(48000);
    LookaheadLimiter& lim = *rig.top.limiter;
    rig.send(lim, toList(sphere1Lists[1]));
    const LookaheadLimiter::Settings stored = lim.settings();
    auto same = [](const LookaheadLimiter::Settings& a, const LookaheadLimiter::Settings& b) {
        return a.inputGain == b.inputGain && a.outputGain == b.outputGain && a.lookahead == b.lookahead && a.ceiling == b.ceiling
            && a.smoothing == b.smoothing && a.release == b.release && a.link == b.link;
    };
    // Not numbers, and levels too large to be one: nothing changes.
    rig.send(lim, makeList({notANumber, inf, -inf, notANumber, inf, notANumber, notANumber}));
    EXPECT_TRUE(same(lim.settings(), stored));
    rig.send(lim, makeList({1e6, 1e6, notANumber, 1e6}));
    EXPECT_TRUE(same(lim.settings(), stored));
    rig.send(lim, makeList({}));
    EXPECT_TRUE(same(lim.settings(), stored));

    // Three items: input gain, output gain, look-ahead only.
    rig.send(lim, makeList({0, -6, 2}));
    EXPECT_EQ(lim.settings().inputGain, 1);
    EXPECT_EQ(lim.settings().outputGain, std::pow(10.0, -6 * 0.05));
    EXPECT_EQ(lim.settings().lookahead, 2 * 48000 * 0.001);
    EXPECT_EQ(lim.settings().ceiling, stored.ceiling);
    EXPECT_EQ(lim.settings().release, stored.release);
    // Nine items act like their first seven.
    rig.send(lim, makeList({1, 2, 3, -1, 4, 50, 0.5, 99, 99}));
    EXPECT_EQ(lim.settings().link, 0.5);
    EXPECT_EQ(lim.settings().release, LookaheadLimiter::releaseMultiplier(50, 48000));
    EXPECT_EQ(lim.settings().smoothing, LookaheadLimiter::smoothingCoefficient(4, 48000));
}

TEST(LookaheadLimiter, TimesOfZeroAreInstantaneousAndTheGainAlwaysRecovers)
{
    // Release multipliers: 60 dB over the time; a time that gives no usable
    // multiplier recovers from the floor to 1 at once.
    const struct {
        double ms;
        double multiplier;
    } releases[] = {
        {300, 1 / std::exp(-6.9077552789821 / 13230)},
        {0, 1000},
        {-20, 1000},
        {1e-12, 1000},
    };
    for (const auto& r : releases)
        EXPECT_EQ(LookaheadLimiter::releaseMultiplier(r.ms, 44100), r.multiplier) << r.ms;
    EXPECT_EQ(LookaheadLimiter::smoothingCoefficient(0, 44100), 0.0);
    EXPECT_EQ(LookaheadLimiter::smoothingCoefficient(-1, 44100), 0.0);
    EXPECT_EQ(LookaheadLimiter::smoothingCoefficient(5, 44100), std::exp(-6.9077552789821 / 220.5));

    // With both times 0 and no look-ahead: a burst over the ceiling is cut
    // and the gain is back to 1 two samples after it.
    Rig<> rig(48000);
    LookaheadLimiter& lim = *rig.top.limiter;
    rig.send(lim, makeList({0, 0, 0, -6, 0, 0, 0}));
    std::vector<double> x(512, 0.1);
    for (Index i = 100; i < 110; ++i)
        x[i] = 0.9;
    const auto out = rig.run(lim, both(x), 512);
    EXPECT_EQ(out[2][5], 1.0); // recovered from the start at once
    EXPECT_LT(out[2][105], 0.6);
    EXPECT_EQ(out[2][115], 1.0);
    for (double v : out[0])
        ASSERT_LE(std::abs(v), lim.settings().ceiling);
}

TEST(LookaheadLimiter, ARateChangeDerivesTheTimesAgain)
{
    Rig<> rig(44100, 512);
    LookaheadLimiter& lim = *rig.top.limiter;
    rig.send(lim, toList(sphere1Lists[2]));
    rig.run(lim, loudNoise(4410, 1), 441);
    const LookaheadLimiter::Unit unit = lim.unit(0);
    ASSERT_NE(lim.dcBlocker(0).y1, 0.0);

    for (SampleRate rate : {96000.0, 192000.0, 44100.0}) {
        rig.top.prepareToProcess(rate, 512, false);
        EXPECT_EQ(lim.settings().lookahead, LookaheadLimiter::lookaheadSamples(3, rate)) << rate;
        EXPECT_EQ(lim.settings().smoothing, LookaheadLimiter::smoothingCoefficient(5, rate)) << rate;
        EXPECT_EQ(lim.settings().release, LookaheadLimiter::releaseMultiplier(600, rate)) << rate;
    }
    EXPECT_NEAR(LookaheadLimiter::lookaheadSamples(3, 96000), 288, 1e-9);
    // The units keep their state, the blockers and delays start afresh.
    EXPECT_EQ(lim.unit(0).gain, unit.gain);
    EXPECT_EQ(lim.unit(0).hold, unit.hold);
    EXPECT_EQ(lim.dcBlocker(0).y1, 0.0);
    EXPECT_EQ(lim.delay(0).writeIndex(), 0);

    // A repeated preparation that changes nothing leaves everything alone.
    rig.run(lim, loudNoise(512, 2), 512);
    const double y1 = lim.dcBlocker(1).y1;
    const std::int64_t written = lim.delay(1).writeIndex();
    rig.top.prepareToProcess(44100, 512, false);
    EXPECT_EQ(lim.dcBlocker(1).y1, y1);
    EXPECT_EQ(lim.delay(1).writeIndex(), written);
    // Before any list a rate change leaves the settings at 0.
    Rig<> fresh(44100);
    fresh.top.prepareToProcess(48000, 512, false);
    EXPECT_EQ(fresh.top.limiter->settings().release, 0.0);
    EXPECT_EQ(fresh.top.limiter->settings().lookahead, 0.0);
}

TEST(LookaheadLimiter, FrameAnswers)
{
    Rig<> rig;
    LookaheadLimiter& lim = *rig.top.limiter;
    EXPECT_EQ(lim.getNumInputChannels(), 2u);
    EXPECT_EQ(lim.getNumOutputChannels(), 4u);
    EXPECT_EQ(lim.getNumParameters(), 0u);
    EXPECT_EQ(lim.numChildren(), 0u);
    EXPECT_EQ(lim.resolveTag(tagOf("lim")), nullptr);
    PatcherState state;
    lim.getPreset(state);
    EXPECT_TRUE(state.isEmpty());

    // Outputs may be the inputs' memory.
    rig.send(lim, makeList({0, 0, 0, 0, 0, 0, 0}));
    std::vector<double> a(64, 0.25), b(64, -0.25);
    SampleValue* io[] = {a.data(), b.data()};
    lim.process(io, 2, io, 2, 64);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[1], 0.25);
    EXPECT_EQ(b[1], -0.25);
    lim.process(nullptr, 0, nullptr, 0, 0);
}
