// Client parameter interfaces: the asynchronous kinds with their queues,
// shadow values, coalesced and throttled pushes and echo suppression; the
// synchronous and trigger kinds; creation, removal and lifetimes.
#include "ClientSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace DSPR;
using namespace testsupport;

namespace {

using Type = ParameterEventInterface::Type;
// Both stand in for bad client input: as parameter values they are refused, and as the time of a
// message event they count as no time at all, so the event moves to the start of the next block.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Runs `count` blocks.
void runBlocks(BlockRunner& runner, int count, Index n = 64)
{
    // With the default of 64 samples, twelve blocks cover 768 samples, 16 ms at 48 kHz, just over
    // the 15 ms push interval. Eleven would cover 14.67 ms, and a change could still be waiting
    // when the test looks for it.
    for (int i = 0; i < count; ++i)
        runner.run(n);
}

// Enough 64-sample blocks at 48 kHz to pass one push interval.
constexpr int blocksPerPush = 12;

} // namespace

// Pushes -------------------------------------------------------------------------------------

TEST(AsyncInterface, PushesCoalescedPatchChangesAtMostOncePer15MsOfEngineTime)
{
    // The handler is optional. Without one there is no signal to count, so that case can show a
    // push through the view's values alone.
    struct Case {
        const char* name;
        Type type;
        bool withHandler;
    };
    const Case cases[] = {
        {"single producer, handler", ParameterEventInterface::SingleProducer, true},
        {"multi producer, handler", ParameterEventInterface::MultiProducer, true},
        {"single producer, no handler", ParameterEventInterface::SingleProducer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        Engine engine;
        RecordingHandler handler(&engine);
        // Made before the patch is installed: its first block starts at 0.
        auto pi = engine.createParameterInterface(c.type, c.withHandler ? &handler : nullptr);
        ASSERT_TRUE(pi);
        // Declared ahead of the patch's callback, which captures it by reference and reads it
        // while a block runs. The loop below must therefore count with this same variable; a new
        // one declared in the loop would leave the patch at 0.
        int block = 0;
        // Blocks of 512 at 44.1 kHz start at 0, 11.6, 23.2, 34.8 and 46.4 ms;
        // the patch changes one parameter three times in each.
        RecordingPatcher* p = installReporting(engine, log, 44100, 512);
        // The reported value tells block and position apart: block 2 reports 20, 21 and 22, of
        // which 22 alone should survive the coalescing.
        p->onProcess = [&block](RecordingPatcher& self, Index) {
            for (int j = 0; j < 3; ++j)
                self.engine().notifyParameterValueChanged(0, block * 10 + j, false);
        };
        BlockRunner runner(engine, 2, 512);
        std::vector<double> shadow;
        std::vector<int> notifiedIn;
        // Handler signals are compared around the block alone, so a signal is charged to the block
        // that sent it. Draining comes before the view is read, so a push made in this block shows
        // up in this block's entry.
        for (block = 0; block < 5; ++block) {
            const int before = handler.available;
            runner.run(512);
            if (handler.available != before)
                notifiedIn.push_back(block);
            pi->drainEvents();
            shadow.push_back(pi->getParameterValue(0));
        }
        // Block 0 pushes 2. Block 1 starts 11.6 ms later, inside the interval, so its 12 is held
        // and then overwritten. Block 2 starts 23.2 ms after the push and sends 22; block 3 is
        // again 11.6 ms behind that one, and block 4, 23.2 ms behind it, sends 42.
        EXPECT_EQ(shadow, (std::vector<double>{2, 2, 22, 22, 42}));
        if (c.withHandler) {
            EXPECT_EQ(notifiedIn, (std::vector<int>{0, 2, 4}));
            ASSERT_EQ(handler.availableAt.size(), 3u);
            EXPECT_EQ(handler.availableAt[0], 0.0);
            EXPECT_NEAR(handler.availableAt[1], 23.2, 0.05);
            EXPECT_NEAR(handler.availableAt[2], 46.4, 0.05);
            EXPECT_EQ(handler.values(), (std::vector<double>{2, 22, 42})) << "one event per push, with the latest value";
            // The interface existed before the patch was installed, so it also hears of the
            // startup. Those two events share the first push: with three signals in all, they had
            // none of their own.
            EXPECT_EQ(handler.startups, 2);
            for (const auto& e : handler.parameters)
                EXPECT_EQ(e.source, nullptr);
        } else {
            EXPECT_EQ(handler.available, 0);
            EXPECT_EQ(handler.getParameterInterface(), nullptr);
        }
    }
}

// The interval is measured back from the last push, not forward from the change. Block 3 starts
// 34.8 ms after the push of block 0, so its value leaves in the same block. Were the wait counted
// from the change, it would last until 49.8 ms, past the start of the last block at 46.4 ms, and
// the value 3 would not be seen here.
TEST(AsyncInterface, AChangeAfterAQuietStretchGoesOutAtOnce)
{
    Log log;
    Engine engine;
    RecordingHandler handler(&engine);
    auto pi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    ASSERT_TRUE(pi);
    // Blocks of 512 at 44.1 kHz start at 0, 11.6, 23.2, 34.8 and 46.4 ms; the
    // patch changes the parameter in the first and the fourth: 34.8 ms after
    // the last push, with no push in between.
    int block = 0;
    RecordingPatcher* p = installReporting(engine, log, 44100, 512);
    p->onProcess = [&block](RecordingPatcher& self, Index) {
        if (block == 0 || block == 3)
            self.engine().notifyParameterValueChanged(0, block, false);
    };
    BlockRunner runner(engine, 2, 512);
    std::vector<int> notifiedIn;
    for (block = 0; block < 5; ++block) {
        const int before = handler.available;
        runner.run(512);
        if (handler.available != before)
            notifiedIn.push_back(block);
        pi->drainEvents();
    }
    EXPECT_EQ(notifiedIn, (std::vector<int>{0, 3}));
    EXPECT_EQ(handler.values(), (std::vector<double>{0, 3}));
}

// Echoes -----------------------------------------------------------------------------------------

TEST(AsyncInterface, AClientIsNotToldOfItsOwnChangeButEveryOtherClientIs)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = installReporting(engine, log);
    // The handlers are declared before the handles that refer to them, so at the end of the test
    // the handles are destroyed first and no handle is left with a dead handler.
    RecordingHandler host, editor;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    EXPECT_EQ(host.getParameterInterface(), hostPi.get());
    EXPECT_EQ(editor.getParameterInterface(), editorPi.get());
    BlockRunner runner(engine);
    // These blocks register both interfaces and let their first pushes go by. They also show that
    // registration by itself reports no parameter: the patch still holds the values the views
    // started from.
    runBlocks(runner, blocksPerPush);
    host.drain();
    editor.drain();
    EXPECT_TRUE(host.parameters.empty());

    // One call has two effects at different times: the caller's own view changes before it
    // returns, while the patch has to wait for the next block. The other client's view follows
    // later still, with a push and a drain.
    hostPi->setParameterValue(0, 0.5, engine.getCurrentTime());
    EXPECT_EQ(hostPi->getParameterValue(0), 0.5) << "the shadow takes the value at once";
    EXPECT_EQ(editorPi->getParameterValue(0), 0.0);
    EXPECT_EQ(p->values[0], 0.0) << "the patch sees it only in the next block";
    runBlocks(runner, blocksPerPush);
    EXPECT_EQ(p->values[0], 0.5);
    host.drain();
    editor.drain();
    EXPECT_TRUE(host.parameters.empty()) << "the host's own change is not reported back to it";
    ASSERT_EQ(editor.parameters.size(), 1u);
    EXPECT_EQ(editor.parameters[0].value, 0.5);
    EXPECT_EQ(editorPi->getParameterValue(0), 0.5);

    // A change the patch makes itself reaches every client.
    bool once = true;
    // The callback stays installed for the remaining blocks of the test, so the flag limits it to
    // one report. Without it the patch would report 0.25 in every block, and the later counts of
    // events would no longer stand for single changes.
    p->onProcess = [&once](RecordingPatcher& self, Index) {
        if (once)
            self.engine().notifyParameterValueChanged(1, 0.25, false);
        once = false;
    };
    runBlocks(runner, blocksPerPush);
    host.drain();
    editor.drain();
    ASSERT_EQ(host.parameters.size(), 1u);
    EXPECT_EQ(host.parameters[0].index, 1u);
    EXPECT_EQ(host.parameters[0].source, nullptr);
    EXPECT_EQ(hostPi->getParameterValue(1), 0.25);
    ASSERT_EQ(editor.parameters.size(), 2u);
    EXPECT_EQ(editorPi->getParameterValue(1), 0.25);

    // An event scheduled in the handle's name is the client's own change too.
    hostPi->scheduleEvent(ParameterEvent{2, engine.getCurrentTime(), 0.625, hostPi.get(), nullptr});
    // The source field of the event names the handle, which is what ties the change to this
    // client. The view then takes the value at once, as it does with setParameterValue.
    EXPECT_EQ(hostPi->getParameterValue(2), 0.625);
    runBlocks(runner, blocksPerPush);
    EXPECT_EQ(p->values[2], 0.625);
    host.drain();
    editor.drain();
    EXPECT_EQ(host.parameters.size(), 1u) << "the host's own scheduled change is not reported back to it";
    ASSERT_EQ(editor.parameters.size(), 3u);
    EXPECT_EQ(editor.parameters[2].value, 0.625);
}

