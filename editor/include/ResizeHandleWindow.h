// The editor's resize handle in a small native window of its own, a child of
// the editor's window stacked above the embedded page's window, in the
// bottom right corner of the part of the editor that shows. The page's
// window covers whatever the editor draws in its own window; a window above
// it is what the display shows, what every way of reading the screen finds
// (a tool that composes the screen window by window included) and what the
// pointer reaches. On a busy machine the page's window has been seen above it
// after every placement the framework reports, so while it shows it watches
// the editor's window's children on the editor's own connection
// (HostDisplay), where it also asks and acts, and goes on top again whenever
// one of them is made, put there, shown or restacked; the framework then
// hears at once that its window shows more, and draws it. Message thread only.
#pragma once

#include "EditorConstrainer.h"
#include "HostDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vantide {
class ResizeHandleWindow : public juce::Component,
                           private juce::ComponentMovementWatcher,
                           private juce::AsyncUpdater,
                           private HostDisplay::Listener {
public:
    /** The handle's side in the editor's units, that of the framework's own corner handle. */
    static constexpr int size = 18;

    /** A handle that resizes `editor` through `constrainer` (the editor's),
        drawn over `background`. It follows the editor's window, place, size
        and scale, shows while the editor shows (its window not full screen)
        and goes with the editor, which outlives it. */
    ResizeHandleWindow(juce::AudioProcessorEditor& editor, EditorConstrainer& constrainer, juce::Colour background);
    ~ResizeHandleWindow() override;

    /** Puts the handle's window above the windows beside it again, once the
        message loop runs: called when another window was made in or moved
        into the editor's window, where it lies above the handle's. */
    void raise() { triggerAsyncUpdate(); }

    /** The part of the editor that shows, in its units: the handle goes in
        its bottom right corner (empty: the whole editor shows). */
    void setShownArea(juce::Rectangle<int> area);

    /** The framework's handle, which takes the drag. */
    juce::ResizableCornerComponent& getResizer() noexcept { return resizer; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Its units are the editor's, whatever scale the host gave the editor. */
    float getDesktopScaleFactor() const override { return scale; }

private:
    /** Attaches the window to the editor's window (anew when that changed),
        lays it over the editor's corner and shows or hides it. */
    void place();

    // The editor's listener, for the editor, its parents and its window.
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool, bool) override { place(); }
    void componentPeerChanged() override { place(); }
    void componentBroughtToFront(juce::Component& component) override;
    void componentVisibilityChanged() override { place(); }
    void handleAsyncUpdate() override;
    /** A window in the editor's window was made, put there, shown or restacked. */
    void hostDisplayEvent(const HostDisplay::Event& event) override;
    /** Puts the window above its sibling windows unless it is there already. */
    void keepOnTop();

    /** The framework's corner handle, led by where the pointer is on the
        screen. Its window moves with the corner it drags, and the framework
        places a pointer event by where it last had the window, which lags
        behind the window on a busy machine: the editor would miss steps of
        the drag and then overshoot them. Its drag steps are known to the
        constrainer as the handle's. */
    class Resizer : public juce::ResizableCornerComponent {
    public:
        Resizer(juce::Component& editor, EditorConstrainer& constrainer);
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;

    private:
        juce::Component& editor;
        EditorConstrainer& constrainer;
        /** The editor's bounds, and the pointer on the screen, when the drag began. */
        juce::Rectangle<int> startBounds;
        juce::Point<float> startPointer;
    };

    juce::AudioProcessorEditor& editor;
    juce::Colour background;
    Resizer resizer;
    float scale = 1.0f;
    juce::Rectangle<int> shownArea;
    /** The unique ID of the editor's window this window is a child of (0: none). */
    juce::uint32 attachedTo = 0;
    /** The editor's own connection to the display. */
    juce::SharedResourcePointer<HostDisplay> display;
};
} // namespace Vantide
