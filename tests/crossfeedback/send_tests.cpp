// The cross-coupled feedback delay send: its loop against a sample-by-sample
// model, the delays and sizes at every rate, the block-size dependence of the
// return path, muting, start-up, preparation and the two instances.
#include "CrossFeedbackTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

using namespace DSPR;
using namespace xfbtest;

namespace {

const double wet1 = storedLists[1][2];

// A unit impulse on one input.
Stereo impulse(Index n, int channel, Index at = 0)
{
    Stereo s(n);
    (channel == 0 ? s.left : s.right)[at] = 1;
    return s;
}

std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

} // namespace

// The loop ----------------------------------------------------------------------------------

TEST(CrossFeedbackSend, MatchesTheSignalFlowForAnyBlockPattern)
{
    const struct {
        SampleRate rate;
        Index maxBlock;
        std::initializer_list<Index> pattern;
        Index d;
    } cases[] = {
        {44100, 64, {64}, 3},
        {48000, 512, {512}, 3},
        {48000, 256, {256, 17, 1, 100, 0, 256}, 3},
        {88200, 128, {128, 5, 128}, 6},
        {96000, 64, {3, 64, 7}, 7},
        {192000, 1024, {1000, 24, 1024}, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.maxBlock);
        Rig<> rig(c.rate, c.maxBlock);
        rig.start({0, 3000, 0.7});
        const Stereo in = noise(6000, 7);
        const std::vector<Index> lengths = blocks(in.size(), c.pattern);
        const Stereo got = runBlocks(rig.send(), in, lengths);
        ReferenceSend model(c.d, 0.7, 3000, c.rate);
        const Stereo want = model.run(in, lengths);
        EXPECT_LT(maxDifference(got.left, want.left), 1e-12);
        EXPECT_LT(maxDifference(got.right, want.right), 1e-12);
        // The wet part is audible, and the loop stays stable.
        EXPECT_GT(maxDifference(got.left, in.left), 0.05);
        EXPECT_LT(maxDifference(got.left, in.left), 2);
    }
}

TEST(CrossFeedbackSend, ImpulsesCrossOverAndReturnOneBlockLater)
{
    // Cutoffs far above the band: the low-passes pass an impulse at
    // 0.99999 of its height, the rest decays by 1e-5 a sample.
    const double far = 1e9;
    const double g = 0.99999;
    for (Index block : {Index(64), Index(128)}) {
        SCOPED_TRACE(block);
        // Into input 0: output 1 gets -0.5 x wet from sample d = 3, output 0
        // +0.25 x wet from 2d; X2 re-enters line A one block later, so output
        // 1 gets -0.125 x wet at 2d + block + d.
        {
            Rig<> rig(44100, block);
            rig.start({0, far, wet1});
            const Stereo in = impulse(4 * block, 0);
            const Stereo out = runBlocks(rig.send(), in, blocks(in.size(), {block}));
            EXPECT_EQ(out.left[0], 1);
            EXPECT_EQ(out.right[2], 0);
            EXPECT_DOUBLE_EQ(out.right[3], -0.5 * wet1 * g);
            EXPECT_EQ(out.left[5], 0);
            EXPECT_DOUBLE_EQ(out.left[6], 0.25 * wet1 * g);
            const Index back = 6 + block + 3;
            EXPECT_NEAR(out.right[back - 1], 0, 1e-12);
            EXPECT_NEAR(out.right[back], -0.125 * wet1 * g, 1e-12);
            EXPECT_NEAR(out.left[back + 3], 0.0625 * wet1 * g, 1e-12);
        }
        // Into input 1: output 0 at 3, the return through the block buffer
        // on output 1 at 3 + block + 3, and 3 samples later output 0 again.
        {
            Rig<> rig(44100, block);
            rig.start({0, far, wet1});
            const Stereo in = impulse(4 * block, 1);
            const Stereo out = runBlocks(rig.send(), in, blocks(in.size(), {block}));
            EXPECT_EQ(out.right[0], 1);
            EXPECT_DOUBLE_EQ(out.left[3], -0.5 * wet1 * g);
            const Index back = 3 + block + 3;
            for (Index i = 1; i < back; ++i)
                EXPECT_EQ(out.right[i], 0) << i;
            EXPECT_NEAR(out.right[back], 0.25 * wet1 * g, 1e-12);
            EXPECT_NEAR(out.left[back + 3], -0.125 * wet1 * g, 1e-12);
        }
    }
}

