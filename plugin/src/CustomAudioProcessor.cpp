#include "CustomAudioProcessor.h"

#include "BinaryData.h"
#include "CustomAudioEditor.h"
#include "Lv2HostEdits.h"

#include "NonFiniteSamples.h"
#include "PluginLayout.h"
#include "SavedState.h"
#include "patch/binaural/BinauralJoint.h"
#include "patch/toplevel/EffectPatch.h"

#include <Zorv/Log.h>
#include <Zorv/Product.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {
// How long a start-up may run at most, in seconds of audio.
constexpr double longestStartUpSeconds = 5.0;

// For the log row of an error caught with catch (...).
std::string describeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
} // namespace

CustomAudioProcessor::CustomAudioProcessor(const nlohmann::json& patcherDescription, const nlohmann::json& factoryPresets,
    const DSPR::BinaryData& binaryData)
    : DSPR::JuceAudioProcessor([] { return DSPR::PatcherInterfacePtr(new DSPR::EffectPatch(&::BinaryData::getNamedResource)); },
        patcherDescription, factoryPresets, binaryData, nullptr),
      backend(this)
{
    if (Zorv::thisUnitLogRecord.exists)
        logWriter = std::make_unique<Zorv::LogWriterUse>();
    effectPatch = dynamic_cast<DSPR::EffectPatch*>(&getCoreObject().getEngine().getPatcher());
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*>(parameter))
            if (withId->getParameterID() == "bypass")
                bypassParameter = parameter;

    juce::DynamicObject::Ptr event(new juce::DynamicObject());
    event->setProperty("zorv_type", "load");
    backend.sendStat(Zorv::Product::analyticsMeasurementId, Zorv::Product::analyticsApiSecret, event);
}

CustomAudioProcessor::~CustomAudioProcessor()
{
    // The host may destroy the processor on a thread other than the message
    // thread: no poll or drain may run while this part goes.
    stopMessageThreadWork();
}

DSPR::Index CustomAudioProcessor::processingBlockSize(double sampleRate, int)
{
    // The patch runs on the block of the rate, whatever the host sends.
    return DSPR::EffectPatch::blockSizeFor(sampleRate);
}

int CustomAudioProcessor::computeLatency()
{
    auto* patch = dynamic_cast<DSPR::EffectPatch*>(&getCoreObject().getEngine().getPatcher());
    if (patch == nullptr)
        return 0;
    return (int)juce::jlimit<DSPR::Index>(0, 1 << 24, fixedBlockLatency() + patch->latencySamples());
}

void CustomAudioProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    DSPR::JuceAudioProcessor::prepareToPlay(sampleRate, maximumBlockSize);

    // The first preparation, and one at a new rate, complete the start-up
    // here; at the rate the patch runs at, it keeps running as it is.
    if (sampleRate != startedUpRate) {
        try {
            if (startUp(sampleRate))
                startedUpRate = sampleRate;
        } catch (...) {
            Zorv::Error("Could not start the effect up: " + describeCurrentException(), trackName.get().toStdString());
        }
    }

    // One value per rate: the FIFO's block, the patch's own delay. Tells the
    // host only when the value changes.
    setLatencySamples(computeLatency());

    if (sampleRate > 0.0)
        restartTiming((float)maximumBlockSize * 1000.0f / (float)sampleRate);

    if (Zorv::thisUnitLogRecord.exists) {
        char row[96];
        std::snprintf(row, sizeof(row), "Prepared for Fs = %f kHz, N = %d", sampleRate / 1000.0, maximumBlockSize);
        Zorv::Log(row, Zorv::Msg::Processing, trackName.get().toStdString());
        takeStatistics();
    }
}

void CustomAudioProcessor::reset()
{
    // The FIFO and the patch cleared with no block between them (the lock is
    // re-entrant).
    const juce::ScopedLock lock(getCallbackLock());
    DSPR::JuceAudioProcessor::reset();
    DSPR::Engine& engine = getCoreObject().getEngine();
    // What the patch left of the block the FIFO held runs first, as in that
    // block (none of it is handed out), so that the restart is the last word.
    engine.finishBlock(nullptr, 0, engine.getPatcher().getMaxBlockSize());
    if (effectPatch != nullptr)
        effectPatch->restart();
}

bool CustomAudioProcessor::startUp(double sampleRate)
{
    DSPR::Engine& engine = getCoreObject().getEngine();
    auto* patch = dynamic_cast<DSPR::EffectPatch*>(&engine.getPatcher());
    if (patch == nullptr || patch->getSampleRate() != sampleRate || patch->getMaxBlockSize() == 0)
        return false;

    // The patch's own blocks of silence, as the FIFO would hand them over,
    // until the patch has settled; a bound for one that never does.
    const DSPR::Index block = patch->getMaxBlockSize();
    std::vector<DSPR::SampleValue> silence(block, 0.0), left(block), right(block);
    const DSPR::SampleValue* inputs[] = {silence.data(), silence.data()};
    DSPR::SampleValue* outputs[] = {left.data(), right.data()};
    const double most = std::ceil(longestStartUpSeconds * sampleRate / (double)block);
    double blocks = 0;
    do {
        engine.process(inputs, 2, outputs, 2, block, nullptr, nullptr);
        engine.finishBlock(outputs, 2, block);
    } while (!patch->settled() && ++blocks < most);
    if (!patch->settled())
        Zorv::Error("The effect had not settled after its start-up", trackName.get().toStdString());
    // Changes that come before the host's first block need no fade.
    patch->startUpCompleted();
    return true;
}

bool CustomAudioProcessor::isBusesLayoutSupported(const BusesLayout& layout) const { return Vantide::acceptsLayout(layout); }