// A report the engine made before it took the client's newest change is out
// of date: the client's view keeps what it asked for, and the handler is not
// told of the older value.
TEST(AsyncInterface, AReportOlderThanTheClientsNewestChangeLeavesItsViewAlone)
{
    // In both cases the view must end at 0.7 with no event delivered. They differ in what the
    // queue holds at the drain: the report of 0.3 alone, or everything the engine sent after
    // taking 0.7 as well.
    const struct {
        const char* what;
        bool blocksAfterSecondSet;
    } cases[] = {
        {"the engine has not yet taken the second change", false},
        {"the engine has taken it and reports it too", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        Engine engine;
        installReporting(engine, log);
        RecordingHandler editor;
        auto pi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
        BlockRunner runner(engine);
        runBlocks(runner, blocksPerPush);
        editor.drain();

        // There is deliberately no drain between the two changes. The report of 0.3 is still
        // undelivered when the client asks for 0.7, so a drain that applied it blindly would take
        // the view from 0.7 back to 0.3. In the first case no later block would put that right
        // before the check.
        pi->setParameterValue(0, 0.3, engine.getCurrentTime());
        runBlocks(runner, blocksPerPush); // the engine reports 0.3 from the client's own change
        pi->setParameterValue(0, 0.7, engine.getCurrentTime());
        if (c.blocksAfterSecondSet)
            runBlocks(runner, blocksPerPush);
        editor.drain();
        EXPECT_TRUE(editor.parameters.empty());
        EXPECT_EQ(pi->getParameterValue(0), 0.7);
    }
}

// A preset and a client's change to one parameter taken in one block: what
// the client sees follows the order in which they were asked for. The
// preset's report of a parameter the client changed after it is out of
// date even though the block took that change too (it comes before the
// change is applied): neither the view nor the handler ever shows it, also
// when the handler is called while the block still runs. A parameter the
// client did not change after the preset reports the preset's value.
TEST(AsyncInterface, APresetsReportsFollowTheOrderOfTheClientsRequests)
{
    // Worked through for parameter 0: with the preset first, the patch goes to 0.4 and then 0.7,
    // and the client must not hear of 0.4. With the change first it goes to 0.7 and then 0.4, so
    // 0.4 is news that has to replace the client's own 0.7. Parameter 1 is touched by the preset
    // alone and serves as the control.
    const struct {
        const char* what;
        bool changeFirst;         // the client's change before the preset
        double expectedFirst;     // parameter 0 as the block leaves it
        bool presetValueReported; // whether the handler hears the preset's 0.4 for it
    } cases[] = {
        {"the change after the preset", false, 0.7, false},
        {"the change before the preset", true, 0.4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        Engine engine;
        RecordingPatcher* p = installReporting(engine, log);
        // The patch applies a preset's values as the real one does, each
        // reported as it is set.
        p->onSetPreset = [](RecordingPatcher& self, PatcherStateInterface& state) {
            // The patcher reports from within these calls. When the client's change comes after
            // the preset, the report of 0.4 is therefore made while 0.7 still waits for its turn
            // in the same block, which is the moment this test is about.
            self.setParameterValue(0, state.getSubState("first").getDouble("value"), 0);
            self.setParameterValue(1, state.getSubState("other").getDouble("value"), 0);
        };
        RecordingHandler editor;
        auto pi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
        BlockRunner runner(engine);
        runBlocks(runner, blocksPerPush);
        editor.drain();
        // Start from an empty record, so that events found at the end stem from the preset and the
        // change and not from the blocks that registered the interface.
        editor.parameters.clear();

        auto preset = std::make_unique<PatcherState>();
        preset->add("v", 0.0); // the test patcher's own
        preset->getSubState("first").add("value", 0.4);
        preset->getSubState("other").add("value", 0.9);
        if (c.changeFirst)
            pi->setParameterValue(0, 0.7, engine.getCurrentTime());
        // Ownership passes from the standard pointer to the engine's own pointer type, hence the
        // release. The preset takes its place in line behind earlier requests: were it applied
        // inside this call, the case with the change first would end at 0.7 instead of 0.4.
        engine.setPresetSync(UniquePtr<PatcherState>(preset.release()));
        if (!c.changeFirst)
            pi->setParameterValue(0, 0.7, engine.getCurrentTime());

        // Drained while the block runs, after the preset and the change and
        // before the block's own reports go out, as a message thread may
        // drain while the audio thread runs the block.
        std::vector<ParameterValue> viewDuringBlock;
        // Draining from inside the block stands in for a second thread and makes the timing
        // repeatable: the drain falls at the same point on each run, which a real message thread
        // could not promise.
        p->onProcess = [&](RecordingPatcher&, Index) {
            editor.drain();
            viewDuringBlock.push_back(pi->getParameterValue(0));
        };
        runner.run(64);
        // Later blocks must not run the callback again. Each would add another reading, and the
        // check for exactly one view taken during the block would fail.
        p->onProcess = nullptr;
        EXPECT_EQ(p->values[0], c.expectedFirst) << "the patch takes both in the order asked for";
        runBlocks(runner, blocksPerPush);
        editor.drain();

        ASSERT_EQ(viewDuringBlock.size(), 1u);
        EXPECT_EQ(viewDuringBlock[0], c.expectedFirst);
        EXPECT_EQ(pi->getParameterValue(0), c.expectedFirst);
        EXPECT_EQ(pi->getParameterValue(1), 0.9);
        bool presetValueReported = false;
        bool otherReported = false;
        // This looks for the presence of two particular reports and ignores others, so the test
        // does not depend on how many events arrive. Exact comparison is fine here, since the
        // values are the same literals handed through unchanged.
        for (const ParameterEvent& e : editor.parameters) {
            presetValueReported = presetValueReported || (e.index == 0 && e.value == 0.4);
            otherReported = otherReported || (e.index == 1 && e.value == 0.9);
        }
        EXPECT_EQ(presetValueReported, c.presetValueReported);
        EXPECT_TRUE(otherReported);
    }
}

// Client input --------------------------------------------------------------------------------------

TEST(AsyncInterface, OutOfRangeIndicesAndNonFiniteValuesFromClientsNeverReachThePatch)
{
    // The synchronous kind is held to the same rules as the two queued ones, although it reads
    // values from the patch while they keep a view of their own.
    for (Type type :
        {ParameterEventInterface::SingleProducer, ParameterEventInterface::MultiProducer, ParameterEventInterface::NotThreadSafe}) {
        SCOPED_TRACE(type);
        Log log;
        Engine engine;
        installReporting(engine, log);
        auto pi = engine.createParameterInterface(type, nullptr);
        BlockRunner runner(engine);
        runner.run(64);
        // Drops what the first block logged, so the empty log expected further down means that
        // none of the refused calls left a trace in the patch.
        log.clear();

        // With three parameters the valid indices are 0 to 2, so 3 is the nearest wrong one and
        // INVALID_INDEX the far one. Reading out of range yields 0 for a value and an empty
        // string, not null, for a name or id.
        EXPECT_EQ(pi->getNumParameters(), 3u);
        EXPECT_EQ(pi->getParameterValue(3), 0.0);
        EXPECT_EQ(pi->getParameterValue(INVALID_INDEX), 0.0);
        EXPECT_STREQ(pi->getParameterName(3), "");
        EXPECT_STREQ(pi->getParameterId(INVALID_INDEX), "");
        const MillisecondTime t = engine.getCurrentTime();
        pi->setParameterValue(3, 1.0, t);
        pi->setParameterValue(INVALID_INDEX, 1.0, t);
        pi->setParameterValue(0, notANumber, t);
        pi->setParameterValue(0, inf, t);
        pi->setParameterValue(0, -inf, t);
        pi->scheduleEvent(ParameterEvent{7, t, 1.0, nullptr, nullptr});
        pi->scheduleEvent(ParameterEvent{1, t, notANumber, nullptr, nullptr});
        // The normalized setter takes a path of its own through a conversion, so it needs its own
        // check with an index out of range.
        pi->setParameterValueNormalized(5, 0.5, t);
        // Refused values must stay out of the client's view as well as out of the patch. A stored
        // NaN would fail this check too, since it compares unequal to everything.
        EXPECT_EQ(pi->getParameterValue(0), 0.0);
        runner.run(64);
        EXPECT_EQ(withoutBlocks(log), Log{});

        // A valid change afterwards proves that the refused ones left the interface working. The
        // second block has moved time on by 64 samples, so this change is stamped t + 1.333 ms,
        // the start of the third block.
        pi->setParameterValue(2, 0.75, engine.getCurrentTime());
        runner.run(64);
        EXPECT_EQ(withoutBlocks(log), (Log{"p.parameter 2 0.75 @" + fmt(t + 64 * 1000.0 / 48000)}));
    }
}

// The order of calls is not the order of arrival. The clock is scheduled first but lies 0.5 ms
// into a block of 1.333 ms, so it comes last. The event dated 5 ms back and those dated NaN or
// infinity all move to t, and among these equal times the order of scheduling holds. A NaN left as
// it is could not be ordered at all, because it compares false with every time.
TEST(AsyncInterface, EventsForAPastOrMissingTimeArriveAtTheStartOfTheNextBlock)
{
    Log log;
    Engine engine;
    installReporting(engine, log);
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    BlockRunner runner(engine);
    runner.run(64);
    log.clear();

    const MillisecondTime t = engine.getCurrentTime();
    pi->scheduleEvent(ClockEvent{3, t + 0.5, 0, false, nullptr});
    pi->scheduleEvent(ParameterEvent{1, t - 5, 0.5, nullptr, nullptr});
    pi->scheduleEvent(MessageEvent{7, 0, notANumber, MessageEvent::Bang, 0, nullptr, nullptr});
    pi->scheduleEvent(MessageEvent{8, 0, inf, MessageEvent::Bang, 0, nullptr, nullptr});
    runner.run(64);
    EXPECT_EQ(withoutBlocks(log),
        (Log{"p.parameter 1 0.5 @" + fmt(t), "p.bang 7 @" + fmt(t), "p.bang 8 @" + fmt(t), "p.clock 3 @" + fmt(t + 0.5)}));
}

// Creation and removal -------------------------------------------------------------------------------

TEST(AsyncInterface, ARemovedInterfaceIsServedNoMoreFromTheNextBlock)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = installReporting(engine, log);
    // Reporting the current time gives a new value in each block, so there is something to push
    // whenever the interval allows. A silent handler then means that its interface is no longer
    // served, not that nothing had changed.
    p->onProcess
        = [](RecordingPatcher& self, Index) { self.engine().notifyParameterValueChanged(0, self.engine().getCurrentTime(), false); };
    RecordingHandler stays, goes;
    auto kept = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &stays);
    auto released = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &goes);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 0u) << "registered at the next block";
    BlockRunner runner(engine);
    runner.run(64);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 2u);

    // Releasing the handle does not touch the engine's list right away: the count stays at 2 until
    // the next block takes the entry out. The counters are read after the release, so calls made
    // earlier do not matter.
    released.reset();
    EXPECT_EQ(engine.getNumActiveInterfaces(), 2u);
    const int before = goes.available;
    const int keptBefore = stays.available;
    runner.run(64);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 1u) << "taken out at the next block";
    // Twenty-four blocks last 32 ms, two push intervals. That is long enough for an interface
    // still served to have been signalled, as the one that was kept shows.
    runBlocks(runner, 2 * blocksPerPush);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 1u);
    EXPECT_EQ(goes.available, before);
    EXPECT_GT(stays.available, keptBefore);

    // The engine's share of the released interface goes with the next creation.
    auto another = engine.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    EXPECT_TRUE(another);
}

