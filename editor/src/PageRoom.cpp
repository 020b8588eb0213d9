#include "PageRoom.h"

namespace Vantide {
juce::Rectangle<int> PageRoom::areaFor(juce::Rectangle<int> whole, juce::Rectangle<int> shown,
    const std::optional<juce::Rectangle<int>>& visible, const void* window)
{
    // The room is the window's: a window the editor goes into next starts
    // over, as its host may not have sized it yet either.
    if (window != nullptr && visible.has_value() && visible->contains(whole))
        wholeShownIn = window;
    return window != nullptr && window == wholeShownIn ? shown : whole;
}
} // namespace Vantide
