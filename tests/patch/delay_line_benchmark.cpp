// The crossfading delay line's block read and write: 512 samples at 48 kHz
// (a real-time budget of 10.67 ms per block), at a steady fractional delay
// and while crossfading (two interpolated reads per sample). "x_realtime" is
// how many times faster than real time one line runs.
#include "PatchTesting.h"

#include "patch/objects/CrossfadeDelayLine.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace DSPR;
using namespace patchtest;

namespace {

constexpr Index frames = 512;
constexpr double rate = 48000;

void runLine(benchmark::State& state, bool crossfading)
{
    FakeEngine engine;
    TestHost host(&engine, rate, frames);
    CrossfadeDelayLine line(host, "delaytilde_09_del_bufferobj", 0.5, 250);
    line.requestStorage();
    line.allocateStorage();
    line.prepare({true, false});

    std::vector<double> in(frames), out(frames);
    for (Index i = 0; i < frames; ++i)
        in[i] = double(i % 97) * 0.01 - 0.5;
    double target = 1000.5;
    for (auto _ : state) {
        if (crossfading)
            target = target == 1000.5 ? 2000.25 : 1000.5; // taken up as each fade ends
        line.process(in.data(), target, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
    state.counters["fading"] = line.crossfadeRemaining() > 0 ? 1 : 0;
}

void BM_DelayLineSteady(benchmark::State& state) { runLine(state, false); }
void BM_DelayLineCrossfading(benchmark::State& state) { runLine(state, true); }

} // namespace

BENCHMARK(BM_DelayLineSteady);
BENCHMARK(BM_DelayLineCrossfading);
