// The framework's connection to the X display, for this project's own calls
// on it, held under the framework's lock while this object lives.
// A call that waits for the display's answer (a query) reads into the
// connection's queue the events that arrived before the answer. The
// framework's event loop hands events on when the connection's socket has
// something to read, so those events would wait in the queue until
// something else arrives: a move of the pointer, and with it a step of the
// resize handle's drag, could wait there for good; the framework's own
// queries (where the pointer is, a window's place) do the same. So each event
// read into the queue, by whichever query, asks the message loop to run the
// framework's own handler of the connection at its next turn, which hands on
// every queued event (a hook on the connection, installed by the first of
// these objects; and where that hook cannot be had, when this object goes
// with events queued). Message thread only. The file that includes this defines
// JUCE_GUI_BASICS_INCLUDE_XHEADERS before it includes any of the framework.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantide {
class FrameworkDisplay {
public:
    /** The connection, locked. */
    FrameworkDisplay();
    ~FrameworkDisplay();
    FrameworkDisplay(const FrameworkDisplay&) = delete;
    FrameworkDisplay& operator=(const FrameworkDisplay&) = delete;

    /** The connection (null where the framework has no display). */
    ::Display* const display;
    /** The framework's Xlib functions. */
    juce::X11Symbols& x;

    /** Waits until the display has carried out what the framework asked of
        it so far (it may still hold requests unsent): what the editor then
        reads of its windows on another connection is what the framework
        made of them. */
    void sync() const;

    /** A function of the Xlib the framework loaded that its table of Xlib
        functions has no entry for; null where it cannot be found. */
    static void* xlibFunction(const char* name);

private:
    const juce::XWindowSystemUtilities::ScopedXLock lock;
};
} // namespace Vantide
