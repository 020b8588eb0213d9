// The bus layouts the plug-in accepts.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vantide {
/** True exactly when the main input bus has one or two channels and the main
    output bus has two. A layout without an input or an output bus is refused. */
bool acceptsLayout(const juce::AudioProcessor::BusesLayout& layout) noexcept;
} // namespace Vantide
