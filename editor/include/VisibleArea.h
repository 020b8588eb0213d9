// The part of the editor that the windows holding it let be seen, and where
// the host's top-level window lies around it. The part seen is the editor's
// window clipped by each window above it, up to (not including) the screen's
// root window: a host that does not follow the editor's size (its window
// keeps its size, or it resizes only a wrapper inside it) hides the rest of
// the editor; a window partly off the screen hides nothing here. The windows
// above the editor's belong to the host, and the display tells of each
// change to them: on the editor's own connection (HostDisplay) it watches
// the structure of the editor's window and of every window above it, and
// reads the windows again when any of them is moved, resized, put into
// another window or destroyed, however late that comes (a window that went
// is asked about no more; the line is read anew from the editor's window
// up); also at once when the editor moves, is resized or goes into another
// window. Nothing is read on a timer. onChanged is called when either area
// changed. Message thread only.
#pragma once

#include "HostDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace Vantide {
class VisibleArea : private juce::ComponentMovementWatcher, private HostDisplay::Listener {
public:
    /** Watches `editor`, which outlives this. */
    explicit VisibleArea(juce::Component& editor);
    ~VisibleArea() override;

    /** The part of the editor that can be seen, in its units (empty when
        nothing of it can); nothing while it is in no window or the display
        cannot tell. */
    const std::optional<juce::Rectangle<int>>& get() const noexcept { return area; }

    /** The host's top-level window (the one a window manager manages, or
        without one the child of the screen's root), in the editor's units
        relative to the editor; nothing while the editor's window is itself
        a top-level window, is in none or the display cannot tell. */
    const std::optional<juce::Rectangle<int>>& getHostWindow() const noexcept { return hostWindow; }

    /** Called when get() or getHostWindow() changed. */
    std::function<void()> onChanged;

    /** Reads the windows from the display now. */
    void update();

private:
    struct Reading {
        std::optional<juce::Rectangle<int>> area, hostWindow;
        /** The editor's window and the windows above it. */
        std::vector<HostDisplay::Window> windows;
    };
    Reading read();
    /** A window of the line moved, was resized, shown, hidden, put into another window or destroyed. */
    void hostDisplayEvent(const HostDisplay::Event& event) override;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool, bool) override { update(); }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }

    juce::Component& editor;
    std::optional<juce::Rectangle<int>> area, hostWindow;
    /** The editor's own connection to the display. */
    juce::SharedResourcePointer<HostDisplay> display;
};
} // namespace Vantide
