// LineRamp: segments, the default time, perform and the completion clock.
#include "PatchTesting.h"

#include "patch/objects/LineRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace DSPR;
using namespace patchtest;

namespace {

// Runs a ramp block by block the way its holder's process does.
struct RampRig {
    FakeEngine engine;
    TestHost host{&engine, 48000, 512};
    LineRamp ramp;
    std::vector<double> out;

    explicit RampRig(number defaultTime = 0, number keep = 1, number initial = 0, ClockId completion = -62043057)
        : ramp(host, completion, initial, defaultTime, keep)
    {
    }
    // Starts the next block of n samples: the engine's time moves on.
    void beginBlock(Index n)
    {
        host.setBlock(n);
        engine.now = static_cast<double>(host.processedSamples()) * 1000.0 / 48000;
        host.setEventTime(engine.now);
    }
    // An event at `offset` inside the block that begins next.
    void at(Index blockLength, std::int64_t offset, std::initializer_list<number> values)
    {
        beginBlock(blockLength);
        host.atOffset(offset);
        ramp.setSegments(list(values));
    }
    // Performs `total` samples in blocks of `n`.
    void run(Index total, Index n)
    {
        for (Index done = 0; done < total; done += n) {
            const Index len = total - done < n ? total - done : n;
            beginBlock(len);
            std::vector<double> block(len);
            ramp.perform(block.data(), len);
            out.insert(out.end(), block.begin(), block.end());
            host.advance(len);
        }
    }
};

} // namespace

TEST(LineRamp, OneTargetWithoutDefaultTimeJumpsForTheWholeBlock)
{
    RampRig rig(0);
    rig.at(512, 100, {1});
    EXPECT_EQ(rig.ramp.currentValue(), 1.0);
    EXPECT_TRUE(rig.ramp.segments().empty());
    rig.run(512, 512);
    EXPECT_EQ(std::count(rig.out.begin(), rig.out.end(), 1.0), 512);
    EXPECT_TRUE(rig.engine.clocks.empty());
}

TEST(LineRamp, ARampStartsAtTheEventsSampleAndEndsExactlyOnItsTarget)
{
    // 30 ms at 48 kHz from offset 100: 0 for samples 0..99, rising over
    // 100..1539, exactly 1 from 1540 on.
    RampRig rig(30);
    rig.at(512, 100, {1});
    rig.run(2048, 512);
    for (Index i = 0; i <= 100; ++i)
        ASSERT_EQ(rig.out[i], 0.0) << i;
    for (Index i = 101; i < 1540; ++i) {
        ASSERT_NEAR(rig.out[i], double(i - 100) / 1440, 1e-12) << i;
        ASSERT_LT(rig.out[i], 1.0) << i;
    }
    for (Index i = 1540; i < 2048; ++i)
        ASSERT_EQ(rig.out[i], 1.0) << i;

    // The completion clock: once, at the start of the block in which the
    // ramp ended plus one block, value 0.
    ASSERT_EQ(rig.engine.clocks.size(), 1u);
    EXPECT_EQ(rig.engine.clocks[0].id, -62043057);
    EXPECT_TRUE(rig.engine.clocks[0].hasValue);
    EXPECT_EQ(rig.engine.clocks[0].value, 0.0);
    EXPECT_DOUBLE_EQ(rig.engine.clocks[0].time, 1536 * 1000.0 / 48000 + 512 * 1000.0 / 48000);
    EXPECT_TRUE(rig.ramp.segments().empty());
}

TEST(LineRamp, ShortBlocksGiveTheSameSignal)
{
    RampRig whole(30);
    whole.at(512, 100, {1});
    whole.run(2048, 512);

    // The event at absolute sample 100 is in the second 64-sample block.
    RampRig second(30);
    second.run(64, 64);
    second.at(64, 36, {1});
    second.run(2048 - 64, 64);
    ASSERT_EQ(second.out.size(), 2048u);
    for (Index i = 0; i < 2048; ++i)
        ASSERT_EQ(second.out[i], whole.out[i]) << i;
}

TEST(LineRamp, PairsAndTheKeepRampFlag)
{
    // [0.5, 10, 1] with the flag set: 10 ms to 0.5, then 10 ms to 1, and 10
    // stays the default time.
    RampRig keep(0, 1);
    keep.at(512, 0, {0.5, 10, 1});
    EXPECT_EQ(keep.ramp.defaultTime(), 10.0);
    keep.run(1024, 512);
    EXPECT_EQ(keep.out[480], 0.5);
    EXPECT_NEAR(keep.out[720], 0.75, 1e-12);
    EXPECT_EQ(keep.out[960], 1.0);
    EXPECT_EQ(keep.ramp.defaultTime(), 10.0);

    // Without the flag the last target uses the default time (here 0: a
    // one-sample step), and the default time is 0 again when the ramp ends.
    RampRig once(5, 0);
    once.at(512, 0, {0.5, 10, 1});
    EXPECT_EQ(once.ramp.defaultTime(), 5.0);
    const auto& s = once.ramp.segments();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[5] - s[2], 240.0); // 5 ms at 48 kHz
    once.run(1024, 512);
    EXPECT_EQ(once.out[720], 1.0);
    EXPECT_EQ(once.ramp.defaultTime(), 0.0);
}

