#include "EditorLayout.h"

#include <cmath>

namespace Vantide::EditorLayout {
namespace {
    /** A page area this much narrower or lower than the shown area is taken as the shown area. */
    constexpr int roundingSlack = 2;
} // namespace

juce::Rectangle<int> shownArea(juce::Rectangle<int> editor, const std::optional<juce::Rectangle<int>>& visible)
{
    if (!visible.has_value())
        return editor;
    const auto shown = editor.getIntersection(*visible);
    return shown.isEmpty() ? editor : shown;
}

juce::Rectangle<int> pageArea(juce::Rectangle<int> shown, double ratio)
{
    if (ratio <= 0.0 || shown.isEmpty())
        return shown;
    auto width = shown.getWidth();
    auto height = static_cast<int>(std::lround(width / ratio));
    if (height > shown.getHeight()) {
        height = shown.getHeight();
        width = std::min(shown.getWidth(), static_cast<int>(std::lround(height * ratio)));
    }
    if (shown.getWidth() - width <= roundingSlack && shown.getHeight() - height <= roundingSlack)
        return shown;
    return shown.withSizeKeepingCentre(width, height);
}
} // namespace Vantide::EditorLayout
