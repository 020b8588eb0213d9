// The engine core: scheduling, dispatch, services to patch code and the
// block sequence, observed through a recording patcher.
#include "RecordingPatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace DSPR;
using namespace testsupport;

namespace {

// One log is shared by the patcher and the client, so a single comparison checks the order of
// calls across both. Members are destroyed in reverse order: the client goes before the engine,
// which is why TearDown has to deregister it first, and the log goes last because the others write
// to it.
class EngineTest : public ::testing::Test {
protected:
    Log log;
    Engine engine;
    RecordingInterface client{log, "client"};
    RecordingPatcher* patcher = nullptr;

    void SetUp() override { engine.addToActiveInterfaces(&client); }
    void TearDown() override { engine.removeFromActiveInterfaces(&client); }

    // Installs a recording patcher, prepares it and runs the startup block.
    void start(SampleRate rate = 48000, Index block = 64, std::function<void(RecordingPatcher&)> configure = nullptr)
    {
        // The engine takes ownership below, while the raw pointer stays behind so that a test can
        // set callbacks and use the patcher as a scheduling target. It is valid until another
        // patcher is installed, as a second call to start does.
        patcher = new RecordingPatcher(log);
        // Options go in before setPatcher and prepareToProcess, so the engine meets the patcher
        // already configured.
        if (configure)
            configure(*patcher);
        ASSERT_TRUE(engine.setPatcher(own(patcher)));
        ASSERT_TRUE(engine.prepareToProcess(rate, block));
        // The startup block moves the time off zero: 64 frames at 48 kHz leave it at 1.333 ms,
        // which gives tests room to schedule in the past. What the block logged or sent is then
        // dropped, so a test sees just its own effects.
        BlockRunner(engine).run(block);
        log.clear();
        client.outgoing.clear();
    }

    // The log without the block lines.
    Log events() const
    {
        // Process lines are matched by prefix, so they go whatever their frame count and time.
        // Finish lines stay in, and so do those of the client and of other patchers.
        Log out;
        for (const auto& line : log)
            if (line.rfind("p.process", 0) != 0)
                out.push_back(line);
        return out;
    }
};

} // namespace

// Clocks 1 and 3 share t0 + 0.5, and clock 2 is scheduled between them for an earlier time.
// Sorting by time must bring 2 to the front without swapping 1 and 3.
TEST_F(EngineTest, EventsOfEqualTimeKeepTheOrderTheyWereScheduledIn)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    engine.scheduleClockEvent(patcher, 1, t0 + 0.5);
    engine.scheduleClockEvent(patcher, 2, t0 + 0.3);
    engine.scheduleClockEvent(patcher, 3, t0 + 0.5);
    BlockRunner(engine).run(64);
    const std::string a = fmt(t0 + 0.3), b = fmt(t0 + 0.5);
    EXPECT_EQ(events(), (Log{"p.clock 2 @" + a, "p.clock 1 @" + b, "p.clock 3 @" + b}));
}

// The end of a block is inclusive. An event on the boundary between two blocks belongs to the
// earlier one, and one 0.001 ms later waits for the next.
TEST_F(EngineTest, EventsDueAtTheBlocksEndAreDeliveredInThatBlock)
{
    start(48000, 48);
    const MillisecondTime t0 = engine.getCurrentTime();
    engine.scheduleClockEvent(patcher, 1, t0 + 1.0); // 48 frames at 48 kHz end exactly here
    engine.scheduleClockEvent(patcher, 2, t0 + 1.001);
    BlockRunner(engine).run(48);
    EXPECT_EQ(events(), (Log{"p.clock 1 @" + fmt(t0 + 1.0)}));
    log.clear();
    BlockRunner(engine).run(48);
    EXPECT_EQ(events(), (Log{"p.clock 2 @" + fmt(t0 + 1.001)}));
}

// A late event is neither dropped nor delivered with its old time: the patcher sees the block's
// start as the time. The clock is given an absolute time and the parameter an offset, so both ways
// of being late are covered.
TEST_F(EngineTest, EventsInThePastArriveAtTheNextBlockStart)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    // Keeps t0 - 1.0 a positive time, so that the event is merely late and not at a negative time.
    ASSERT_GT(t0, 1.0);
    engine.scheduleClockEvent(patcher, 1, t0 - 1.0);
    engine.scheduleParameterChange(0, 0.25, -0.5);
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(), (Log{"p.clock 1 @" + fmt(t0), "p.parameter 0 0.25 @" + fmt(t0)}));
}

