// The end of the output chain as the top level runs it: "p_obj-68", then
// "p_obj-86", then the limiter, on stereo noise, each with its selector's
// stored list for a SPHERE of 1. "budget_percent" is the share of one block's
// real-time budget the three stages take together.
#include "DynamicsTesting.h"

#include <benchmark/benchmark.h>

using namespace DSPR;
using namespace dyntest;

namespace {

void OutputDynamics(benchmark::State& state)
{
    const SampleRate rate = static_cast<SampleRate>(state.range(0));
    const Index frames = static_cast<Index>(state.range(1));
    Rig<patchtest::QuietEngine> rig(rate, frames);
    rig.send(*rig.top.p68, toList(sphere3Lists[1]));
    rig.send(*rig.top.p86, toList(sphere2Lists[1]));
    rig.send(*rig.top.limiter, toList(sphere1Lists[1]));

    // A second of noise, taken block by block, so the detectors see a
    // changing signal.
    const Index length = static_cast<Index>(rate);
    const Stereo in = noise(length, 21);
    std::vector<double> a1(frames), a2(frames), b1(frames), b2(frames), gains(frames);
    SampleValue* stageOut[] = {a1.data(), a2.data(), gains.data(), gains.data()};
    const SampleValue* limIn[] = {b1.data(), b2.data()};
    SampleValue* lastOut[] = {b1.data(), b2.data(), gains.data(), gains.data()};
    SampleValue* midOut[] = {b1.data(), b2.data(), gains.data(), gains.data()};
    const SampleValue* midIn[] = {a1.data(), a2.data()};
    Index at = 0;
    for (auto _ : state) {
        if (at + frames > length)
            at = 0;
        const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
        rig.top.p68->process(ins, 2, stageOut, 4, frames);
        rig.top.p86->process(midIn, 2, midOut, 4, frames);
        rig.top.limiter->process(limIn, 2, lastOut, 4, frames);
        benchmark::DoNotOptimize(b1.data());
        benchmark::ClobberMemory();
        at += frames;
    }
    const double budget = static_cast<double>(frames) / rate; // seconds per block
    state.counters["budget_percent"]
        = benchmark::Counter(budget / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(OutputDynamics)->Args({48000, 512})->Args({192000, 64})->Unit(benchmark::kMicrosecond);

// Each stage alone at 48 kHz in blocks of 512.
void OneStage(benchmark::State& state)
{
    const Index frames = 512;
    Rig<patchtest::QuietEngine> rig(48000, frames);
    rig.send(*rig.top.p68, toList(sphere3Lists[1]));
    rig.send(*rig.top.p86, toList(sphere2Lists[1]));
    rig.send(*rig.top.limiter, toList(sphere1Lists[1]));
    PatcherInterface* stages[] = {rig.top.p68, rig.top.p86, rig.top.limiter};
    PatcherInterface& stage = *stages[state.range(0)];
    const Stereo in = noise(48000, 22);
    std::vector<double> o1(frames), o2(frames), o3(frames), o4(frames);
    SampleValue* outs[] = {o1.data(), o2.data(), o3.data(), o4.data()};
    Index at = 0;
    for (auto _ : state) {
        if (at + frames > in.size())
            at = 0;
        const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
        stage.process(ins, 2, outs, 4, frames);
        benchmark::DoNotOptimize(o1.data());
        benchmark::ClobberMemory();
        at += frames;
    }
    state.SetLabel(state.range(0) == 0 ? "p_obj-68" : state.range(0) == 1 ? "p_obj-86" : "lim");
}
BENCHMARK(OneStage)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace
