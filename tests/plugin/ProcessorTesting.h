// Helpers of the processor and bundle tests: a processor made the way a host
// makes it, blocks of a known signal, and the onset of a response.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace plugintest
{
/** A new instance through the plug-in's creation hook. */
inline std::unique_ptr<juce::AudioProcessor> makeInstance()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

/** Runs the message loop (on the message thread) until `done` holds or the
    generous deadline passes; true when it held. */
inline bool dispatchMessagesUntil (const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds (30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** The test signal: a stereo pseudo-random sequence, different per channel,
    at about -12 dB, the same on every call. */
inline float testSample (int channel, std::int64_t index)
{
    auto x = (std::uint32_t) (index * 2654435761u + (std::uint32_t) channel * 40503u + 12345u);
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return ((float) (x & 0xffffu) / 65535.0f - 0.5f) * 0.5f;
}

/** Renders `blocks` blocks of `blockSize` samples of the test signal through
    a prepared processor; the result is interleaved per channel. */
inline std::vector<float> render (juce::AudioProcessor& processor, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve ((size_t) (2 * blockSize * blocks));
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, testSample (c, (std::int64_t) b * blockSize + i));
        midi.clear();
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }
    return out;
}
}
