// The engine: patcher installation, the service queue, synchronous presets,
// the guarded block entry and failures, and the core object.
#include "ClientSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace DSPR;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Installs before preparing, so the sample rate and block size reach the patcher through
// prepareToProcess. The engine owns the patcher; the returned raw pointer is good only until a
// replacement destroys it. The log already holds the initialize and prepare lines on return, which
// is why callers clear it before comparing.
RecordingPatcher* prepared(Engine& engine, Log& log, const char* name = "p", SampleRate rate = 48000, Index block = 64)
{
    auto* p = new RecordingPatcher(log, name);
    engine.setPatcher(own(p));
    engine.prepareToProcess(rate, block);
    return p;
}

} // namespace

TEST(Installation, StartupBracketsWhatInitializeSchedulesInTheFirstBlock)
{
    Log log;
    Engine engine;
    RecordingInterface client(log, "client");
    engine.postServiceNotification({ServiceNotification::ParameterInterfaceCreated, &client});

    auto* p = new RecordingPatcher(log);
    p->onInitialize = [](RecordingPatcher& self) {
        EngineInterface& e = self.engine();
        // Clock 9 is scheduled first but lies 5 ms ahead, so it must come out last. The three
        // events at the current time must keep their scheduling order: clock 1, the bang, clock 2.
        e.scheduleClockEvent(&self, 9, e.getCurrentTime() + 5);
        e.scheduleClockEvent(&self, 1, e.getCurrentTime());
        e.scheduleParameterBang(0, 0);
        e.scheduleClockEvent(&self, 2, e.getCurrentTime());
    };
    p->onParameter
        = [](RecordingPatcher& self, ParameterIndex i, ParameterValue v) { self.engine().notifyParameterValueChanged(i, v, false); };
    ASSERT_TRUE(engine.setPatcher(own(p)));
    EXPECT_EQ(log, (Log{"p.initialize"})) << "the placeholder was never prepared, so neither is the patcher";
    log.clear();

    // 480 samples at 48000 Hz last 10 ms, so the clock at 5 ms falls inside this first block and
    // is delivered before the patcher's single process call.
    engine.prepareToProcess(48000, 480);
    BlockRunner runner(engine, 2, 480);
    runner.run(480);
    EXPECT_EQ(log,
        (Log{"p.prepare 48000 480", "client.startupBegin @0", "p.clock 1 @0", "p.parameterBang 0 @0", "p.clock 2 @0",
            "client.startupEnd @0", "p.clock 9 @5", "p.process 480 in 2 out 2 @0"}));
    EXPECT_FALSE(engine.isStartupOrPresetInProgress());
    EXPECT_EQ(client.refreshes, 1) << "the installation applied the waiting registration before refreshing";
    // The client is declared after the engine and so destroyed before it. It has to be taken out
    // first, because the engine deactivates the interfaces it still lists when it is destroyed.
    engine.removeFromActiveInterfaces(&client);
}

TEST(Installation, AReplacementIsPreparedLikeItsPredecessorAndGetsItsState)
{
    Log log;
    Engine engine;
    int destroyed = 0;
    // A rate and block size other than the helper's defaults make it visible that the second
    // patcher received its predecessor's values.
    RecordingPatcher* first = prepared(engine, log, "first", 44100, 512);
    first->destroyed = &destroyed;
    first->presetValue = 4;
    auto* second = new RecordingPatcher(log, "second");
    log.clear();
    // From here on the pointer to the first patcher dangles. The test reads its end from the
    // counter outside it, not from the object.
    ASSERT_TRUE(engine.setPatcher(own(second)));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(log, (Log{"second.initialize", "second.prepare 44100 512"}));
    EXPECT_TRUE(second->receivedState) << "initialize is handed the old patcher's state";
    EXPECT_EQ(engine.getMillisecondsPerSample(), 1000.0 / 44100.0);
    EXPECT_EQ(&engine.getPatcher(), second);
    EXPECT_EQ(engine.getParameterIndexForID("p1"), 1u);
    EXPECT_EQ(engine.getParameterIndexForID("p0"), 0u) << "the first index of a repeated id wins";
    EXPECT_EQ(engine.getParameterIndexForID("none"), INVALID_INDEX);
}

