/*
 * Gathers block sizes, channel counts, peaks and timing in atomics, so that the audio thread and
 * the editor share them without a lock. Each measured block pushes the extremes outward through
 * improve; the take functions read them and put the starting values back, so each result covers
 * the time since the last take. Only the timing and the block count are kept up while no editor is
 * open.
 */
#include "ProcessorStatus.h"

#include <algorithm>

namespace Vantide {
namespace {
// One writer (the audio thread) moves a value one way; a reset by the
// editor in between is either kept or overwritten, never mixed.
template <typename T, typename Better>
void improve(std::atomic<T>& field, T value, Better better) noexcept
{
    auto held = field.load(std::memory_order_relaxed);
    // A failed exchange reloads held, so the comparison is repeated against the current value.
    // With 0.5 held and 0.7 offered, a reset slipping in between makes the exchange fail once, and
    // 0.7 is then compared with the reset value.
    while (better(value, held) && !field.compare_exchange_weak(held, value, std::memory_order_relaxed)) {}
}

void raise(std::atomic<float>& field, float value) noexcept
{
    // A NaN compares false and so leaves the peak as it was.
    improve(field, value, [](float a, float b) { return a > b; });
}

void raisePeaks(std::array<std::atomic<float>, 2>& peaks, const juce::AudioBuffer<float>& buffer, int channels) noexcept
{
    // Peaks are kept for two channels, so further channels are not metered, and a buffer with
    // fewer channels than the bus limits the count.
    const auto count = std::min({channels, buffer.getNumChannels(), 2});
    // A buffer flagged as cleared counts as silence without its samples being scanned.
    for (int channel = 0; channel < count; ++channel)
        raise(peaks[(size_t)channel], buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude(channel, 0, buffer.getNumSamples()));
}
} // namespace

void ProcessorStatus::meterInput(const juce::AudioBuffer<float>& buffer, int inputChannels) noexcept
{
    if (openEditorCount.load(std::memory_order_relaxed) > 0)
        raisePeaks(inputPeak, buffer, inputChannels);
}

void ProcessorStatus::blockProcessed(std::int64_t startMs, const juce::AudioBuffer<float>& buffer, int outputChannels,
    bool gatherStatistics) noexcept
{
    lastProcessTimeMs.store(startMs, std::memory_order_relaxed);
    processedBlockCount.fetch_add(1, std::memory_order_relaxed);

    if (!gatherStatistics || openEditorCount.load(std::memory_order_relaxed) <= 0)
        return;

    const auto lower = [](std::int32_t a, std::int32_t b) { return a < b; };
    const auto higher = [](std::int32_t a, std::int32_t b) { return a > b; };
    improve(blockSizeMin, (std::int32_t)buffer.getNumSamples(), lower);
    improve(blockSizeMax, (std::int32_t)buffer.getNumSamples(), higher);
    improve(channelCountMin, (std::int32_t)buffer.getNumChannels(), lower);
    improve(channelCountMax, (std::int32_t)buffer.getNumChannels(), higher);
    raisePeaks(outputPeak, buffer, outputChannels);
}

void ProcessorStatus::restartTiming(float newBlockDurationMs) noexcept
{
    blockDurationMs.store(newBlockDurationMs);
    lastProcessTimeMs.store(0);
    processedBlockCount.store(0);
}

ProcessorStatus::Statistics ProcessorStatus::takeStatistics() noexcept
{
    // Each field is exchanged on its own, so a block that ends during this call can be split
    // between this result and the next. A minimum still at noMinimum means that no block was
    // measured since the last take.
    return {blockSizeMin.exchange(noMinimum), blockSizeMax.exchange(0), channelCountMin.exchange(noMinimum), channelCountMax.exchange(0),
        {outputPeak[0].exchange(noPeak), outputPeak[1].exchange(noPeak)}};
}

std::array<float, 2> ProcessorStatus::takeInputPeaks() noexcept { return {inputPeak[0].exchange(noPeak), inputPeak[1].exchange(noPeak)}; }
} // namespace Vantide
