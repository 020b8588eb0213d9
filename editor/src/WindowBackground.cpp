// The framework's X11 interface (its display connection and its loaded
// Xlib): the background is set on the connection that made the window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowBackground.h"

#include "FrameworkDisplay.h"

#include <dlfcn.h>

namespace Vantide {
namespace {
/** `colour` as a pixel of a true-colour visual with these masks (the
    framework's windows have one; a 32-bit one holds opacity in the
    bits the colours leave). */
unsigned long pixelOf(juce::Colour colour, const Visual& visual, int depth)
{
    const auto place = [](juce::uint8 value, unsigned long mask) {
        if (mask == 0)
            return 0ul;
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0)
            ++shift;
        return ((static_cast<unsigned long>(value) * (mask >> shift) + 127ul) / 255ul) << shift;
    };
    auto pixel
        = place(colour.getRed(), visual.red_mask) | place(colour.getGreen(), visual.green_mask) | place(colour.getBlue(), visual.blue_mask);
    if (depth == 32)
        pixel |= 0xfffffffful & ~(visual.red_mask | visual.green_mask | visual.blue_mask);
    return pixel;
}

using SetWindowBackground = int (*)(::Display*, ::Window, unsigned long);

/** Xlib's XSetWindowBackground from the library the framework loaded
    (its table of Xlib functions has no such entry); null where it
    cannot be found. */
SetWindowBackground setWindowBackgroundFunction()
{
    static const auto function = [] {
        auto* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        if (library == nullptr)
            library = dlopen("libX11.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<SetWindowBackground>(dlsym(library, "XSetWindowBackground")) : nullptr;
    }();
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
    setBackground(display, window, pixelOf(colour, *attributes.visual, attributes.depth));
    connection.x.xFlush(display);
}
} // namespace Vantide
