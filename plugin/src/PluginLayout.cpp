/*
 * Accepts a mono or stereo main input with a stereo main output, so 1-in 2-out passes and 2-in
 * 1-out does not.
 */
#include "PluginLayout.h"

namespace Vantide {
bool acceptsLayout(const juce::AudioProcessor::BusesLayout& layout) noexcept
{
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    const auto inputs = layout.getMainInputChannels();
    return (inputs == 1 || inputs == 2) && layout.getMainOutputChannels() == 2;
}
} // namespace Vantide
