// The windows above the editor's window, which belong to its host: the
// line of them up to the screen's root, and which of them is the host's
// top-level window. Asked of the display on whichever connection the caller
// gives. The file that includes this defines JUCE_GUI_BASICS_INCLUDE_XHEADERS
// before it includes any of the framework.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Vantide::HostWindowTree {
/** `window` and the windows above it, each the parent of the one before,
    up to the child of the screen's root; empty where the tree cannot be
    read (a window of it has gone). */
std::vector<::Window> ancestry(::Display* display, juce::X11Symbols& x, ::Window window);

/** The host's top-level window in `line` (an ancestry): the first window
    above the line's first that a window manager manages (it carries
    WM_STATE), or without one the last; 0 where the line holds only its
    first window (a top-level window itself). */
::Window topLevel(::Display* display, juce::X11Symbols& x, const std::vector<::Window>& line);
} // namespace Vantide::HostWindowTree
