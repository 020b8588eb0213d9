// CrossfadeDelayLine: sizes, interpolated reads, the crossfade, set-up and
// the data ref it lives in.
#include "PatchTesting.h"

#include "patch/objects/CrossfadeDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

using namespace DSPR;
using namespace patchtest;

namespace {

// One line in a stand-in holder, taken through the start-up passes and its
// first set-up.
struct LineRig {
    FakeEngine engine;
    TestHost host;
    CrossfadeDelayLine line;

    explicit LineRig(SampleRate rate = 44100, double maxDelaySeconds = 0.5, double crossfadeMs = 50)
        : host(&engine, 44100), line(host, "delaytilde_01_del_bufferobj", maxDelaySeconds, crossfadeMs)
    {
        line.requestStorage();
        line.allocateStorage();
        host.setRate(rate);
        line.prepare({true, false});
    }
    // Runs the whole input through the line in blocks of `block` samples.
    std::vector<double> run(const std::vector<double>& in, double target, Index block = 64)
    {
        std::vector<double> out(in.size());
        for (Index i = 0; i < in.size(); i += block) {
            const Index n = in.size() - i < block ? in.size() - i : block;
            line.process(in.data() + i, target, out.data() + i, n);
        }
        return out;
    }
};

std::vector<double> ramp(Index n, double start = 0)
{
    std::vector<double> x(n);
    for (Index i = 0; i < n; ++i)
        x[i] = start + double(i);
    return x;
}

std::vector<double> impulse(Index n, Index at = 0)
{
    std::vector<double> x(n, 0.0);
    x[at] = 1;
    return x;
}

} // namespace

TEST(CrossfadeDelayLine, BufferSizesAtEverySupportedRate)
{
    const struct {
        SampleRate rate;
        std::uint64_t maxHalf, cycleHalf, maxTenth, cycleTenth;
    } cases[] = {
        {44100, 22050, 32768, 4410, 8192},
        {48000, 24000, 32768, 4800, 8192},
        {88200, 44100, 65536, 8820, 16384},
        {96000, 48000, 65536, 9600, 16384},
        {192000, 96000, 131072, 19200, 32768},
    };
    LineRig half(44100, 0.5), tenth(44100, 0.1);
    for (const auto& c : cases) {
        EXPECT_EQ(CrossfadeDelayLine::maxDelayFor(0.5, c.rate), c.maxHalf);
        // The ring holds the longest delay and the sample being written.
        EXPECT_EQ(CrossfadeDelayLine::bufferFramesFor(0.5, c.rate), c.maxHalf + 1);
        EXPECT_EQ(CrossfadeDelayLine::positionCycleFor(0.5, c.rate), c.cycleHalf);
        EXPECT_EQ(CrossfadeDelayLine::maxDelayFor(0.1, c.rate), c.maxTenth);
        EXPECT_EQ(CrossfadeDelayLine::bufferFramesFor(0.1, c.rate), c.maxTenth + 1);
        EXPECT_EQ(CrossfadeDelayLine::positionCycleFor(0.1, c.rate), c.cycleTenth);

        // A set-up at the rate sizes the line's own buffer the same way.
        for (LineRig* rig : {&half, &tenth}) {
            rig->host.setRate(c.rate);
            rig->line.setUp();
        }
        EXPECT_EQ(half.line.maxDelay(), c.maxHalf) << c.rate;
        EXPECT_EQ(half.line.bufferFrames(), c.maxHalf + 1) << c.rate;
        EXPECT_EQ(half.line.wrapMask(), static_cast<std::int64_t>(c.cycleHalf - 1));
        EXPECT_EQ(tenth.line.maxDelay(), c.maxTenth) << c.rate;
        EXPECT_EQ(tenth.line.bufferFrames(), c.maxTenth + 1) << c.rate;
        EXPECT_EQ(tenth.line.wrapMask(), static_cast<std::int64_t>(c.cycleTenth - 1));
    }
    // Tiny rates still serve two samples.
    EXPECT_EQ(CrossfadeDelayLine::maxDelayFor(0.5, 3), 2u);
    EXPECT_EQ(CrossfadeDelayLine::bufferFramesFor(0.5, 3), 3u);
    EXPECT_EQ(CrossfadeDelayLine::positionCycleFor(0.5, 3), 2u);
}

