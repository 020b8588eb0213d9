// The framework's connection to the X display, for this project's own calls
// on it, held under the framework's lock while this object lives.
// A call that waits for the display's answer (a query) reads into the
// connection's queue the events that arrived before the answer. The
// framework's event loop wakes only when the connection's socket has
// something to read, so those events would wait in the queue until
// something else arrives: a move of the pointer, and with it a step of the
// resize handle's drag, could wait there for good. So when this object goes
// with events queued, it sends one event, which the framework ignores, to a
// window the framework made on this connection: it comes back on the
// connection, the loop wakes and handles every queued event.
// Message thread only. The file that includes this defines
// JUCE_GUI_BASICS_INCLUDE_XHEADERS before it includes any of the framework.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#if !JUCE_GUI_BASICS_INCLUDE_XHEADERS
#error "FrameworkDisplay.h needs the framework's X11 interface: define JUCE_GUI_BASICS_INCLUDE_XHEADERS first"
#endif

namespace Vantide {
class FrameworkDisplay {
public:
    /** The connection, locked. `wake` is a window the framework made on it
        (the editor's window or one of its own), 0 for none. */
    explicit FrameworkDisplay(::Window wake);
    ~FrameworkDisplay();
    FrameworkDisplay(const FrameworkDisplay&) = delete;
    FrameworkDisplay& operator=(const FrameworkDisplay&) = delete;

    /** The connection (null where the framework has no display). */
    ::Display* const display;
    /** The framework's Xlib functions. */
    juce::X11Symbols& x;

private:
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const ::Window wake;
};
} // namespace Vantide
