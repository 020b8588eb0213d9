// The processor per host block, as a host calls it (meters on, an editor
// open, float buffers through the FIFO in front of the patch's fixed block):
// every host block from 32 to 2048 samples at 48 and 192 kHz, and blocks of
// 512 at the other rates. The "realtime" counter is seconds of audio per
// second of CPU. The preparations: the first of an instance (which runs the
// patch's start-up) and a second at the same rate (which keeps it running).
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace {
void processorBlock(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double)state.range(0);
    const int block = (int)state.range(1);

    auto instance = plugintest::makeInstance();
    dynamic_cast<CustomAudioProcessor&>(*instance).openEditorCount = 1;
    instance->prepareToPlay(rate, block);
    // Past the start-up and its fades.
    plugintest::render(*instance, block, (int)(rate * 0.5) / block);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample(c, i, plugintest::testSample(c, position + i));
        position += block;
        state.ResumeTiming();
        instance->processBlock(buffer, midi);
    }
    state.counters["realtime"] = benchmark::Counter((double)state.iterations() * block / rate, benchmark::Counter::kIsRate);
}
} // namespace

void grid(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t rate : {48000, 192000})
        for (std::int64_t block = 32; block <= 2048; block *= 2)
            b->Args({rate, block});
    for (const std::int64_t rate : {44100, 88200, 96000})
        b->Args({rate, 512});
}

BENCHMARK(processorBlock)->Apply(grid)->Unit(benchmark::kMicrosecond);

namespace {
// First preparations: each iteration a new instance (made untimed).
void firstPreparation(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = plugintest::makeInstance();
        state.ResumeTiming();
        instance->prepareToPlay(rate, 512);
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
}

// Later preparations of one instance at the rate it runs at, as a host that
// stops and starts again calls them.
void secondPreparation(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double)state.range(0);
    auto instance = plugintest::makeInstance();
    instance->prepareToPlay(rate, 512);
    for (auto _ : state) {
        instance->releaseResources();
        instance->prepareToPlay(rate, 512);
    }
}
} // namespace

BENCHMARK(firstPreparation)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(secondPreparation)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);
