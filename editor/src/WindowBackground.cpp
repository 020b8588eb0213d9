// The framework's X11 interface (its display connection and its loaded
// Xlib): the background is set on the connection that made the window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowBackground.h"

#include "EditorColours.h"
#include "FrameworkDisplay.h"

namespace Vantide {
namespace {
using SetWindowBackground = int (*)(::Display*, ::Window, unsigned long);

/** Xlib's XSetWindowBackground (null where it cannot be found). */
SetWindowBackground setWindowBackgroundFunction()
{
    static const auto function = reinterpret_cast<SetWindowBackground>(FrameworkDisplay::xlibFunction("XSetWindowBackground"));
    return function;
}
} // namespace

WindowBackground::WindowBackground(juce::Component& c, juce::Colour colour_)
    : juce::ComponentMovementWatcher(&c), component(c), colour(colour_)
{
    componentPeerChanged();
}

void WindowBackground::componentPeerChanged()
{
    if (auto* peer = component.getPeer())
        set(*peer, colour);
}

void WindowBackground::set(juce::ComponentPeer& peer, juce::Colour colour)
{
    const auto setBackground = setWindowBackgroundFunction();
    const FrameworkDisplay connection;
    auto* display = connection.display;
    if (display == nullptr || setBackground == nullptr)
        return;
    const auto window = reinterpret_cast<::Window>(peer.getNativeHandle());
    XWindowAttributes attributes{};
    if (window == 0 || connection.x.xGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr
        || attributes.visual->c_class != TrueColor)
        return;
    // What the window shows already stays: the display fills it with the
    // background where it shows it next (when it is first shown, and where
    // it grows).
    const EditorColours::Rgb rgb{colour.getRed(), colour.getGreen(), colour.getBlue()};
    const auto& visual = *attributes.visual;
    setBackground(display, window, EditorColours::pixelOf(rgb, visual.red_mask, visual.green_mask, visual.blue_mask, attributes.depth));
    connection.x.xFlush(display);
}
} // namespace Vantide
