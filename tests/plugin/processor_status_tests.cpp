// The meters, block timing and block statistics the processor shares with its
// editor: what a block raises, what the editor takes and leaves behind.
#include "ProcessorStatus.h"

#include <gtest/gtest.h>

#include <vector>

using Vantide::ProcessorStatus;

namespace {
// A buffer of `channels` channels holding the given samples on every channel.
juce::AudioBuffer<float> block(int channels, std::vector<float> samples)
{
    juce::AudioBuffer<float> buffer(channels, (int)samples.size());
    // Channel c gets each sample times (c + 1) / 2, so the two channels of a stereo buffer differ
    // wherever a sample is not zero, and a meter reading the wrong channel shows up: -1.4 becomes
    // -0.7 on channel 0 and stays -1.4 on channel 1.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < (int)samples.size(); ++i)
            buffer.setSample(c, i, samples[(size_t)i] * (float)(c + 1) * 0.5f);
    return buffer;
}
} // namespace

TEST(ProcessorStatus, InputMeterTable)
{
    // Channel 0 carries the samples at half, channel 1 at full scale.
    struct Row {
        const char* what;
        // With inputChannels below bufferChannels the second peak must stay as it was, although
        // the buffer's second channel holds samples.
        int editors, bufferChannels, inputChannels;
        std::vector<float> samples;
        bool silent;
        // Both peaks start from this value. 0.9 is above channel 0's 0.7 but below channel 1's
        // 1.4, so a single row shows a peak being kept and a peak being raised.
        float heldBefore;
        float peak0, peak1;
    };
    const float none = ProcessorStatus::noPeak;
    const Row rows[] = {
        {"raises to the largest magnitude", 1, 2, 2, {-1.4f, 1.0f}, false, none, 0.7f, 1.4f},
        {"keeps a higher held peak", 1, 2, 2, {-1.4f, 1.0f}, false, 0.9f, 0.9f, 1.4f},
        {"a silent block raises to 0", 1, 2, 2, {0.0f, 0.0f}, true, none, 0.0f, 0.0f},
        {"a silent block keeps a positive peak", 1, 2, 2, {0.0f, 0.0f}, true, 0.3f, 0.3f, 0.3f},
        {"one-channel buffer: first peak only", 1, 1, 1, {1.0f}, false, none, 0.5f, none},
        {"mono input in a stereo buffer: first peak only", 1, 2, 1, {1.0f}, false, none, 0.5f, none},
        {"no editor open: untouched", 0, 2, 2, {1.0f}, false, none, none, none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProcessorStatus status;
        status.openEditorCount = row.editors;
        status.inputPeak[0] = std::max(row.heldBefore, none);
        status.inputPeak[1] = std::max(row.heldBefore, none);
        auto buffer = block(row.bufferChannels, row.samples);
        // In JUCE, clear() also sets the flag that hasBeenCleared() reports; zeros written with
        // setSample() leave it unset.
        if (row.silent)
            buffer.clear();
        status.meterInput(buffer, row.inputChannels);
        EXPECT_FLOAT_EQ(status.inputPeak[0], row.peak0);
        EXPECT_FLOAT_EQ(status.inputPeak[1], row.peak1);
    }
}

TEST(ProcessorStatus, TheEditorTakesInputPeaksAndLeavesNoPeak)
{
    ProcessorStatus status;
    status.openEditorCount = 1;
    status.meterInput(block(2, {-1.4f, 1.0f}), 2);
    const auto peaks = status.takeInputPeaks();
    EXPECT_FLOAT_EQ(peaks[0], 0.7f);
    EXPECT_FLOAT_EQ(peaks[1], 1.4f);
    // Taking the peaks puts the marker back, so the next take reports only what later blocks
    // raise. The marker is stored rather than computed, which is why an exact comparison will do.
    EXPECT_EQ(status.inputPeak[0], ProcessorStatus::noPeak);
    EXPECT_EQ(status.inputPeak[1], ProcessorStatus::noPeak);
}

TEST(ProcessorStatus, BlocksAreTimedAndCountedWithOrWithoutAnEditor)
{
    ProcessorStatus status;
    // A new status already holds the duration of 512 samples at 48000 Hz: 512 * 1000 / 48000 =
    // 10.666667 ms.
    EXPECT_FLOAT_EQ(status.blockDurationMs, 10.666667f);

    status.blockProcessed(1234, block(2, {1.0f}), 2, true);
    status.blockProcessed(5678, block(2, {1.0f}), 2, true);
    // The later call replaces the time, while the count grows by one with each call.
    EXPECT_EQ(status.lastProcessTimeMs, 5678);
    EXPECT_EQ(status.processedBlockCount, 2);
    // No editor: no statistics.
    EXPECT_EQ(status.blockSizeMin, ProcessorStatus::noMinimum);
    EXPECT_EQ(status.outputPeak[0], ProcessorStatus::noPeak);

    // The duration is given in milliseconds; the restart also clears the time and the count of the
    // two blocks above.
    status.restartTiming(5.0f);
    EXPECT_FLOAT_EQ(status.blockDurationMs, 5.0f);
    EXPECT_EQ(status.lastProcessTimeMs, 0);
    EXPECT_EQ(status.processedBlockCount, 0);
}

TEST(ProcessorStatus, StatisticsGatherWithAnEditorAndLoggingOnlyAndTakingResetsThem)
{
    ProcessorStatus status;
    status.openEditorCount = 2;

    status.blockProcessed(1, block(2, std::vector<float>(64, 0.2f)), 2, false);
    EXPECT_EQ(status.blockSizeMax, 0) << "logging off gathers nothing";
    EXPECT_EQ(status.outputPeak[0], ProcessorStatus::noPeak);

    status.blockProcessed(2, block(2, std::vector<float>(64, 0.2f)), 2, true);
    status.blockProcessed(3, block(1, std::vector<float>(512, 0.6f)), 1, true);
    status.blockProcessed(4, block(2, std::vector<float>(32, 0.1f)), 2, true);

    // The three logged blocks have 64, 512 and 32 samples on 2, 1 and 2 channels. Channel 0 peaks
    // at 0.1, 0.3 and 0.05, so 0.3 is held; channel 1 gets 0.2 and 0.1 and nothing from the mono
    // block, so 0.2 is held.
    const auto taken = status.takeStatistics();
    EXPECT_EQ(taken.blockSizeMin, 32);
    EXPECT_EQ(taken.blockSizeMax, 512);
    EXPECT_EQ(taken.channelCountMin, 1);
    EXPECT_EQ(taken.channelCountMax, 2);
    EXPECT_FLOAT_EQ(taken.outputPeak[0], 0.3f);
    EXPECT_FLOAT_EQ(taken.outputPeak[1], 0.2f);

    EXPECT_EQ(status.blockSizeMin, ProcessorStatus::noMinimum);
    EXPECT_EQ(status.blockSizeMax, 0);
    EXPECT_EQ(status.channelCountMin, ProcessorStatus::noMinimum);
    EXPECT_EQ(status.channelCountMax, 0);
    EXPECT_EQ(status.outputPeak[0], ProcessorStatus::noPeak);
    EXPECT_EQ(status.outputPeak[1], ProcessorStatus::noPeak);
    // The four include the block that was processed with logging off.
    EXPECT_EQ(status.processedBlockCount, 4) << "the count is not the editor's to reset";
}