TEST(CrossfadeDelayLine, CrossfadeLengthsAreTruncatedAndAtLeastOneSample)
{
    const struct {
        double ms;
        SampleRate rate;
        std::int64_t length;
    } cases[] = {
        {50, 44100, 2205},
        {50, 48000, 2400},
        {50, 22050, 1102},
        {250, 44100, 11025},
        {250, 48000, 12000},
        {250, 88200, 22050},
        {250, 96000, 24000},
        {250, 192000, 48000},
        {50, 10, 1},
        {0, 48000, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrossfadeDelayLine::crossfadeLengthFor(c.ms, c.rate), c.length) << c.ms << " ms at " << c.rate;
    LineRig rig(48000);
    EXPECT_EQ(rig.line.crossfadeLength(), 2400);
}

TEST(CrossfadeDelayLine, ReadsWholeAndFractionalDelays)
{
    const std::vector<double> x = ramp(400, 10);
    const struct {
        double target;
        double delay; // the delay actually read
    } cases[] = {{1, 1}, {2, 2}, {1.5, 1.5}, {2.25, 2.25}, {0, 1}, {-7, 1}, {0.4, 1}, {300, 300}};
    for (const auto& c : cases) {
        LineRig rig;
        const std::vector<double> out = rig.run(x, c.target, 48);
        for (Index j = 310; j < 400; ++j)
            ASSERT_DOUBLE_EQ(out[j], x[j] - c.delay) << "target " << c.target << " at " << j;
    }

    // Delay 1 returns the input of one sample before, as stored: rounded to
    // single precision and nothing else.
    LineRig one;
    const std::vector<double> noise = {0.3, -0.7, 0.11, 0.9, -0.25, 0.5};
    auto stored = [&](Index j) { return static_cast<double>(static_cast<float>(noise[j])); };
    const std::vector<double> out = one.run(noise, 1);
    EXPECT_EQ(out[0], 0.0);
    for (Index j = 1; j < noise.size(); ++j)
        EXPECT_EQ(out[j], stored(j - 1));

    // 1.5 is the mean of the inputs 1 and 2 samples back.
    LineRig mean;
    const std::vector<double> half = mean.run(noise, 1.5);
    for (Index j = 2; j < noise.size(); ++j)
        EXPECT_EQ(half[j], stored(j - 2) + 0.5 * (stored(j - 1) - stored(j - 2)));
}

TEST(CrossfadeDelayLine, ZeroReadsOneSampleBackExceptOnTheVeryFirstSample)
{
    LineRig rig;
    const std::vector<double> x = {5, 6, 7, 8};
    const std::vector<double> out = rig.run(x, 0);
    EXPECT_EQ(out, (std::vector<double>{0, 5, 6, 7}));
}

TEST(CrossfadeDelayLine, DelaysAboveTheMaximumReadAtTheMaximum)
{
    LineRig rig(44100, 0.5);
    const std::vector<double> out = rig.run(impulse(23000), 30000, 512);
    EXPECT_EQ(out[22050], 1.0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0), 23000 - 1);
    EXPECT_EQ(rig.line.currentDelay(), 30000.0); // the stored delay keeps its value
}

TEST(CrossfadeDelayLine, AChangeOfDelayCrossfadesSampleBySample)
{
    LineRig rig(44100, 0.5, 50);
    const Index L = 2205;
    const std::vector<double> x = ramp(3000);
    std::vector<double> out(3000);
    // 300 samples at delay 100, then the target 200, in 64-sample blocks.
    for (Index i = 0; i < 3000; i += 64) {
        const Index n = 3000 - i < 64 ? 3000 - i : 64;
        rig.line.process(x.data() + i, i < 300 ? 100.0 : 200.0, out.data() + i, n);
    }
    const Index s = 320; // the first sample of the block that carries the new target
    EXPECT_EQ(out[s - 1], x[s - 1] - 100);
    EXPECT_EQ(out[s], x[s] - 100); // the change is noticed at the old delay
    for (Index k = 1; k < L; ++k) {
        const double c = double(L - k);
        const double oldWeight = c / double(L);
        const double expected = (x[s + k] - 100) * oldWeight + (x[s + k] - 200) * (1 - oldWeight);
        ASSERT_EQ(out[s + k], expected) << k;
    }
    for (Index j = s + L; j < 3000; ++j)
        ASSERT_EQ(out[j], x[j] - 200) << j;
}