// If the clock's 0.75 were read as an offset it would land at t0 + 0.75 and come last. As an
// absolute time it lies before t0, so it is raised to t0 and comes first. The other two are
// scheduled out of order and are sorted by t0 plus their offsets.
TEST_F(EngineTest, ParameterChangesAndBangsTakeAnOffsetClocksAnAbsoluteTime)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    ASSERT_GT(t0, 1.0);
    engine.scheduleParameterChange(0, 0.5, 0.5);
    engine.scheduleParameterBang(1, 0.25);
    engine.scheduleClockEvent(patcher, 1, 0.75); // absolute: already past
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(), (Log{"p.clock 1 @" + fmt(t0), "p.parameterBang 1 @" + fmt(t0 + 0.25), "p.parameter 0 0.5 @" + fmt(t0 + 0.5)}));
}

// The block runs from t0 to t0 + 10. While clock 1 is delivered at t0 + 2 it schedules three more:
// 2 at t0 + 4 falls in this block and is delivered before the waiting 5, while 3 at t0 + 12 is
// left for the next block.
TEST_F(EngineTest, EventsScheduledDuringDeliveryJoinTheRunningDispatchWhenDue)
{
    start(48000, 480); // blocks of 10 ms
    const MillisecondTime t0 = engine.getCurrentTime();
    patcher->onClock = [t0](RecordingPatcher& p, MillisecondTime, ClockId id) {
        if (id == 1) {
            p.engine().scheduleClockEvent(&p, 2, t0 + 4);
            p.engine().scheduleClockEvent(&p, 3, t0 + 12);
            // The time handed to the patcher must not run backwards within a dispatch, so this one
            // is delivered at t0 + 2 and not at t0 + 1.
            p.engine().scheduleClockEvent(&p, 4, t0 + 1); // earlier than the event being delivered
        }
    };
    engine.scheduleClockEvent(patcher, 1, t0 + 2);
    engine.scheduleClockEvent(patcher, 5, t0 + 6);
    BlockRunner(engine, 2, 480).run(480);
    EXPECT_EQ(events(),
        (Log{"p.clock 1 @" + fmt(t0 + 2), "p.clock 4 @" + fmt(t0 + 2), "p.clock 2 @" + fmt(t0 + 4), "p.clock 5 @" + fmt(t0 + 6)}));
    log.clear();
    BlockRunner(engine, 2, 480).run(480);
    EXPECT_EQ(events(), (Log{"p.clock 3 @" + fmt(t0 + 12)}));
}

// A sample at 44.1 kHz lasts about 0.0227 ms, so a clock asking for itself again after 0.01 ms is
// too early and is moved to one full sample later. This bounds how often a clock can fire within a
// block. A different clock may still use the shorter distance.
TEST_F(EngineTest, AClockReschedulingWithinOneSampleMovesOneSampleOn)
{
    start(44100, 64);
    const MillisecondTime m = 1000.0 / 44100.0;
    EXPECT_EQ(engine.getMillisecondsPerSample(), m);
    const MillisecondTime t0 = engine.getCurrentTime();
    std::vector<MillisecondTime> seen;
    int ticks = 0;
    patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockId id) {
        seen.push_back(t);
        // The id is tested first, so clock 2 leaves the counter alone. Clock 1 reschedules itself
        // on its first tick and not on its second, which ends the chain.
        if (id == 1 && ticks++ == 0) {
            p.engine().scheduleClockEvent(&p, 1, t + 0.01); // same clock, too soon: moved to t + m
            p.engine().scheduleClockEvent(&p, 2, t + 0.01); // another clock: left alone
        }
        // The counter starts at 1 for this part: the ticks see 1, 2 and 3, and the first two
        // reschedule. That makes three deliveries, at t1, t1 + m and t1 + 2m.
        if (id == 3 && ticks++ < 3)
            p.engine().scheduleClockEvent(&p, 3, t + m); // exactly one sample: left alone
    };
    engine.scheduleClockEvent(patcher, 1, t0 + 0.1);
    BlockRunner(engine).run(64);
    ASSERT_EQ(seen.size(), 3u);
    // The expected times repeat the additions of the callback in the same order, because regrouped
    // floating-point sums could differ in the last bit and fail an exact comparison.
    EXPECT_EQ(seen[0], t0 + 0.1);
    EXPECT_EQ(seen[1], t0 + 0.1 + 0.01);
    EXPECT_EQ(seen[2], t0 + 0.1 + m);

    seen.clear();
    ticks = 1;
    const MillisecondTime t1 = engine.getCurrentTime();
    engine.scheduleClockEvent(patcher, 3, t1);
    BlockRunner(engine).run(64);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], t1 + m);
    EXPECT_EQ(seen[2], t1 + m + m);
}

// The step follows the frames actually run and not the prepared size: four blocks of 64 and one of
// 32 make 288 frames, or 6 ms. Times summed over several blocks are compared with a tolerance,
// since each addition may round.
TEST_F(EngineTest, EachBlockAdvancesTheTimeByItsLength)
{
    start(48000, 64);
    const MillisecondTime t0 = engine.getCurrentTime();
    EXPECT_EQ(t0, 64 * (1000.0 / 48000));
    BlockRunner runner(engine);
    for (int i = 0; i < 4; ++i)
        runner.run(64);
    EXPECT_DOUBLE_EQ(engine.getCurrentTime() - t0, 4 * (64 * 1000.0 / 48000));
    runner.run(32);
    EXPECT_DOUBLE_EQ(engine.getCurrentTime() - t0, 4 * (64 * 1000.0 / 48000) + 32 * 1000.0 / 48000);
}

