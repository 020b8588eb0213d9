#include "CustomAudioProcessor.h"

#include "CustomAudioEditor.h"

#include "PluginLayout.h"
#include "SavedState.h"
#include "patch/binaural/BinauralJoint.h"
#include "patch/toplevel/dsprmatic.h"

#include <Zorv/Log.h>
#include <Zorv/Product.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace
{
// For the log row of an error caught with catch (...).
std::string describeCurrentException()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown error";
    }
}
}

CustomAudioProcessor::CustomAudioProcessor (const nlohmann::json& patcherDescription,
                                            const nlohmann::json& factoryPresets,
                                            const DSPR::BinaryData& binaryData)
    : DSPR::JuceAudioProcessor ([] { return DSPR::PatcherInterfacePtr (new DSPR::dsprmatic()); },
                                patcherDescription, factoryPresets, binaryData, nullptr),
      backend (this)
{
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == "bypass")
                bypassParameter = parameter;

    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("zorv_type", "load");
    backend.sendStat (Zorv::Product::analyticsMeasurementId, Zorv::Product::analyticsApiSecret, event);
}

CustomAudioProcessor::~CustomAudioProcessor() = default;

namespace
{
// The chain's delay beyond the binaural joint's internal block, by rate and
// SPHERE choice: the limiter's 3 ms look-ahead and the direct sound's arrival
// in the impulse-response sets, about 0.1 ms and the same for every direction.
// The choice still moves the onset by a sample or two at some rates: it also
// changes the output's equalisers, and with them the shape of its rise. Measured through the whole chain: an
// impulse in, the output's onset (the first sample at a tenth of the
// response's peak) out.
struct ChainDelay
{
    std::int32_t rate;
    int beyondJoint[3];
};

constexpr ChainDelay chainDelays[] = {
    { 44100, { 137, 137, 137 } },
    { 48000, { 149, 149, 148 } },
    { 88200, { 273, 273, 271 } },
    { 96000, { 296, 296, 295 } },
    { 192000, { 591, 591, 590 } },
};
}

int CustomAudioProcessor::latencyFor (double sampleRate, int maximumBlockSize, int sphere)
{
    if (! (sampleRate >= 1.0 && sampleRate <= 1.0e7) || maximumBlockSize < 1)
        return 0;

    const auto rate = (std::int32_t) std::floor (sampleRate);
    const auto choice = juce::jlimit (0, 2, sphere);
    const auto joint = (int) DSPR::BinauralJoint::internalBlockSize (rate, (DSPR::Index) maximumBlockSize);

    for (const auto& row : chainDelays)
        if (row.rate == rate)
            return joint + row.beyondJoint[choice];

    // A rate without responses renders silence; report what the block and
    // look-ahead would give at 48 kHz, scaled.
    return joint + juce::roundToInt (sampleRate * chainDelays[1].beyondJoint[choice] / 48000.0);
}

void CustomAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    DSPR::JuceAudioProcessor::prepareToPlay (sampleRate, maximumBlockSize);

    // Tells the host only when the value changes.
    const auto sphere = juce::roundToInt (getCoreObject().getParameterValue (DSPR::parameters::sphere));
    setLatencySamples (latencyFor (sampleRate, maximumBlockSize, sphere));

    if (sampleRate > 0.0)
        restartTiming ((float) maximumBlockSize * 1000.0f / (float) sampleRate);

    if (Zorv::thisUnitLogRecord.exists)
    {
        char row[96];
        std::snprintf (row, sizeof (row), "Prepared for Fs = %f kHz, N = %d", sampleRate / 1000.0, maximumBlockSize);
        Zorv::Log (row, Zorv::Msg::Processing, trackName.get().toStdString());
        takeStatistics();
    }
}

bool CustomAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return Vantide::acceptsLayout (layout);
}

void CustomAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    meterInput (buffer, getTotalNumInputChannels());
    const auto start = Zorv::NowMs();
    try
    {
        DSPR::JuceAudioProcessor::processBlock (buffer, midi);
    }
    catch (...)
    {
        // Nothing may reach the host from its audio thread.
        buffer.clear();
        midi.clear();
    }
    blockProcessed (start, buffer, getTotalNumOutputChannels(), Zorv::thisUnitLogRecord.exists);
}

void CustomAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    try
    {
        DSPR::JuceAudioProcessor::processBlock (buffer, midi);
    }
    catch (...)
    {
        buffer.clear();
        midi.clear();
    }
}

juce::AudioProcessorEditor* CustomAudioProcessor::createEditor()
{
    return new CustomAudioEditor (*this, getCoreObject());
}

bool CustomAudioProcessor::hasEditor() const
{
    return true;
}

void CustomAudioProcessor::editorOpened()
{
    ++openEditorCount;
}

bool CustomAudioProcessor::editorClosed()
{
    auto count = openEditorCount.load();
    while (count > 0)
        if (openEditorCount.compare_exchange_weak (count, count - 1))
            return true;
    return false;
}

Vantide::EditorProcessorLink::Timing CustomAudioProcessor::getTiming()
{
    return { lastProcessTimeMs.load(), blockDurationMs.load(), processedBlockCount.load() };
}

Vantide::EditorProcessorLink::BlockStatistics CustomAudioProcessor::takeBlockStatistics()
{
    const auto taken = takeStatistics();
    BlockStatistics statistics;
    statistics.blockSizeMin = taken.blockSizeMin;
    statistics.blockSizeMax = taken.blockSizeMax;
    statistics.channelCountMin = taken.channelCountMin;
    statistics.channelCountMax = taken.channelCountMax;
    statistics.inputPeak = { inputPeak[0].load(), inputPeak[1].load() };
    statistics.outputPeak = taken.outputPeak;
    return statistics;
}

juce::String CustomAudioProcessor::takeLatestVersionReply()
{
    return std::exchange (latestVersionReply, juce::String());
}

juce::AudioProcessorParameter* CustomAudioProcessor::getBypassParameter() const { return bypassParameter; }

void CustomAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        const auto preset = getCoreObject().getEngine().getPresetSync();
        destData = Vantide::SavedState::write (*preset, editorBounds.getHeight(), uiSkin);
    }
    catch (...)
    {
        destData.reset();
        Zorv::Error ("Could not save the state: " + describeCurrentException(), trackName.get().toStdString());
    }
}

void CustomAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto contents = Vantide::SavedState::read (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);
    if (! contents)
    {
        Zorv::Error ("Ignored a saved state that is not this plug-in's", trackName.get().toStdString());
        return;
    }

    editorBounds.setHeight (contents->editorHeight);
    uiSkin = contents->skin;

    try
    {
        if (contents->preset)
            getCoreObject().getEngine().setPresetSync (std::move (contents->preset));

        // The host's parameters follow the restored preset before this returns.
        if (auto* own = getCoreObject().getParameterInterface())
            own->drainEvents();
    }
    catch (...)
    {
        Zorv::Error ("Could not restore the saved state: " + describeCurrentException(), trackName.get().toStdString());
    }
}

void CustomAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackName.set (properties.name);
}

void CustomAudioProcessor::onUpdateCheck (const juce::String& reply)
{
    latestVersionReply = reply;
}