TEST(Installation, UntargetedEventsSurviveAndTargetedOnesOnlyWhenCarriedOver)
{
    // Both passes schedule the same two events for the first patcher; only the second pass
    // redirects the targeted one during initialize. The parameter change names no target and so
    // reaches whichever patcher is installed when the block runs.
    for (bool carryOver : {false, true}) {
        Log log;
        Engine engine;
        RecordingPatcher* a = prepared(engine, log, "a");
        engine.scheduleParameterChange(0, 0.5, 0);
        engine.scheduleClockEvent(a, 3, 0);
        auto* b = new RecordingPatcher(log, "b");
        if (carryOver)
            b->onInitialize = [a](RecordingPatcher& self) { self.engine().updatePatcherEventTarget(a, &self); };
        engine.setPatcher(own(b));
        log.clear();
        BlockRunner(engine).run(64);
        // Dropping the last line, written by the block itself, leaves just the delivered events to
        // compare.
        log.pop_back(); // the block
        if (carryOver)
            EXPECT_EQ(log, (Log{"b.parameter 0 0.5 @0", "b.clock 3 @0"}));
        else
            EXPECT_EQ(log, (Log{"b.parameter 0 0.5 @0"})) << "the old patcher's clock is dropped";
    }
}

TEST(Installation, RescheduleEventTargetCopiesParkedEventsUnchanged)
{
    Log log;
    Engine engine;
    // This patcher is never installed; it serves only as an event target apart from the engine's
    // own patcher, so its events need an explicit request to survive the replacement.
    RecordingPatcher target(log, "t");
    RecordingPatcher* a = prepared(engine, log, "a");
    engine.scheduleClockEvent(&target, 4, 0);
    engine.scheduleClockEvent(a, 5, 0);
    auto* b = new RecordingPatcher(log, "b");
    b->onInitialize = [&](RecordingPatcher& self) { self.engine().rescheduleEventTarget(&target); };
    engine.setPatcher(own(b));
    log.clear();
    BlockRunner(engine).run(64);
    EXPECT_EQ(log.front(), "t.clock 4 @0");
    // Two lines are the kept clock and the block. Clock 5, aimed at the replaced patcher and not
    // carried over, would have made a third.
    EXPECT_EQ(log.size(), 2u);
    // Outside an installation both do nothing.
    engine.rescheduleEventTarget(&target);
    engine.updatePatcherEventTarget(&target, b);
    log.clear();
    BlockRunner(engine).run(64);
    EXPECT_EQ(log.size(), 1u);
}

TEST(Installation, NoPatcherInstallsThePlaceholder)
{
    Log log;
    Engine engine;
    prepared(engine, log);
    // False does not mean that nothing changed: with a null argument the old patcher is gone and
    // the placeholder is in. A call that times out also returns false, but keeps the old patcher.
    EXPECT_FALSE(engine.setPatcher(nullptr));
    EXPECT_EQ(engine.getNumParameters(), 0u);
    EXPECT_EQ(engine.getPatcher().getNumOutputChannels(), 2u);
    BlockRunner runner(engine);
    runner.run(64);
    // The first sample of one channel and the last of the other stand for the whole 64-sample
    // output.
    EXPECT_EQ(runner.buffers[0][0], 0.0);
    EXPECT_EQ(runner.buffers[1][63], 0.0);
}

TEST(ServiceQueue, RegistrationsAndRemovalsApplyAtTheNextBlockOrReplacement)
{
    Log log;
    Engine engine;
    prepared(engine, log);
    RecordingInterface one(log, "one"), two(log, "two");
    engine.postServiceNotification({ServiceNotification::ParameterInterfaceCreated, &one});
    // Posting only queues the registration. The count moves to 1 when the following block works
    // through the queue.
    EXPECT_EQ(engine.getNumActiveInterfaces(), 0u);
    BlockRunner(engine).run(64);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 1u);

    engine.postServiceNotification({ServiceNotification::ParameterInterfaceCreated, &two});
    engine.setPatcher(own(new RecordingPatcher(log)));
    EXPECT_EQ(engine.getNumActiveInterfaces(), 2u) << "the replacement applies the queue before it refreshes";
    EXPECT_EQ(two.refreshes, 1);
    // This interface was registered by a block and has since seen one replacement, yet counts a
    // single refresh, so joining through a block brings no refresh in addition to the
    // replacement's.
    EXPECT_EQ(one.refreshes, 1);

    engine.postServiceNotification({ServiceNotification::ParameterInterfaceDeleted, &one});
    // The deletion is posted twice on purpose: each message deactivates the interface, giving 2,
    // while the list shrinks only once, from 2 to 1. The unknown type 99 that follows must leave
    // the other interface untouched.
    engine.postServiceNotification({ServiceNotification::ParameterInterfaceDeleted, &one});
    engine.postServiceNotification({99, &two});
    BlockRunner(engine).run(64);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 1u);
    EXPECT_EQ(one.deactivations, 2);
    EXPECT_FALSE(one.isActive());
    EXPECT_EQ(two.deactivations, 0);
    engine.removeFromActiveInterfaces(&two);
}

