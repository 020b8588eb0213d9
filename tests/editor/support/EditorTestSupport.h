// What the editor's tests and the page bridge build an editor on: a processor
// with the plug-in's three parameters on a real runtime engine, its fields
// shared with the editor, and a transport that records what goes to the page.
#pragma once

#include "CustomAudioEditor.h"
#include "EditorProcessorLink.h"
#include "WebViewTransport.h"

#include "RecordingPatcher.h"
#include "runtime/DSPR.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace editortest {
using namespace DSPR;

// The patch's three parameters: bypass (0/1), SPHERE and CONTOUR (0, 1, 2),
// with the top level's conversion from normalised values; every change is
// reported to the engine as the patch reports it.
class ThreeParameterPatcher : public testsupport::RecordingPatcher {
public:
    explicit ThreeParameterPatcher(testsupport::Log& log) : RecordingPatcher(log)
    {
        parameters = 3;
        values = {0.0, 1.0, 1.0};
        onParameter
            = [](RecordingPatcher& self, ParameterIndex i, ParameterValue v) { self.engine().notifyParameterValueChanged(i, v, false); };
    }

    const char* getParameterName(ParameterIndex i) const override
    {
        static const char* const names[] = {"bypass", "SPHERE", "CONTOUR"};
        return i < 3 ? names[i] : nullptr;
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        v = std::clamp(v, 0.0, 1.0);
        if (i == 0)
            return v > 0 ? 1 : 0;
        return std::floor(v * 2 + 0.5);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        return i == 0 ? (v > 0 ? 1 : 0) : v / 2;
    }
    // Values in the parameter's units pass as they are, so that tests can
    // show the page values the patch never sends.
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
};

// A processor whose host parameter i is runtime parameter i, with the fields
// the editor shares. Blocks run only when a test (or the bridge) asks.
class TestProcessor : public juce::AudioProcessor, public Vantide::EditorProcessorLink {
public:
    TestProcessor()
    {
        auto* patcher = new ThreeParameterPatcher(patchLog);
        core.getEngine().setPatcher(PatcherInterfacePtr(patcher));
        core.getEngine().prepareToProcess(48000, blockSize);
        for (int i = 0; i < 3; ++i)
            addParameter(new CoreParameter(core, i));
        inputs.assign(2, std::vector<SampleValue>(blockSize, 0.0));
        outputs = inputs;
    }

    DSPR::CoreObject& getCore() noexcept { return core; }

    /** Engine blocks for 16 ms: parameter changes are applied and, as the
        engine reports them at most every 15 ms, reported. */
    void runBlock()
    {
        for (int i = 0; i < 12; ++i)
            runOneBlock();
    }

    void runOneBlock()
    {
        const SampleValue* in[] = {inputs[0].data(), inputs[1].data()};
        SampleValue* out[] = {outputs[0].data(), outputs[1].data()};
        core.getEngine().process(in, 2, out, 2, blockSize);
        patchLog.clear();
    }

    // EditorProcessorLink ----------------------------------------------------
    juce::AudioProcessor& getEditedProcessor() override { return *this; }
    void editorOpened() override { ++openEditorCount; }
    bool editorClosed() override
    {
        if (openEditorCount <= 0)
            return false;
        --openEditorCount;
        return true;
    }
    juce::String getTrackName() override
    {
        const std::lock_guard<std::mutex> lock(textLock);
        return trackName;
    }
    juce::Rectangle<int> getEditorBounds() override { return editorBounds; }
    void setEditorBounds(juce::Rectangle<int> b) override { editorBounds = b; }
    int getUiSkin() override { return uiSkin; }
    void setUiSkin(int skin) override { uiSkin = skin; }
    std::array<float, 2> takeInputPeaks() override { return {inputPeak[0].exchange(-100.0f), inputPeak[1].exchange(-100.0f)}; }
    Timing getTiming() override { return {lastProcessTimeMs.load(), blockDurationMs.load(), processedBlockCount.load()}; }
    BlockStatistics takeBlockStatistics() override
    {
        BlockStatistics s;
        s.blockSizeMin = blockSizeMin.exchange(2147483647);
        s.blockSizeMax = blockSizeMax.exchange(0);
        s.channelCountMin = channelCountMin.exchange(2147483647);
        s.channelCountMax = channelCountMax.exchange(0);
        s.inputPeak = {inputPeak[0].load(), inputPeak[1].load()};
        s.outputPeak = {outputPeak[0].exchange(-100.0f), outputPeak[1].exchange(-100.0f)};
        return s;
    }
    juce::String takeLatestVersionReply() override
    {
        const std::lock_guard<std::mutex> lock(textLock);
        return std::exchange(latestVersionReply, juce::String());
    }
    void checkForUpdate() override { ++updateChecks; }

    void setLatestVersionReply(const juce::String& reply)
    {
        const std::lock_guard<std::mutex> lock(textLock);
        latestVersionReply = reply;
    }
    /** True until the editor has taken the reply. */
    bool versionReplyPending()
    {
        const std::lock_guard<std::mutex> lock(textLock);
        return latestVersionReply.isNotEmpty();
    }

    // The shared fields ------------------------------------------------------
    std::atomic<int> openEditorCount{0};
    juce::String trackName;
    juce::Rectangle<int> editorBounds;
    int uiSkin = 0;
    std::atomic<float> inputPeak[2]{{-100.0f}, {-100.0f}};
    std::atomic<float> outputPeak[2]{{-100.0f}, {-100.0f}};
    std::atomic<std::int64_t> lastProcessTimeMs{0};
    std::atomic<float> blockDurationMs{10.666667f};
    std::atomic<std::int32_t> processedBlockCount{0};
    std::atomic<std::int32_t> blockSizeMin{2147483647}, blockSizeMax{0};
    std::atomic<std::int32_t> channelCountMin{2147483647}, channelCountMax{0};
    juce::String latestVersionReply;
    int updateChecks = 0;

    // juce::AudioProcessor ---------------------------------------------------
    const juce::String getName() const override { return "test"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new CustomAudioEditor(*this, core); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    class CoreParameter : public juce::AudioProcessorParameter {
    public:
        CoreParameter(DSPR::CoreObject& c, int i) : core(c), index(static_cast<ParameterIndex>(i)) {}
        float getValue() const override
        {
            return static_cast<float>(core.convertToNormalizedParameterValue(index, core.getParameterValue(index)));
        }
        void setValue(float v) override { core.setParameterValueNormalized(index, v, core.getEngine().getCurrentTime()); }
        float getDefaultValue() const override { return 0; }
        juce::String getName(int) const override { return core.getParameterName(index); }
        juce::String getLabel() const override { return {}; }
        float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }

    private:
        DSPR::CoreObject& core;
        ParameterIndex index;
    };

    static constexpr Index blockSize = 64;
    testsupport::Log patchLog;
    DSPR::CoreObject core;
    std::vector<std::vector<SampleValue>> inputs, outputs;
    std::mutex textLock;
};
} // namespace editortest