// With a fixed vector size the patcher can't run on 32 frames when prepared for 64. The engine
// skips process and dispatch but still advances the time, so the event due at t0 stays pending and
// is late by 32 frames when the next full block delivers it at its own start.
TEST_F(EngineTest, AFixedVectorPatcherGivesSilenceForAShortBlockAndDeliversNothing)
{
    start(48000, 64, [](RecordingPatcher& p) { p.fixedVectorSize = true; });
    const MillisecondTime t0 = engine.getCurrentTime();
    engine.scheduleClockEvent(patcher, 1, t0);
    BlockRunner runner(engine);
    runner.run(32);
    EXPECT_TRUE(log.empty());
    for (Index s = 0; s < 32; ++s)
        EXPECT_EQ(runner.buffers[0][s], 0.0);
    EXPECT_EQ(engine.getCurrentTime(), t0 + 32 * (1000.0 / 48000));
    runner.run(64);
    // After run the current time is the end of the block, so 64 samples are taken off to get its
    // start.
    EXPECT_EQ(events(), (Log{"p.clock 1 @" + fmt(engine.getCurrentTime() - 64 * (1000.0 / 48000))}));
}

// The host offers four channels and the patcher has two. The log shows that the patcher is handed
// just its own two, so clearing the rest falls to the engine; otherwise old data in the host's
// buffers would be heard.
TEST_F(EngineTest, OutputsBeyondThePatchersAreZeroFilled)
{
    start(48000, 64);
    BlockRunner runner(engine, 4);
    runner.run(64);
    EXPECT_EQ(log.back(), "p.process 64 in 2 out 2 @" + fmt(engine.getCurrentTime() - 64 * (1000.0 / 48000)));
    for (Index s = 0; s < 64; ++s) {
        EXPECT_EQ(runner.buffers[0][s], 0.5);
        EXPECT_EQ(runner.buffers[1][s], 0.5);
        EXPECT_EQ(runner.buffers[2][s], 0.0);
        EXPECT_EQ(runner.buffers[3][s], 0.0);
    }
}

// The fixture's start is not used because it would prepare the patcher. Without preparation the
// block gives zeros and the time stays at 0, since no sample rate is known to advance it by.
TEST_F(EngineTest, AnUnpreparedPatcherGivesSilenceAndKeepsItsEvents)
{
    patcher = new RecordingPatcher(log);
    engine.setPatcher(own(patcher));
    BlockRunner runner(engine);
    runner.run(64);
    EXPECT_EQ(engine.getCurrentTime(), 0.0);
    EXPECT_EQ(runner.buffers[0][0], 0.0);
    EXPECT_EQ(events(), (Log{"p.initialize"}));
    EXPECT_FALSE(engine.prepareToProcess(0, 64));
    // NaN needs its own case: every ordered comparison with it is false, so a check such as rate
    // <= 0 would let it through.
    EXPECT_FALSE(engine.prepareToProcess(std::nan(""), 64));
}

// Events for the running block have already been dispatched when process runs, so an outlet sent
// from there keeps its sample offset but moves one block on: offset 10 in a block of 64 arrives 74
// samples after t0.
TEST_F(EngineTest, OutletsSentDuringProcessLandAtTheirOffsetInTheNextBlock)
{
    start(48000, 64);
    RecordingPatcher child(log, "child");
    // Makes the installed patcher the child's parent, which is where the child's outlets are
    // delivered.
    child.setEngineAndPatcher(&engine, patcher);
    const MillisecondTime t0 = engine.getCurrentTime();
    patcher->onProcess = [&](RecordingPatcher&, Index) { engine.sendOutlet(&child, 1, 0.75, 10); };
    BlockRunner runner(engine);
    runner.run(64);
    // Without this the second block would send the outlet again.
    patcher->onProcess = nullptr;
    log.clear();
    runner.run(64);
    EXPECT_EQ(events(), (Log{"p.outlet 1 0.75 @" + fmt(t0 + 74 * 1000.0 / 48000)}));

    log.clear();
    engine.sendOutlet(&child, 2, 0.25, 10);
    EXPECT_EQ(log, (Log{"p.outletNow 2 0.25"})) << "outside process: at once, on the sender's parent";
}