TEST(ServiceQueue, TheEngineKeepsItsShareOfActiveInterfacesOnlyAndDeactivatesThemAtTheEnd)
{
    Log log;
    std::weak_ptr<ParameterEventInterfaceImpl> gone, kept;
    std::shared_ptr<RecordingInterface> live;
    {
        // The inner scope ends the engine's life while the outer shared pointer still holds the
        // second interface, so its state can be examined afterwards.
        Engine engine;
        auto a = std::make_shared<RecordingInterface>(log, "a");
        auto b = std::make_shared<RecordingInterface>(log, "b");
        gone = a;
        kept = b;
        live = b;
        engine.addOwnedInterface(a);
        a->deactivate();
        // With the local share released, only the engine's share keeps the first interface alive.
        // Deactivating it was not enough to free it; the next addOwnedInterface call does that.
        a.reset();
        EXPECT_FALSE(gone.expired());
        engine.addOwnedInterface(b);
        EXPECT_TRUE(gone.expired()) << "inactive interfaces are dropped when the next one is added";
        EXPECT_TRUE(live->isActive());
    }
    EXPECT_FALSE(live->isActive()) << "the engine's destruction deactivates what clients still hold";
}

// The guarded block entry --------------------------------------------------------------------

TEST(BlockEntry, ABlockDuringAReplacementWritesZerosAndLeavesTheTimeAlone)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = prepared(engine, log);
    BlockRunner(engine).run(64);
    // The expected time already includes the held block, 64 samples or about 1.333 ms at 48000 Hz.
    // The block refused during the swap must add nothing to it.
    const MillisecondTime before = engine.getCurrentTime() + 64 * 1000.0 / 48000;

    HeldBlock held;
    held.hold(engine, *p);
    std::atomic<bool> installed{false};
    // The replacement needs its own thread because setPatcher does not return until the held block
    // has ended.
    std::thread installer([&] {
        engine.setPatcher(own(new RecordingPatcher(log, "q")));
        installed.store(true);
    });
    // Without this wait the block below could arrive before the replacement has begun and would
    // not exercise the swapping path.
    while (!engine.isSwapping())
        std::this_thread::yield();

    // NaN compares unequal to everything, so a sample that the engine failed to overwrite cannot
    // pass for a written zero.
    std::vector<double> out(64, std::nan(""));
    double* outs[] = {out.data()};
    engine.process(nullptr, 0, outs, 1, 64);
    for (double v : out)
        ASSERT_EQ(v, 0.0);
    EXPECT_FALSE(installed.load()) << "the replacement waits for the running block";

    // The block must be released before the join: the installer is waiting for that block, and
    // joining first would leave this thread waiting for the installer.
    held.finish();
    installer.join();
    EXPECT_TRUE(installed.load());
    EXPECT_EQ(engine.getCurrentTime(), before) << "only the held block advanced the time";
    EXPECT_FALSE(engine.isSwapping());
    EXPECT_FALSE(engine.isBusy());
}