template <typename Sample>
void CustomAudioProcessor::takeInput(juce::AudioBuffer<Sample>& buffer) noexcept
{
    // A non-finite sample would stay in the patch's delay lines and filters
    // for good: it enters as silence, in every channel the adapter reads.
    // The first is noted in the log (queued: the writer thread writes it).
    if (Vantide::silenceNonFiniteSamples(buffer) > 0 && !nonFiniteInputNoted.exchange(true, std::memory_order_relaxed))
        Zorv::QueueLog("The input held samples that are not numbers (NaN or infinity); they are processed as silence", Zorv::Msg::Error,
            "");
}

template <typename Sample>
void CustomAudioProcessor::runAdapter(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi) noexcept
{
    try {
        DSPR::JuceAudioProcessor::processBlock(buffer, midi);
    } catch (...) {
        // Nothing may reach the host from its audio thread.
        buffer.clear();
        midi.clear();
    }
    // Whatever path made one, no non-finite sample reaches the host.
    Vantide::silenceNonFiniteSamples(buffer, getTotalNumOutputChannels());
}

template <typename Sample>
void CustomAudioProcessor::runHostBlock(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    constexpr bool metered = std::is_same_v<Sample, float>;
    const juce::ScopedNoDenormals noDenormals;
    takeInput(buffer);
    if constexpr (metered)
        meterInput(buffer, getTotalNumInputChannels());
    [[maybe_unused]] const auto start = Zorv::NowMs();
    // The patch takes the host's bypass at the next block it runs.
    if (effectPatch != nullptr)
        effectPatch->setHostBypassed(hostBypassed);
    runAdapter(buffer, midi);
    if constexpr (metered)
        blockProcessed(start, buffer, getTotalNumOutputChannels(), Zorv::thisUnitLogRecord.exists);
}

void CustomAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { runHostBlock(buffer, midi, false); }

void CustomAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) { runHostBlock(buffer, midi, false); }

void CustomAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    runHostBlock(buffer, midi, true);
}

void CustomAudioProcessor::processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    runHostBlock(buffer, midi, true);
}

juce::AudioProcessorEditor* CustomAudioProcessor::createEditor() { return new CustomAudioEditor(*this, getCoreObject()); }

bool CustomAudioProcessor::hasEditor() const { return true; }

void CustomAudioProcessor::editorOpened() { ++openEditorCount; }

bool CustomAudioProcessor::editorClosed()
{
    auto count = openEditorCount.load();
    while (count > 0)
        if (openEditorCount.compare_exchange_weak(count, count - 1)) {
            // The host's write function is the closed editor's UI's.
            if (count == 1)
                lv2HostEdits.reset();
            return true;
        }
    return false;
}

bool CustomAudioProcessor::editParameter(int index, float value)
{
    if (lv2HostEdits != nullptr && index >= 0 && index < getParameters().size())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(getParameters()[index]))
            // The host's message carries the value in the parameter's own
            // units, the nearest one it takes.
            if (lv2HostEdits->edit(index, parameter->convertFrom0to1(value)))
                return true;
    return EditorProcessorLink::editParameter(index, value);
}

void CustomAudioProcessor::useLv2HostEdits(std::unique_ptr<Vantide::Lv2HostEdits> edits) { lv2HostEdits = std::move(edits); }

Vantide::EditorProcessorLink::Timing CustomAudioProcessor::getTiming()
{
    return {lastProcessTimeMs.load(), blockDurationMs.load(), processedBlockCount.load()};
}

Vantide::EditorProcessorLink::BlockStatistics CustomAudioProcessor::takeBlockStatistics()
{
    const auto taken = takeStatistics();
    BlockStatistics statistics;
    statistics.blockSizeMin = taken.blockSizeMin;
    statistics.blockSizeMax = taken.blockSizeMax;
    statistics.channelCountMin = taken.channelCountMin;
    statistics.channelCountMax = taken.channelCountMax;
    statistics.inputPeak = {inputPeak[0].load(), inputPeak[1].load()};
    statistics.outputPeak = taken.outputPeak;
    return statistics;
}

juce::String CustomAudioProcessor::takeLatestVersionReply() { return std::exchange(latestVersionReply, juce::String()); }

juce::AudioProcessorParameter* CustomAudioProcessor::getBypassParameter() const
{
    // The wrapper's type is set before the processor is built.
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParameter;
}

void CustomAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    try {
        // The engine's preset as its clients see it: read without holding
        // any block back.
        const auto preset = getCoreObject().getEngine().getPresetSync();
        destData = Vantide::SavedState::write(*preset, editorBounds.getHeight(), uiSkin, getCurrentProgram());
    } catch (...) {
        destData.reset();
        Zorv::Error("Could not save the state: " + describeCurrentException(), trackName.get().toStdString());
    }
}

void CustomAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto contents = Vantide::SavedState::read(data, sizeInBytes > 0 ? (size_t)sizeInBytes : 0);
    if (!contents) {
        Zorv::Error("Ignored a saved state that is not this plug-in's", trackName.get().toStdString());
        return;
    }

    editorBounds.setHeight(contents->editorHeight);
    uiSkin = contents->skin;
    if (contents->program)
        restoreCurrentProgram(*contents->program);

    try {
        // Handed to the next block as a preset event: no block waits or is
        // skipped, and the host's parameters report the restored values as
        // soon as this returns. Older reports still queued are out of date
        // and do not reach them.
        restorePreset(std::move(contents->preset));
    } catch (...) {
        Zorv::Error("Could not restore the saved state: " + describeCurrentException(), trackName.get().toStdString());
    }
}

void CustomAudioProcessor::updateTrackProperties(const TrackProperties& properties) { trackName.set(properties.name); }

void CustomAudioProcessor::onUpdateCheck(const juce::String& reply) { latestVersionReply = reply; }