// A block is stopped inside the patch, the handle is released meanwhile, and the block then runs
// to its end, where the signal would be due. The handler object itself lives on to the end of the
// test, so a call that comes too late is counted instead of reaching freed memory.
TEST(AsyncInterface, ReleasingTheHandleDuringABlockStopsHandlerCallsAtOnce)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = installReporting(engine, log);
    auto handler = std::make_unique<RecordingHandler>();
    // Atomic because the handler may be called from the thread that runs the block while this
    // thread sets the flag. The flag goes up after the release has returned, so a call made during
    // the release would not count against it.
    std::atomic<bool> handlerGone{false};
    std::atomic<int> callsAfterRelease{0};
    handler->onAvailable = [&] {
        if (handlerGone.load())
            callsAfterRelease.fetch_add(1);
    };
    auto pi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, handler.get());
    BlockRunner runner(engine);
    // Lets the push interval run out. Otherwise the held block might send no signal merely because
    // it came too soon, and the test would pass without having tried anything.
    runBlocks(runner, blocksPerPush);

    HeldBlock block;
    // The block reports a change, so it would call the handler at its end.
    block.hold(engine, *p, [](RecordingPatcher& self) { self.engine().notifyParameterValueChanged(0, 0.5, false); });
    pi.reset();
    handlerGone.store(true);
    block.finish();
    EXPECT_EQ(callsAfterRelease.load(), 0);
}

