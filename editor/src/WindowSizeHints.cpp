// The framework's X11 interface (its display connection and its loaded
// Xlib): the hints go to the window on the connection that made it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowSizeHints.h"

#include "FrameworkDisplay.h"

namespace Vantide {
WindowSizeHints::WindowSizeHints(juce::Component& e, EditorConstrainer& c) : juce::ComponentMovementWatcher(&e), editor(e), constrainer(c)
{
    update();
}

void WindowSizeHints::componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
    // The framework rewrote the hints when it placed the window, which may
    // have left the editor where it was in it (the watcher passes on only a
    // change of the editor's own place or size), and a new scale comes with
    // neither flag.
    update();
}

WindowSizeHints::~WindowSizeHints() = default;

void WindowSizeHints::timerCallback()
{
    auto* peer = editor.getPeer();
    if (peer == nullptr) {
        stopTimer();
        return;
    }

    // The hints' first field holds their flags: the framework's own carry no minimum.
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    const FrameworkDisplay connection;
    auto* display = connection.display;
    auto* x = &connection.x;
    if (display == nullptr)
        return;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    auto replaced = false;
    if (x->xGetWindowProperty(display, window, XA_WM_NORMAL_HINTS, 0, 1, False,
            XA_WM_SIZE_HINTS, &type, &format, &count, &after, &data)
        == Success) {
        replaced = format != 32 || count < 1 || (reinterpret_cast<const long*>(data)[0] & PMinSize) == 0;
        if (data != nullptr)
            x->xFree(data);
    }
    if (replaced)
        update();
}

juce::Rectangle<int> WindowSizeHints::inWindowPixels(juce::Component& editor, juce::Point<int> size)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return {};
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();
    return (top.getLocalArea(&editor, juce::Rectangle<int>(size.x, size.y)).toDouble() * scale).getSmallestIntegerContainer();
}

void WindowSizeHints::update()
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || editor.getWidth() < 1 || editor.getHeight() < 1)
        return;
    if (!isTimerRunning())
        startTimer(500);

    // (A host may give the window another size than the editor's for a
    // moment: the limits are the editor's own.)
    const auto inPixels = [&](int width, int height) { return inWindowPixels(editor, {width, height}); };
    const auto editorNow = inPixels(editor.getWidth(), editor.getHeight());

    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    const FrameworkDisplay connection;
    auto* display = connection.display;
    auto* x = &connection.x;

    XWindowAttributes attributes{};
    if (display == nullptr || x->xGetWindowAttributes(display, window, &attributes) == 0)
        return;
    const auto asked = constrainer.sizeAskedByHandle();
    const auto minimum = asked.has_value() ? inPixels(asked->x, asked->y)
                                           : inPixels(constrainer.getMinimumWidth(), constrainer.getMinimumHeight());
    const auto maximum = inPixels(constrainer.getMaximumWidth(), constrainer.getMaximumHeight());

    auto* hints = x->xAllocSizeHints();
    if (hints == nullptr)
        return;
    // What the framework put there (the window's place and size, as the
    // user's), and the limits.
    hints->flags = USPosition | USSize | PMinSize | PMaxSize | PBaseSize;
    hints->x = attributes.x;
    hints->y = attributes.y;
    hints->width = attributes.width;
    hints->height = attributes.height;
    hints->min_width = minimum.getWidth();
    hints->min_height = minimum.getHeight();
    hints->max_width = std::max(hints->min_width, maximum.getWidth());
    hints->max_height = std::max(hints->min_height, maximum.getHeight());
    hints->base_width = editorNow.getWidth();
    hints->base_height = editorNow.getHeight();
    x->xSetWMNormalHints(display, window, hints);
    x->xFree(hints);
    // The host may read them on a connection of its own as soon as this
    // returns (asked for a size at the end of a drag, suil reads them before
    // it answers): they are on the server before then, not merely sent.
    x->xSync(display, False);
}
} // namespace Vantide
