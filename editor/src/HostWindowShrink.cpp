// The framework's X11 interface (its display connection and its loaded
// Xlib): the host's window is asked on the connection that made the editor's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostWindowShrink.h"

#include "FrameworkDisplay.h"

#include "WindowSizeHints.h"

namespace Vantide {
namespace {
    /** The host's top-level window above `window`: the one a window manager
        manages (it carries WM_STATE), or without one the child of the root;
        0 where `window` is a top-level window itself or the tree cannot be read. */
    ::Window hostTopLevel(::Display* display, ::Window window)
    {
        auto* x = juce::X11Symbols::getInstance();
        const auto managed = x->xInternAtom(display, "WM_STATE", True);
        for (auto current = window;;) {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (x->xQueryTree(display, current, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                x->xFree(children);
            if (current != window) {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                const auto hasState = managed != None
                    && x->xGetWindowProperty(display, current, managed, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data)
                        == Success
                    && type != None;
                if (data != nullptr)
                    x->xFree(data);
                if (hasState || parent == root)
                    return current;
            }
            if (parent == 0 || parent == root)
                return 0;
            current = parent;
        }
    }
} // namespace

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
    const auto top = display != nullptr ? hostTopLevel(display, own) : 0;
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