TEST(BlockEntry, PresetsDoNotWaitForARunningBlockAndPreparationDoes)
{
    Log log;
    WatchedEngine engine;
    RecordingPatcher* p = prepared(engine, log);
    BlockRunner(engine).run(64);
    std::atomic<bool> inBlock{false};
    std::atomic<bool> overlapped{false};
    // The hook runs when the patcher's preset is read or written, and records whether that
    // happened while the block was still marked as running.
    p->onPreset = [&](RecordingPatcher&) {
        if (inBlock.load())
            overlapped.store(true);
    };
    HeldBlock held;
    held.hold(engine, *p, [&](RecordingPatcher&) { inBlock.store(true); });

    // While the block is held, both preset calls return: the preset of the
    // last block, and a preset for the next one.
    EXPECT_EQ(engine.getPresetSync()->getDouble("v"), 0.0);
    auto s = UniquePtr<PatcherState>(new PatcherState());
    s->add("v", 2.0);
    engine.setPresetSync(std::move(s));
    EXPECT_EQ(p->presetValue, 0.0) << "not applied inside the running block";
    EXPECT_EQ(engine.waits.load(), 0) << "neither waited";

    std::atomic<bool> prepared{false};
    std::thread preparer([&] {
        EXPECT_TRUE(engine.prepareToProcess(44100, 32));
        prepared.store(true);
    });
    // The preparation waits for the block, which runs on until it does.
    EXPECT_TRUE(waitFor([&] { return engine.waits.load() > 0 || prepared.load(); }));
    EXPECT_FALSE(prepared.load()) << "the preparation waits";
    // The mark is cleared before the block is let go, since the patcher's preset may properly be
    // accessed once the block has finished and would otherwise count as an overlap.
    inBlock.store(false);
    held.finish();
    p->onProcess = nullptr;
    preparer.join();
    EXPECT_EQ(log.back(), "p.prepare 44100 32") << "prepared after the block";

    log.clear();
    BlockRunner(engine, 2, 32).run(32);
    // Searching with rfind from position 0 can match only at the start, so this is a prefix test
    // that ignores the rest of the line.
    EXPECT_EQ(log.front().rfind("p.setPreset", 0), 0u) << "the next block applies the preset";
    EXPECT_EQ(p->presetValue, 2.0);
    EXPECT_EQ(engine.getPresetSync()->getDouble("v"), 2.0);
    EXPECT_FALSE(overlapped.load()) << "the patcher's preset was never read or written inside another call";
}

TEST(BlockEntry, ABlockArrivingDuringAPreparationIsSkippedWithZeros)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = prepared(engine, log);
    BlockRunner(engine).run(64);
    const MillisecondTime before = engine.getCurrentTime();

    // Inside the preparation, another thread asks for a block.
    std::vector<double> out(64, std::nan(""));
    int blocksInside = 0;
    // The hook joins the audio thread before the preparation can continue. Process therefore has
    // to return at once; if it waited for the preparation, each would wait for the other.
    p->onPrepare = [&](RecordingPatcher&) {
        ++blocksInside;
        std::thread audio([&] {
            double* outs[] = {out.data()};
            engine.process(nullptr, 0, outs, 1, 64);
        });
        audio.join();
    };
    log.clear();
    engine.prepareToProcess(48000, 64);
    // Confirms that the hook really ran, and only once, before the output is judged.
    ASSERT_EQ(blocksInside, 1);
    for (double v : out)
        ASSERT_EQ(v, 0.0);
    EXPECT_EQ(engine.getCurrentTime(), before) << "the skipped block leaves the time alone";
    for (const auto& line : log)
        EXPECT_EQ(line.find("p.process"), std::string::npos) << "the patcher ran no block";
    EXPECT_FALSE(engine.isBusy());
}

TEST(BlockEntry, WaitsGiveUpAfterTheTimeoutWithoutEffect)
{
    Log log;
    // This engine gives up waiting early, so both refusals can be seen while the block stays held.
    // The block is finished only after the second call, or there would be nothing to time out on.
    ShortWaitEngine engine;
    int destroyed = 0;
    RecordingPatcher* p = prepared(engine, log);
    HeldBlock held;
    held.hold(engine, *p);

    auto* refused = new RecordingPatcher(log, "refused");
    refused->destroyed = &destroyed;
    EXPECT_FALSE(engine.setPatcher(own(refused)));
    EXPECT_EQ(destroyed, 1) << "the given patcher is released";
    EXPECT_EQ(&engine.getPatcher(), p);
    EXPECT_FALSE(engine.isSwapping());

    EXPECT_FALSE(engine.prepareToProcess(44100, 32));
    held.finish();
    // The old rate shows that the refused preparation never reached the patcher.
    EXPECT_EQ(p->rate, 48000.0);
}

TEST(BlockEntry, CallsFromInsideABlockDoNotWaitForThemselves)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = prepared(engine, log);
    // All three flags start false and are set only inside the hook, so the test also fails if the
    // block never calls it.
    bool emptyPreset = false, installRefused = false, prepareRefused = false;
    p->onProcess = [&](RecordingPatcher&, Index) {
        emptyPreset = engine.getPresetSync()->isEmpty();
        installRefused = !engine.setPatcher(own(new RecordingPatcher(log, "inner")));
        prepareRefused = !engine.prepareToProcess(44100, 64);
    };
    // Each call would be waiting for the very block it runs in, which cannot end before the call
    // returns. The time limit catches such a wait even if it finally gives up with the expected
    // result.
    const auto start = std::chrono::steady_clock::now();
    BlockRunner(engine).run(64);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(emptyPreset);
    EXPECT_TRUE(installRefused);
    EXPECT_TRUE(prepareRefused);
    EXPECT_EQ(&engine.getPatcher(), p);
}