TEST(AsyncInterface, ReleasingTheHandleWaitsForAHandlerCallUnderWay)
{
    Log log;
    WatchedEngine engine;
    RecordingPatcher* p = installReporting(engine, log);
    RecordingHandler handler;
    std::atomic<bool> inside{false}, go{false};
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    BlockRunner runner(engine);
    runBlocks(runner, blocksPerPush);
    // Installed after the first blocks, since those run on this thread: a handler that waits for
    // the flag would never let them return. From here on it keeps the audio thread inside the call
    // until the flag is set.
    handler.onAvailable = [&] {
        inside.store(true);
        while (!go.load())
            std::this_thread::yield();
        inside.store(false);
    };
    p->onProcess = [](RecordingPatcher& self, Index) { self.engine().notifyParameterValueChanged(0, 0.5, false); };
    std::thread audio([&engine] { BlockRunner(engine).run(64); });
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));

    std::atomic<bool> returned{false};
    // A plain bool is enough, as it is written by one thread and read after that thread was
    // joined. It starts as true so that the check fails unless the releasing thread has recorded
    // that the handler had left.
    bool insideWhenReturned = true;
    std::thread releaser([&] {
        // The order matters: the state of the handler is sampled immediately after the release
        // returns. If the release waited, the handler has already cleared its mark by then.
        pi.reset();
        insideWhenReturned = inside.load();
        returned.store(true);
    });
    // The release either waits for the call under way or returns at once;
    // the handler stays inside until one of the two has happened.
    EXPECT_TRUE(waitFor([&] { return engine.waits.load() > 0 || returned.load(); }));
    EXPECT_FALSE(returned.load()) << "the release returned while the handler was still being called";
    // Let go of the handler before joining either thread. The releasing thread waits for the
    // handler's call to end and the audio thread is inside it, so a join placed earlier would not
    // return.
    go.store(true);
    releaser.join();
    audio.join();
    EXPECT_FALSE(insideWhenReturned) << "the release returned while the handler was still being called";
}

