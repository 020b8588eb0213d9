// The whole early stage at 48 kHz in blocks of 512 samples: steady, while its
// taps keep crossfading, and the cost of one CONTOUR change's four lists.
#include "EarlyTesting.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace earlytest;

struct Bench {
    Rig<patchtest::QuietEngine> rig{48000, 512};
    std::vector<double> left = noise(512, 1), right = noise(512, 2);
    std::vector<std::vector<double>> out = std::vector<std::vector<double>>(10, std::vector<double>(512));
    const SampleValue* ins[2];
    SampleValue* outs[10];
    list times[3], cutoffs[3], gains[3], matrix[3];

    Bench()
    {
        ins[0] = left.data();
        ins[1] = right.data();
        for (int k = 0; k < 10; ++k)
            outs[k] = out[k].data();
        for (int c = 0; c < 3; ++c) {
            times[c] = storedList("c[6]", c);
            cutoffs[c] = storedList("c[5]", c);
            gains[c] = storedList("c[4]", c);
            matrix[c] = storedList("c[3]", c);
        }
        rig.fireStartClocks();
        contour(1);
        for (int b = 0; b < 20; ++b)
            block();
    }
    void contour(int c)
    {
        EarlyTapStage& e = rig.early();
        rig.send(e.delays(), times[c]);
        rig.send(e.filters(), cutoffs[c]);
        rig.send(e.gains(), gains[c]);
        rig.send(e.matrix(), matrix[c]);
    }
    void block() { rig.early().process(ins, 2, outs, 10, 512); }
};

void EarlyStageSteady(benchmark::State& state)
{
    Bench b;
    for (auto _ : state) {
        b.block();
        benchmark::DoNotOptimize(b.out[0][511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(EarlyStageSteady);

void EarlyStageCrossfading(benchmark::State& state)
{
    Bench b;
    int count = 0;
    std::int64_t fading = 0;
    for (auto _ : state) {
        // A new tap spread every 4 blocks (2048 samples), inside the 2400-sample
        // crossfade: the taps never settle.
        if (count++ % 4 == 0)
            b.rig.send(b.rig.early().delays(), b.times[(count / 4) % 2 == 0 ? 0 : 2]);
        b.block();
        fading += b.rig.early().delays().line(7).crossfadeRemaining() > 0 ? 1 : 0;
        benchmark::DoNotOptimize(b.out[0][511]);
    }
    state.SetItemsProcessed(state.iterations() * 512);
    // The share of blocks that ended inside a crossfade.
    state.counters["fading"] = static_cast<double>(fading) / static_cast<double>(state.iterations());
}
BENCHMARK(EarlyStageCrossfading);

void EarlyStageContourChange(benchmark::State& state)
{
    Bench b;
    int c = 0;
    for (auto _ : state) {
        b.contour(c);
        c = c == 2 ? 0 : c + 1;
        benchmark::DoNotOptimize(b.rig.early().matrix().section(0).coefficients().b0);
    }
}
BENCHMARK(EarlyStageContourChange);

} // namespace
