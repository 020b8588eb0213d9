// The engine's own cost per block: 64 frames at 48 kHz, whose real-time
// budget is 1.333 ms. "x_realtime" is how many times faster than real time
// the engine runs the block; 1 % of the budget is x_realtime 100.
#include "runtime/DSPR.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace DSPR;

namespace {

constexpr Index frames = 64;
constexpr double rate = 48000;

// A patcher that does no signal work and, when asked, schedules a number of
// clock events spread over the next block.
class TimedEventsPatcher : public NullPatcher {
public:
    explicit TimedEventsPatcher(int events) : events_(events) {}
    Index getNumInputChannels() const override { return 2; }
    void process(ConstSignals, Index, Signals, Index, Index n) override
    {
        const MillisecondTime blockMs = double(n) * 1000.0 / rate;
        const MillisecondTime next = getEngine()->getCurrentTime() + blockMs;
        for (int k = 0; k < events_; ++k)
            getEngine()->scheduleClockEvent(this, k, next + blockMs * k / events_);
    }
    void processClockEvent(MillisecondTime, ClockId id, bool, ParameterValue) override
    {
        benchmark::DoNotOptimize(id);
        ++delivered;
    }

    long delivered = 0;

private:
    int events_;
};

void runBlocks(benchmark::State& state, TimedEventsPatcher* patcher)
{
    Engine engine;
    if (patcher != nullptr)
        engine.setPatcher(PatcherInterfacePtr(patcher));
    engine.prepareToProcess(rate, frames);
    std::vector<double> left(frames), right(frames);
    double* buffers[] = {left.data(), right.data()};
    // One block first, so that every measured block delivers the events the
    // one before it scheduled.
    engine.process(buffers, 2, buffers, 2, frames);
    const long deliveredBefore = patcher != nullptr ? patcher->delivered : 0;
    for (auto _ : state) {
        engine.process(buffers, 2, buffers, 2, frames);
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
    const long delivered = patcher != nullptr ? patcher->delivered - deliveredBefore : 0;
    state.counters["events_per_block"] = double(delivered) / double(state.iterations());
}

void BM_EngineBlockNullPatcher(benchmark::State& state) { runBlocks(state, nullptr); }
void BM_EngineBlock32TimedEvents(benchmark::State& state) { runBlocks(state, new TimedEventsPatcher(32)); }

// Sends a nine-value list notice (the longest settings list) every block.
class ListNoticePatcher : public NullPatcher {
public:
    ListNoticePatcher() : values_{2, 5, 195, -3.5, 0.7, 5, 75, 0, 1} {}
    Index getNumInputChannels() const override { return 2; }
    void process(ConstSignals, Index, Signals, Index, Index) override
    {
        getEngine()->sendListMessage(1, 2, values_, getEngine()->getCurrentTime());
    }

private:
    list values_;
};

// Takes the notices and lets them go, as a client's drain does.
class DrainingHandler : public EventHandler {
public:
    void eventsAvailable() override {}
    void handleParameterEvent(const ParameterEvent&) override {}
    void handleMessageEvent(const MessageEvent& event) override { benchmark::DoNotOptimize(event.listValue.get()); }
};

// One block with a list notice to three clients (the host's, an editor's
// and one on the engine's thread), and the two queued clients' drains.
void BM_EngineBlockListNoticeToThreeClients(benchmark::State& state)
{
    Engine engine;
    engine.setPatcher(PatcherInterfacePtr(new ListNoticePatcher()));
    DrainingHandler host, editor, sameThread;
    auto hostPi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &host);
    auto editorPi = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &editor);
    auto syncPi = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &sameThread);
    engine.prepareToProcess(rate, frames);
    std::vector<double> left(frames), right(frames);
    double* buffers[] = {left.data(), right.data()};
    for (auto _ : state) {
        engine.process(buffers, 2, buffers, 2, frames);
        hostPi->drainEvents();
        editorPi->drainEvents();
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
    state.counters["dropped"] = double(engine.getNumDroppedListNotices());
}

} // namespace

BENCHMARK(BM_EngineBlockNullPatcher);
BENCHMARK(BM_EngineBlock32TimedEvents);
BENCHMARK(BM_EngineBlockListNoticeToThreeClients);
