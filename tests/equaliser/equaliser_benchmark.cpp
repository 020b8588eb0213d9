// The thirteen equaliser stages on stereo noise at 48 kHz in blocks of 512
// samples, each with a stored settings list (its selector's list for a
// choice of 1). One block's real-time budget is 10.67 ms; "budget_percent" is
// the share of it the thirteen stages take together. Subnormal numbers are
// flushed, as the processor has them for every block.
#include "EqualiserTesting.h"

#include "../support/DenormalMode.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

using namespace DSPR;
using namespace eqtest;

namespace {

constexpr Index frames = 512;

const std::map<std::string, std::vector<double>> storedLists = {
    {"p_obj-8", {1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1}},
    {"p_obj-1", {1, 5, 75, 0, 0.5, 5, 75, 0, 0.5}},
    {"p_obj-4", {1, 6, 7000, -7.5, 0.7, 6, 7000, -7.5, 0.7}},
    {"p_obj-23", {1, 5, 100, -16, 1, 5, 100, -16, 1}},
    {"p_obj-16", {1, 6, 6000, -18, 1, 6, 6000, -18, 1}},
    {"p_obj-57", {2, 5, 195, -3.5, 0.7, 5, 75, 0, 1}},
    {"p_obj-46", {2, 6, 10000, 1, 1, 6, 4500, 2.5, 1}},
    {"p_obj-39", {2, 4, 670, 4, 1.2, 4, 500, 0, 1.3}},
    {"p_obj-40", {2, 4, 1170, -1.700787, 1.766142, 4, 1000, 0, 1}},
    {"p_obj-41", {2, 4, 2440, 2.2, 2.688189, 4, 2000, 0, 1}},
    {"p_obj-42", {2, 4, 4140, 1.2, 4, 6, 10000, 2.984252, 0.9}},
    {"p_obj-90", {2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5}},
    {"p_obj-120", {2, 4, 150, -0.7, 3, 4, 150, -0.3, 3}},
};

void ThirteenStages(benchmark::State& state)
{
    const DenormalMode flush(true);
    LinkedTopLevel<> rig(frames);
    for (const EqualiserStageInstance& instance : equaliserStages) {
        list l;
        for (double v : storedLists.at(instance.path))
            l.push(v);
        rig.send(rig.top.stage(instance.path), l, 0);
    }
    Stereo in = noise(frames), out(frames);
    const SampleValue* ins[] = {in.left.data(), in.right.data()};
    SampleValue* outs[] = {out.left.data(), out.right.data()};
    for (auto _ : state) {
        for (MidSideEqStage* stage : rig.top.stages)
            stage->process(ins, 2, outs, 2, frames);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    const double budget = static_cast<double>(frames) / rate; // seconds per block
    state.counters["budget_percent"]
        = benchmark::Counter(budget / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ThirteenStages)->Unit(benchmark::kMicrosecond);

// The master chain's eight stages (mid/side form) one after another on a
// block of `range(0)` samples, each stage on the previous one's outputs, as
// the top level runs them: every block takes the next stretch of a noise
// signal. (Fed back its own output, block after block, the chain would
// decay into subnormal numbers and measure their cost instead.)
void MasterChain(benchmark::State& state)
{
    const Index n = static_cast<Index>(state.range(0));
    const DenormalMode flush(true);
    LinkedTopLevel<> rig(n);
    std::vector<MidSideEqStage*> chain;
    for (const EqualiserStageInstance& instance : equaliserStages) {
        list l;
        for (double v : storedLists.at(instance.path))
            l.push(v);
        rig.send(rig.top.stage(instance.path), l, 0);
        if (storedLists.at(instance.path)[0] == 2)
            chain.push_back(&rig.top.stage(instance.path));
    }
    constexpr Index blocks = 64;
    const Stereo source = noise(blocks * n);
    Stereo a(n), b(n);
    Stereo* const buffers[] = {&a, &b};
    Index block = 0;
    for (auto _ : state) {
        const SampleValue* in[] = {source.left.data() + block * n, source.right.data() + block * n};
        block = (block + 1) % blocks;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            Stereo& to = *buffers[k % 2];
            SampleValue* out[] = {to.left.data(), to.right.data()};
            chain[k]->process(in, 2, out, 2, n);
            in[0] = out[0];
            in[1] = out[1];
        }
        benchmark::DoNotOptimize(in[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MasterChain)->Arg(233)->Arg(932)->Unit(benchmark::kMicrosecond);

} // namespace
