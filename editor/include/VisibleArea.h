// The part of the editor that the windows holding it let be seen: the
// editor's window clipped by each window above it, up to (not including)
// the screen's root window. A host that does not follow the editor's size
// (its window keeps its size, or it resizes only a wrapper inside it) hides
// the rest of the editor; a window partly off the screen hides nothing
// here. The windows above the editor's belong to the host and tell nobody
// when they change: the area is read from the display four times a second
// while the editor is in a window, and at once when the editor moves, is
// resized or goes into another window; onChanged is called when it
// changed. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Vantide {
class VisibleArea : private juce::ComponentMovementWatcher, private juce::Timer {
public:
    /** Watches `editor`, which outlives this. */
    explicit VisibleArea(juce::Component& editor);

    /** The part of the editor that can be seen, in its units (empty when
        nothing of it can); nothing while it is in no window or the display
        cannot tell. */
    const std::optional<juce::Rectangle<int>>& get() const noexcept { return area; }

    /** Called when get() changed. */
    std::function<void()> onChanged;

    /** Reads the area from the display now. */
    void update();

private:
    std::optional<juce::Rectangle<int>> read() const;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool, bool) override { update(); }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    void timerCallback() override { update(); }

    juce::Component& editor;
    std::optional<juce::Rectangle<int>> area;
};
} // namespace Vantide
