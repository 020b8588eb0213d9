#include "EditorConstrainer.h"

#include <algorithm>
#include <cmath>

namespace Vantide {
std::optional<juce::Point<int>> EditorConstrainer::roomOnDisplay() const
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return std::nullopt;

    // The framework keeps one place on the screen for all the windows it
    // made inside other programs' windows, and learns it only when one of
    // them is moved or resized itself (not when the host moves its own
    // window): the editor's window's place is asked of the display.
    const auto own = display->onScreen(HostDisplay::windowOf(peer));
    if (!own.has_value())
        return std::nullopt;
    const auto window = (own->getPosition().toDouble() / peer->getPlatformScaleFactor()).roundToInt();
    const auto onScreen = editor.getScreenBounds() + (window - peer->localToGlobal(juce::Point<int>()));

    const auto* screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect(onScreen);
    if (screen == nullptr)
        return std::nullopt;
    // In the editor's units, from its top left corner.
    const auto area = editor.getLocalArea(nullptr, screen->userArea - (onScreen.getPosition() - editor.getScreenPosition()));
    return juce::Point<int>(area.getRight(), area.getBottom());
}

std::optional<juce::Point<int>> EditorConstrainer::sizeAskedByHandle() const
{
    return userResizing ? std::optional<juce::Point<int>>(askedSize) : std::nullopt;
}

void EditorConstrainer::handleStep(const std::function<void()>& step)
{
    // The framework's resizing (and its plug-in wrappers) read the ratio
    // from the constrainer: it is there only while the handle asks.
    const juce::ScopedValueSetter<bool> stepping(inHandleStep, true);
    setFixedAspectRatio(pageRatio);
    step();
    setFixedAspectRatio(0.0);
}

void EditorConstrainer::resizeStart()
{
    dragStartSize = askedSize = {editor.getWidth(), editor.getHeight()};
    userResizing = true;
    if (onUserResizingChanged)
        onUserResizingChanged();
}

void EditorConstrainer::resizeEnd()
{
    userResizing = false;
    if (onUserResizingChanged)
        onUserResizingChanged();
}

void EditorConstrainer::applyBoundsToComponent(juce::Component& component, juce::Rectangle<int> bounds)
{
    if (inHandleStep && &component == &editor)
        askedSize = {bounds.getWidth(), bounds.getHeight()};
    juce::ComponentBoundsConstrainer::applyBoundsToComponent(component, bounds);
}

void EditorConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
    const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds(bounds, previousBounds, limits, isStretchingTop, isStretchingLeft, isStretchingBottom,
        isStretchingRight);

    const auto room = roomOnDisplay();
    if (!room.has_value() || (bounds.getWidth() <= room->x && bounds.getHeight() <= room->y))
        return;

    // Down into the room, on the ratio; an editor placed too near the
    // display's edge for its minimum keeps its minimum.
    auto width = std::min(bounds.getWidth(), room->x), height = std::min(bounds.getHeight(), room->y);
    if (const auto ratio = getFixedAspectRatio(); ratio > 0.0) {
        height = std::min(height, static_cast<int>(std::floor(width / ratio)));
        width = std::min(width, juce::roundToInt(height * ratio));
    }
    width = std::max(width, getMinimumWidth());
    height = std::max(height, getMinimumHeight());
    bounds = {isStretchingLeft ? bounds.getRight() - width : bounds.getX(), isStretchingTop ? bounds.getBottom() - height : bounds.getY(),
        width, height};
}
} // namespace Vantide
