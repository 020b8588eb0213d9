// From the first block after preparation, on whatever thread the host
// renders, the engine's block path takes no memory from the heap and gives
// none back: timed events, parameter changes from clients, outlets, MIDI,
// the notices the patch sends its clients and the client interfaces'
// queues. The counter itself is checked first: it must see every way of
// taking memory.
#include "ClientSupport.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

using namespace DSPR;
using namespace testsupport;

namespace {

struct alignas(64) Wide {
    double values[8];
};

} // namespace

TEST(AllocationCounter, SeesEveryWayOfTakingMemory)
{
    static void* volatile kept = nullptr; // an allocation the compiler cannot leave out
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's hooks miss its own aligned C allocations.
    const bool alignedCSeen = false;
#else
    const bool alignedCSeen = true;
#endif
    const struct {
        const char* name;
        std::function<void()> work;
        bool seen = true;
    } cases[] = {
        {"operator new", [] { delete static_cast<int*>(kept = new int(1)); }},
        {"operator new[]", [] { delete[] static_cast<int*>(kept = new int[3]); }},
        {"aligned new", [] { delete static_cast<Wide*>(kept = new Wide()); }},
        {"aligned new[]", [] { delete[] static_cast<Wide*>(kept = new Wide[2]); }},
        {"nothrow new", [] { delete static_cast<int*>(kept = new (std::nothrow) int(1)); }},
        {"malloc", [] { std::free(kept = std::malloc(24)); }},
        {"calloc", [] { std::free(kept = std::calloc(3, 8)); }},
        {"realloc", [] { std::free(kept = std::realloc(nullptr, 40)); }},
        {"posix_memalign",
            [] {
                void* p = nullptr;
                ASSERT_EQ(posix_memalign(&p, 128, 100), 0);
                std::free(kept = p);
            },
            alignedCSeen},
        {"aligned_alloc", [] { std::free(kept = aligned_alloc(256, 512)); }, alignedCSeen},
        {"strdup", [] { std::free(kept = strdup("a string the C library copies")); }},
        {"a thrown exception",
            [] {
                try {
                    throw std::runtime_error("thrown");
                } catch (const std::exception&) {
                }
            }},
    };
    for (const auto& c : cases) {
        if (!c.seen)
            continue;
        const ThreadHeapUse before = thisThreadHeapUse();
        EXPECT_GE(allocationsDuring(c.work), 1u) << c.name;
        const ThreadHeapUse used = thisThreadHeapUse() - before;
        EXPECT_GE(used.allocations, 1u) << c.name;
        EXPECT_GE(used.frees, 1u) << c.name;
    }
    const long live = liveBlocks();
    void* grown = std::malloc(8);
    grown = std::realloc(grown, 4096);
    EXPECT_EQ(liveBlocks(), live + 1) << "a moved block is still one block";
    std::free(grown);
    EXPECT_EQ(liveBlocks(), live);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(std::size_t);
TEST(AllocationCounter, AFreeOfABlockItNeverSawLeavesTheLiveCountAlone)
{
    void* unseen = __libc_malloc(64); // past the counter
    const long live = liveBlocks();
    const ThreadHeapUse before = thisThreadHeapUse();
    std::free(unseen);
    EXPECT_EQ(liveBlocks(), live);
    EXPECT_EQ((thisThreadHeapUse() - before).frees, 1u) << "the free itself is still counted on its thread";
}
#endif

namespace {

// Schedules clock events, a parameter change and an outlet every block, and
// sends MIDI out.
class BusyPatcher : public NullPatcher {
public:
    Index getNumInputChannels() const override { return 2; }
    ParameterIndex getNumParameters() const override { return 1; }
    void process(ConstSignals, Index, Signals outputs, Index numOutputs, Index n) override
    {
        EngineInterface& e = *getEngine();
        const MillisecondTime blockMs = double(n) * 1000.0 / getSampleRate();
        const MillisecondTime next = e.getCurrentTime() + blockMs;
        for (int k = 0; k < 32; ++k)
            e.scheduleClockEvent(this, k % 4, next + blockMs * k / 32);
        e.scheduleParameterChange(0, 0.5, blockMs);
        e.sendOutlet(this, 0, 1.0, 3);
        e.sendMidiEvent(0, 0x90, 60, 100, next);
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outputs[c][s] = 0;
    }
    void processClockEvent(MillisecondTime, ClockId id, bool, ParameterValue) override
    {
        if (id == 0)
            getEngine()->flushClockEvents(this, 3, false);
    }
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime) override
    {
        getEngine()->notifyParameterValueChanged(index, value, false);
    }
};

} // namespace

