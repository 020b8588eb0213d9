// The windows above the editor's window, which belong to its host: the
// line of them up to the screen's root, and which of them is the host's
// top-level window. Asked of the display on the editor's own connection.
#pragma once

#include "HostDisplay.h"

#include <vector>

namespace Vantide::HostWindowTree {
using Window = HostDisplay::Window;

/** `window` and the windows above it, each the parent of the one before,
    up to the child of the screen's root; empty where the tree cannot be
    read (a window of it has gone). */
std::vector<Window> ancestry(HostDisplay& display, Window window);

/** The host's top-level window in `line` (an ancestry): the first window
    above the line's first that a window manager manages (it carries
    WM_STATE: the client, not the frame the window manager put it in), or
    without one the last; 0 where the line holds only its first window (a
    top-level window itself) or a window of it has gone. */
Window topLevel(HostDisplay& display, const std::vector<Window>& line);
} // namespace Vantide::HostWindowTree