// Failures --------------------------------------------------------------------------------------

TEST(Failures, AThrowingPresetLeavesNoFlagSet)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = prepared(engine, log);
    p->onPreset = [](RecordingPatcher&) { throw std::runtime_error("bad preset"); };
    auto s = UniquePtr<PatcherState>(new PatcherState());
    s->add("v", 1.0);
    // The call only stores the preset, so the exception surfaces in the next block, on the thread
    // that runs it.
    EXPECT_NO_THROW(engine.setPresetSync(std::move(s))) << "applied by the next block";
    EXPECT_NO_THROW(engine.getPresetSync()) << "read from the last block's recording";
    EXPECT_THROW(BlockRunner(engine).run(64), std::runtime_error);
    EXPECT_FALSE(engine.isBusy());
    EXPECT_FALSE(engine.isStartupOrPresetInProgress());
    EXPECT_NO_THROW(engine.prepareToProcess(48000, 64)) << "a preset that cannot be recorded keeps the last recording";

    auto state = std::make_shared<PatcherState>();
    state->add("v", 1.0);
    // The same failure is now reached by the other route, as a scheduled event rather than through
    // setPresetSync.
    engine.scheduleEvent(PresetEvent{0, PresetEvent::Set, state, nullptr});
    EXPECT_THROW(BlockRunner(engine).run(64), std::runtime_error);
    EXPECT_FALSE(engine.isBusy());
    EXPECT_FALSE(engine.isStartupOrPresetInProgress());

    p->onPreset = nullptr;
    log.clear();
    BlockRunner(engine).run(64);
    // One line is the block alone. A failed preset that was tried again would have added a
    // setPreset line, so neither of the two is retried.
    EXPECT_EQ(log.size(), 1u) << "the next block runs normally";
}

TEST(Failures, AThrowingPreparationLeavesNoFlagSet)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = prepared(engine, log);
    p->onPrepare = [](RecordingPatcher&) { throw std::bad_alloc(); };
    EXPECT_THROW(engine.prepareToProcess(96000, 64), std::bad_alloc);
    EXPECT_FALSE(engine.isBusy());
    p->onPrepare = nullptr;
    log.clear();
    BlockRunner(engine).run(64);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("p.process 64", 0), 0u) << "the next block runs the patch";
}

TEST(Failures, AThrowingStartupLeavesThePlaceholderAndNoFlagSet)
{
    Log log;
    Engine engine;
    RecordingInterface client(log, "client");
    engine.addToActiveInterfaces(&client);
    prepared(engine, log);
    BlockRunner(engine).run(64);

    int destroyed = 0;
    auto* failing = new RecordingPatcher(log, "failing");
    failing->destroyed = &destroyed;
    // Scheduling before throwing leaves an event aimed at a patcher that is about to be destroyed.
    // The later log, with no clock line, shows that it was dropped.
    failing->onInitialize = [](RecordingPatcher& self) {
        self.engine().scheduleClockEvent(&self, 1, 0);
        throw std::runtime_error("cannot start");
    };
    EXPECT_THROW(engine.setPatcher(own(failing)), std::runtime_error);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(engine.isSwapping());
    EXPECT_FALSE(engine.isBusy());
    EXPECT_EQ(engine.getNumParameters(), 0u);
    EXPECT_EQ(engine.getPatcher().getSampleRate(), 48000.0) << "the placeholder takes the old preparation";

    log.clear();
    BlockRunner runner(engine);
    runner.run(64);
    // The current time has already moved past the block, so its length, about 1.333 ms, is
    // subtracted to get the start time that the bracket carries.
    const MillisecondTime t = engine.getCurrentTime() - 64 * 1000.0 / 48000;
    EXPECT_EQ(log, (Log{"client.startupBegin @" + fmt(t), "client.startupEnd @" + fmt(t)})) << "the bracket is closed";
    EXPECT_FALSE(engine.isStartupOrPresetInProgress());
    EXPECT_EQ(runner.buffers[0][0], 0.0);
    engine.removeFromActiveInterfaces(&client);
}