TEST(RealTime, TheBlockPathAllocatesNothingAfterPreparation)
{
    Engine engine;
    CountingInterface client;
    engine.postServiceNotification({ServiceNotification::ParameterInterfaceCreated, &client});
    engine.setPatcher(PatcherInterfacePtr(new BusyPatcher()));
    engine.prepareToProcess(48000, 64);
    EventList<MidiEvent> midiIn(256), midiOut(256);
    std::vector<double> left(64), right(64);
    double* buffers[] = {left.data(), right.data()};

    auto block = [&] {
        midiIn.clear();
        midiIn.addEvent(MidiEvent{engine.getCurrentTime(), 0, 3, {0xB0, 1, 64}});
        midiOut.clear();
        engine.process(buffers, 2, buffers, 2, 64, &midiIn, &midiOut);
    };
    EXPECT_EQ(allocationsDuring([&] {
        for (int i = 0; i < 50; ++i)
            block();
    }),
        0u);
    EXPECT_EQ(midiOut.size(), 1u);
    EXPECT_GT(client.calls, 50) << "the client was served";
    engine.removeFromActiveInterfaces(&client);
}

TEST(RealTime, ClientInterfacesAddNoAllocationToTheBlockPath)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new BusyPatcher()));
    engine.prepareToProcess(48000, 64);
    RecordingHandler host, editor;
    host.parameters.reserve(1000);
    editor.parameters.reserve(1000);
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    auto silentPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    std::vector<double> left(64), right(64);
    double* buffers[] = {left.data(), right.data()};

    // Each block: both clients set the parameter, the patch reports its own
    // change too, and the clients drain what the block left them. Only the
    // block is counted, from the first one on.
    std::size_t blockAllocations = 0;
    for (int i = 0; i < 400; ++i) {
        hostPi->setParameterValue(0, double(engine.getCurrentTime()), 0);
        editorPi->setParameterValue(0, double(engine.getCurrentTime()) + 1, 0);
        blockAllocations += allocationsDuring([&] { engine.process(buffers, 2, buffers, 2, 64); });
        hostPi->drainEvents();
        editorPi->drainEvents();
    }
    EXPECT_EQ(blockAllocations, 0u);
    EXPECT_GT(editor.available.load(), 0);
    EXPECT_FALSE(host.parameters.empty()) << "the editor's changes reach the host";
    EXPECT_NE(silentPi->getParameterValue(0), 0.0) << "an interface without a handler sees the reported changes";
}

namespace {

constexpr MessageTag numberTag = 1, listTag = 2, bangTag = 3;

// Sends a number, a list and a bang notice to its clients every block, and
// reports every parameter change a client makes.
class NotifyingPatcher : public NullPatcher {
public:
    NotifyingPatcher()
    {
        values_.reserve(3);
        for (int i = 0; i < 16; ++i)
            longList_.push(i);
    }
    Index getNumInputChannels() const override { return 2; }
    ParameterIndex getNumParameters() const override { return 2; }
    void process(ConstSignals, Index, Signals outputs, Index numOutputs, Index n) override
    {
        EngineInterface& e = *getEngine();
        const MillisecondTime now = e.getCurrentTime();
        values_.clear();
        for (Index i = 0; i < 3; ++i)
            values_.push(double(blocks) + double(i));
        for (int k = 0; k < listsPerBlock; ++k)
            e.sendListMessage(listTag, 7, values_, now);
        if (sendTooLong)
            e.sendListMessage(listTag, 8, longList_, now);
        e.sendNumMessage(numberTag, 7, double(blocks), now);
        e.sendBangMessage(bangTag, 7, now);
        ++blocks;
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outputs[c][s] = 0;
    }
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime) override
    {
        getEngine()->notifyParameterValueChanged(index, value, false);
    }

    int listsPerBlock = 1;
    bool sendTooLong = false;
    long blocks = 0; // only the thread holding the engine

private:
    list values_;
    list longList_;
};

