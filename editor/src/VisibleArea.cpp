// The framework's X11 interface (its loaded Xlib), on a connection of this
// object's own: the structure events of the host's windows come there, not
// to the framework's connection, which hands on only its own windows' events.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "VisibleArea.h"

#include "HostWindowTree.h"

#include <algorithm>

namespace Vantide {
namespace {
::Display* asDisplay(void* connection) { return static_cast<::Display*>(connection); }
} // namespace

VisibleArea::VisibleArea(juce::Component& e) : juce::ComponentMovementWatcher(&e), editor(e) { update(); }

VisibleArea::~VisibleArea()
{
    if (auto* display = asDisplay(connection)) {
        auto& x = *juce::X11Symbols::getInstance();
        juce::LinuxEventLoop::unregisterFdCallback(x.xConnectionNumber(display));
        x.xCloseDisplay(display);
    }
}

void VisibleArea::componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
    // A new scale comes with neither flag.
    update();
}

void VisibleArea::connect()
{
    if (connectTried)
        return;
    connectTried = true;
    auto& x = *juce::X11Symbols::getInstance();
    auto* display = x.xOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    connection = display;
    juce::LinuxEventLoop::registerFdCallback(x.xConnectionNumber(display), [this](int) { update(); });
}

bool VisibleArea::watch(const std::vector<unsigned long>& windows)
{
    auto* display = asDisplay(connection);
    if (display == nullptr || windows == watched)
        return false;
    auto& x = *juce::X11Symbols::getInstance();
    // (A window that has gone meanwhile makes an error that the display's
    // error handler passes over.)
    for (const auto window : watched)
        if (std::find(windows.begin(), windows.end(), window) == windows.end())
            x.xSelectInput(display, window, NoEventMask);
    for (const auto window : windows)
        x.xSelectInput(display, window, StructureNotifyMask);
    watched = windows;
    x.xSync(display, False);
    return true;
}

bool VisibleArea::takeEvents()
{
    auto* display = asDisplay(connection);
    if (display == nullptr)
        return false;
    auto& x = *juce::X11Symbols::getInstance();
    // (Reads what the display has sent, without waiting.)
    if (x.xPending(display) == 0)
        return false;
    // Each event says only that some window changed: all are read anew.
    while (x.xEventsQueued(display, QueuedAlready) > 0) {
        XEvent event;
        x.xNextEvent(display, &event);
    }
    return true;
}

void VisibleArea::update()
{
    if (editor.getPeer() != nullptr)
        connect();
    Reading next;
    // Reading the windows takes in the events that came meanwhile, which the
    // message loop would not hear of: the windows are read until none came.
    takeEvents();
    do {
        next = read();
        // The events of a window newly in the line are asked for after it
        // was read: it is read again, and a change after that is an event.
        if (watch(next.windows))
            next = read();
    } while (takeEvents());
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
    auto* display = asDisplay(connection);
    if (peer == nullptr || display == nullptr)
        return {};
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();

    auto& x = *juce::X11Symbols::getInstance();
    const auto root = x.xDefaultRootWindow(display);
    const auto own = reinterpret_cast<::Window>(peer->getNativeHandle());

    Reading reading;
    const auto line = HostWindowTree::ancestry(display, x, own);
    reading.windows.assign(line.begin(), line.end());
    if (line.empty())
        return reading;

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
    /** From the screen's pixels to the editor's units, relative to the editor. */
    const auto ownArea = onScreen(own);
    if (!ownArea.has_value())
        return reading;
    const auto inEditor = [&](juce::Rectangle<int> area) {
        const auto inWindow = (area - ownArea->getPosition()).toDouble() / scale;
        return editor.getLocalArea(&top, inWindow.toFloat()).getSmallestIntegerContainer();
    };

    auto visible = *ownArea;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const auto parentArea = onScreen(line[i]);
        if (!parentArea.has_value())
            return reading;
        visible = visible.getIntersection(*parentArea);
    }
    if (const auto host = HostWindowTree::topLevel(display, x, line); host != 0) {
        const auto hostArea = onScreen(host);
        if (!hostArea.has_value())
            return reading;
        reading.hostWindow = inEditor(*hostArea);
    }
    reading.area = inEditor(visible).getIntersection(editor.getLocalBounds());
    return reading;
}
} // namespace Vantide