TEST(Failures, AThrowingBlockKeepsItsUndeliveredEventsForTheNext)
{
    Log log;
    Engine engine;
    RecordingPatcher* p = prepared(engine, log);
    BlockRunner runner(engine);
    runner.run(64);
    const MillisecondTime t0 = engine.getCurrentTime();
    bool thrown = false;
    p->onClock = [&](RecordingPatcher&, MillisecondTime, ClockId id) {
        // Only the first delivery throws, so a wrongly repeated clock 1 would show up as an extra
        // log line and not as another exception.
        if (id == 1 && !thrown) {
            thrown = true;
            throw std::runtime_error("clock failed");
        }
    };
    // Both clocks fall within the next block, which lasts about 1.333 ms, so the first one's
    // failure interrupts the block while the second is still pending.
    engine.scheduleClockEvent(p, 1, t0 + 0.1);
    engine.scheduleClockEvent(p, 2, t0 + 0.2);
    log.clear();
    EXPECT_THROW(runner.run(64), std::runtime_error);
    EXPECT_FALSE(engine.isBusy());
    EXPECT_EQ(log, (Log{"p.clock 1 @" + fmt(t0 + 0.1)}));
    log.clear();
    runner.run(64);
    // Clock 1 counts as delivered and is not repeated, while clock 2 keeps its own time. The block
    // still starts at t0, so the failed one did not advance the time.
    EXPECT_EQ(log, (Log{"p.clock 2 @" + fmt(t0 + 0.2), "p.process 64 in 2 out 2 @" + fmt(t0)}));
}

// The core object -----------------------------------------------------------------------------

TEST(CoreObject, AnswersFromTheInstalledPatcher)
{
    Log log;
    CoreObject core;
    // Until a patcher is set, the core object answers with the placeholder's figures: no inputs,
    // two outputs, no parameters.
    EXPECT_EQ(core.getNumInputChannels(), 0u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumParameters(), 0u);
    EXPECT_EQ(core.getNumExternalDataRefs(), 0u);

    auto* p = new RecordingPatcher(log);
    p->inputs = 2;
    core.getEngine().setPatcher(own(p));
    EXPECT_TRUE(core.prepareToProcess(48000, 64));
    EXPECT_EQ(p->rate, 48000.0);
    EXPECT_EQ(core.getNumInputChannels(), 2u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumMidiInputPorts(), 1u);
    EXPECT_EQ(core.getNumParameters(), 2u);
    EXPECT_STREQ(core.getParameterName(0), "first");
    EXPECT_STREQ(core.getParameterId(1), "p1");
    EXPECT_EQ(core.constrainParameterValue(0, 3.5), 3.5);
}

TEST(CoreObject, AScheduledEventReachesThePatchOnceInTheNextBlock)
{
    Log log;
    CoreObject core;
    auto* p = new RecordingPatcher(log);
    core.getEngine().setPatcher(own(p));
    core.prepareToProcess(48000, 64);
    BlockRunner runner(core.getEngine());
    runner.run(64);
    const MillisecondTime t = core.getEngine().getCurrentTime();
    log.clear();
    core.scheduleEvent(TransportEvent{t, RUNNING});
    EXPECT_TRUE(log.empty()) << "nothing reaches the patch at once";
    // Two blocks are run because a single one could not show that the event is delivered once and
    // not again.
    runner.run(64);
    runner.run(64);
    EXPECT_EQ(withoutBlocks(log), (Log{"p.transport 1 @" + fmt(t)}));
}

TEST(AudioBufferConverterData, ReallocatesOnlyWhenTheShapeChanges)
{
    AudioBufferConverterData converter;
    converter.setup(2, 512);
    SampleValue* first = converter.getChannel(0);
    converter.setup(2, 512);
    // An unchanged pointer shows that repeating the same shape kept the storage, so channel
    // pointers taken earlier remain usable.
    EXPECT_EQ(converter.getChannel(0), first);
    converter.setup(2, 256);
    EXPECT_EQ(converter.getSampleCount(), 256u);
    EXPECT_EQ(converter.getChannelCount(), 2u);
    // Writes the very last sample of the new shape, channel 1 of 2 and index 255 of 256. Channel 2
    // is the first index out of range and yields null.
    converter.getBuffers()[1][255] = 1.0;
    EXPECT_EQ(converter.getChannel(2), nullptr);
}