// Counts the notices it is handed and checks each list's contents.
class NoticeCounter : public EventHandler {
public:
    void eventsAvailable() override { pending.store(true); }
    void handleParameterEvent(const ParameterEvent&) override { ++parameters; }
    void handleMessageEvent(const MessageEvent& event) override
    {
        switch (event.tag) {
        case numberTag:
            numbers.fetch_add(1);
            break;
        case bangTag:
            bangs.fetch_add(1);
            break;
        case listTag:
            if (event.listValue && event.listValue->length() == 3 && (*event.listValue)[1] == (*event.listValue)[0] + 1
                && (*event.listValue)[2] == (*event.listValue)[0] + 2)
                goodLists.fetch_add(1);
            lists.fetch_add(1);
            if (keepFirstList && !kept.listValue)
                kept = event;
            break;
        default:
            break;
        }
    }

    std::atomic<bool> pending{false};
    std::atomic<long> numbers{0}, lists{0}, goodLists{0}, bangs{0};
    long parameters = 0;
    bool keepFirstList = false;
    MessageEvent kept;
};

// Renders `blocks` blocks on a thread of its own, waiting after each until
// the clients have taken what it sent (as a real-time host's period would
// let them), and reports what that thread took from the heap.
ThreadHeapUse renderOnFreshThread(Engine& engine, int blocks, const std::function<bool(long)>& clientsCaughtUp, long& done)
{
    ThreadHeapUse used;
    std::thread render([&] {
        std::vector<double> left(64, 0.25), right(64, -0.25);
        double* buffers[] = {left.data(), right.data()};
        const ThreadHeapUse before = thisThreadHeapUse();
        for (int b = 0; b < blocks; ++b) {
            engine.process(buffers, 2, buffers, 2, 64);
            ++done;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!clientsCaughtUp(done) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        used = thisThreadHeapUse() - before;
    });
    render.join();
    return used;
}

} // namespace

TEST(RealTime, NoticesReachEveryKindOfClientWithoutMemoryOnAnyRenderThread)
{
    Engine engine;
    auto* patcher = new NotifyingPatcher();
    engine.setPatcher(PatcherInterfacePtr(patcher));
    NoticeCounter host, editor, sameThread;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    auto syncPi = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &sameThread);
    engine.prepareToProcess(48000, 64);

    // The clients' own thread: drains when told and sets parameters as it
    // goes (its own memory is not the audio thread's).
    std::atomic<bool> stop{false};
    std::thread clients([&] {
        long round = 0;
        while (!stop.load()) {
            bool drained = false;
            for (NoticeCounter* c : {&host, &editor}) {
                if (c->pending.exchange(false)) {
                    c->getParameterInterface()->drainEvents();
                    drained = true;
                }
            }
            if (drained) {
                hostPi->setParameterValue(0, double(++round), 0);
                editorPi->setParameterValue(1, double(round), 0);
            } else {
                std::this_thread::yield();
            }
        }
    });

    long done = 0;
    auto caughtUp = [&](long blocks) { return host.bangs.load() >= blocks && editor.bangs.load() >= blocks; };
    const ThreadHeapUse first = renderOnFreshThread(engine, 500, caughtUp, done);
    // The host moves rendering to another thread half-way.
    const ThreadHeapUse second = renderOnFreshThread(engine, 500, caughtUp, done);
    stop.store(true);
    clients.join();

    EXPECT_EQ(first.allocations, 0u);
    EXPECT_EQ(first.frees, 0u);
    EXPECT_EQ(second.allocations, 0u);
    EXPECT_EQ(second.frees, 0u);
    for (const NoticeCounter* c : {&host, &editor, &sameThread}) {
        EXPECT_EQ(c->numbers.load(), 1000);
        EXPECT_EQ(c->lists.load(), 1000);
        EXPECT_EQ(c->goodLists.load(), 1000);
        EXPECT_EQ(c->bangs.load(), 1000);
    }
    EXPECT_GT(sameThread.parameters, 0) << "the clients' changes went through the blocks";
    EXPECT_EQ(engine.getNumDroppedListNotices(), 0u);
    EXPECT_EQ(engine.getListPayloadPool().getNumBlocksInUse(), 0u) << "every list went back to the pool";
}

