// The framework's X11 interface (its display connection and its loaded
// Xlib): where the editor's window lies is asked of the display.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EditorConstrainer.h"

#include "FrameworkDisplay.h"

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
    juce::Point<int> window;
    {
        const auto own = reinterpret_cast<::Window>(peer->getNativeHandle());
        const FrameworkDisplay connection;
        auto* display = connection.display;
        auto* x = &connection.x;
        ::Window child = 0;
        int left = 0, top = 0;
        if (display == nullptr || x->xTranslateCoordinates(display, own, x->xDefaultRootWindow(display), 0, 0, &left, &top, &child)
            == 0)
            return std::nullopt;
        window = (juce::Point<int>(left, top).toDouble() / peer->getPlatformScaleFactor()).roundToInt();
    }
    const auto onScreen = editor.getScreenBounds() + (window - peer->localToGlobal(juce::Point<int>()));

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(onScreen);
    if (display == nullptr)
        return std::nullopt;
    // In the editor's units, from its top left corner.
    const auto area = editor.getLocalArea(nullptr, display->userArea - (onScreen.getPosition() - editor.getScreenPosition()));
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
