// The editor follows the window its host gives it. A drag of the resize
// handle is a request: the editor takes the size the handle asks for, and
// the host is asked for the room (the framework's plug-in wrappers ask it:
// LV2's ui:resize, VST3's resizeView). Where the host gives no room (its
// window keeps its size, or it resizes only a wrapper inside it), and
// whenever else the windows around the editor show less than all of it,
// the editor takes, once that has lasted a moment with no drag going on,
// the size those windows show, within its limits: its handle is back in
// sight, and the user can always drag again. It does so once for each size
// it finds hidden (a host that keeps the editor's window partly outside its
// own, as a centring host may, is not chased down to the minimum). Message
// thread only.
#pragma once

#include "EditorConstrainer.h"
#include "VisibleArea.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Vantide {
class FollowHostWindow : private juce::Timer {
public:
    /** How long the windows around the editor may hide part of it before it takes the size they show. */
    static constexpr int momentMs = 1000;

    /** Follows for `editor`, sized through `constrainer` (the editor's),
        what `visible` reads; all three outlive this. */
    FollowHostWindow(juce::Component& editor, EditorConstrainer& constrainer, const VisibleArea& visible);
    ~FollowHostWindow() override;

    /** Looks again: the visible area, the editor's size or the drag changed. */
    void check();

private:
    void timerCallback() override;

    juce::Component& editor;
    EditorConstrainer& constrainer;
    const VisibleArea& visible;
    /** The editor's size when it last took what the windows show. */
    std::optional<juce::Point<int>> takenAt;
};
} // namespace Vantide