// A single message is cut by its status byte: 2 bytes for 0xC0 to 0xDF, 0xF1 and 0xF3, 3 for 0xF2
// and the other channel messages, 1 for the remaining system messages tried here. A fixed three
// data bytes are passed in each time, so the surplus must be zeroed.
TEST_F(EngineTest, MidiMessagesTakeTheLengthOfTheirStatusByte)
{
    start();
    const struct {
        int status;
        Index length;
    } cases[] = {{0xC3, 2}, {0xD0, 2}, {0xDF, 2}, {0xF1, 2}, {0xF3, 2}, {0xFA, 1}, {0xF6, 1}, {0xF8, 1}, {0xFF, 1}, {0x90, 3}, {0xB0, 3},
        {0xE0, 3}, {0xF2, 3}};
    for (const auto& c : cases) {
        client.outgoing.clear();
        engine.sendMidiEvent(0, c.status, 1, 2, 0);
        ASSERT_EQ(client.outgoing.size(), 1u);
        const auto& m = std::get<MidiEvent>(client.outgoing[0]);
        EXPECT_EQ(m.length, c.length) << std::hex << c.status;
        EXPECT_EQ(m.time, engine.getCurrentTime()) << "a time in the past becomes the current time";
        for (Index i = c.length; i < 3; ++i)
            EXPECT_EQ(m.data[i], 0) << "unused bytes are 0";
    }

    // A list is cut into groups of three values whatever the status byte, and the last group may
    // be shorter: seven values give 3, 3 and 1, two give a single message of 2, and an empty list
    // sends nothing.
    const struct {
        list values;
        std::vector<Index> lengths;
    } lists[] = {{list{144, 60, 100, 128, 60, 0, 248}, {3, 3, 1}}, {list{}, {}}, {list{176, 7}, {2}}, {list{400.7, 1, 2}, {3}}};
    for (const auto& c : lists) {
        client.outgoing.clear();
        engine.sendMidiEventList(1, c.values, engine.getCurrentTime() + 1);
        std::vector<Index> lengths;
        for (const auto& e : client.outgoing)
            lengths.push_back(std::get<MidiEvent>(e).length);
        EXPECT_EQ(lengths, c.lengths);
    }
    // The loop clears the client at the start of a pass, so the last list's message is still
    // there. 400.7 truncates to 400, or 0x190, whose low byte is 0x90.
    EXPECT_EQ(std::get<MidiEvent>(client.outgoing[0]).data[0], 400 & 0xFF) << "values keep their low byte";

    // Values beyond any integer clamp before they give their low byte.
    client.outgoing.clear();
    const double inf = std::numeric_limits<double>::infinity();
    // Converting an out-of-range double to an integer is undefined in C++, hence the clamp. Too
    // large gives the greatest integer, low byte 0xFF; too small gives the least, low byte 0x00;
    // NaN gives 0. 9223372036854775808.0 is 2 to the 63rd, one more than a signed 64-bit integer
    // can hold.
    engine.sendMidiEventList(1, list{1e19, -1e300, 9223372036854775808.0, inf, std::nan(""), -inf}, 0);
    ASSERT_EQ(client.outgoing.size(), 2u);
    const std::uint8_t expected[2][3] = {{0xFF, 0x00, 0xFF}, {0xFF, 0x00, 0x00}};
    for (int m = 0; m < 2; ++m)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(std::get<MidiEvent>(client.outgoing[m]).data[b], expected[m][b]) << m << " " << b;
}

// The input is added out of time order and must reach the patcher sorted. Output takes two ways:
// the client hears each message as it is sent, the one for t0 + 1 first, while the block's output
// list ends up sorted by time for the host.
TEST_F(EngineTest, MidiInAndOutRunThroughTheBlockLists)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    EventList<MidiEvent> in(256), out(256);
    in.addEvent(MidiEvent{t0 + 0.5, 0, 3, {0x90, 60, 100}});
    in.addEvent(MidiEvent{t0 + 0.1, 0, 2, {0xC0, 5, 0}});
    patcher->onProcess = [&](RecordingPatcher& p, Index) {
        p.engine().sendMidiEvent(0, 0x80, 60, 0, t0 + 1);
        p.engine().sendMidiEvent(0, 0xF8, 0, 0, t0 + 0.2);
    };
    BlockRunner(engine).run(64, &in, &out);
    EXPECT_EQ(events(),
        (Log{"p.midi 0 192 5 @" + fmt(t0 + 0.1), "p.midi 0 144 60 100 @" + fmt(t0 + 0.5), "client.midiOut 3 @" + fmt(t0 + 1),
            "client.midiOut 1 @" + fmt(t0 + 0.2)}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data[0], 0xF8) << "sorted by time";
    EXPECT_EQ(out[1].data[0], 0x80);

    patcher->onProcess = nullptr;
    // The output list belongs to the block that was given it, so the engine must not write to it
    // once that block has returned.
    engine.sendMidiEvent(0, 0x90, 1, 1, 0);
    EXPECT_EQ(out.size(), 2u) << "outside a block only the clients hear it";
}

