// The background of the editor's native windows: the colour the display
// fills a window with before (and wherever) the program has drawn in it. A
// window the framework makes has none, so the display shows there whatever
// was on the screen before (black, another window's pixels) until the
// framework first paints, and in the rows a resize adds until it paints
// them. The background is set as soon as a window is made for the editor
// (when its window changes: a host's first opening, a reopening, a move into
// another window), before the framework shows it where the host shows the
// window after making it, and on the resize handle's window as it is made.
// Message thread only.
#pragma once

// The colours the editor gives its windows.
#include "EditorColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantide {
class WindowBackground : private juce::ComponentMovementWatcher {
public:
    /** Gives every window `component` is in the background `colour`; the
        component outlives this. */
    WindowBackground(juce::Component& component, juce::Colour colour);

    /** Gives the window of `peer` the background `colour` now. */
    static void set(juce::ComponentPeer& peer, juce::Colour colour);

private:
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override {}

    juce::Component& component;
    juce::Colour colour;
};
} // namespace Vantide
