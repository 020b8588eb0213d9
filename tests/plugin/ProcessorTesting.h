// Helpers of the processor and bundle tests: a processor made the way a host
// makes it, blocks of a known signal, and the onset of a response.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace plugintest {
/** A new instance through the plug-in's creation hook. */
inline std::unique_ptr<juce::AudioProcessor> makeInstance() { return std::unique_ptr<juce::AudioProcessor>(createPluginFilter()); }

/** Runs the message loop (on the message thread) until `done` holds or the
    generous deadline passes; true when it held. */
inline bool dispatchMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

/** The test signal: a stereo pseudo-random sequence, different per channel,
    at about -12 dB, the same on every call. */
inline float testSample(int channel, std::int64_t index)
{
    auto x = (std::uint32_t)(index * 2654435761u + (std::uint32_t)channel * 40503u + 12345u);
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return ((float)(x & 0xffffu) / 65535.0f - 0.5f) * 0.5f;
}

/** Renders `blocks` blocks of `blockSize` samples of the test signal through
    a prepared processor; the result is interleaved per channel. */
inline std::vector<float> render(juce::AudioProcessor& processor, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve((size_t)(2 * blockSize * blocks));
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(c, i, testSample(c, (std::int64_t)b * blockSize + i));
        midi.clear();
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + blockSize);
    }
    return out;
}

/** A host's play head: whether its transport plays, and the timeline
    position of the next block's first sample, which the caller sets before
    each block. */
struct TestPlayHead : juce::AudioPlayHead {
    bool playing = false;
    juce::int64 position = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(position);
        return info;
    }
};

/** Channels of samples. */
using Channels = std::vector<std::vector<float>>;

/** Noise of `length` samples on each of `channels` channels, different per
    channel and seed, at about -12 dB. */
inline Channels noise(int channels, int length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-0.25f, 0.25f);
    Channels x((size_t)channels, std::vector<float>((size_t)length));
    for (auto& channel : x)
        for (auto& v : channel)
            v = value(generator);
    return x;
}

/** Host block sizes that add up to `total`: a pattern cycled, or (an empty
    pattern) seeded random sizes from 1 to `largest`. */
inline std::vector<int> blockSizes(const std::vector<int>& pattern, int total, unsigned seed = 0, int largest = 4096)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> size(1, largest);
    std::vector<int> sizes;
    for (int done = 0, k = 0; done < total; ++k) {
        const int n = std::min(total - done, pattern.empty() ? size(generator) : pattern[(size_t)k % pattern.size()]);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

/** Streams `input` through a prepared processor in host blocks of the given
    sizes, the way a host does (a buffer of as many channels as the larger
    bus; input channels first); gives the `outputs` output channels. Calls
    `beforeBlock (start)` before each block, for parameter changes, or
    `beforeBlock (start, midi)` to hand the block MIDI messages too. */
template <typename BeforeBlock>
Channels stream(juce::AudioProcessor& processor, const Channels& input, const std::vector<int>& sizes, int outputs,
    BeforeBlock&& beforeBlock)
{
    const int channels = std::max((int)input.size(), outputs);
    const int largest = sizes.empty() ? 1 : *std::max_element(sizes.begin(), sizes.end());
    juce::AudioBuffer<float> storage(channels, std::max(largest, 1));
    juce::MidiBuffer midi;
    Channels out((size_t)outputs, std::vector<float>(input[0].size(), 0.0f));
    int done = 0;
    for (const int n : sizes) {
        midi.clear();
        if constexpr (std::is_invocable_v<BeforeBlock, int, juce::MidiBuffer&>)
            beforeBlock(done, midi);
        else
            beforeBlock(done);
        juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), channels, n);
        buffer.clear();
        for (size_t c = 0; c < input.size(); ++c)
            buffer.copyFrom((int)c, 0, input[c].data() + done, n);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < outputs; ++c)
            std::copy_n(buffer.getReadPointer(c), n, out[(size_t)c].begin() + done);
        done += n;
    }
    return out;
}

inline Channels stream(juce::AudioProcessor& processor, const Channels& input, const std::vector<int>& sizes, int outputs = 2)
{
    return stream(processor, input, sizes, outputs, [](int) {});
}

/** Where two renders first differ ("" when they are the same). */
inline std::string firstDifference(const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return "different channel counts";
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return "different lengths";
        for (size_t i = 0; i < a[c].size(); ++i)
            if (a[c][i] != b[c][i])
                return "channel " + std::to_string(c) + ", sample " + std::to_string(i) + ": " + std::to_string(a[c][i]) + " against "
                    + std::to_string(b[c][i]);
    }
    return {};
}
} // namespace plugintest
