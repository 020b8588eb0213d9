// Reading an embedded set (once per preparation) and looking a source's
// direction up (once per source and block).
#include "BinaryData.h"
#include "hrirtools.h"
#include "membuf.h"

#include <benchmark/benchmark.h>

#include <istream>
#include <string>

namespace {

// A rate of 44100 asks for hrtf_44100_bino. Null data is read as an empty stream whatever the size
// says, so whether a set was read shows only in its ready flag.
vozedi::hrirtools readembedded(int rate)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(("hrtf_" + std::to_string(rate) + "_bino").c_str(), size);
    membuf buffer(data, data != nullptr ? static_cast<std::size_t>(size) : 0);
    std::istream in(&buffer);
    vozedi::hrirtools set;
    set.readstream(in);
    return set;
}

void ReadEmbeddedSet(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Finding the resource and destroying the set are timed along with the reading.
        vozedi::hrirtools set = readembedded(rate);
        if (!set.ready)
            state.SkipWithError("the set does not read");
        benchmark::DoNotOptimize(set.leftResponses.data());
    }
}
BENCHMARK(ReadEmbeddedSet)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

void LookUpOneDirection(benchmark::State& state)
{
    // Read before the loop, so that only lookups are timed.
    const vozedi::hrirtools set = readembedded(44100);
    float az = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.sph2mes(az, -0.12217305f));
        // Moves every lookup to another direction. The angle is not wrapped, so it passes a full
        // turn after about 629 rounds.
        az += 0.01f;
    }
}
BENCHMARK(LookUpOneDirection);

// Takes the same directions as the scalar benchmark, so the difference between the two is the cost
// of the matrix form.
void LookUpOneDirectionAsMatrices(benchmark::State& state)
{
    const vozedi::hrirtools set = readembedded(44100);
    vozedi::matrix<float> az(1, 1, 0.0f);
    const vozedi::matrix<float> el(1, 1, -0.12217305f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.sph2mes(az, el).data());
        az(0) += 0.01f;
    }
}
BENCHMARK(LookUpOneDirectionAsMatrices);

} // namespace