TEST(RealTime, AnExhaustedListPoolDropsNoticesAndCountsThem)
{
    auto engine = std::make_unique<Engine>();
    engine->reserveListPayloads(4, 8);
    auto* patcher = new NotifyingPatcher();
    patcher->listsPerBlock = 6;
    patcher->sendTooLong = true; // 16 values: never fits
    engine->setPatcher(PatcherInterfacePtr(patcher));
    NoticeCounter editor;
    editor.keepFirstList = true;
    auto editorPi = engine->createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    engine->prepareToProcess(48000, 64);
    BlockRunner runner(*engine);

    // Nobody drains during the first block: four lists find a block, two
    // find none and the long one never fits. Nothing is taken from the heap.
    EXPECT_EQ(allocationsDuring([&] { runner.run(64); }), 0u);
    EXPECT_EQ(engine->getNumDroppedListNotices(), 3u);
    EXPECT_EQ(engine->getListPayloadPool().getNumBlocksInUse(), 4u);
    editorPi->drainEvents();
    EXPECT_EQ(editor.lists.load(), 4);
    EXPECT_EQ(editor.goodLists.load(), 4);
    EXPECT_EQ(editor.numbers.load(), 1) << "other notices are not affected";
    EXPECT_EQ(engine->getListPayloadPool().getNumBlocksInUse(), 1u) << "the client keeps one copy";

    // Drained, the blocks serve the next block; the kept one stays out.
    runner.run(64);
    EXPECT_EQ(engine->getNumDroppedListNotices(), 3u + 4u);
    editorPi->drainEvents();
    EXPECT_EQ(editor.lists.load(), 4 + 3);

    // A copy a client keeps outlives the engine.
    editorPi.reset();
    engine.reset();
    ASSERT_TRUE(editor.kept.listValue);
    EXPECT_EQ((*editor.kept.listValue)[2], 2.0);
    editor.kept = MessageEvent();
}

TEST(RealTime, ManyClientsJoinWithoutTheAudioThreadGrowingAnything)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new NotifyingPatcher()));
    engine.prepareToProcess(48000, 64);
    // More clients than the engine's first reserve: a host, editors, pages
    // and tools, each registered for the next block.
    std::vector<NoticeCounter> handlers(40);
    std::vector<UniquePtr<ParameterEventInterface>> clients;
    for (NoticeCounter& h : handlers)
        clients.push_back(engine.createParameterInterface(ParameterEventInterface::SingleProducer, &h));
    BlockRunner runner(engine);
    EXPECT_EQ(allocationsDuring([&] { runner.run(64); }), 0u);
    EXPECT_EQ(engine.getNumActiveInterfaces(), 40u);
    clients.front()->drainEvents();
    EXPECT_EQ(handlers.front().bangs.load(), 1);
}

namespace {

const char* const presetNames[3] = {"a", "b", "c"};

// Keeps its parameters in its preset the way generated patchers do, with a
// tree of children beside them, reports every change and sends its clients a
// notice every block.
class PresetKeepingPatcher : public NullPatcher {
public:
    Index getNumInputChannels() const override { return 2; }
    ParameterIndex getNumParameters() const override { return 3; }
    const char* getParameterName(ParameterIndex i) const override { return i < 3 ? presetNames[i] : ""; }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < 3 ? values_[i] : 0; }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override { take(i, v); }
    void getPreset(PatcherStateInterface& state) override
    {
        for (ParameterIndex i = 0; i < 3; ++i)
            state.getSubState(presetNames[i]).add("value", values_[i]);
        PatcherStateInterface& children = state.getSubState("__sps");
        for (const char* child : {"p_obj-1", "p_obj-2", "early", "FDN"})
            children.getSubState(child).getSubState("__sps").getSubState("inner").add("shape", shape_);
    }
    void setPreset(MillisecondTime, PatcherStateInterface& state) override
    {
        for (ParameterIndex i = 0; i < 3; ++i)
            take(i, state.getSubState(presetNames[i]).getDouble("value"));
    }
    void process(ConstSignals, Index, Signals outputs, Index numOutputs, Index n) override
    {
        getEngine()->sendNumMessage(1, 7, values_[0], getEngine()->getCurrentTime());
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outputs[c][s] = values_[0];
    }

private:
    void take(ParameterIndex i, ParameterValue v)
    {
        if (i >= 3)
            return;
        values_[i] = v;
        getEngine()->notifyParameterValueChanged(i, v, false);
        getEngine()->presetTouched();
    }

    double values_[3] = {0, 0, 0};
    list shape_{0.25, 0.5, 0.75, 1};
};

