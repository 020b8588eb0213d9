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

} // namespace

BENCHMARK(BM_EngineBlockNullPatcher);
BENCHMARK(BM_EngineBlock32TimedEvents);
