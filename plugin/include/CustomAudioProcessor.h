// The plug-in's audio processor: the host adapter with what this product
// adds: the latency it reports, the layouts it accepts, the meters and block
// statistics its editor shows, the saved-state block, the host's track name
// and the update-check reply.
#pragma once

#include "EditorProcessorLink.h"
#include "ProcessorStatus.h"
#include "SharedText.h"
#include "adapter/JuceAudioProcessor.h"

#include <Zorv/Backend.h>
#include <Zorv/LogQueue.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace DSPR {
class EffectPatch;
}
namespace Vantide {
class Lv2HostEdits;
}

class CustomAudioProcessor : public DSPR::JuceAudioProcessor,
                             public Zorv::Frontend,
                             public Vantide::ProcessorStatus,
                             public Vantide::EditorProcessorLink {
public:
    /** Builds the adapter with the effect patch on the description and
        presets (read only during the call), then the back end, then sends the
        "load" statistics event. */
    CustomAudioProcessor(const nlohmann::json& patcherDescription, const nlohmann::json& factoryPresets,
        const DSPR::BinaryData& binaryData);
    ~CustomAudioProcessor() override;

    /** Prepares the adapter, then completes the patch's start-up before the
        host's first block (see startUp); a preparation at the rate the
        patch has started at keeps it running as it is. */
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    /** Empties the FIFO, forgets the host's play head and restarts the patch
        (EffectPatch::restart): what follows sounds as from a new instance
        with the same parameter values, whatever timeline the host gave.
        A VST3 host's reset, as it stops, and an LV2 host's activation (see
        Lv2Instances). Takes no memory; waits for a block under way. */
    void reset() override;
    /** The patch's fixed block at the rate, whatever the host's maximum. */
    DSPR::Index processingBlockSize(double sampleRate, int maximumBlockSize) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    // A VST3 host's bypass is the patch's own "bypass" parameter, so the
    // patch keeps running and keeps its latency. In LV2 there is none: that
    // wrapper would set the parameter every block from the host's enabled
    // port, undoing every other way to set it.
    juce::AudioProcessorParameter* getBypassParameter() const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    // The host's bypass: the block runs as processBlock runs it, with the
    // patch's bypass crossfade towards the input delayed by the latency,
    // whatever the bypass parameter holds (which it leaves as it is). The
    // next processBlock crossfades back, unless the parameter is on.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    /** The time the output takes to fall below -90 dBFS once the input has
        gone silent, with room over the longest reverberation (CONTOUR 2;
        bundle_tests measure it). A VST3 host reads it as its tail; LV2 has
        no way to tell a host a tail. */
    double getTailLengthSeconds() const override { return 2.0; }
    /** Hosts use the single-precision entry, which meters and times blocks. */
    bool supportsDoublePrecisionProcessing() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;

    /** The back end's update-check reply (message thread). */
    void onUpdateCheck(const juce::String& reply) override;

    //==============================================================================
    // What the editor reads and writes (message thread).
    juce::AudioProcessor& getEditedProcessor() override { return *this; }
    void editorOpened() override;
    bool editorClosed() override;
    juce::String getTrackName() override { return trackName.get(); }
    juce::Rectangle<int> getEditorBounds() override { return editorBounds; }
    void setEditorBounds(juce::Rectangle<int> bounds) override { editorBounds = bounds; }
    int getUiSkin() override { return uiSkin; }
    void setUiSkin(int skin) override { uiSkin = skin; }
    std::array<float, 2> takeInputPeaks() override { return ProcessorStatus::takeInputPeaks(); }
    Timing getTiming() override;
    BlockStatistics takeBlockStatistics() override;
    juce::String takeLatestVersionReply() override;
    void checkForUpdate() override { backend.checkForUpdate(); }
    /** Through the LV2 host's edits while they are in use (the host applies
        the edit and the parameter takes it when the host delivers it),
        otherwise as any link does. */
    bool editParameter(int index, float value) override;

    /** The editor now open asks its LV2 host for its edits through these
        (Lv2Editors), until no editor is open. Message thread. */
    void useLv2HostEdits(std::unique_ptr<Vantide::Lv2HostEdits> edits);

    /** Runs the patch on silence until its start-up has run its course (the
        load-time objects, the choice fades and the limiter's recovery), so
        that the host's first block is at full level. Preparation only (no
        block runs); false when the patch is not prepared at this rate. */
    bool startUp(double sampleRate);

    /** The delay of the direct sound from input to output, in samples, as
        prepared: the FIFO in front of the patch and the patch's own delay. One
        value per rate, whatever the host's block size, SPHERE and CONTOUR. */
    int computeLatency();

private:
    /** Silences the block's non-finite samples; notes the first in the log. */
    template <typename Sample>
    void takeInput(juce::AudioBuffer<Sample>& buffer) noexcept;
    /** The adapter's block, with nothing non-finite and no exception out. */
    template <typename Sample>
    void runAdapter(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi) noexcept;
    /** A host block, bypassed by the host or not; the single-precision
        blocks are metered and timed. */
    template <typename Sample>
    void runHostBlock(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi, bool hostBypassed);

    /** The rate the patch last started up at; 0 before. Preparation only. */
    double startedUpRate = 0;
    /** The effect patch the engine runs, found once at construction. */
    DSPR::EffectPatch* effectPatch = nullptr;
    /** Set once the log has been told of non-finite input. */
    std::atomic<bool> nonFiniteInputNoted{false};
    /** Keeps the log's writer running while rows may come from the audio
        thread (only while logging is on). */
    std::unique_ptr<Zorv::LogWriterUse> logWriter;
    /** The LV2 host's way to hear of the open editor's edits; null while
        none is in use. Message thread. */
    std::unique_ptr<Vantide::Lv2HostEdits> lv2HostEdits;

public:
    //==============================================================================
    // Shared with the editor, besides the meters and statistics of ProcessorStatus.

    /** The editor's bounds (x, y, width, height); the height is saved as "ui_h".
        Message thread, state calls included. */
    juce::Rectangle<int> editorBounds;
    /** The patch's "bypass" parameter, found once at construction. */
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    /** The editor's skin, saved as "ui_skin". Message thread. */
    std::int32_t uiSkin = 0;
    /** The last update-check reply until the editor forwards it. Message thread. */
    juce::String latestVersionReply;
    /** The host's name of the track, empty when it gives none. Read with get(). */
    Vantide::SharedText trackName;
    /** The maker's back end; built last, so it goes first. */
    Zorv::Backend backend;

};
