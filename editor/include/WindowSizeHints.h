// Tells a host that embeds the editor's window which sizes that window may
// take. Its WM_NORMAL_HINTS carry the editor's minimum and maximum size and
// its present size as the base, in the window's pixels, beside the place
// and size the framework puts there: an embedding library that finds no
// minimum takes the size last asked for as the host window's minimum (suil,
// through which GTK hosts such as jalv embed an editor), and its host window
// then never lets the editor shrink. While the user drags the editor's
// resize handle the minimum is the size the handle asks for: a GTK host's
// window otherwise keeps its size and grows only to its content's minimum,
// so this is what lets the handle make it larger, and it lets the window
// take a smaller size (see HostWindowShrink) while it still holds the editor
// at the larger one. The framework writes the hints anew,
// without the limits, each time it places the window, so they are written
// again after it: whenever the editor or a parent moves, is resized or
// rescaled, or the editor goes into another window. The framework also
// places its window again, unseen by any listener, at a paint after an idle
// spell (it makes its picture of the window anew): the window's properties
// are watched on the editor's own connection (HostDisplay), and the hints
// written again as soon as they change to carry no minimum. The hints are
// written there too: a window the host destroyed (and the editor's with it)
// is no error in the host. Message thread only.
#pragma once

#include "EditorConstrainer.h"
#include "HostDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantide {
class WindowSizeHints : private juce::ComponentMovementWatcher, private HostDisplay::Listener {
public:
    /** Hints for the window that holds `editor`, from the limits of
        `constrainer` (the editor's); both outlive this. Its owner calls
        update() when a drag of the handle starts or ends. */
    WindowSizeHints(juce::Component& editor, EditorConstrainer& constrainer);
    ~WindowSizeHints() override;

    /** Writes the hints now (the limits changed). */
    void update();

    /** `size` of `editor` (in its units) in its window's pixels: its area in
        the window's component at that size, scaled as the framework scales
        the window; empty while the editor is in no window. */
    static juce::Rectangle<int> inWindowPixels(juce::Component& editor, juce::Point<int> size);

private:
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool, bool) override { update(); }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    /** Writes the hints again where the framework replaced them. */
    void hostDisplayEvent(const HostDisplay::Event& event) override;

    juce::Component& editor;
    EditorConstrainer& constrainer;
    /** The editor's own connection to the display. */
    juce::SharedResourcePointer<HostDisplay> display;
};
} // namespace Vantide
