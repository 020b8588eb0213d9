// The framework's X11 interface (its display connection and its loaded
// Xlib): the host's window is asked on the connection that made the editor's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostWindowShrink.h"

#include "FrameworkDisplay.h"
#include "HostWindowTree.h"

#include "WindowSizeHints.h"

namespace Vantide {
HostWindowShrink::HostWindowShrink(juce::Component& e, EditorConstrainer& c) : juce::ComponentMovementWatcher(&e), editor(e), constrainer(c) {}

void HostWindowShrink::follow()
{
    const auto handleAsked = constrainer.sizeAskedByHandle();
    auto* peer = editor.getPeer();
    if (!handleAsked.has_value() || peer == nullptr) {
        around.reset();
        asked.reset();
        return;
    }

    const auto own = reinterpret_cast<::Window>(peer->getNativeHandle());
    const FrameworkDisplay connection;
    auto* display = connection.display;
    auto* x = &connection.x;
    const auto top = display != nullptr ? HostWindowTree::topLevel(display, *x, HostWindowTree::ancestry(display, *x, own)) : 0;
    XWindowAttributes attributes{};
    if (top == 0 || x->xGetWindowAttributes(display, top, &attributes) == 0)
        return;
    const juce::Point<int> topSize{attributes.width, attributes.height};

    // The first move of the editor in a drag is the handle's own, before the
    // host answered it: the host's window still has the size it had
    // around the editor's size at the drag's start.
    if (!around.has_value()) {
        const auto start = WindowSizeHints::inWindowPixels(editor, constrainer.getDragStartSize());
        around = topSize - juce::Point<int>(start.getWidth(), start.getHeight());
    }
    if (editor.getWidth() <= handleAsked->x && editor.getHeight() <= handleAsked->y)
        return; // the host followed the handle

    const auto inPixels = WindowSizeHints::inWindowPixels(editor, *handleAsked);
    const auto wanted = juce::Point<int>(inPixels.getWidth(), inPixels.getHeight()) + *around;
    if (wanted == topSize || asked == wanted || wanted.x < 1 || wanted.y < 1)
        return;
    asked = wanted;
    x->xResizeWindow(display, top, static_cast<unsigned>(wanted.x), static_cast<unsigned>(wanted.y));
    x->xFlush(display);
}
} // namespace Vantide
