// The editor's sizes for every resize, its handle's drag and the host's
// alike: the limits set on it, and no larger than the room the usable area
// of the display the editor is on leaves right of and below the editor's top
// left corner, so that the editor never grows past the screen and its bottom
// right corner, where the handle is, stays on it. The page's ratio holds
// only for the sizes the handle asks for: a size that a host or a window
// manager gives, of any shape within the limits, is taken as it is (the
// editor fits its page inside), so the editor fills the window it is given
// and a host that checks a size with the editor gets back the same size.
// Where the editor's window lies is asked on the editor's own connection
// (HostDisplay). Message thread only.
#pragma once

#include "HostDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Vantide {
class EditorConstrainer : public juce::ComponentBoundsConstrainer {
public:
    /** Sizes for `editor`, which outlives this. */
    explicit EditorConstrainer(juce::Component& editor) : editor(editor) {}

    /** The largest width and height, in the editor's units, that the
        display's usable area leaves the editor from its top left corner;
        nothing while the editor is on no display. */
    std::optional<juce::Point<int>> roomOnDisplay() const;

    /** The ratio (width over height) of the sizes the handle asks for. */
    void setPageRatio(double ratio) noexcept { pageRatio = ratio; }
    double getPageRatio() const noexcept { return pageRatio; }

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits,
        bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) override;

    /** True while the user drags the editor's resize handle. */
    bool isUserResizing() const noexcept { return userResizing; }
    /** Called when a drag of the handle starts or ends. */
    std::function<void()> onUserResizingChanged;

    /** Runs `step`, the handle's answer to the pointer's move: the size it
        gives the editor is the size the handle asks for. (The host's answer
        may come this way too, from the framework's plug-in wrapper.) */
    void handleStep(const std::function<void()>& step);
    /** While the user drags the handle, the size the handle last asked
        for (the editor's size when the drag started, until it asks); nothing
        otherwise. In the editor's units. */
    std::optional<juce::Point<int>> sizeAskedByHandle() const;
    /** The editor's size when the latest drag of the handle started, in its units. */
    juce::Point<int> getDragStartSize() const noexcept { return dragStartSize; }

    void resizeStart() override;
    void resizeEnd() override;
    void applyBoundsToComponent(juce::Component& component, juce::Rectangle<int> bounds) override;

private:
    juce::Component& editor;
    /** The editor's own connection to the display. */
    juce::SharedResourcePointer<HostDisplay> display;
    bool userResizing = false, inHandleStep = false;
    juce::Point<int> dragStartSize, askedSize;
    double pageRatio = 0.0;
};
} // namespace Vantide
