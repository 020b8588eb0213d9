// The framework's X11 interface (its display connection and its loaded
// Xlib): the hints go to the window on the connection that made it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowSizeHints.h"

namespace Vantide {
WindowSizeHints::WindowSizeHints(juce::Component& e, EditorConstrainer& c) : juce::ComponentMovementWatcher(&e), editor(e), constrainer(c)
{
    c.onUserResizingChanged = [this] { update(); };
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

WindowSizeHints::~WindowSizeHints() { constrainer.onUserResizingChanged = nullptr; }

void WindowSizeHints::editorPainted()
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || peer->getUniqueID() == paintedWindow)
        return;
    paintedWindow = peer->getUniqueID();
    update();
}

void WindowSizeHints::update()
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || editor.getWidth() < 1 || editor.getHeight() < 1)
        return;

    // A size of the editor in the window's pixels: the editor's area in the
    // window's component at that size, scaled as the framework scales the
    // window, and whatever of the window lies around the editor.
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();
    const auto inPixels = [&](int width, int height) {
        return (top.getLocalArea(&editor, juce::Rectangle<int>(width, height)).toDouble() * scale).getSmallestIntegerContainer();
    };
    const auto editorNow = inPixels(editor.getWidth(), editor.getHeight());

    using juce::X11Symbols;
    auto* x = X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    XWindowAttributes attributes{};
    if (x->xGetWindowAttributes(display, window, &attributes) == 0)
        return;
    const auto aroundWidth = std::max(0, attributes.width - editorNow.getWidth());
    const auto aroundHeight = std::max(0, attributes.height - editorNow.getHeight());
    const auto minimum = constrainer.isUserResizing() ? editorNow : inPixels(constrainer.getMinimumWidth(), constrainer.getMinimumHeight());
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
    hints->min_width = minimum.getWidth() + aroundWidth;
    hints->min_height = minimum.getHeight() + aroundHeight;
    hints->max_width = std::max(hints->min_width, maximum.getWidth() + aroundWidth);
    hints->max_height = std::max(hints->min_height, maximum.getHeight() + aroundHeight);
    hints->base_width = attributes.width;
    hints->base_height = attributes.height;
    x->xSetWMNormalHints(display, window, hints);
    x->xFree(hints);
    x->xFlush(display);
}
} // namespace Vantide