// While a preset is applied, a parameter notice reaches the client as an event between preset
// notices 3 and 4, and presetTouched adds no notice of its own. Outside a preset the client is
// told through its changed hook instead, and presetTouched does send one.
TEST_F(EngineTest, ParameterNoticesGoOutAtOnceDuringAPresetAndAreCoalescedOtherwise)
{
    start();
    // Makes the patcher report each parameter it receives, so setting a value leads back into the
    // engine as a notice.
    patcher->onParameter
        = [](RecordingPatcher& p, ParameterIndex i, ParameterValue v) { p.engine().notifyParameterValueChanged(i, v, false); };
    // Once, when the preset is applied (the engine also reads the preset,
    // after the block).
    bool applied = false;
    patcher->onPreset = [&applied](RecordingPatcher& p) {
        if (std::exchange(applied, true))
            return;
        p.setParameterValue(1, 0.75, 0);
        p.engine().presetTouched();
    };
    auto preset = UniquePtr<PatcherState>(new PatcherState());
    preset->add("v", 3.0);
    const std::string then = fmt(engine.getCurrentTime());
    // Set for the next block, which applies it at its start.
    engine.setPresetSync(std::move(preset));
    EXPECT_TRUE(log.empty());
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(),
        (Log{"client.preset 3 @" + then, "p.setPreset @" + then, "client.parameterOut 1 0.75 @" + then, "client.preset 4 @" + then}));
    EXPECT_FALSE(engine.isStartupOrPresetInProgress());
    EXPECT_EQ(patcher->presetValue, 3.0);

    const std::string now = fmt(engine.getCurrentTime());
    log.clear();
    engine.presetTouched();
    EXPECT_EQ(log, (Log{"client.preset 1 @" + now}));

    log.clear();
    engine.scheduleParameterChange(0, 0.5, 0);
    BlockRunner(engine).run(64);
    // A notice raised while the engine delivers a parameter change names that parameter as its
    // cause. The two sent directly below have none.
    EXPECT_EQ(events(), (Log{"p.parameter 0 0.5 @" + now, "client.changed 0 0.5 cause 0"}));
    log.clear();
    engine.notifyParameterValueChanged(1, 0.2, false);
    engine.notifyParameterValueChanged(1, 0.3, true);
    EXPECT_EQ(log, (Log{"client.changed 1 0.2 cause none", "client.changed 1 0.3 cause none"}));
}

// The Get comes after the Set in the same block, so its answer must already hold the restored 9.0.
TEST_F(EngineTest, PresetEventsAreAppliedInTheBlockAndAnswerGetRequests)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    auto state = std::make_shared<PatcherState>();
    state->add("v", 9.0);
    engine.scheduleEvent(PresetEvent{t0 + 0.5, PresetEvent::Set, state, nullptr});
    std::shared_ptr<PatcherState> answer;
    engine.scheduleEvent(PresetEvent{t0 + 0.6, PresetEvent::Get, nullptr, [&](std::shared_ptr<PatcherState> s) { answer = s; }});
    // A request without a callback has nobody to answer and must pass without calling the empty
    // function.
    engine.scheduleEvent(PresetEvent{t0 + 0.7, PresetEvent::Get, nullptr, nullptr});
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(), (Log{"client.preset 3 @" + fmt(t0 + 0.5), "p.setPreset @" + fmt(t0 + 0.5), "client.preset 4 @" + fmt(t0 + 0.5)}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getDouble("v"), 9.0);
    EXPECT_FALSE(engine.isStartupOrPresetInProgress());
}

// A flush matches both patcher and clock id, and its last argument chooses between dropping the
// events and delivering them at once. Delivery goes by time and not by scheduling order, with the
// original times: the event for t0 + 20 was scheduled second but comes first.
TEST_F(EngineTest, FlushingAClockRemovesItsEventsAndCanDeliverThemFirst)
{
    start(48000, 480);
    const MillisecondTime t0 = engine.getCurrentTime();
    RecordingPatcher other(log, "other");
    for (bool execute : {false, true}) {
        log.clear();
        engine.scheduleClockEventWithValue(patcher, 7, t0 + 30, 1);
        engine.scheduleClockEventWithValue(patcher, 7, t0 + 20, 2);
        engine.scheduleClockEvent(patcher, 8, t0 + 25);
        engine.scheduleClockEvent(&other, 7, t0 + 25);
        engine.flushClockEvents(patcher, 7, execute);
        if (execute)
            EXPECT_EQ(log, (Log{"p.clock 7 =2 @" + fmt(t0 + 20), "p.clock 7 =1 @" + fmt(t0 + 30)}));
        else
            EXPECT_TRUE(log.empty());
        // Removes the events the flush had to leave alone, so the second pass starts empty and no
        // pending event refers to the other patcher, which is destroyed before the engine.
        engine.flushClockEvents(patcher, 8, false);
        engine.flushClockEvents(&other, 7, false);
    }

    // During delivery only the events after the one being delivered go.
    log.clear();
    // Flushes by value as well. At t1 + 2 the event for t1 + 1 has already gone; those for t1 + 3
    // and t1 + 50 are delivered on the spot, although the latter lies beyond the block's end at t1
    // + 10. The one with value 6 doesn't match and keeps its turn at t1 + 4, so the logged times
    // step back from 50 to 4.
    patcher->onClock = [&](RecordingPatcher& p, MillisecondTime, ClockId id) {
        if (id == 1)
            p.engine().flushClockEventsWithValue(&p, 2, 5, true);
    };
    engine.scheduleClockEventWithValue(patcher, 2, engine.getCurrentTime() + 1, 5);
    engine.scheduleClockEvent(patcher, 1, engine.getCurrentTime() + 2);
    engine.scheduleClockEventWithValue(patcher, 2, engine.getCurrentTime() + 3, 5);
    engine.scheduleClockEventWithValue(patcher, 2, engine.getCurrentTime() + 4, 6);
    engine.scheduleClockEventWithValue(patcher, 2, engine.getCurrentTime() + 50, 5);
    const MillisecondTime t1 = engine.getCurrentTime();
    BlockRunner(engine, 2, 480).run(480);
    EXPECT_EQ(events(),
        (Log{"p.clock 2 =5 @" + fmt(t1 + 1), "p.clock 1 @" + fmt(t1 + 2), "p.clock 2 =5 @" + fmt(t1 + 3), "p.clock 2 =5 @" + fmt(t1 + 50),
            "p.clock 2 =6 @" + fmt(t1 + 4)}));
}

