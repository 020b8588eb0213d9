// The processor per host block, as a host calls it (meters on, an editor
// open, float buffers through the adapter's conversion), at the rates and
// block sizes hosts use most and at the extremes (192 kHz in blocks of 64). The "realtime" counter is seconds of audio per second
// of CPU.
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
void processorBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);

    auto instance = plugintest::makeInstance();
    dynamic_cast<CustomAudioProcessor&> (*instance).openEditorCount = 1;
    instance->prepareToPlay (rate, block);
    // Past the start-up and its fades.
    plugintest::render (*instance, block, (int) (rate * 0.5) / block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, plugintest::testSample (c, position + i));
        position += block;
        state.ResumeTiming();
        instance->processBlock (buffer, midi);
    }
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * block / rate, benchmark::Counter::kIsRate);
}
}

BENCHMARK (processorBlock)
    ->Args ({ 44100, 128 })
    ->Args ({ 48000, 64 })
    ->Args ({ 48000, 512 })
    ->Args ({ 96000, 64 })
    ->Args ({ 96000, 256 })
    ->Args ({ 96000, 512 })
    ->Args ({ 192000, 64 })
    ->Unit (benchmark::kMicrosecond);