// A creation while a block runs neither waits for it nor holds a block back,
// and never reads the patcher on the client's thread: the view starts from
// the values published at the end of the last block.
TEST(AsyncInterface, TakesItsInitialValuesWithoutWaitingForABlock)
{
    struct WatchedPatcher : RecordingPatcher {
        using RecordingPatcher::RecordingPatcher;
        // Starts as the id of no thread, which equals no running thread's id. Reads made during
        // installation or by the block are therefore not counted; counting begins once the
        // creating thread has stored its own id.
        std::atomic<std::thread::id> client{};
        std::atomic<int> clientReads{0};
        ParameterValue getParameterValue(ParameterIndex i) override
        {
            if (std::this_thread::get_id() == client.load())
                clientReads.fetch_add(1);
            return RecordingPatcher::getParameterValue(i);
        }
    };
    Log log;
    WatchedEngine engine;
    auto* p = new WatchedPatcher(log);
    p->parameters = 3;
    // Set before the patcher is handed over, because no block completes before the interface is
    // created. The three values differ from each other and from the default 0, so a view left
    // unfilled or filled in the wrong order would show.
    p->values = {0.25, 0.75, 0.5};
    engine.setPatcher(own(p));
    engine.prepareToProcess(48000, 64);

    HeldBlock block;
    block.hold(engine, *p);
    std::atomic<bool> created{false};
    UniquePtr<ParameterEventInterface> pi;
    // The creation gets a thread of its own so that one which waited for the block would fail the
    // check instead of hanging the test. The check does not abort on failure, so the block is
    // still finished and the thread joined.
    std::thread creator([&] {
        p->client.store(std::this_thread::get_id());
        pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
        created.store(true);
    });
    EXPECT_TRUE(waitFor([&] { return created.load(); })) << "the creation waits for the running block";
    block.finish();
    creator.join();
    EXPECT_EQ(engine.waits.load(), 0);
    EXPECT_EQ(p->clientReads.load(), 0) << "the patcher was read on the client's thread";
    ASSERT_TRUE(pi);
    EXPECT_EQ(pi->getParameterValue(0), 0.25);
    EXPECT_EQ(pi->getParameterValue(1), 0.75);
    EXPECT_EQ(pi->getParameterValue(2), 0.5);
}

