#include "CustomAudioProcessor.h"

#include "PluginLayout.h"
#include "SavedState.h"

#include <Zorv/Log.h>
#include <Zorv/Product.h>

#include <cstdio>
#include <exception>
#include <string>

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
    : DSPR::JuceAudioProcessor (patcherDescription, factoryPresets, binaryData, nullptr),
      backend (this)
{
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("zorv_type", "load");
    backend.sendStat (Zorv::Product::analyticsMeasurementId, Zorv::Product::analyticsApiSecret, event);
}

CustomAudioProcessor::~CustomAudioProcessor() = default;

int CustomAudioProcessor::latencyFor (double sampleRate, int maximumBlockSize)
{
    juce::ignoreUnused (sampleRate, maximumBlockSize);
    return 0;
}

void CustomAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    DSPR::JuceAudioProcessor::prepareToPlay (sampleRate, maximumBlockSize);

    // Tells the host only when the value changes.
    setLatencySamples (latencyFor (sampleRate, maximumBlockSize));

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
    return nullptr;
}

bool CustomAudioProcessor::hasEditor() const
{
    return false;
}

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