TEST(CrossfadeDelayLine, ATargetChangedDuringACrossfadeWaitsForItsEnd)
{
    LineRig rig(44100, 0.5, 50);
    const Index L = 2205;
    const std::vector<double> x = ramp(6000);
    std::vector<double> out(6000);
    auto target = [](Index i) { return i < 64 ? 100.0 : i < 1024 ? 200.0 : 300.0; };
    for (Index i = 0; i < 6000; i += 64)
        rig.line.process(x.data() + i, target(i), out.data() + i, 6000 - i < 64 ? 6000 - i : 64);
    const Index s = 64;
    // Still the 100 -> 200 fade after the target became 300.
    const double oldWeight = double(L - 1500) / double(L);
    EXPECT_EQ(out[s + 1500], (x[s + 1500] - 100) * oldWeight + (x[s + 1500] - 200) * (1 - oldWeight));
    // Its end is the next fade's first sample: delay 200 alone...
    EXPECT_EQ(out[s + L], x[s + L] - 200);
    // ...then a fresh fade of full length to 300.
    const double w = double(L - 1) / double(L);
    EXPECT_EQ(out[s + L + 1], (x[s + L + 1] - 200) * w + (x[s + L + 1] - 300) * (1 - w));
    EXPECT_EQ(out[s + 2 * L + 1], x[s + 2 * L + 1] - 300);
}

TEST(CrossfadeDelayLine, AnImmediateLineSwitchesDelaysAtTheSampleTheyArrive)
{
    LineRig rig(44100, 0.1, CrossfadeDelayLine::immediate);
    const std::vector<double> x = ramp(1000, 1);
    std::vector<double> out(1000);
    // Delay 100.5 for three blocks, then 40, then 100.5 again.
    auto target = [](Index i) { return i < 192 ? 100.5 : i < 512 ? 40.0 : 100.5; };
    for (Index i = 0; i < 1000; i += 64)
        rig.line.process(x.data() + i, target(i), out.data() + i, 1000 - i < 64 ? 1000 - i : 64);
    for (Index j = 101; j < 1000; ++j)
        ASSERT_EQ(out[j], x[j] - target(j)) << j;
    EXPECT_EQ(rig.line.crossfadeRemaining(), 0.0);
}

TEST(CrossfadeDelayLine, TheFirstTargetAfterCreationOrSetUpIsTakenAtOnce)
{
    LineRig rig;
    const std::vector<double> out = rig.run(impulse(100), 50);
    EXPECT_EQ(out[50], 1.0);
    EXPECT_EQ(rig.line.crossfadeRemaining(), 0.0);
    EXPECT_EQ(rig.line.currentDelay(), 50.0);

    // After a set-up at another rate the history is gone and the next target
    // is again taken without a crossfade.
    rig.host.setRate(48000);
    rig.line.prepare({true, false});
    EXPECT_EQ(rig.line.currentDelay(), -1.0);
    const std::vector<double> later = rig.run(std::vector<double>(200, 1.0), 80);
    for (Index j = 0; j < 80; ++j)
        ASSERT_EQ(later[j], 0.0) << j;
    EXPECT_EQ(later[80], 1.0);
    EXPECT_EQ(rig.line.crossfadeRemaining(), 0.0);
}

TEST(CrossfadeDelayLine, SetUpRunsOnlyWhenNeverDoneOrForced)
{
    LineRig rig;
    rig.run(impulse(10), 5);
    rig.engine.clear();
    rig.line.prepare({false, false}); // set up already: nothing
    EXPECT_EQ(rig.line.currentDelay(), 5.0);
    EXPECT_TRUE(rig.engine.dataRefUpdates.empty());
    rig.line.prepare({false, true}); // forced
    EXPECT_EQ(rig.line.currentDelay(), -1.0);
    EXPECT_EQ(rig.engine.dataRefUpdates, std::vector<DataRefIndex>{0});
}

TEST(CrossfadeDelayLine, ASetUpEndsARunningCrossfade)
{
    LineRig rig;
    rig.run(ramp(64), 100);
    rig.run(ramp(64), 200);
    ASSERT_GT(rig.line.crossfadeRemaining(), 0.0);
    rig.host.setRate(48000);
    rig.line.setUp();
    EXPECT_EQ(rig.line.crossfadeRemaining(), 0.0);
    const std::vector<double> out = rig.run(impulse(400), 300);
    EXPECT_EQ(out[300], 1.0); // read at the new delay alone, weight 1
}

