// The framework's X11 interface (its display connection and its loaded
// Xlib): what the framework asked of its windows goes before the reading.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "VisibleArea.h"

#include "FrameworkDisplay.h"

#include "HostWindowTree.h"

namespace Vantide {
VisibleArea::VisibleArea(juce::Component& e) : juce::ComponentMovementWatcher(&e), editor(e) { update(); }

VisibleArea::~VisibleArea() { display->forget(*this); }

void VisibleArea::componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
    // A new scale comes with neither flag.
    update();
}

void VisibleArea::hostDisplayEvent(const HostDisplay::Event& event)
{
    // The structure of a window of the line (not a child's, nor a property:
    // other parts of the editor watch those).
    using Kind = HostDisplay::Event::Kind;
    if (event.watched == event.window && event.kind != Kind::propertyChanged && event.kind != Kind::created)
        update();
}

void VisibleArea::update()
{
    // The framework places its windows on its own connection, and may hold
    // those requests unsent: the editor's window is read as the framework
    // has made it.
    if (editor.getPeer() != nullptr)
        FrameworkDisplay().sync();
    auto next = read();
    // The structure of a window newly in the line is watched after it was
    // read: it is read again, and a change after that is an event. (A line
    // that could not be read, a window of it gone meanwhile, leaves the
    // watches as they were: the change that follows is an event too.)
    if (!next.windows.empty() && display->watch(*this, next.windows, HostDisplay::structure))
        next = read();
    if (next.area == area && next.hostWindow == hostWindow)
        return;
    area = std::move(next.area);
    hostWindow = std::move(next.hostWindow);
    if (onChanged)
        onChanged();
}

VisibleArea::Reading VisibleArea::read()
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || !display->isOpen())
        return {};
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();
    const auto own = HostDisplay::windowOf(peer);

    Reading reading;
    reading.windows = HostWindowTree::ancestry(*display, own);
    const auto& line = reading.windows;
    if (line.empty())
        return reading;

    /** From the screen's pixels to the editor's units, relative to the editor. */
    const auto ownArea = display->onScreen(own);
    if (!ownArea.has_value())
        return reading;
    const auto inEditor = [&](juce::Rectangle<int> area) {
        const auto inWindow = (area - ownArea->getPosition()).toDouble() / scale;
        return editor.getLocalArea(&top, inWindow.toFloat()).getSmallestIntegerContainer();
    };

    auto visible = *ownArea;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const auto parentArea = display->onScreen(line[i]);
        if (!parentArea.has_value())
            return reading;
        visible = visible.getIntersection(*parentArea);
    }
    if (const auto host = HostWindowTree::topLevel(*display, line); host != 0) {
        const auto hostArea = display->onScreen(host);
        if (!hostArea.has_value())
            return reading;
        reading.hostWindow = inEditor(*hostArea);
    }
    reading.area = inEditor(visible).getIntersection(editor.getLocalBounds());
    return reading;
}
} // namespace Vantide
