// After preparation, the engine's regular block path takes no memory from the
// heap: timed events, parameter changes from clients, outlets, MIDI and the
// client interfaces' queues.
#include "ClientSupport.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace testsupport;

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
    for (int i = 0; i < 4; ++i)
        block();
    const long callsBefore = client.calls;
    EXPECT_EQ(allocationsDuring([&] {
        for (int i = 0; i < 50; ++i)
            block();
    }),
        0u);
    EXPECT_EQ(midiOut.size(), 1u);
    EXPECT_GT(client.calls, callsBefore) << "the client was served";
    engine.removeFromActiveInterfaces(&client);
}

TEST(RealTime, ClientInterfacesAddNoAllocationToTheBlockPath)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new BusyPatcher()));
    engine.prepareToProcess(48000, 64);
    RecordingHandler host, editor;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    auto silentPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    std::vector<double> left(64), right(64);
    double* buffers[] = {left.data(), right.data()};

    // Each block: both clients set the parameter, the patch reports its own
    // change too, and the clients drain what the block left them.
    std::size_t blockAllocations = 0;
    auto block = [&](bool count) {
        hostPi->setParameterValue(0, double(engine.getCurrentTime()), 0);
        editorPi->setParameterValue(0, double(engine.getCurrentTime()) + 1, 0);
        auto run = [&] { engine.process(buffers, 2, buffers, 2, 64); };
        if (count)
            blockAllocations += allocationsDuring(run);
        else
            run();
        hostPi->drainEvents();
        editorPi->drainEvents();
    };
    // The queues reach their working size while warming up.
    for (int i = 0; i < 400; ++i)
        block(false);
    blockAllocations = 0;
    for (int i = 0; i < 400; ++i)
        block(true);
    EXPECT_EQ(blockAllocations, 0u);
    EXPECT_GT(editor.available.load(), 0);
    EXPECT_FALSE(host.parameters.empty()) << "the editor's changes reach the host";
    EXPECT_NE(silentPi->getParameterValue(0), 0.0) << "an interface without a handler sees the reported changes";
}
