// The editor follows the window its host gives it. A drag of the resize
// handle is a request: the editor takes the size the handle asks for, and
// the host is asked for the room (the framework's plug-in wrappers ask it:
// LV2's ui:resize, VST3's resizeView). Where the host's top-level window did
// not follow the drag (at the drag's end the editor reaches past its right
// or bottom edge, or leaves a strip of it where the editor reached that edge
// when the drag began: it kept its size, or it resized only a wrapper inside
// it), the editor takes the room from its own top left corner to that
// window's bottom right corner (less what lay between the two corners when
// the drag began), within its limits:
// it fills the window the host keeps, its handle in the window's corner,
// also when the drag was held back by the screen's edge. It takes that room
// again on every later change of the host's windows, however late, until
// the next drag or until the host gives the editor a size of its own.
// Nothing else changes the editor's size here: no size is taken after a
// time, and a host's window that shows only part of the editor at its
// opening (a busy host that has not sized it yet) leaves the editor at its
// size. Message thread only.
#pragma once

#include "EditorConstrainer.h"
#include "VisibleArea.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Vantide {
class FollowHostWindow {
public:
    /** Follows for `editor`, sized through `constrainer` (the editor's),
        the host's window that `visible` reads; all three outlive this. */
    FollowHostWindow(juce::Component& editor, EditorConstrainer& constrainer, const VisibleArea& visible);

    /** Looks again: the host's windows, the editor's size or the drag changed. */
    void check();

    /** While a drag goes on, the host's top-level window as it was when the
        drag began, in the editor's units relative to the editor; nothing
        while no drag goes on or that window was not known. */
    std::optional<juce::Rectangle<int>> hostWindowAtDragStart() const;

private:
    /** A drag of the handle going on. */
    struct Drag {
        /** The host's top-level window when it began (nothing: not known). */
        std::optional<juce::Rectangle<int>> hostWindow;
    };

    /** A drag ended at `size`: from now on the editor follows the host's
        window where that did not follow the drag. */
    void dragEnded(const Drag& ended, juce::Point<int> size);
    /** Sizes the editor to the room the host's window keeps, while it follows that. */
    void takeTheRoom();

    juce::Component& editor;
    EditorConstrainer& constrainer;
    const VisibleArea& visible;
    std::optional<Drag> drag;
    /** While the editor follows the host's window: what it leaves of that
        window right of and below it, in its units. */
    std::optional<juce::Point<int>> following;
    /** The editor's size when this last looked or sized it. */
    juce::Point<int> sizeSeen;
    /** This is sizing the editor itself (its check on that change passes). */
    bool sizing = false;
};
} // namespace Vantide