TEST(CrossfadeDelayLine, TargetsThatAreNotFiniteReadAtTheShortestDelay)
{
    for (double target : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        LineRig rig;
        const std::vector<double> x = ramp(200, 1);
        const std::vector<double> out = rig.run(x, target);
        for (Index j = 1; j < 200; ++j)
            ASSERT_EQ(out[j], x[j - 1]) << target << " at " << j;
        EXPECT_EQ(rig.line.crossfadeRemaining(), 0.0);
    }
}

TEST(CrossfadeDelayLine, SignalTargetsAndInPlaceBlocks)
{
    LineRig a, b;
    const std::vector<double> x = ramp(256, 3);
    const std::vector<double> targets(256, 2.5);
    std::vector<double> fromValue(256), fromSignal(256);
    a.line.process(x.data(), 2.5, fromValue.data(), 256);
    b.line.process(x.data(), targets.data(), fromSignal.data(), 256);
    EXPECT_EQ(fromValue, fromSignal);

    LineRig inPlace;
    std::vector<double> buffer = x;
    inPlace.line.process(buffer.data(), 2.5, buffer.data(), 256);
    EXPECT_EQ(buffer, fromValue);

    // A block of no samples changes nothing.
    const auto w = inPlace.line.writeIndex();
    inPlace.line.process(buffer.data(), 7.0, buffer.data(), 0);
    EXPECT_EQ(inPlace.line.writeIndex(), w);
    EXPECT_EQ(inPlace.line.currentDelay(), 2.5);
}

TEST(CrossfadeDelayLine, LivesInANamedDataRefOfItsHolder)
{
    FakeEngine engine;
    TestHost host(&engine, 44100);
    CrossfadeDelayLine first(host, "delaytilde_25_del_bufferobj", 0.1, 50);
    CrossfadeDelayLine second(host, "delaytilde_26_del_bufferobj", 0.1, 50);
    EXPECT_EQ(host.numDataRefOwners(), 2u);
    EXPECT_EQ(second.index(), 1);
    EXPECT_STREQ(second.dataRef().getName(), "delaytilde_26_del_bufferobj");
    EXPECT_STREQ(second.dataRef().getTag(), "buffer~");
    EXPECT_EQ(second.dataRef().getIndex(), 1);
    EXPECT_EQ(second.bufferFrames(), 0u); // no memory until the allocation pass

    first.requestStorage();
    second.requestStorage();
    EXPECT_EQ(second.dataRef().getRequestedSize(), 4411u * sizeof(float));
    EXPECT_EQ(second.dataRef().getData(), nullptr);
    first.allocateStorage();
    second.allocateStorage();
    EXPECT_EQ(engine.dataRefUpdates, (std::vector<DataRefIndex>{0, 1}));
    EXPECT_EQ(second.bufferFrames(), 4411u);
    EXPECT_EQ(second.dataRef().getType().channels, 1u);
}

TEST(CrossfadeDelayLine, ASetUpWithoutTheAllocationPassStillGivesItMemory)
{
    FakeEngine engine;
    TestHost host(&engine, 48000);
    CrossfadeDelayLine line(host, "delaytilde_09_del_bufferobj", 0.5, 250);
    line.prepare({true, false});
    EXPECT_EQ(line.bufferFrames(), 24001u);
    std::vector<double> x = impulse(100), out(100);
    line.process(x.data(), 10, out.data(), 100);
    EXPECT_EQ(out[10], 1.0);
}

