// Samples that are not finite numbers (NaN, +-infinity). One of them reaching
// a delay line or a filter stays in its state and poisons every later block,
// so the processor turns them into silence where a block comes in, and makes
// sure that none leaves it.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace Vantide {

/** Sets every sample of the first `channels` channels of the buffer (every
    channel when -1) that is not a finite number to 0, in place, and returns
    how many it set. Takes no lock and no memory. */
template <typename Sample>
int silenceNonFiniteSamples(juce::AudioBuffer<Sample>& buffer, int channels = -1) noexcept
{
    if (buffer.hasBeenCleared())
        return 0;
    const int count = channels < 0 ? buffer.getNumChannels() : juce::jmin(channels, buffer.getNumChannels());
    const int samples = buffer.getNumSamples();
    int silenced = 0;
    for (int c = 0; c < count; ++c) {
        Sample* x = buffer.getWritePointer(c);
        for (int i = 0; i < samples; ++i) {
            if (!std::isfinite(x[i])) {
                x[i] = Sample(0);
                ++silenced;
            }
        }
    }
    return silenced;
}

} // namespace Vantide