TEST(LineRamp, ATimeOfZeroOrLessIsAOneSampleStep)
{
    for (number time : {0.0, -5.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
        RampRig rig(3, 1, 0.25);
        rig.at(512, 10, {1, time});
        rig.run(512, 512);
        EXPECT_EQ(rig.out[10], 0.25) << time;
        EXPECT_EQ(rig.out[11], 1.0) << time;
        // A finite time becomes the default time; one that is not finite
        // leaves the default as it was.
        EXPECT_EQ(rig.ramp.defaultTime(), std::isfinite(time) ? time : 3.0) << time;
    }
}

TEST(LineRamp, ANewTargetStartsFromTheValueReachedAtItsSample)
{
    RampRig rig(10);
    rig.at(240, 0, {1}); // 480 samples to 1
    rig.run(240, 240);
    rig.at(240, 120, {0}); // at absolute sample 360
    const auto& s = rig.ramp.segments();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_NEAR(s[0], 0.75, 1e-12); // the cut segment ends where the ramp stood
    EXPECT_EQ(s[2], 360.0);
    rig.run(960, 240);
    EXPECT_NEAR(rig.out[360], 0.75, 1e-12);
    EXPECT_NEAR(rig.out[361], 0.75 - 0.75 / 480, 1e-12);
    EXPECT_EQ(rig.out[840], 0.0);
}

TEST(LineRamp, TargetsThatAreNotNumbersAreIgnored)
{
    RampRig rig(10, 1, 0.5);
    rig.at(512, 0, {double(NAN)});
    rig.at(512, 0, {1, 5, double(INFINITY)});
    rig.at(512, 0, {});
    EXPECT_TRUE(rig.ramp.segments().empty());
    EXPECT_EQ(rig.ramp.currentValue(), 0.5);
    EXPECT_EQ(rig.ramp.defaultTime(), 10.0);
    rig.ramp.setDefaultTime(std::nan(""));
    EXPECT_EQ(rig.ramp.defaultTime(), 10.0);
}

TEST(LineRamp, RegistersItsCompletionClockWithItsHolder)
{
    FakeEngine engine;
    TestHost host(&engine);
    EXPECT_FALSE(host.handlesClocks());
    LineRamp ramp(host, -1621164530);
    EXPECT_TRUE(host.handlesClocks());
    EXPECT_EQ(ramp.completionId(), -1621164530);
}

// Lists that pile up at one sample (a host's storm of parameter changes
// between two blocks) leave the ramp as the last of them alone would, without
// outgrowing the room reserved for its segments.
TEST(LineRamp, ListsThatPileUpAtOneSampleActLikeTheLastAlone)
{
    for (const std::int64_t offset : {std::int64_t(0), std::int64_t(100)}) {
        SCOPED_TRACE(offset);
        RampRig storm(10), alone(10);
        storm.run(512, 512);
        alone.run(512, 512);
        const std::size_t room = storm.ramp.segments().capacity();
        for (int k = 0; k < 1000; ++k)
            storm.at(512, offset, {k % 2 == 0 ? 1.0 : 0.25});
        alone.at(512, offset, {0.25});
        EXPECT_EQ(storm.ramp.segments(), alone.ramp.segments());
        EXPECT_EQ(storm.ramp.segments().capacity(), room);
        storm.run(1024, 512);
        alone.run(1024, 512);
        EXPECT_EQ(storm.out, alone.out);
    }
}

// Lists at many samples of one block, more than the room holds: what led up
// to the newest becomes one straight segment from the block's start to the
// value reached there, and the room is never outgrown.
TEST(LineRamp, WithoutRoomTheHistoryBecomesOneStraightSegment)
{
    RampRig rig(10);
    rig.run(512, 512);
    const std::size_t room = rig.ramp.segments().capacity();
    rig.beginBlock(512);
    for (std::int64_t offset = 0; offset < 64; ++offset) {
        rig.host.atOffset(offset);
        rig.ramp.setSegments(list{offset % 2 == 0 ? 1.0 : 0.0, 1.0});
    }
    EXPECT_EQ(rig.ramp.segments().capacity(), room);
    EXPECT_LE(rig.ramp.segments().size(), room);
    std::vector<double> block(512);
    rig.ramp.perform(block.data(), 512);
    // The newest list ramps from where the ramp stood at offset 63 to 0 over
    // one millisecond (48 samples): 0 at sample 111 and from then on.
    for (Index i = 111; i < 512; ++i)
        ASSERT_EQ(block[i], 0.0) << i;
    for (Index i = 0; i < 512; ++i)
        ASSERT_TRUE(block[i] >= 0.0 && block[i] <= 1.0) << i;
}
