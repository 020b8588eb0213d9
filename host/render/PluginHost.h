// Loads a built plug-in bundle through the framework's own plug-in hosting,
// the way a host application does: a format manager with the VST3 and LV2
// formats, a description found for the bundle, an instance created from it.
#pragma once

#include "host/base/HostError.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <string>

namespace vantide::host {

enum class PluginFormat { vst3, lv2 };

std::optional<PluginFormat> formatNamed(const std::string& name); // "vst3" or "lv2"
const char* formatName(PluginFormat format);                      // "VST3" or "LV2"

// The sample rates the plug-in carries impulse responses for.
bool isSupportedRate(double rate);
// The supported rate closest to `rate` (the higher one of two equally close).
double nearestSupportedRate(double rate);

class PluginHost {
public:
    PluginHost();
    ~PluginHost();

    // An instance of the plug-in in `bundle` (a .vst3 or .lv2 folder), not yet
    // prepared. Throws HostError when the bundle does not load.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, PluginFormat format, double rate, int blockSize);

    // The plug-in's description as the format reads it from the bundle. An
    // LV2 bundle is found by the URI its manifest declares, whatever else is
    // installed; throws HostError when another bundle beside it or in the LV2
    // search folders declares the same URI (a host could load either).
    juce::PluginDescription describe(const juce::File& bundle, PluginFormat format);

private:
    juce::AudioPluginFormat& formatFor(PluginFormat format);
    juce::AudioPluginFormatManager formats;
    juce::StringArray lv2Folders;
};

// The URI of the plug-in an LV2 bundle declares in its manifest; empty when
// the manifest names none.
juce::String lv2PluginUri(const juce::File& bundle);

// The host parameter called `name` (the product's "bypass", "SPHERE",
// "CONTOUR"), or null.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name);

// Sets a parameter of `choices` evenly spaced choices to choice `value`
// (normalised value / (choices - 1)); throws HostError when the plug-in has
// no such parameter or the value is out of range.
void setParameterChoice(juce::AudioProcessor& processor, const juce::String& name, int value, int choices);

// Prepares `plugin` to play at `rate` in blocks of up to `blockSize`, as a
// host does before playback, and returns once the latency the plug-in reports
// for that preparation has reached the host. The framework's VST3 hosting
// reads the latency before the plug-in prepares, and the plug-in sends the
// new value from its own message thread to this process's message thread,
// where it is delivered to the instance: prepared a second time, the hosting
// reads the new value at once, and, on the message thread, the notice itself
// is awaited (the message loop served, for at most `noticeTimeoutMs`), so it
// can never reach the instance once the instance is gone.
void prepareForPlayback(juce::AudioPluginInstance& plugin, double rate, int blockSize, int noticeTimeoutMs = 10000);

// Delivers what the plug-in posted to the message thread (a latency change,
// for instance), as a host's message loop would between calls.
void dispatchPendingMessages();

// The latency the plug-in reports once a change from `before` has come
// through: a VST3 plug-in on Linux reports it from its own message thread, an
// LV2 plug-in from its first block. Runs the message loop for at most a
// quarter of a second waiting for a change.
int reportedLatency(juce::AudioProcessor& plugin, int before);

} // namespace vantide::host
