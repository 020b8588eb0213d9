// The latency the processor reports against the delay measured through the
// whole chain: an impulse in, the onset of the output out. The onset is the
// first sample whose magnitude reaches a tenth of the response's largest (the
// direct sound's arrival; the renderer's transforms leave a lead-in far below
// that). Measured at every supported rate and at several prepared block sizes,
// fed in blocks of the prepared size, after the patch has settled.
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// The onset of an impulse fed at sample 0, or -1 when the output stays silent.
int measuredDelay (juce::AudioProcessor& processor, double rate, int block)
{
    // Host blocks may be shorter than the prepared maximum; the buffer is the
    // host's block.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    // Settle: the start-up fades and the limiter's fade-in from -60 dB.
    for (int done = 0; done < (int) (rate * 1.5); done += block)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    std::vector<float> response;
    for (int done = 0; done < (int) (rate * 0.1) + 4096; done += block)
    {
        buffer.clear();
        if (done == 0)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, 0.5f);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            response.push_back (std::max (std::abs (buffer.getSample (0, i)), std::abs (buffer.getSample (1, i))));
    }

    float peak = 0;
    for (auto v : response)
        peak = std::max (peak, v);
    if (peak <= 0)
        return -1;
    for (size_t i = 0; i < response.size(); ++i)
        if (response[i] >= peak * 0.1f)
            return (int) i;
    return -1;
}
}

class ProcessorLatency : public ::testing::TestWithParam<double>
{
};

TEST_P (ProcessorLatency, ReportedEqualsMeasuredForEveryPreparedBlockSize)
{
    const double rate = GetParam();
    std::string table;
    for (const int block : { 32, 64, 256, 512, 1024 })
    {
        auto instance = plugintest::makeInstance();
        instance->prepareToPlay (rate, block);
        const int reported = instance->getLatencySamples();
        const int measured = measuredDelay (*instance, rate, block);
        EXPECT_EQ (reported, measured) << rate << " Hz, block " << block;
        table += " " + std::to_string (block) + ": " + std::to_string (measured);
    }
    std::printf ("measured delay at %.0f Hz by prepared block size:%s\n", rate, table.c_str());
}

INSTANTIATE_TEST_SUITE_P (Rates, ProcessorLatency, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                          [] (const auto& row) { return "rate" + std::to_string ((int) row.param); });

TEST (ProcessorLatency, FollowsTheSphereChoiceAtPreparation)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const int sphere : { 0, 2 })
        {
            auto instance = plugintest::makeInstance();
            instance->getParameters()[1]->setValueNotifyingHost (sphere * 0.5f);
            instance->prepareToPlay (rate, 512);
            EXPECT_EQ (instance->getLatencySamples(), measuredDelay (*instance, rate, 512)) << rate << " Hz, SPHERE " << sphere;
        }
}

TEST (ProcessorLatency, HostBlocksShorterThanPreparedKeepIt)
{
    struct Row
    {
        double rate;
        int prepared, fed;
    };
    for (const auto& row : { Row { 48000.0, 512, 100 }, Row { 48000.0, 512, 1 }, Row { 44100.0, 1024, 333 }, Row { 96000.0, 64, 17 } })
    {
        auto instance = plugintest::makeInstance();
        instance->prepareToPlay (row.rate, row.prepared);
        EXPECT_EQ (instance->getLatencySamples(), measuredDelay (*instance, row.rate, row.fed))
            << row.rate << " Hz, prepared " << row.prepared << ", fed " << row.fed;
    }
}
