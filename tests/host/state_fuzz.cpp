// libFuzzer target: arbitrary bytes as the plug-in's saved-state block. The
// processor must neither crash nor take a state that spoils its output: after
// each input it saves its state and renders a block, which must be finite.
// With VANTIDE_FUZZ_SEEDS set to a folder, it first writes its own saved
// state there as a seed.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {
struct Instance {
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    juce::AudioBuffer<float> buffer{2, 64};
    juce::MidiBuffer midi;
    Instance() { processor->prepareToPlay(48000.0, 64); }
};

Instance& instance()
{
    static Instance i;
    return i;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    auto& i = instance();
    if (const char* seeds = std::getenv("VANTIDE_FUZZ_SEEDS")) {
        juce::MemoryBlock state;
        i.processor->getStateInformation(state);
        juce::File(seeds).getChildFile("saved-state").replaceWithData(state.getData(), state.getSize());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& i = instance();
    i.processor->setStateInformation(data, static_cast<int>(size));
    juce::MemoryBlock state;
    i.processor->getStateInformation(state);
    i.buffer.clear();
    i.buffer.setSample(0, 0, 0.5f);
    i.processor->processBlock(i.buffer, i.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < i.buffer.getNumSamples(); ++n)
            if (!std::isfinite(i.buffer.getSample(ch, n)))
                std::abort();
    return 0;
}
