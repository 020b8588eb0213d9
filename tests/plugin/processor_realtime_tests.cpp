// The processor takes no memory on the audio thread from the first block
// after preparation: meters and statistics on (an editor open), host blocks
// of any length up to the prepared maximum, and MIDI control changes.
#include "AllocationCounter.h"
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

TEST(ProcessorRealtime, BlocksTakeNoMemoryFromTheFirstBlockOn)
{
    auto instance = plugintest::makeInstance();
    auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
    processor.openEditorCount = 1;
    processor.prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> storage(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(64);

    // In a host the framework's message queue has long been in use; here it
    // takes its first room when the first notice is posted. Not a block.
    juce::MessageManager::callAsync([] {});
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);

    const auto before = testsupport::thisThreadHeapUse();
    std::int64_t position = 0;
    for (int round = 0; round < 200; ++round) {
        const int samples = round % 7 == 3 ? 100 : (round % 11 == 5 ? 1 : 512);
        juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), 2, samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample(c, i, plugintest::testSample(c, position + i));
        position += samples;
        midi.clear();
        if (round == 20)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 0), 0); // SPHERE 0
        if (round == 120)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 2, 127), samples / 2); // CONTOUR 2
        processor.processBlock(buffer, midi);
    }
    const auto used = testsupport::thisThreadHeapUse() - before;
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_GT(processor.inputPeak[0].load(), 0.0f);
}
