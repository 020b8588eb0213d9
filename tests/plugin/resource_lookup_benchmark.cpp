// Lookup of an embedded resource by name.
#include "BinaryData.h"

#include <benchmark/benchmark.h>

// Times one table lookup per iteration, here for a name the table holds and below for one it
// lacks; DoNotOptimize keeps the pointer and the size from being optimised away.
static void BM_LookupHit(benchmark::State& state)
{
    for (auto _ : state) {
        int size = 0;
        benchmark::DoNotOptimize(BinaryData::getNamedResource("hrtf_192000_bino", size));
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_LookupHit);

static void BM_LookupMiss(benchmark::State& state)
{
    for (auto _ : state) {
        int size = 0;
        benchmark::DoNotOptimize(BinaryData::getNamedResource("hrtf_32000_bino", size));
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_LookupMiss);