// Values that change between the publication a new view starts from and the
// block that registers it reach the view with its first push, and only
// those.
TEST(AsyncInterface, ValuesChangedWhileTheInterfaceIsCreatedComeWithTheFirstPush)
{
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler ? "handler" : "no handler");
        Log log;
        Engine engine;
        auto* p = new RecordingPatcher(log);
        p->parameters = 3;
        p->values = {0.25, 0.75, 0.5};
        engine.setPatcher(own(p));
        engine.prepareToProcess(48000, 64);
        // A completed block publishes 0.25, 0.75 and 0.5, the values the new view will start from.
        BlockRunner(engine).run(64);

        // The block under way changes a value without telling anyone, as a
        // patch's own state may; the interface is created meanwhile.
        RecordingHandler handler;
        HeldBlock block;
        // Writing to the values directly leaves the engine without a notice of the change. The
        // difference can then be found only by comparing the patch with what the view started
        // from, which happens when the next block registers the interface.
        block.hold(engine, *p, [](RecordingPatcher& self) { self.values[1] = 0.875; });
        auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, withHandler ? &handler : nullptr);
        ASSERT_TRUE(pi);
        EXPECT_EQ(pi->getParameterValue(1), 0.75) << "the values published before the block";
        block.finish();
        p->onProcess = nullptr;
        // A single block is enough: nothing was pushed to this interface before, so the first push
        // does not have to wait for an interval to pass.
        BlockRunner(engine).run(64);
        pi->drainEvents();
        EXPECT_EQ(pi->getParameterValue(0), 0.25);
        EXPECT_EQ(pi->getParameterValue(1), 0.875);
        EXPECT_EQ(pi->getParameterValue(2), 0.5);
        if (withHandler) {
            EXPECT_EQ(handler.values(), (std::vector<double>{0.875})) << "only the value that changed is reported";
        }
    }
}

// A handle may be used and destroyed after its engine is gone. It then answers as if there were no
// parameters and drops what it is given: the 0.7 set in the loop does not replace the 0.5 that the
// view took while the engine lived.
TEST(AsyncInterface, HandlesOutliveTheirEngine)
{
    Log log;
    auto engine = std::make_unique<Engine>();
    installReporting(*engine, log);
    RecordingHandler handler;
    auto async = engine->createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    auto sync = engine->createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    async->setParameterValue(0, 0.5, 0);
    BlockRunner(*engine).run(64);
    engine.reset();

    for (ParameterEventInterface* pi : {async.get(), sync.get()}) {
        EXPECT_EQ(pi->getNumParameters(), 0u);
        EXPECT_STREQ(pi->getParameterName(0), "");
        pi->setParameterValue(0, 0.7, 0);
        pi->scheduleEvent(MessageEvent{1, 0, 0, MessageEvent::Bang, 0, nullptr, nullptr});
        pi->drainEvents();
    }
    EXPECT_EQ(async->getParameterValue(0), 0.5) << "the last shadow value stays readable";
    async.reset();
    sync.reset();
}

TEST(AsyncInterface, ACreationThatFailsLeavesNothingBehind)
{
    struct ThrowingPatcher : RecordingPatcher {
        using RecordingPatcher::RecordingPatcher;
        // Switched on around the creation alone, because installing the patcher may ask for the
        // number of parameters too and has to succeed.
        std::atomic<bool> failing{false};
        ParameterIndex getNumParameters() const override
        {
            if (failing.load())
                throw std::runtime_error("no parameters");
            return RecordingPatcher::getNumParameters();
        }
    };
    Log log;
    Engine engine;
    auto* p = new ThrowingPatcher(log);
    engine.setPatcher(own(p));
    engine.prepareToProcess(48000, 64);
    RecordingHandler handler;
    p->failing.store(true);
    EXPECT_THROW(engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler), std::runtime_error);
    p->failing.store(false);
    // A handler still pointing at the interface that was never finished would hold a dangling
    // pointer. The block run next would likewise register anything left in the engine's queue, so
    // the count is checked after it.
    EXPECT_EQ(handler.getParameterInterface(), nullptr);
    BlockRunner(engine).run(64);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 0u);
    EXPECT_FALSE(engine.isBusy());
    // Nothing stays locked: the next creation goes through.
    EXPECT_TRUE(engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler));
}

// Refusal means an empty handle rather than an exception, and the handler is left without an
// interface. The engine and the bare core are both tried, one just above the range and one below
// it.
TEST(ParameterInterfaces, ATypeOutsideZeroToThreeIsRefused)
{
    Engine engine;
    EngineCore core;
    RecordingHandler handler;
    EXPECT_FALSE(engine.createParameterInterface(static_cast<Type>(4), &handler));
    EXPECT_FALSE(core.createParameterInterface(static_cast<Type>(-1), &handler));
    EXPECT_EQ(handler.getParameterInterface(), nullptr);
}

