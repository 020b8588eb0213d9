// What the processor shares with its editor about the blocks it processes:
// input and output peaks, block timing and block statistics.
//
// The audio thread writes these fields while the editor reads and resets them
// on the message thread, without a lock: every field is one lock-free atomic
// value, and the editor reads and resets with exchange (takeInputPeaks,
// takeStatistics). A reset that meets a concurrent update may lose that
// block's contribution; the meters accept that. No two fields are kept
// consistent with each other.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace Vantide {
class ProcessorStatus {
public:
    /** A peak no block has raised yet. */
    static constexpr float noPeak = -100.0f;
    /** Where the minimums of the block statistics start. */
    static constexpr std::int32_t noMinimum = std::numeric_limits<std::int32_t>::max();
    /** The length of a 512-sample block at 48000 Hz, until a preparation. */
    static constexpr float initialBlockDurationMs = 10.666667f;

    /** Largest magnitude per input channel since the editor last took them. */
    std::array<std::atomic<float>, 2> inputPeak{{{noPeak}, {noPeak}}};
    /** Wall-clock milliseconds since 1970 at the start of the last block; 0 after a preparation. */
    std::atomic<std::int64_t> lastProcessTimeMs{0};
    /** Length of a block of the prepared size in milliseconds. */
    std::atomic<float> blockDurationMs{initialBlockDurationMs};
    /** Blocks processed since the last preparation. */
    std::atomic<std::int32_t> processedBlockCount{0};
    /** Block lengths and channel counts since the statistics were last taken. */
    std::atomic<std::int32_t> blockSizeMin{noMinimum};
    std::atomic<std::int32_t> blockSizeMax{0};
    std::atomic<std::int32_t> channelCountMin{noMinimum};
    std::atomic<std::int32_t> channelCountMax{0};
    /** Largest magnitude per output channel since the statistics were last taken. */
    std::array<std::atomic<float>, 2> outputPeak{{{noPeak}, {noPeak}}};
    /** Editors alive; meters and statistics are gathered only while above 0. */
    std::atomic<std::int32_t> openEditorCount{0};

    //==============================================================================
    // Audio thread

    /** Raises the input peaks from the first `inputChannels` channels (at most
        two) of the block about to be processed, while an editor is open. A
        buffer marked silent raises a peak to at least 0. */
    void meterInput(const juce::AudioBuffer<float>& buffer, int inputChannels) noexcept;

    /** After a block: records its start time and counts it; while an editor is
        open and `gatherStatistics` is set, takes the block's length and
        channel count into the statistics and raises the output peaks from the
        first `outputChannels` channels (at most two). */
    void blockProcessed(std::int64_t startMs, const juce::AudioBuffer<float>& buffer, int outputChannels, bool gatherStatistics) noexcept;

    //==============================================================================
    // Preparation (no block runs)

    /** Restarts the timing and the block count for a new block duration. */
    void restartTiming(float newBlockDurationMs) noexcept;

    //==============================================================================
    // Editor (message thread)

    struct Statistics {
        std::int32_t blockSizeMin, blockSizeMax, channelCountMin, channelCountMax;
        std::array<float, 2> outputPeak;
    };

    /** The block statistics and output peaks gathered since the last call;
        leaves them at their starting values. */
    Statistics takeStatistics() noexcept;

    /** The input peaks; leaves them at noPeak. */
    std::array<float, 2> takeInputPeaks() noexcept;

private:
    static_assert(std::atomic<float>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free
            && std::atomic<std::int32_t>::is_always_lock_free,
        "the audio thread must never wait for the editor");
};
} // namespace Vantide
