// The processor takes no memory on the audio thread from the first block
// after preparation: meters and statistics on (an editor open), host blocks
// of any length up to the prepared maximum, and MIDI control changes.
#include "AllocationCounter.h"
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// Damaged input (with the log on: its first block queues a row) and the
// clearing it may cause take no memory either, from the first block on.
TEST(ProcessorRealtime, DamagedInputTakesNoMemory)
{
    auto instance = plugintest::makeInstance();
    auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
    processor.prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const float damage[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()};
    const auto before = testsupport::thisThreadHeapUse();
    for (int round = 0; round < 100; ++round) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(c, i, plugintest::testSample(c, round * 512 + i));
        if (round % 10 == 0)
            for (int i = 0; i < 512; i += 7)
                buffer.setSample(round % 20 == 0 ? 0 : 1, i, damage[(round / 10) % 3]);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << round << " " << c << " " << i;
    }
    const auto used = testsupport::thisThreadHeapUse() - before;
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
}