TEST(CrossFeedbackSend, DelayAndLineSizesAtEverySupportedRate)
{
    const struct {
        SampleRate rate;
        Index delay;
        std::uint64_t maxDelay, frames;
        std::int64_t crossfade;
    } cases[] = {
        {44100, 3, 4410, 4411, 2205},
        {48000, 3, 4800, 4801, 2400},
        {88200, 6, 8820, 8821, 4410},
        {96000, 7, 9600, 9601, 4800},
        {192000, 13, 19200, 19201, 9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig<> rig(c.rate, 64);
        rig.start({0, 1e9, 1});
        CrossFeedbackDelay& delay = rig.send().delay();
        EXPECT_EQ(delay.delaySamples(0.07), static_cast<double>(c.delay));
        for (const CrossfadeDelayLine* line : {&delay.lineA(), &delay.lineB()}) {
            EXPECT_EQ(line->maxDelay(), c.maxDelay);
            EXPECT_EQ(line->bufferFrames(), c.frames);
            EXPECT_EQ(line->crossfadeLength(), c.crossfade);
        }
        // The first wet sample on output 1 is the delay.
        const Stereo out = runBlocks(rig.send(), impulse(64, 0), {64});
        for (Index i = 1; i < c.delay; ++i)
            EXPECT_EQ(out.right[i], 0) << i;
        EXPECT_NE(out.right[c.delay], 0);
    }
}

TEST(CrossFeedbackSend, ALongerBlockNeverReinjectsAnOlderBlocksReturn)
{
    // X2 of an impulse at sample 40 sits at 46 of the first block. A short
    // block follows; the next long block must not find the first block's
    // sample 46 in its return path.
    Rig<> rig(44100, 64);
    rig.start({0, 1e9, wet1});
    Stereo in(64 + 16 + 64);
    in.left[40] = 1;
    const std::vector<Index> lengths = {64, 16, 64};
    const Stereo out = runBlocks(rig.send(), in, lengths);
    ASSERT_NEAR(out.left[46], 0.25 * wet1 * 0.99999, 1e-12);
    for (Index i = 80; i < out.size(); ++i) {
        EXPECT_LT(std::abs(out.left[i]), 1e-40) << i;
        EXPECT_LT(std::abs(out.right[i]), 1e-40) << i;
    }
    ReferenceSend model(3, wet1, 1e9, 44100);
    const Stereo want = model.run(in, lengths);
    EXPECT_LT(maxDifference(out.right, want.right), 1e-12);
}

// Muting ------------------------------------------------------------------------------------

TEST(CrossFeedbackSend, MutedPassesItsInputBitForBitAndFreezesTheDelay)
{
    Rig<> rig(48000, 64);
    rig.fireStartClocks(); // no settings list yet: muted since creation
    FeedbackDelaySend& send = rig.send();
    ASSERT_TRUE(send.delay().muted());

    Stereo in = noise(64, 3);
    in.left[0] = -0.0;
    in.left[1] = std::numeric_limits<double>::denorm_min();
    in.left[2] = -std::numeric_limits<double>::quiet_NaN();
    in.right[3] = std::numeric_limits<double>::infinity();
    in.right[4] = -0.0;
    const std::int64_t written = send.delay().lineA().writeIndex();

    Stereo out = runBlocks(send, in, {64});
    for (Index i = 0; i < 64; ++i) {
        EXPECT_EQ(bitsOf(out.left[i]), bitsOf(in.left[i])) << i;
        EXPECT_EQ(bitsOf(out.right[i]), bitsOf(in.right[i])) << i;
    }
    EXPECT_EQ(send.delay().lineA().writeIndex(), written);

    // In place too.
    Stereo inPlace = in;
    SampleValue* io[] = {inPlace.left.data(), inPlace.right.data()};
    send.process(io, 2, io, 2, 64);
    for (Index i = 0; i < 64; ++i)
        EXPECT_EQ(bitsOf(inPlace.left[i]), bitsOf(in.left[i])) << i;
}

TEST(CrossFeedbackSend, UnmutingResumesFromTheFrozenState)
{
    // Run, mute for a while (the blocks in between pass dry), unmute: the
    // wet part carries on as if the muted blocks had not happened.
    Rig<> rig(44100, 64);
    rig.start({0, 5000, 0.6});
    FeedbackDelaySend& send = rig.send();
    const Stereo first = noise(128, 5), between = noise(192, 6), last = noise(256, 8);

    const Stereo a = runBlocks(send, first, {64, 64});
    rig.sendList(send, makeList({1, 5000, 0.6}));
    const Stereo b = runBlocks(send, between, {64, 64, 64});
    rig.sendList(send, makeList({0}));
    const Stereo c = runBlocks(send, last, {64, 64, 64, 64});

    EXPECT_EQ(b.left, between.left);
    EXPECT_EQ(b.right, between.right);
    ReferenceSend model(3, 0.6, 5000, 44100);
    const Stereo wantA = model.run(first, {64, 64});
    const Stereo wantC = model.run(last, {64, 64, 64, 64});
    EXPECT_LT(maxDifference(a.left, wantA.left), 1e-12);
    EXPECT_LT(maxDifference(c.left, wantC.left), 1e-12);
    EXPECT_LT(maxDifference(c.right, wantC.right), 1e-12);
}

// The delay time ------------------------------------------------------------------------------

TEST(CrossFeedbackSend, ADelayTimeTakesEffectAtItsSample)
{
    Rig<> rig(48000, 64);
    rig.start();
    FeedbackDelaySend& send = rig.send();
    CrossFeedbackDelay& delay = send.delay();
    runBlocks(send, noise(64), {64});
    ASSERT_EQ(delay.lineA().currentDelay(), 3);

    // 1 ms (48 samples) from sample 20 of the next block: the lines begin
    // their crossfade at that sample, not at the block's start.
    delay.setEventTime(rig.engine.now + 20 * 1000.0 / 48000);
    ASSERT_EQ(delay.sampleOffset(), 20);
    delay.setDelayTime(1.0);
    runBlocks(send, noise(64), {64});
    const double length = static_cast<double>(delay.lineA().crossfadeLength());
    for (const CrossfadeDelayLine* line : {&delay.lineA(), &delay.lineB()}) {
        EXPECT_EQ(line->currentDelay(), 48);
        EXPECT_EQ(line->previousDelay(), 3);
        EXPECT_EQ(line->crossfadeRemaining(), length - 1 - (63 - 20));
    }

    // A value that is not a finite number keeps the last good one.
    delay.setDelayTime(std::numeric_limits<double>::quiet_NaN());
    delay.setDelayTime(std::numeric_limits<double>::infinity());
    EXPECT_EQ(delay.settings().delayMs, 1.0);
    // A finite time too long to count in samples reads the longest delay.
    EXPECT_EQ(delay.delaySamples(1e308), std::numeric_limits<double>::max());
    EXPECT_EQ(delay.delaySamples(-1e308), 0);
    EXPECT_EQ(delay.delaySamples(-0.07), -3);
}

TEST(CrossFeedbackSend, DelayValuesBeforeTheFirstPreparationAndAtBlockStart)
{
    // Delivered before any preparation (no block to fill): the value holds
    // from the first block on.
    FakeEngine engine;
    TopLevel top;
    top.setEngineAndPatcher(&engine, nullptr);
    top.initialize();
    top.requestStorage();
    top.allocateStorage();
    FeedbackDelaySend& send = *top.sends[0];
    send.delay().processClockEvent(0, send.instance().delClock, false, 0);
    EXPECT_EQ(send.delay().settings().delayMs, 0.07);
    top.prepareToProcess(44100, 64, false);
    send.delay().processClockEvent(0, send.instance().attenClock, false, 0);
    send.delay().processClockEvent(0, send.instance().feedbackClock, false, 0);
    top.sender->setEventTime(0);
    send.applySettingsList(*top.sender, makeList({0, 1e9, 1}));
    const Stereo out = runBlocks(send, impulse(64, 0), {64});
    EXPECT_EQ(out.right[2], 0);
    EXPECT_NE(out.right[3], 0);
    EXPECT_EQ(send.delay().lineA().previousDelay(), 0); // taken without a crossfade
    EXPECT_EQ(send.delay().lineA().crossfadeRemaining(), 0);
}

// Start-up, events and the instances ---------------------------------------------------------

TEST(CrossFeedbackSend, LoadTimeObjectsFireOnTheirClocksAndOnStartupBang)
{
    Rig<> rig;
    // The patch scheduled three clocks per child, in the order atten,
    // feedback, del, each for the child itself.
    ASSERT_EQ(rig.engine.clocks.size(), 6u);
    for (Index k = 0; k < 2; ++k) {
        const CrossFeedbackInstance& instance = crossFeedbackSends[k];
        EventTarget* child = &rig.send(k).delay();
        EXPECT_EQ(rig.engine.clocks[3 * k].target, child);
        EXPECT_EQ(rig.engine.clocks[3 * k].id, instance.attenClock);
        EXPECT_EQ(rig.engine.clocks[3 * k + 1].id, instance.feedbackClock);
        EXPECT_EQ(rig.engine.clocks[3 * k + 2].id, instance.delClock);
    }

    CrossFeedbackDelay& first = rig.send(0).delay();
    const CrossFeedbackDelay::Settings before = first.settings();
    EXPECT_EQ(before.attenuationA, 0);
    EXPECT_EQ(before.feedbackIntoB, 0);
    EXPECT_EQ(before.delayMs, 0);
    EXPECT_EQ(before.wetGainA, 0.5);
    EXPECT_EQ(before.cutoffB, 10000);

    // A clock addressed to the send does nothing; unknown ids do nothing.
    rig.send(0).processClockEvent(0, crossFeedbackSends[0].attenClock, false, 0);
    first.processClockEvent(0, clockId(0xCC0BCC09), false, 0);
    EXPECT_EQ(first.settings().attenuationA, 0);

    rig.fireStartClocks();
    const CrossFeedbackDelay::Settings after = first.settings();
    EXPECT_EQ(after.attenuationA, 0.5);
    EXPECT_EQ(after.attenuationB, 0.5);
    EXPECT_EQ(after.feedbackIntoA, 1.0);
    EXPECT_EQ(after.feedbackIntoB, 1.0);
    EXPECT_EQ(after.delayMs, 0.07);

    // "startupbang" addressed to an object's tag, through the send: only
    // that object of that instance fires.
    Rig<> other;
    CrossFeedbackDelay& second = other.send(1).delay();
    other.top.processBangMessage(Tags::startupbang, tagOf("p_obj-49/p_obj-24/feedback"), 0);
    EXPECT_EQ(second.settings().feedbackIntoA, 1.0);
    EXPECT_EQ(second.settings().attenuationA, 0);
    EXPECT_EQ(other.send(0).delay().settings().feedbackIntoA, 0);
    other.top.processBangMessage(Tags::startupbang, tagOf("p_obj-9/p_obj-24/atten"), 0);
    other.top.processBangMessage(Tags::startupbang, tagOf("p_obj-49/p_obj-24/bogus"), 0);
    other.top.processNumMessage(Tags::valin, tagOf("p_obj-49/p_obj-24/del"), 0, 3);
    EXPECT_EQ(other.send(0).delay().settings().attenuationA, 0.5);
    EXPECT_EQ(second.settings().attenuationA, 0);
    EXPECT_EQ(second.settings().delayMs, 0);

    // A data-view update passes the send and reaches the child at its time;
    // the line keeps its buffer and sizes.
    const std::uint64_t frames = second.lineB().bufferFrames();
    other.send(1).processDataViewUpdate(1, 2.5);
    EXPECT_EQ(second.currentTime(), 2.5);
    EXPECT_EQ(second.lineB().bufferFrames(), frames);
}

TEST(CrossFeedbackSend, InstancesCarryTheirOwnNamesTagsAndDataRefs)
{
    const struct {
        const char* path;
        std::uint32_t atten, feedback, del;
        const char* lineA;
        const char* lineB;
        const char* delFiring;
        const char* selector;
    } cases[] = {
        {"p_obj-9", 0x1B7EBFBD, 0xE66C3B32, 0x1EB5CB3E, "delaytilde_25_del_bufferobj", "delaytilde_26_del_bufferobj",
            "loadmess_10_message_bang", "c[10]"},
        {"p_obj-49", 0xF835BE67, 0x1ADA5C08, 0x5F9FFEE8, "delaytilde_27_del_bufferobj", "delaytilde_28_del_bufferobj",
            "loadmess_13_message_bang", "c[9]"},
    };
    EXPECT_EQ(Tags::startupbang, 0xF18A7415u);
    Rig<> rig;
    for (Index k = 0; k < 2; ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.path);
        const CrossFeedbackInstance* instance = findCrossFeedbackSend(c.path);
        ASSERT_EQ(instance, &crossFeedbackSends[k]);
        EXPECT_EQ(tagOf(instance->attenPath), c.atten);
        EXPECT_EQ(tagOf(instance->feedbackPath), c.feedback);
        EXPECT_EQ(tagOf(instance->delPath), c.del);
        EXPECT_EQ(instance->attenClock, clockId(0xCE463D8B));
        EXPECT_EQ(instance->feedbackClock, clockId(0x35360389));
        EXPECT_EQ(instance->delClock, clockId(0x01BE208A));
        EXPECT_STREQ(instance->delFiring, c.delFiring);
        EXPECT_STREQ(instance->selector, c.selector);
        EXPECT_EQ(std::string(instance->delayPath), std::string(c.path) + "/p_obj-24");

        FeedbackDelaySend& send = rig.send(k);
        EXPECT_STREQ(send.resolveTag(c.atten), instance->attenPath);
        EXPECT_STREQ(send.resolveTag(c.feedback), instance->feedbackPath);
        EXPECT_STREQ(send.resolveTag(c.del), instance->delPath);
        EXPECT_STREQ(send.resolveTag(Tags::startupbang), "startupbang");
        EXPECT_EQ(send.resolveTag(Tags::valin), nullptr);

        CrossFeedbackDelay& delay = send.delay();
        EXPECT_EQ(send.getNumDataRefs(), 0u);
        ASSERT_EQ(delay.getNumDataRefs(), 2u);
        EXPECT_STREQ(delay.getDataRef(0)->getName(), c.lineA);
        EXPECT_STREQ(delay.getDataRef(1)->getName(), c.lineB);
        EXPECT_STREQ(delay.getDataRef(0)->getTag(), "buffer~");
        EXPECT_EQ(delay.getDataRef(2), nullptr);
        EXPECT_EQ(send.getNumInputChannels(), 2u);
        EXPECT_EQ(delay.getNumOutputChannels(), 2u);
        EXPECT_EQ(send.getNumParameters(), 0u);
        EXPECT_STREQ(send.getParameterName(0), "bogus");

        PatcherState preset;
        send.getPreset(preset);
        EXPECT_EQ(patchtest::describe(preset), "{__sps:{p_obj-24:{}}}");
    }
    EXPECT_EQ(findCrossFeedbackSend("p_obj-24"), nullptr);
    EXPECT_EQ(findCrossFeedbackSend(nullptr), nullptr);
}

