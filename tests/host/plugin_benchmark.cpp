// The whole plug-in's speed, loaded from its VST3 bundle as a host does: one
// iteration is one host block of noise. "rtf" is the real-time factor, the
// seconds of audio processed per second of processing on one core.
#include "host/render/PluginHost.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace vantide::host;

std::unique_ptr<PluginHost> host; // made in main, inside the framework's lifetime

void wholePlugin(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    auto plugin = host->load(juce::File(VANTIDE_BENCHMARK_VST3), PluginFormat::vst3, rate, block);
    plugin->prepareToPlay(rate, block);

    // A second of noise, played in a loop, so the input is not silence.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.25f, 0.25f);
    juce::AudioBuffer<float> noise(2, static_cast<int>(rate));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(ch, i, d(rng));
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    int at = 0;
    for (auto _ : state) {
        if (at + block > noise.getNumSamples())
            at = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, noise, ch, at, block);
        at += block;
        plugin->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * block / rate, benchmark::Counter::kIsRate);
    plugin->releaseResources();
}

BENCHMARK(wholePlugin)->Args({44100, 128})->Args({48000, 512})->Args({96000, 256})->Args({192000, 64})->Unit(benchmark::kMicrosecond);

} // namespace

// The framework lives for the whole run and the host goes before it.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    host = std::make_unique<PluginHost>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host.reset();
    return 0;
}
