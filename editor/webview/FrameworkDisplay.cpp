#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "FrameworkDisplay.h"

namespace Vantide {
FrameworkDisplay::FrameworkDisplay(::Window w)
    : display(juce::XWindowSystem::getInstance()->getDisplay()), x(*juce::X11Symbols::getInstance()), wake(w)
{
}

FrameworkDisplay::~FrameworkDisplay()
{
    if (display == nullptr || wake == 0 || x.xEventsQueued(display, QueuedAlready) == 0)
        return;
    // A message of a type of this project's, which the framework leaves
    // alone. Sent with no event mask, it goes to the connection that made
    // the window.
    static const auto type = x.xInternAtom(display, "_VANTIDE_WAKE", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = wake;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    x.xSendEvent(display, wake, False, NoEventMask, &event);
    x.xFlush(display);
}
} // namespace Vantide