TEST_F(EngineTest, DataRefUpdatesReachThePatcher)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    engine.sendDataRefUpdated(3);
    EXPECT_TRUE(log.empty()) << "outside delivery: scheduled for the current time";
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(), (Log{"p.dataView 3 @" + fmt(t0)}));

    log.clear();
    // From inside a delivery the update carries the time of the event being delivered and arrives
    // within the same block.
    patcher->onClock = [](RecordingPatcher& p, MillisecondTime, ClockId) { p.engine().sendDataRefUpdated(4); };
    const MillisecondTime t1 = engine.getCurrentTime();
    engine.scheduleClockEvent(patcher, 1, t1 + 0.5);
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(), (Log{"p.clock 1 @" + fmt(t1 + 0.5), "p.dataView 4 @" + fmt(t1 + 0.5)}));
}

// No block is run: outgoing messages reach the clients during the call, and one message goes to
// both clients before the next is sent. A message keeps the time its sender gave, here 4, while
// the tempo event is stamped with the current time.
TEST_F(EngineTest, PatchMessagesGoToEveryClientAndNotToThePatcher)
{
    start();
    RecordingInterface second(log, "second");
    engine.addToActiveInterfaces(&second);
    const list payload{1, 2, 3};
    engine.sendListMessage(11, 12, payload, 4.0);
    engine.sendNumMessage(11, 12, 0.5, 4.0);
    engine.sendBangMessage(11, 12, 4.0);
    engine.sendTempoEvent(120);
    EXPECT_EQ(log,
        (Log{"client.message 1 @4", "second.message 1 @4", "client.message 0 @4", "second.message 0 @4", "client.message 2 @4",
            "second.message 2 @4", "client.event 9 @" + fmt(engine.getCurrentTime()), "second.event 9 @" + fmt(engine.getCurrentTime())}));
    const auto& a = std::get<MessageEvent>(client.outgoing[0]);
    const auto& b = std::get<MessageEvent>(second.outgoing[0]);
    EXPECT_EQ(a.listValue.get(), b.listValue.get()) << "the clients share one read-only copy";
    // The clients must not hold the sender's own list, which it may change or destroy after the
    // call.
    EXPECT_NE(a.listValue.get(), &payload);
    EXPECT_EQ(a.listValue->length(), 3u);
    EXPECT_EQ((*a.listValue)[2], 3.0);
    // The second client is a local and dies before the fixture's engine, so it has to be
    // deregistered here.
    engine.removeFromActiveInterfaces(&second);
}

TEST_F(EngineTest, ClientEventsAreTakenAtTheBlockStartAndDelivered)
{
    start();
    const MillisecondTime t0 = engine.getCurrentTime();
    const ListPayload payload = ListPayload::make(list{4, 5});
    // The queue is deliberately out of time order. The engine sorts what it drains together, and
    // the number event, 5 ms late, is raised to t0 and so comes first.
    client.incoming.push_back(MessageEvent{21, 0, t0 + 0.2, MessageEvent::List, 0, payload, nullptr});
    client.incoming.push_back(MessageEvent{22, 0, t0 - 5, MessageEvent::Number, 0.5, nullptr, nullptr});
    client.incoming.push_back(TempoEvent{t0 + 0.1, 90});
    client.incoming.push_back(ParameterBangEvent{1, t0 + 0.3, nullptr});
    const int notificationsBefore = client.notifications;
    BlockRunner(engine).run(64);
    EXPECT_EQ(events(),
        (Log{"p.num 22 0.5 @" + fmt(t0), "p.tempo 90 @" + fmt(t0 + 0.1), "p.list 21 n2 @" + fmt(t0 + 0.2),
            "p.parameterBang 1 @" + fmt(t0 + 0.3)}));
    EXPECT_EQ(client.notifications, notificationsBefore + 1) << "served once per block";
}