TEST(CrossfadeDelayLine, FollowsItsDataRefWhenTheMemoryMoves)
{
    LineRig rig;
    ASSERT_EQ(rig.line.bufferFrames(), 22051u);
    // The memory is replaced and the engine reports it: the view rebinds.
    rig.line.dataRef().reallocateZeroed(65536 * sizeof(float));
    rig.line.rebindView();
    EXPECT_EQ(rig.line.bufferFrames(), 65536u);
    rig.line.setUp();
    EXPECT_EQ(rig.line.bufferFrames(), 22051u); // the size of the rate; the memory stays

    // Replaced without a report: the next block still reads and writes the
    // data ref's current memory.
    rig.line.dataRef().reallocateZeroed(32768 * sizeof(float));
    const std::vector<double> out = rig.run(impulse(100), 20);
    EXPECT_EQ(out[20], 1.0);
    EXPECT_EQ(reinterpret_cast<float*>(rig.line.dataRef().getData())[0], 1.0f);

    // Memory shorter than the longest delay: reads reach back as far as it
    // holds, and never outside it.
    LineRig immediate(44100, 0.5, CrossfadeDelayLine::immediate);
    immediate.line.dataRef().reallocateZeroed(1000 * sizeof(float));
    const std::vector<double> shortOut = immediate.run(impulse(3000), 5000);
    EXPECT_EQ(shortOut[999], 1.0);
    EXPECT_EQ(std::count(shortOut.begin(), shortOut.end(), 0.0), 2999);
}

// A value target takes a steady path while no crossfade runs or starts; a
// signal target always runs sample by sample. The same targets through both
// give the same bits and the same state, across delays that change (with and
// without a crossfade), fractional, zero, beyond the maximum and not finite,
// set-ups, in-place blocks and blocks of many sizes.
TEST(CrossfadeDelayLine, SteadyValueTargetsEqualTheSampleBySampleForm)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const double crossfadeMs : {50.0, 0.5, CrossfadeDelayLine::immediate}) {
        LineRig value(48000, 0.1, crossfadeMs), signal(48000, 0.1, crossfadeMs);
        std::vector<double> in(700), a(700), b(700), targets(700);
        double target = 100.25;
        for (int block = 0; block < 600; ++block) {
            const Index n = static_cast<Index>(unit(random) * 600);
            for (Index i = 0; i < n; ++i)
                in[i] = unit(random) * 2 - 1;
            const double event = unit(random);
            if (event < 0.1)
                target = unit(random) * 5000;
            else if (event < 0.13)
                target = std::floor(unit(random) * 3); // 0, 1 or 2 samples
            else if (event < 0.15)
                target = 1e9;
            else if (event < 0.16)
                target = std::nan("");
            else if (event < 0.18) {
                value.line.setUp();
                signal.line.setUp();
            }
            std::fill(targets.begin(), targets.begin() + n, target);
            const bool inPlace = block % 5 == 0;
            std::copy_n(in.begin(), n, a.begin());
            std::copy_n(in.begin(), n, b.begin());
            value.line.process(inPlace ? a.data() : in.data(), target, a.data(), n);
            signal.line.process(inPlace ? b.data() : in.data(), targets.data(), b.data(), n);
            ASSERT_EQ(std::vector<double>(a.begin(), a.begin() + n), std::vector<double>(b.begin(), b.begin() + n))
                << "crossfade " << crossfadeMs << " ms, block " << block;
            ASSERT_EQ(value.line.currentDelay(), signal.line.currentDelay());
            ASSERT_EQ(value.line.previousDelay(), signal.line.previousDelay());
            ASSERT_EQ(value.line.crossfadeRemaining(), signal.line.crossfadeRemaining());
            ASSERT_EQ(value.line.writeIndex(), signal.line.writeIndex());
        }
    }
}

namespace {

// The line written out plainly: a power-of-two buffer of single-precision
// samples read with floor and mask, one sample at a time.
struct PlainLine {
    double maxDelaySeconds, crossfadeMs;
    std::vector<float> buffer;
    double maxDelay = 0, length = 1, current = -1, previous = 0, remaining = 0;
    std::int64_t w = 0, last = 0;

