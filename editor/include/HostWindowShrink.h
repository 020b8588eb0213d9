// Lets the resize handle make the host's window smaller where the host's
// window keeps its size when its content asks for less (a GTK window, as in
// jalv): there the host gives the editor's window its old size back each
// time the handle makes the editor smaller. When it does, while the handle
// is dragged, the host's top-level window is asked to take the size the
// handle asked for plus what the host had around the editor when the drag
// began (as FollowHostWindow saw the host's window then), as a window asks
// to be resized itself, on the editor's own connection (HostDisplay, where a
// window that has gone is no error in the host): a window manager treats it
// as the client's own request, and without one the display applies it; the
// host then takes that size as when the user resizes its window, and the
// editor with it. A host that follows the editor's size (Ardour and the
// like) never gives a larger size back, and nothing is asked of it. Each
// size is asked for once in a drag. Message thread only.
#pragma once

#include "EditorConstrainer.h"
#include "FollowHostWindow.h"
#include "HostDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Vantide {
class HostWindowShrink : private juce::ComponentMovementWatcher {
public:
    /** Shrinks the host's window that holds `editor` with the drag of the
        handle that `constrainer` (the editor's) knows, from what lay around
        the editor when the drag began, which `follow` knows; all three
        outlive this. */
    HostWindowShrink(juce::Component& editor, EditorConstrainer& constrainer, const FollowHostWindow& follow);

private:
    void componentMovedOrResized(bool, bool) override { follow(); }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    /** Asks the host's window to shrink where the host gave the editor more than the handle asked for. */
    void follow();

    juce::Component& editor;
    EditorConstrainer& constrainer;
    /** What lay around the editor when the drag began. */
    const FollowHostWindow& followHost;
    /** The editor's own connection to the display. */
    juce::SharedResourcePointer<HostDisplay> display;
    /** The size last asked of the host's window in this drag. */
    std::optional<juce::Point<int>> asked;
};
} // namespace Vantide
