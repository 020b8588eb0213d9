#include "EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace Vantide::EditorLayout {
namespace {
/** A page area narrower or lower than the shown area by no more than
    the rounding of a size to the ratio (a pixel or two, or a hundredth)
    is taken as the shown area. */
int roundingSlack(int side) { return std::max(2, side / 100); }
} // namespace

juce::Rectangle<int> shownArea(juce::Rectangle<int> editor, const std::optional<juce::Rectangle<int>>& visible, juce::Point<int> largest)
{
    auto shown = visible.has_value() ? editor.getIntersection(*visible) : editor;
    if (shown.isEmpty())
        shown = editor;
    return shown.withSizeKeepingCentre(std::min(shown.getWidth(), largest.x), std::min(shown.getHeight(), largest.y));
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
    if (shown.getWidth() - width <= roundingSlack(shown.getWidth()) && shown.getHeight() - height <= roundingSlack(shown.getHeight()))
        return shown;
    return shown.withSizeKeepingCentre(width, height);
}
} // namespace Vantide::EditorLayout