// Synchronous kinds ------------------------------------------------------------------------------------

namespace {

// An engine core without the queues of the full engine, with a patch that reports each parameter
// it is given. The log is declared first because the patcher refers to it: members are destroyed
// in reverse order, so the core and the patcher it owns go before the log.
struct CoreFixture {
    Log log;
    EngineCore core;
    // The core owns the patcher from the constructor body on; this pointer is kept to reach it and
    // must not be deleted.
    RecordingPatcher* patcher = new RecordingPatcher(log);
    std::vector<double> left = std::vector<double>(64), right = std::vector<double>(64);

    CoreFixture()
    {
        patcher->parameters = 3;
        patcher->onParameter
            = [](RecordingPatcher& self, ParameterIndex i, ParameterValue v) { self.engine().notifyParameterValueChanged(i, v, false); };
        core.setPatcher(own(patcher));
        core.prepareToProcess(48000, 64);
    }
    void run()
    {
        // The same buffers serve as input and output. Their 64 samples match the block size given
        // to prepareToProcess and the count passed to process, so all of these have to change
        // together.
        double* buffers[] = {left.data(), right.data()};
        core.process(buffers, 2, buffers, 2, 64);
    }
};

} // namespace

TEST(SyncInterface, ABareEngineCoreMakesSynchronousInterfacesThatCallTheHandlerAtOnce)
{
    CoreFixture f;
    RecordingHandler handler;
    auto pi = f.core.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    // The core is asked for a single-producer interface, yet the result is the plain synchronous
    // kind: the requested queue has no meaning here.
    ASSERT_NE(dynamic_cast<ParameterInterfaceSync*>(pi.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ParameterInterfaceTrigger*>(pi.get()), nullptr);
    EXPECT_EQ(handler.getParameterInterface(), pi.get());
    EXPECT_EQ(f.core.getNumActiveInterfaces(), 1u) << "active at once, without a service queue";
    f.run();
    EXPECT_EQ(handler.startups, 2);

    pi->setParameterValue(0, 0.5, f.core.getCurrentTime());
    EXPECT_EQ(pi->getParameterValue(0), 0.0) << "read from the patch, which has not seen it yet";
    f.run();
    EXPECT_EQ(pi->getParameterValue(0), 0.5);
    ASSERT_EQ(handler.parameters.size(), 1u) << "delivered during the block, without draining";
    // Here the client does hear of its own change, with itself as the source, whereas the
    // asynchronous kinds keep it back.
    EXPECT_EQ(handler.parameters[0].source, pi.get());

    // The patch reports 0.5 a second time, but the client was already told of it, so the count of
    // events stays at 1.
    pi->setParameterValue(0, 0.5, f.core.getCurrentTime());
    f.run();
    EXPECT_EQ(handler.parameters.size(), 1u) << "the echo of a value the client already holds is dropped";

    // Called outside a block, yet the handler has the event when the call returns. The
    // asynchronous kinds leave the source empty for a change without a cause; this kind fills in
    // its own handle.
    f.core.notifyParameterValueChanged(2, 0.125, false);
    ASSERT_EQ(handler.parameters.size(), 2u);
    EXPECT_EQ(handler.parameters[1].source, pi.get()) << "a change without a cause is reported as this interface's";

    std::shared_ptr<PatcherState> got;
    // The callback runs before scheduleEvent returns, which is why the result can be checked on
    // the next line without running a block. It captures a local by reference and so relies on
    // that as well.
    pi->scheduleEvent(PresetEvent{0, PresetEvent::Get, nullptr, [&got](std::shared_ptr<PatcherState> s) { got = std::move(s); }});
    ASSERT_TRUE(got) << "a preset get is answered at once";
    EXPECT_TRUE(got->containsValue("v"));

    pi.reset();
    EXPECT_EQ(f.core.getNumActiveInterfaces(), 0u);
}

TEST(SyncInterface, TheTriggerKindDispatchesEachEventAtOnce)
{
    CoreFixture f;
    RecordingHandler handler;
    auto pi = f.core.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    ASSERT_NE(dynamic_cast<ParameterInterfaceTrigger*>(pi.get()), nullptr);
    int scheduled = 0;
    // The callback is set through the handle but kept by the engine core, which the clock event
    // scheduled directly on the core shows below.
    pi->setScheduleCallback([&scheduled](MillisecondTime) { ++scheduled; });
    f.log.clear();

    pi->setParameterValue(1, 0.25, 0);
    EXPECT_EQ(withoutBlocks(f.log), (Log{"p.parameter 1 0.25 @0"})) << "no block ran";
    EXPECT_EQ(handler.startups, 2) << "everything due by then went out too";
    ASSERT_EQ(handler.parameters.size(), 1u);

    // The clock is set for 5 and the bang for 4. Scheduling the bang dispatches what is due up to
    // 4, so the bang appears in the log while the clock is still waiting and does not.
    f.core.scheduleClockEvent(f.patcher, 1, 5);
    EXPECT_EQ(scheduled, 1) << "the schedule callback went to the engine core";
    pi->scheduleEvent(ParameterBangEvent{0, 4, nullptr});
    EXPECT_EQ(withoutBlocks(f.log), (Log{"p.parameter 1 0.25 @0", "p.parameterBang 0 @4"}));
}

TEST(ParameterInterfaces, OutgoingEventsReachTheHandlerOperationOfTheirKind)
{
    struct KindHandler : EventHandler {
        std::vector<std::string> got;
        void eventsAvailable() override { got.push_back("available"); }
        void handleParameterEvent(const ParameterEvent&) override { got.push_back("parameter"); }
        void handleMidiEvent(const MidiEvent&) override { got.push_back("midi"); }
        void handleMessageEvent(const MessageEvent&) override { got.push_back("message"); }
        void handlePresetEvent(const PresetEvent&) override { got.push_back("preset"); }
        void handleTempoEvent(const TempoEvent&) override { got.push_back("tempo"); }
        void handleTransportEvent(const TransportEvent&) override { got.push_back("transport"); }
        void handleBeatTimeEvent(const BeatTimeEvent&) override { got.push_back("beat time"); }
        void handleTimeSignatureEvent(const TimeSignatureEvent&) override { got.push_back("time signature"); }
        void handleStartupEvent(const StartupEvent&) override { got.push_back("startup"); }
        void handleBBUEvent(const BBUEvent&) override { got.push_back("bbu"); }
    };
    // Given a valid index and value, unlike the other events, which stay as constructed. The view
    // can take this one, and the check for 0.5 after the drain relies on it.
    ParameterEvent change;
    change.index = 0;
    change.value = 0.5;
    // One event of every kind; empty, clock, data ref, outlet, universal and
    // parameter bang events are no client's business.
    const std::vector<EventVariant> events{EmptyEvent{}, ClockEvent{}, DataRefEvent{}, MidiEvent{}, OutletEvent{}, change, UniversalEvent{},
        MessageEvent{}, PresetEvent{}, TempoEvent{}, TransportEvent{}, BeatTimeEvent{}, TimeSignatureEvent{}, StartupEvent{},
        ParameterBangEvent{}, BBUEvent{}};
    // Fails as soon as a kind is added to the variant, so that whoever adds it must decide whether
    // clients hear of it. At present there are 16 kinds, of which 6 are held back and 10
    // delivered, in the order they were pushed.
    ASSERT_EQ(events.size(), std::variant_size<EventVariant>::value);
    const std::vector<std::string> delivered{"midi", "parameter", "message", "preset", "tempo", "transport", "beat time", "time signature",
        "startup", "bbu"};

    for (Type type : {ParameterEventInterface::SingleProducer, ParameterEventInterface::MultiProducer}) {
        SCOPED_TRACE(type);
        Log log;
        Engine engine;
        installReporting(engine, log);
        KindHandler handler;
        auto pi = engine.createParameterInterface(type, &handler);
        // Reaches the engine's side of the queue directly, so events can be pushed without running
        // a block. The static cast holds because the full engine makes the asynchronous kind for
        // these two types.
        ParameterInterfaceAsyncImplBase& impl = static_cast<ParameterInterfaceAsync&>(*pi).getImplementation();
        for (const EventVariant& e : events)
            impl.pushOutgoingEvent(e);
        // Pushing alone does not wake the client. The signal is a separate step that covers
        // everything pushed so far, and delivery waits for the client's own drain.
        impl.notifyOutgoingEvents();
        EXPECT_EQ(handler.got, std::vector<std::string>{"available"}) << "one signal for all, nothing delivered yet";
        handler.got.clear();
        pi->drainEvents();
        EXPECT_EQ(handler.got, delivered);
        EXPECT_EQ(pi->getParameterValue(0), 0.5);
    }

    CoreFixture f;
    KindHandler handler;
    auto pi = f.core.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);
    // The cast to a reference throws if the core made another kind, so the test stops here rather
    // than going on with a wrong object.
    auto& sync = dynamic_cast<ParameterInterfaceSync&>(*pi);
    for (const EventVariant& e : events)
        sync.pushOutgoingEvent(e);
    EXPECT_EQ(handler.got, delivered) << "delivered at once, without a signal";
    EXPECT_EQ(pi->getParameterValue(0), 0.0) << "the synchronous kind reads the patch";
}

// The core object -------------------------------------------------------------------------------------

TEST(CoreObjectInterface, ValuesComeFromTheOwnInterfaceAndChangesReachThePatchInTheNextBlock)
{
    Log log;
    CoreObject core;
    // The object brings its own interface before a patch is installed, so that interface has to
    // pick up the parameters of a patch that arrives later.
    ASSERT_NE(core.getParameterInterface(), nullptr);
    installReporting(core.getEngine(), log);
    BlockRunner runner(core.getEngine());
    runner.run(64);

    core.setParameterValueNormalized(1, 0.25, core.getEngine().getCurrentTime());
    EXPECT_EQ(core.getParameterValue(1), 0.25);
    EXPECT_EQ(core.getParameterNormalized(1), 0.25);
    // The patch is asked directly, past the object's own interface, to show that the two differ
    // until the next block has taken the change.
    EXPECT_EQ(core.getEngine().getPatcher().getParameterValue(1), 0.0);
    runner.run(64);
    EXPECT_EQ(core.getEngine().getPatcher().getParameterValue(1), 0.25);
}
