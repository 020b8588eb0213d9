// The framework's X11 interface (its display connection and its loaded
// Xlib): the windows above the editor's are read on the connection that
// made it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "VisibleArea.h"

#include "FrameworkDisplay.h"

namespace Vantide {
VisibleArea::VisibleArea(juce::Component& e) : juce::ComponentMovementWatcher(&e), editor(e) { update(); }

void VisibleArea::componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
    // A new scale comes with neither flag.
    update();
}

void VisibleArea::update()
{
    auto next = read();
    if (editor.getPeer() != nullptr) {
        if (!isTimerRunning())
            startTimer(250);
    } else
        stopTimer();
    if (next == area)
        return;
    area = std::move(next);
    if (onChanged)
        onChanged();
}

std::optional<juce::Rectangle<int>> VisibleArea::read() const
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();

    const FrameworkDisplay connection;
    auto* display = connection.display;
    auto& x = connection.x;
    if (display == nullptr)
        return std::nullopt;
    const auto root = x.xDefaultRootWindow(display);
    const auto own = reinterpret_cast<::Window>(peer->getNativeHandle());

    /** A window's place on the screen and its size. */
    const auto onScreen = [&](::Window window) -> std::optional<juce::Rectangle<int>> {
        XWindowAttributes attributes{};
        int left = 0, topEdge = 0;
        ::Window child = 0;
        if (x.xGetWindowAttributes(display, window, &attributes) == 0
            || x.xTranslateCoordinates(display, window, root, 0, 0, &left, &topEdge, &child) == 0)
            return std::nullopt;
        return juce::Rectangle<int>(left, topEdge, attributes.width, attributes.height);
    };

    const auto ownArea = onScreen(own);
    if (!ownArea.has_value())
        return std::nullopt;
    auto visible = *ownArea;
    for (auto window = own;;) {
        ::Window rootOfTree = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.xQueryTree(display, window, &rootOfTree, &parent, &children, &count) == 0)
            return std::nullopt;
        if (children != nullptr)
            x.xFree(children);
        if (parent == 0 || parent == rootOfTree)
            break;
        const auto parentArea = onScreen(parent);
        if (!parentArea.has_value())
            return std::nullopt;
        visible = visible.getIntersection(*parentArea);
        window = parent;
    }

    // From the window's pixels to the editor's units.
    const auto inWindow = (visible - ownArea->getPosition()).toDouble() / scale;
    const auto inEditor = editor.getLocalArea(&top, inWindow.toFloat()).getSmallestIntegerContainer();
    return inEditor.getIntersection(editor.getLocalBounds());
}
} // namespace Vantide
