// After preparation, the engine's regular block path takes no memory from the
// heap: timed events, parameter changes from clients, outlets and MIDI.
#include "RecordingPatcher.h"

// The replacement operator new below hands out malloc memory on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    counting.store(true);
    for (int i = 0; i < 50; ++i)
        block();
    counting.store(false);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(midiOut.size(), 1u);
    EXPECT_GT(client.calls, callsBefore) << "the client was served";
    engine.removeFromActiveInterfaces(&client);
}