TEST(CrossFeedbackSend, BothInstancesSoundAlike)
{
    Rig<> rig(48000, 128);
    rig.start(storedLists[2]);
    const Stereo in = noise(2000, 11);
    const std::vector<Index> lengths = blocks(in.size(), {128, 77});
    const Stereo a = runBlocks(rig.send(0), in, lengths);
    const Stereo b = runBlocks(rig.send(1), in, lengths);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Signals and buffers -------------------------------------------------------------------------

TEST(CrossFeedbackSend, InPlaceMissingPortsAndEmptyBlocks)
{
    const Stereo in = noise(256, 4);
    const std::vector<Index> lengths = blocks(in.size(), {64});
    Rig<> separate(44100, 64), inPlace(44100, 64), oneInput(44100, 64), reference(44100, 64);
    for (auto* r : {&separate, &inPlace, &oneInput, &reference})
        r->start();

    const Stereo want = runBlocks(separate.send(), in, lengths);
    Stereo buffer = in;
    Index at = 0;
    for (Index n : lengths) {
        SampleValue* io[] = {buffer.left.data() + at, buffer.right.data() + at};
        inPlace.send().process(io, 2, io, 2, n);
        // Empty blocks in between change nothing.
        inPlace.send().process(io, 2, io, 2, 0);
        at += n;
    }
    EXPECT_EQ(buffer.left, want.left);
    EXPECT_EQ(buffer.right, want.right);

    // Only input 0 (and a null output 0): output 1 is the wet part alone,
    // as a full send sees it with silence on input 1.
    Stereo silentRight = in;
    std::fill(silentRight.right.begin(), silentRight.right.end(), 0.0);
    const Stereo full = runBlocks(reference.send(), silentRight, lengths);
    std::vector<double> right(in.size());
    at = 0;
    for (Index n : lengths) {
        const SampleValue* ins[] = {in.left.data() + at};
        SampleValue* outs[] = {nullptr, right.data() + at};
        oneInput.send().process(ins, 1, outs, 2, n);
        at += n;
    }
    EXPECT_EQ(right, full.right);
}

TEST(CrossFeedbackSend, PreparationClearsOnlyWhenItSetsUp)
{
    Rig<> rig(44100, 64);
    rig.start();
    FeedbackDelaySend& send = rig.send();
    const Stereo in = noise(256, 9);
    runBlocks(send, in, blocks(256, {64}));

    // The same rate and size, not forced: the state carries on.
    {
        Rig<> twin(44100, 64);
        twin.start();
        runBlocks(twin.send(), in, blocks(256, {64}));
        twin.engine.dataRefUpdates.clear();
        twin.top.prepareToProcess(44100, 64, false);
        EXPECT_TRUE(twin.engine.dataRefUpdates.empty());
        const Stereo next = noise(128, 10);
        EXPECT_EQ(runBlocks(twin.send(), next, {64, 64}).left, runBlocks(send, next, {64, 64}).left);
    }

    const struct {
        SampleRate rate;
        Index maxBlock;
        bool force;
    } setUps[] = {{44100, 64, true}, {48000, 64, false}, {48000, 128, false}};
    for (const auto& p : setUps) {
        SCOPED_TRACE(p.rate);
        runBlocks(send, in, blocks(256, {64}));
        rig.engine.dataRefUpdates.clear();
        rig.top.prepareToProcess(p.rate, p.maxBlock, p.force);
        EXPECT_EQ(rig.engine.dataRefUpdates, (std::vector<DataRefIndex>{0, 1, 0, 1})); // both sends
        // Lines, filters and the saved return are clear: silence in gives
        // silence out, from the first sample on.
        const Stereo out = runBlocks(send, Stereo(256), blocks(256, {64}));
        EXPECT_EQ(out.left, std::vector<double>(256, 0.0));
        EXPECT_EQ(out.right, std::vector<double>(256, 0.0));
        const double* saved = send.delay().savedFeedback();
        EXPECT_EQ(std::count(saved, saved + send.delay().bufferCapacity(), 0.0),
            static_cast<std::ptrdiff_t>(send.delay().bufferCapacity()));
    }
    // And the loop runs on at the new rate as the model says.
    const Stereo got = runBlocks(send, in, blocks(256, {128}));
    ReferenceSend model(3, wet1, 12000, 48000);
    const Stereo want = model.run(in, blocks(256, {128}));
    EXPECT_LT(maxDifference(got.left, want.left), 1e-12);
}

// In an engine ---------------------------------------------------------------------------------

namespace {

// The rig's top level as a patch of its own: it takes its children through
// the start-up passes when it is installed and runs the first send.
class InstalledTop : public TopLevel {
protected:
    void createChildren() override
    {
        TopLevel::createChildren();
        requestStorage();
        allocateStorage();
        scheduleStartClocks();
    }
    void processBlock(const BlockIO& io, Index n) override { runChild(*sends[0], {io.in(0), io.in(1)}, {io.out(0), io.out(1)}, n); }
};

} // namespace

TEST(CrossFeedbackSend, InAnEngineTheStartClocksArriveWithTheFirstBlock)
{
    Engine engine;
    InstalledTop* top = patchtest::install(engine, new InstalledTop, 44100, 64);
    Stereo in(64), out(64);
    const SampleValue* ins[] = {in.left.data(), in.right.data()};
    SampleValue* outs[] = {out.left.data(), out.right.data()};

    EXPECT_EQ(top->sends[1]->delay().settings().attenuationA, 0);
    engine.process(ins, 2, outs, 2, 64);
    for (FeedbackDelaySend* send : top->sends) {
        const CrossFeedbackDelay::Settings s = send->delay().settings();
        EXPECT_EQ(s.attenuationA, 0.5);
        EXPECT_EQ(s.feedbackIntoB, 1.0);
        EXPECT_EQ(s.delayMs, 0.07);
    }

    top->sender->setEventTime(engine.getCurrentTime());
    top->sends[0]->applySettingsList(*top->sender, makeList({0, 1e9, wet1}));
    in.left[0] = 1;
    engine.process(ins, 2, outs, 2, 64);
    EXPECT_EQ(out.left[0], 1);
    EXPECT_DOUBLE_EQ(out.right[3], -0.5 * wet1 * 0.99999);
    EXPECT_DOUBLE_EQ(out.left[6], 0.25 * wet1 * 0.99999);
}

// Pieces of a block ------------------------------------------------------------------------

TEST(CrossFeedbackSend, ABlockRunInPiecesGivesTheBitsOfTheWholeBlock)
{
    // A caller may run a block in pieces (one call each, told where each
    // lies): the loop must still close once per block, and delay times and
    // gains that arrive at an offset must land on the same sample. Two sends
    // with the same history, one given whole blocks, one the same blocks in
    // random pieces, with delay times and settings lists arriving inside
    // blocks.
    const Index block = 64;
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Rig<> whole(48000, block), pieces(48000, block);
        whole.start();
        pieces.start();
        std::mt19937 random(seed);
        const Stereo x = noise(block * 200, seed);
        Stereo want(x.size()), got(x.size());
        for (Index k = 0; k < 200; ++k) {
            const Index at = k * block;
            if (k % 7 == 3) {
                // A new delay time at an offset of this block, and new wet
                // gains (a move) at another.
                const double ms = 0.2 + 0.05 * static_cast<double>(random() % 20);
                const Index offset = random() % block;
                const list gains = listOf({0.0, 9000.0, 0.1 + 0.02 * static_cast<double>(random() % 20)});
                const MillisecondTime listTime = whole.engine.now + static_cast<double>(random() % block) * 1000.0 / 48000;
                for (auto* rig : {&whole, &pieces}) {
                    CrossFeedbackDelay& delay = rig->send().delay();
                    delay.setEventTime(rig->engine.now + static_cast<double>(offset) * 1000.0 / 48000);
                    delay.setDelayTime(ms);
                    rig->sendList(rig->send(), gains, listTime);
                }
            }
            const SampleValue* ins[] = {x.left.data() + at, x.right.data() + at};
            SampleValue* outs[] = {want.left.data() + at, want.right.data() + at};
            whole.send().process(ins, 2, outs, 2, block);
            for (Index from = 0; from < block;) {
                const Index n = std::min<Index>(block - from, 1 + random() % 24);
                const SampleValue* pieceIns[] = {ins[0] + from, ins[1] + from};
                SampleValue* pieceOuts[] = {got.left.data() + at + from, got.right.data() + at + from};
                pieces.send().setPiece(from, block);
                pieces.send().process(pieceIns, 2, pieceOuts, 2, n);
                from += n;
            }
            whole.engine.now += block * 1000.0 / 48000;
            pieces.engine.now += block * 1000.0 / 48000;
            ASSERT_EQ(std::memcmp(got.left.data() + at, want.left.data() + at, block * sizeof(double)), 0) << "block " << k;
            ASSERT_EQ(std::memcmp(got.right.data() + at, want.right.data() + at, block * sizeof(double)), 0) << "block " << k;
        }
        // The echo sounds: the comparison is not one of dry signals.
        double wet = 0;
        for (Index i = block * 150; i < x.size(); ++i)
            wet += std::abs(want.left[i] - x.left[i]);
        EXPECT_GT(wet, 1.0);
    }
}