// With equal times the order of delivery is the order in which events enter the engine's queue, so
// the requests must be in it before the block's MIDI is added.
TEST_F(EngineTest, WhatWasAskedBeforeABlockComesBeforeTheBlocksMidiOfTheSameTime)
{
    start();
    const auto preset = [] {
        auto state = UniquePtr<PatcherState>(new PatcherState());
        state->add("v", 2.0);
        return state;
    };
    // A restore or a value set before the block takes the block's start;
    // a MIDI message at that time came later and must not be undone by it.
    const struct {
        const char* request;
        std::function<void(MillisecondTime)> ask;
        std::string delivered;
    } cases[] = {
        {"a client's parameter", [&](MillisecondTime t) { client.incoming.push_back(ParameterEvent{1, t, 0.25}); }, "p.parameter 1 0.25"},
        {"a client's preset", [&](MillisecondTime t) { client.incoming.push_back(PresetEvent{t, PresetEvent::Set, std::shared_ptr<PatcherState>(preset().release()), nullptr}); },
            "p.setPreset"},
        {"a preset set through the engine", [&](MillisecondTime) { engine.setPresetSync(preset()); },
            "p.setPreset"},
    };
    for (const auto& c : cases) {
        const MillisecondTime t = engine.getCurrentTime();
        // Asked anew for each case with the block's own start time, since the time has moved on by
        // a block since the case before.
        c.ask(t);
        EventList<MidiEvent> midiIn(4);
        midiIn.addEvent(MidiEvent{t, 0, 3, {0xB0, 3, 127}});
        log.clear();
        BlockRunner(engine).run(64, &midiIn);
        Log delivered;
        // Applying a preset also sends notices to the client, and these are left out of the
        // comparison.
        for (const auto& line : events())
            if (line.rfind("p.", 0) == 0)
                delivered.push_back(line);
        EXPECT_EQ(delivered, (Log{c.delivered + " @" + fmt(t), "p.midi 0 176 3 127 @" + fmt(t)})) << c.request;
    }
}

// Output on demand: process may leave part of a block's work to finishBlock.

TEST_F(EngineTest, FinishingABlockRunsAtTheBlocksTimeAndLeavesTheEngineBetweenBlocks)
{
    // Has to come before start, which installs the patcher, so that the patcher already knows the
    // mode in its startup block.
    engine.setOutputOnDemand(true);
    start();
    RecordingPatcher child(log, "child");
    child.setEngineAndPatcher(&engine, patcher);
    const MillisecondTime period = 1000.0 / 48000;
    BlockRunner runner(engine);
    const MillisecondTime t0 = engine.getCurrentTime();
    runner.run(64);
    const MillisecondTime t1 = engine.getCurrentTime();

    // What the finish sends lands where it would from the block's process.
    patcher->onFinish = [&](RecordingPatcher& p, Index) { p.engine().sendOutlet(&child, 1, 0.75, 10); };
    log.clear();
    // Asks for the first 16 frames of the block just run. During the call the time is set back to
    // that block's start, t0, and afterwards it is t1 again.
    engine.finishBlock(runner.pointers.data(), 2, 16);
    patcher->onFinish = nullptr;
    EXPECT_EQ(log, (Log{"p.finish 16 @" + fmt(t0)}));
    EXPECT_EQ(engine.getCurrentTime(), t1);

    // Between blocks again: an outlet goes at once, and the event lists grow
    // past the room a block may use.
    log.clear();
    engine.sendOutlet(&child, 2, 0.25, 10);
    EXPECT_EQ(log, (Log{"p.outletNow 2 0.25"}));
    // One event more than a block has room for. If finishBlock left the engine in its in-block
    // state, the last would be dropped instead of the list growing. The distant time keeps the
    // events out of the next block until they are flushed.
    const Index room = engine.getEventRoom();
    for (Index i = 0; i <= room; ++i)
        engine.scheduleClockEvent(patcher, 9, t1 + 1000);
    EXPECT_EQ(engine.getNumDroppedEvents(), 0u);
    engine.flushClockEvents(patcher, 9, false);

    log.clear();
    runner.run(64);
    // The next block completes the previous one first. The count is measured from that block's
    // start, so it is 64 and not the 48 frames still missing. The outlet sent during the earlier
    // finish then arrives at offset 10 of this block.
    EXPECT_EQ(events(), (Log{"p.finish 64 @" + fmt(t0), "p.outlet 1 0.75 @" + fmt(t1 + 10 * period)}));
    EXPECT_EQ(log.back(), "p.process 64 in 2 out 2 @" + fmt(t1));
}