std::unique_ptr<PatcherState> presetWith(double a)
{
    auto state = std::make_unique<PatcherState>();
    for (const char* name : presetNames)
        state->getSubState(name).add("value", a);
    // Memory the audio thread must not be the one to give back.
    state->add("padding", list(std::initializer_list<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    return state;
}

// Runs one block on a render thread of its own per call of `block`, each
// after the client work the caller did since the last; counts what the
// render thread takes from the heap and gives back.
class RenderThread {
public:
    explicit RenderThread(Engine& engine) : engine_(engine), thread_([this] { run(); }) {}
    ~RenderThread()
    {
        stop_.store(true);
        thread_.join();
    }
    void block()
    {
        turn_.store(1);
        while (turn_.load() != 0)
            std::this_thread::yield();
    }
    ThreadHeapUse used() const { return used_; }

private:
    void run()
    {
        std::vector<double> left(64), right(64);
        double* buffers[] = {left.data(), right.data()};
        const ThreadHeapUse before = thisThreadHeapUse();
        while (!stop_.load()) {
            if (turn_.load() != 1) {
                std::this_thread::yield();
                continue;
            }
            engine_.process(buffers, 2, buffers, 2, 64);
            used_ = thisThreadHeapUse() - before;
            turn_.store(0);
        }
    }

    Engine& engine_;
    std::atomic<int> turn_{0};
    std::atomic<bool> stop_{false};
    ThreadHeapUse used_;
    std::thread thread_;
};

} // namespace

// Hosts set every parameter many times between two blocks (an automation
// test, an editor's drag), change programs, save and restore state: the
// audio thread neither takes memory nor gives any back.
TEST(RealTime, StormsPresetsAndStateCallsBetweenBlocksCostTheAudioThreadNoMemory)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new PresetKeepingPatcher()));
    NoticeCounter host, editor;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    engine.prepareToProcess(48000, 64);
    RenderThread render(engine);
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        switch (rng() % 5) {
        case 0:
            for (int k = 0; k < 1000; ++k)
                for (ParameterIndex i = 0; i < 3; ++i)
                    hostPi->setParameterValue(i, double(k), 0);
            break;
        case 1:
            engine.setPresetSync(UniquePtr<PatcherState>(presetWith(double(round)).release()));
            break;
        case 2:
            hostPi->scheduleEvent(PresetEvent{0, PresetEvent::Set, std::shared_ptr<PatcherState>(presetWith(1.5)), nullptr});
            break;
        case 3:
            engine.getPresetSync();
            break;
        default:
            editorPi->setParameterValue(2, double(round), 0);
            break;
        }
        render.block();
        if (round % 3 == 0) {
            host.pending.store(false);
            hostPi->drainEvents();
        }
    }
    EXPECT_EQ(render.used().allocations, 0u);
    EXPECT_EQ(render.used().frees, 0u);
    EXPECT_EQ(engine.getNumDroppedEvents(), 0u);
    // Every preset went back on this thread.
    EXPECT_EQ(engine.getNumKeptPresets(), 0u);
}

TEST(RealTime, AClientThatNeverDrainsCostsTheAudioThreadNoMemory)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new PresetKeepingPatcher()));
    NoticeCounter stalled;
    auto stalledPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &stalled);
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    engine.prepareToProcess(48000, 64);
    RenderThread render(engine);
    for (int b = 0; b < 5000; ++b) {
        hostPi->setParameterValue(0, double(b), 0);
        render.block();
    }
    EXPECT_EQ(render.used().allocations, 0u);
    EXPECT_EQ(render.used().frees, 0u);
    auto& impl = dynamic_cast<ParameterInterfaceAsync&>(*stalledPi).getImplementation();
    EXPECT_GT(impl.getNumDroppedNotices(), 0u);
}

namespace {

// Schedules far more clock events in one block than the engine has room for.
class FloodingPatcher : public NullPatcher {
public:
    Index getNumInputChannels() const override { return 2; }
    void process(ConstSignals, Index, Signals outputs, Index numOutputs, Index n) override
    {
        EngineInterface& e = *getEngine();
        for (int k = 0; k < flood; ++k)
            e.scheduleClockEvent(this, k, e.getCurrentTime() + 1000.0 + k);
        flood = 0;
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outputs[c][s] = 0;
    }
    int flood = 0;
};

} // namespace

TEST(RealTime, EventsBeyondTheRoomReservedAtPreparationAreDroppedAndCounted)
{
    Engine engine;
    auto* patcher = new FloodingPatcher();
    engine.setPatcher(PatcherInterfacePtr(patcher));
    engine.prepareToProcess(48000, 64);
    const Index room = engine.getEventRoom();
    patcher->flood = static_cast<int>(room) + 500;
    BlockRunner runner(engine);
    EXPECT_EQ(allocationsDuring([&] { runner.run(64); }), 0u);
    EXPECT_GE(engine.getNumDroppedEvents(), 500u);
    EXPECT_LE(engine.getNumDroppedEvents(), 500u + 64u);
}
