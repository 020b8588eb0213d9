// The part of the editor that the windows holding it let be seen, and where
// the host's top-level window lies around it. The part seen is the editor's
// window clipped by each window above it, up to (not including) the screen's
// root window: a host that does not follow the editor's size (its window
// keeps its size, or it resizes only a wrapper inside it) hides the rest of
// the editor; a window partly off the screen hides nothing here. The windows
// above the editor's belong to the host, and the display tells of each
// change to them: on a connection of this object's own it asks for the
// structure events (StructureNotify) of the editor's window and of every
// window above it, and reads the windows again when any of them is moved,
// resized or put into another window, however late that comes (the events
// that came meanwhile are handled first, and the windows read again until
// none came during the reading); also at once when the editor moves, is
// resized or goes into another window. Nothing is read on a timer.
// onChanged is called when either area changed. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace Vantide {
class VisibleArea : private juce::ComponentMovementWatcher {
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
        std::vector<unsigned long> windows;
    };
    Reading read();
    /** Opens this object's own connection to the display, once. */
    void connect();
    /** Asks for the structure events of `windows` (and no longer of those
        it watched before); false where it had asked for them already. */
    bool watch(const std::vector<unsigned long>& windows);
    /** Takes the events that came on this object's connection; true where any came. */
    bool takeEvents();

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool, bool) override { update(); }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }

    juce::Component& editor;
    std::optional<juce::Rectangle<int>> area, hostWindow;
    /** This object's connection to the display (an Xlib Display; null until opened, or where none opens). */
    void* connection = nullptr;
    bool connectTried = false;
    /** The windows whose structure events are asked for. */
    std::vector<unsigned long> watched;
};
} // namespace Vantide