// The remaining work of the old block must be done before new events change the patcher's state,
// or the tail of its output would already reflect them. With on-demand output switched off the
// next block makes no finish call, and the rest of the sequence is the same.
TEST_F(EngineTest, ABlockFinishesTheOneBeforeWholeBeforeItsOwnEvents)
{
    for (bool onDemand : {true, false}) {
        // Told before the patcher is installed: the patcher hears it too.
        engine.setOutputOnDemand(onDemand);
        start();
        EXPECT_EQ(patcher->outputOnDemand, onDemand);
        BlockRunner runner(engine);
        const MillisecondTime t0 = engine.getCurrentTime();
        runner.run(64);
        engine.finishBlock(runner.pointers.data(), 2, 16);
        const MillisecondTime t1 = engine.getCurrentTime();
        engine.scheduleClockEvent(patcher, 1, t1);
        client.incoming.push_back(ParameterEvent{0, t1, 0.5});
        EventList<MidiEvent> midiIn(4);
        midiIn.addEvent(MidiEvent{t1, 0, 3, {0x90, 60, 100}});
        log.clear();
        runner.run(64, &midiIn);
        const std::string t = fmt(t1);
        Log expected{"p.clock 1 @" + t, "p.parameter 0 0.5 @" + t, "p.midi 0 144 60 100 @" + t, "p.process 64 in 2 out 2 @" + t};
        if (onDemand)
            expected.insert(expected.begin(), "p.finish 64 @" + fmt(t0));
        EXPECT_EQ(log, expected) << (onDemand ? "on demand" : "whole blocks");
    }
}

namespace {

// A client interface that also logs when the engine drains and serves it.
class SequenceInterface : public RecordingInterface {
public:
    using RecordingInterface::RecordingInterface;
    void drainIncoming(IncomingEvents& into, MillisecondTime now) override
    {
        // Logged before forwarding to the base, which still hands over the queued events. The two
        // overrides below log without forwarding.
        log("drain @" + fmt(now));
        RecordingInterface::drainIncoming(into, now);
    }
    void pushDirtyParameters(MillisecondTime now) override { log("pushDirty @" + fmt(now)); }
    void notifyOutgoingEvents() override { log("notify"); }
};

struct SequenceHandler : ExternalDataHandler {
    explicit SequenceHandler(Log& l) : log(l) {}
    void processBeginCallback(Index, ExternalDataRef* const*, const ReleaseFunction&, const SetFunction&) override
    {
        log.push_back("handler.begin");
    }
    void processEndCallback(ExternalDataRef* const*, Index) override { log.push_back("handler.end"); }
    Log& log;
};

} // namespace

TEST(BlockSequence, ABlockRunsItsStepsInOrder)
{
    Log log;
    // Declared before the engine, like the log, so that it outlives the patcher, which keeps a
    // plain pointer to it.
    DataRef sample("sample", false);
    Engine engine;
    SequenceInterface client(log, "client");
    SequenceHandler handler(log);
    auto* p = new RecordingPatcher(log);
    p->dataRefs.push_back(&sample);
    engine.setPatcher(own(p));
    engine.prepareToProcess(48000, 64);
    BlockRunner runner(engine);
    runner.run(64);
    // The client and the handler join after the startup block, so the sequence checked below is
    // that of an ordinary block.
    engine.addToActiveInterfaces(&client);
    engine.setExternalDataHandler(&handler);

    // Three events for the same time: one already pending, one from the
    // block's MIDI input, one from a client.
    const MillisecondTime t0 = engine.getCurrentTime();
    engine.scheduleClockEvent(p, 1, t0);
    EventList<MidiEvent> midiIn(4);
    midiIn.addEvent(MidiEvent{t0, 0, 3, {0x90, 60, 100}});
    client.incoming.push_back(ParameterEvent{0, t0, 0.5});
    log.clear();
    runner.run(64, &midiIn);
    const std::string t = fmt(t0);
    // The clients are drained twice: a request found in a later queue may
    // have been made after one in an earlier queue. Their requests, made
    // before the block, come before the block's own MIDI of the same time,
    // which a preset or a value set before the block must not undo.
    EXPECT_EQ(log,
        (Log{"handler.begin", "client.drain @" + t, "client.drain @" + t, "p.clock 1 @" + t, "p.parameter 0 0.5 @" + t,
            "p.midi 0 144 60 100 @" + t, "p.process 64 in 2 out 2 @" + t, "client.pushDirty @" + t, "client.notify", "handler.end"}));
    EXPECT_EQ(engine.getCurrentTime(), t0 + 64 * (1000.0 / 48000)) << "then the time moves on by the block";

    // The handler and the client are destroyed before the engine, which must no longer point to
    // them by then.
    engine.setExternalDataHandler(nullptr);
    engine.removeFromActiveInterfaces(&client);
}
