// What the editor reads and writes of its processor: the fields the processor
// shares with the editor (open-editor count, track name, editor bounds, skin,
// meters, timing, block statistics, the last update-check reply), its host
// parameters and its back end. The processor implements it over its own
// fields; the audio thread writes the meters and statistics without a lock,
// so every "take" reads and resets each value as one whole value.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

namespace Vantide {
class EditorProcessorLink {
public:
    /** The timing fields, read together (host bypass detection). */
    struct Timing {
        std::int64_t lastProcessTimeMs = 0;   ///< wall-clock ms when the last block started
        float blockDurationMs = 10.666667f;   ///< length of one block from the last preparation
        std::int32_t processedBlockCount = 0; ///< blocks since the instance was made
    };

    /** One statistics row's values. */
    struct BlockStatistics {
        std::int32_t blockSizeMin = 2147483647, blockSizeMax = 0;
        std::int32_t channelCountMin = 2147483647, channelCountMax = 0;
        std::array<float, 2> inputPeak{-100.0f, -100.0f};
        std::array<float, 2> outputPeak{-100.0f, -100.0f};
    };

    /** The processor whose editor this is: its host parameters are host
        parameter i = runtime parameter i. */
    virtual juce::AudioProcessor& getEditedProcessor() = 0;

    /** openEditorCount: up by one. */
    virtual void editorOpened() = 0;
    /** openEditorCount: down by one when above 0; false when it was not. */
    virtual bool editorClosed() = 0;

    virtual juce::String getTrackName() = 0;

    /** editorBounds; its height is the saved "ui_h". */
    virtual juce::Rectangle<int> getEditorBounds() = 0;
    virtual void setEditorBounds(juce::Rectangle<int> bounds) = 0;

    /** uiSkin, saved as "ui_skin". */
    virtual int getUiSkin() = 0;
    virtual void setUiSkin(int skin) = 0;

    /** Reads both inputPeak values and sets them to -100. */
    virtual std::array<float, 2> takeInputPeaks() = 0;

    virtual Timing getTiming() = 0;

    /** Reads the block and channel ranges, the input peaks (left as they
        are) and the output peaks; then resets the ranges (2147483647 and 0)
        and the output peaks (-100). */
    virtual BlockStatistics takeBlockStatistics() = 0;

    /** latestVersionReply, emptied. */
    virtual juce::String takeLatestVersionReply() = 0;

    /** Starts the back end's update check; the reply arrives later as the
        latest version reply. */
    virtual void checkForUpdate() = 0;

    /** An edit made in the editor: host parameter `index` to the normalised
        `value` (within 0..1). Here the parameter takes the value at once and
        its listeners (the host's wrapper among them) hear of it; a processor
        whose host takes the editor's edits as its own asks the host instead,
        and the parameter changes when the host delivers it. False for an
        index with no parameter. Message thread. */
    virtual bool editParameter(int index, float value);

protected:
    ~EditorProcessorLink() = default;
};
} // namespace Vantide