    void setUp(SampleRate rate)
    {
        length = static_cast<double>(CrossfadeDelayLine::crossfadeLengthFor(crossfadeMs, rate));
        current = -1;
        const std::uint64_t longest = CrossfadeDelayLine::maxDelayFor(maxDelaySeconds, rate);
        maxDelay = static_cast<double>(longest);
        std::uint64_t frames = 1;
        while (frames < longest)
            frames *= 2;
        buffer.assign(frames, 0.0f);
        if (w >= static_cast<std::int64_t>(longest) || last >= static_cast<std::int64_t>(longest))
            w = last = 0;
        remaining = 0;
    }
    double read(double d) const
    {
        const double lower = w == last ? 0 : 1;
        const double clamped = d > maxDelay ? maxDelay : std::max(lower, d);
        const std::int64_t frames = static_cast<std::int64_t>(buffer.size());
        const double p = static_cast<double>(frames + w) - clamped;
        const double i = std::floor(p);
        const double f = p - i;
        const double a = buffer[static_cast<std::int64_t>(i) & (frames - 1)];
        const double b = buffer[(static_cast<std::int64_t>(i) + 1) & (frames - 1)];
        return a + f * (b - a);
    }
    double step(double x, double t)
    {
        if (!std::isfinite(t))
            t = 0;
        const double d = current == -1 ? t : current;
        double y;
        if (remaining > 0) {
            const double oldWeight = remaining / length;
            y = read(previous) * oldWeight + read(d) * (1 - oldWeight);
            remaining -= 1;
            current = d;
        } else if (d != t && crossfadeMs != CrossfadeDelayLine::immediate) {
            y = read(d);
            previous = d;
            current = t;
            remaining = length - 1;
        } else {
            y = read(t);
            current = t;
        }
        buffer[static_cast<std::size_t>(w)] = static_cast<float>(x);
        last = w;
        w = (w + 1) % static_cast<std::int64_t>(buffer.size());
        return y;
    }
};

} // namespace

// The line keeps only the samples a delay can reach, yet gives the bits of
// the plain power-of-two line: over many wraps of its ring, at every rate,
// with value and signal targets (steady, gliding, fractional with tiny
// fractions, at and beyond the longest delay, zero, negative, not finite),
// set-ups that change the rate, in-place blocks and blocks of many sizes.
// (Delays a few to a few hundred samples short of the longest put the read
// position just ahead of the write position in the ring; delays of a few
// samples read what the same stretch writes.)
TEST(CrossfadeDelayLine, GivesTheBitsOfThePlainPowerOfTwoLine)
{
    const SampleRate rates[] = {44100, 48000, 88200, 96000, 192000};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const double seconds : {0.5, 0.1}) {
        for (const double crossfadeMs : {250.0, 50.0, 1.0, CrossfadeDelayLine::immediate}) {
            SampleRate rate = rates[random() % 5];
            LineRig rig(rate, seconds, crossfadeMs);
            PlainLine plain{seconds, crossfadeMs, {}};
            plain.setUp(rate);
            double target = 300.5;
            std::vector<double> in(1200), targets(1200), out(1200);
            for (int block = 0; block < 1500; ++block) {
                SCOPED_TRACE(testing::Message() << seconds << " s, " << crossfadeMs << " ms, " << rate << " Hz, block " << block);
                const double longest = static_cast<double>(rig.line.maxDelay());
                const double event = unit(random);
                if (event < 0.04) {
                    rate = rates[random() % 5];
                    rig.host.setRate(rate);
                    rig.line.setUp();
                    plain.setUp(rate);
                } else if (event < 0.2) {
                    const double choices[]
                        = {unit(random) * longest, std::floor(unit(random) * longest), 100 + 1e-12, longest - 1e-9, longest - 0.5, longest,
                            longest + 3, 0, 1, -4, 1e12, std::nan(""), longest - 20.25, longest - 200, 2, 2.75, 7.5, 40.125};
                    target = choices[random() % std::size(choices)];
                }
                const Index n = static_cast<Index>(unit(random) * 1200);
                const bool gliding = unit(random) < 0.15;
                for (Index i = 0; i < n; ++i) {
                    in[i] = unit(random) < 0.01 ? (unit(random) - 0.5) * 1e6 : unit(random) * 2 - 1;
                    targets[i] = gliding ? target + 0.37 * double(i) : target;
                }
                std::vector<double> expected(n);
                for (Index i = 0; i < n; ++i)
                    expected[i] = plain.step(in[i], targets[i]);
                const bool inPlace = block % 3 == 0;
                if (inPlace)
                    std::copy_n(in.begin(), n, out.begin());
                const double* source = inPlace ? out.data() : in.data();
                if (gliding || block % 2 == 0)
                    rig.line.process(source, targets.data(), out.data(), n);
                else
                    rig.line.process(source, target, out.data(), n);
                ASSERT_EQ(std::vector<double>(out.begin(), out.begin() + n), expected);
                ASSERT_EQ(rig.line.writeIndex(), plain.w);
                ASSERT_EQ(rig.line.crossfadeRemaining(), plain.remaining);
            }
        }
    }
}
