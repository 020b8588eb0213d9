// A text written on one thread and read on others (the host's track name:
// set by the host, read by preparations and log rows on other threads).
// Never touched by the audio thread.
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace Vantide {
class SharedText {
public:
    void set(const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        value = text;
    }

    /** A copy of the text as it stands. */
    juce::String get() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return value;
    }

private:
    mutable std::mutex mutex;
    juce::String value;
};
} // namespace Vantide
