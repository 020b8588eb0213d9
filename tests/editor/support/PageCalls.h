// For the tests that play the page: the arguments of a native call, and a
// listener that records what the host is told of parameter changes.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace editortest {
/** The arguments of a native call (a braced list could pick the array's
    pointer constructor: { 0, 0.5 } is an empty array). */
template <typename... T>
juce::Array<juce::var> A(T... values)
{
    juce::Array<juce::var> list;
    (list.add(juce::var(values)), ...);
    return list;
}

/** The "getPluginState" answer for "Bypass", "Sphere", "Contour" with bypass
    off, both choices at 1, no host bypass and skin 0. */
inline const char* const stateAtStart = "{\"isBypassed\":0,\"settings\":{    \"ui_skin\":0},\"params\":["
                                        "{    \"name\":\"Bypass\",    \"id\": 0,    \"value\": 0.000000},"
                                        "{    \"name\":\"Sphere\",    \"id\": 1,    \"value\": 1.000000},"
                                        "{    \"name\":\"Contour\",    \"id\": 2,    \"value\": 1.000000}]}";

/** Records the (index, normalised value) of every change the processor's
    listeners are told of, the host among them. */
struct HostListener : juce::AudioProcessorListener {
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override { changes.push_back({index, value}); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::pair<int, float>> changes;
};
} // namespace editortest
