// The processor's guards around the patch: damaged input in either precision
// becomes silence at the entry, a preparation that changes nothing for the
// patch leaves a running stream exactly as it was, and a reset starts it
// afresh.
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using plugintest::Channels;

// Streams `input` through the processor in host blocks of `block` samples of
// the given precision.
template <typename Sample>
Channels streamIn(juce::AudioProcessor& processor, const Channels& input, int block)
{
    const int length = (int)input[0].size();
    juce::AudioBuffer<Sample> buffer(2, block);
    juce::MidiBuffer midi;
    Channels out(2, std::vector<float>((size_t)length));
    for (int done = 0; done < length; done += block) {
        const int n = std::min(block, length - done);
        juce::AudioBuffer<Sample> view(buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                view.setSample(c, i, (Sample)input[(size_t)c][(size_t)(done + i)]);
        processor.processBlock(view, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                out[(size_t)c][(size_t)(done + i)] = (float)view.getSample(c, i);
    }
    return out;
}

// Noise with NaN and infinities in it, and the same noise with zeros there.
struct Damaged {
    Channels damaged, zeroed;
    explicit Damaged(int length) : damaged(plugintest::noise(2, length, 3)), zeroed(damaged)
    {
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity()};
        for (int i = 1000, k = 0; i < length; i += 997, ++k) {
            const auto c = (size_t)(k % 2);
            damaged[c][(size_t)i] = bad[k % 3];
            zeroed[c][(size_t)i] = 0.0f;
        }
    }
};

template <typename Sample>
void expectDamageEntersAsSilence()
{
    const Damaged input(48000);
    auto damagedInstance = plugintest::makeInstance();
    auto zeroedInstance = plugintest::makeInstance();
    damagedInstance->prepareToPlay(48000.0, 256);
    zeroedInstance->prepareToPlay(48000.0, 256);
    const Channels out = streamIn<Sample>(*damagedInstance, input.damaged, 256);
    EXPECT_EQ(plugintest::firstDifference(out, streamIn<Sample>(*zeroedInstance, input.zeroed, 256)), "");
}

TEST(ProcessorEntry, DamagedSinglePrecisionInputIsProcessedAsSilence) { expectDamageEntersAsSilence<float>(); }

TEST(ProcessorEntry, DamagedDoublePrecisionInputIsProcessedAsSilence) { expectDamageEntersAsSilence<double>(); }

// A preparation at the rate the patch already runs at, with the same host
// block or another, changes nothing of what is playing: the output goes on as
// if there had been no preparation, to the bit.
TEST(ProcessorPreparation, ASecondPreparationAtTheSameRateKeepsTheStreamRunning)
{
    const Channels input = plugintest::noise(2, 96000, 5);
    auto half = [&](int part) {
        Channels h(2);
        for (int c = 0; c < 2; ++c)
            h[(size_t)c].assign(input[(size_t)c].begin() + part * 48000, input[(size_t)c].begin() + (part + 1) * 48000);
        return h;
    };
    auto uninterrupted = plugintest::makeInstance();
    uninterrupted->prepareToPlay(48000.0, 512);
    const Channels expected = streamIn<float>(*uninterrupted, input, 512);

    for (const int secondBlock : {512, 1024}) {
        SCOPED_TRACE(secondBlock);
        auto instance = plugintest::makeInstance();
        instance->prepareToPlay(48000.0, 512);
        Channels out = streamIn<float>(*instance, half(0), 512);
        instance->releaseResources();
        instance->prepareToPlay(48000.0, secondBlock);
        const Channels rest = streamIn<float>(*instance, half(1), 512);
        for (int c = 0; c < 2; ++c)
            out[(size_t)c].insert(out[(size_t)c].end(), rest[(size_t)c].begin(), rest[(size_t)c].end());
        EXPECT_EQ(plugintest::firstDifference(out, expected), "");
    }
}

// A host's reset leaves nothing of what was played: the next stream comes out,
// to the bit, as from a new instance prepared at the same rate and given the
// same settings with its first block, whatever the stream before left in the
// FIFO, the delay lines, the filters, the reverberation and the limiter, and
// however long it ran; so it does when a choice changed in the last block
// before the reset, its fade not applied yet.
TEST(ProcessorReset, GivesWhatANewInstanceGives)
{
    const auto setChoices = [](juce::AudioProcessor& processor, float sphere, float contour) {
        processor.getParameters()[1]->setValueNotifyingHost(sphere);
        processor.getParameters()[2]->setValueNotifyingHost(contour);
    };
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (changed ? ", SPHERE 0 and CONTOUR 2 in the last block" : ", the defaults"));
            const Channels probe = plugintest::noise(2, (int)(rate / 2), 7);
            Channels loud = plugintest::noise(2, (int)rate + 77, 6);
            for (auto& channel : loud)
                for (float& v : channel)
                    v *= 8.0f;
            auto fresh = plugintest::makeInstance();
            fresh->prepareToPlay(rate, 500);
            if (changed)
                setChoices(*fresh, 0.0f, 1.0f);
            const Channels expected = streamIn<float>(*fresh, probe, 500);

            auto played = plugintest::makeInstance();
            played->prepareToPlay(rate, 500);
            streamIn<float>(*played, loud, 500);
            if (changed) {
                setChoices(*played, 0.0f, 1.0f);
                streamIn<float>(*played, Channels(2, std::vector<float>(500)), 500);
            }
            played->reset();
            EXPECT_EQ(plugintest::firstDifference(streamIn<float>(*played, probe, 500), expected), "");
        }
}

// The formats' wrappers prepare differently before the first block: the
// VST3 one prepares, resets (as it stops processing) and prepares again, the
// LV2 one prepares twice. At every rate both give the same output, to the
// bit: a reset before any audio changes nothing.
TEST(ProcessorReset, BeforeTheFirstBlockChangesNothing)
{
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const Channels input = plugintest::noise(2, (int)(rate / 4), 8);
        auto withReset = plugintest::makeInstance();
        withReset->prepareToPlay(rate, 512);
        withReset->reset();
        withReset->prepareToPlay(rate, 512);
        auto without = plugintest::makeInstance();
        without->prepareToPlay(rate, 512);
        without->prepareToPlay(rate, 512);
        const Channels out = streamIn<float>(*withReset, input, 512);
        EXPECT_EQ(plugintest::firstDifference(out, streamIn<float>(*without, input, 512)), "");
    }
}

} // namespace
