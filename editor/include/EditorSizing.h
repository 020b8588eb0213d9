// The editor's size and its layout in what its host shows. The size: the
// saved height brought inside the limits and onto the page's ratio, the
// limits told to the host, the resize handle's drags, and the editor
// following the host's window where that did not follow a drag (see
// FollowHostWindow, HostWindowShrink). The layout: the page, the failure
// notice and the handle in the part of the editor that the host's windows
// let be seen (all of it while the handle is dragged: the host is on its
// way), at most the editor's largest size, centred; the page there only
// once it has asked for the plug-in's state, and on the whole editor until
// the host has made the room (see PageRoom). Message thread only.
#pragma once

#include "EditorConstrainer.h"
#include "FollowHostWindow.h"
#include "HostWindowShrink.h"
#include "PageRoom.h"
#include "ResizeHandleWindow.h"
#include "VisibleArea.h"
#include "WindowSizeHints.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Vantide {
class EditorSizing {
public:
    /** Width over height of the page's design (627 / 161). */
    static constexpr double pageRatio = 3.8944099378881987;

    /** Sizes and lays out `editor`, with its `page` and `notice` (children
        of it) and a handle drawn over `background`; the three outlive this. */
    EditorSizing(juce::AudioProcessorEditor& editor, juce::Component& page, juce::Component& notice, juce::Colour background);
    /** Takes the limits off the editor, whose framework part outlives this. */
    ~EditorSizing();

    /** Sizes the editor from the saved height (below 1: none saved). */
    void takeSavedHeight(int savedHeight);

    /** The page has asked for the plug-in's state: from the next layout on
        its view has its area (none until then). */
    void givePageItsArea() noexcept { pageHasArea = true; }

    /** The editor was resized: reads again what the host's windows show of
        it, lays it out in that and follows the host's window. */
    void fitToWhatShows();

    /** Lays the page, the notice and the handle out now. */
    void layOut();

    /** The resize handle, in a window of its own over the editor's bottom right corner. */
    ResizeHandleWindow& getResizeHandle() noexcept { return resizeHandle; }

    /** Called when a drag of the handle has ended, once the editor's window
        gives the editor's own limits again. */
    std::function<void()> onDragEnded;

private:
    /** The part that shows changed: the layout, and the editor's size following it. */
    void showInWhatShows();
    /** A drag of the handle started or ended. */
    void dragChanged();

    /** The editor sized and laid out. */
    juce::AudioProcessorEditor& editor;
    /** The page's web view, in the editor. */
    juce::Component& page;
    /** The failure notice, in the editor. */
    juce::Component& notice;
    /** The editor's sizes: its limits, the page's ratio and the room on its display. */
    EditorConstrainer sizes;
    /** The handle whose drags ask for a size. */
    ResizeHandleWindow resizeHandle;
    /** The limits, told to the host that embeds the editor's window. */
    WindowSizeHints sizeHints;
    /** What the host's windows let be seen of the editor, and the editor's size following it. */
    VisibleArea visibleArea;
    /** The editor sized to the host's window where that did not follow a drag. */
    FollowHostWindow followHost;
    /** The host's window made smaller with the handle where the host does not follow it. */
    HostWindowShrink hostShrink;
    /** Where the page goes until the host has made the room for the editor. */
    PageRoom pageRoom;
    /** The page has asked for the plug-in's state. */
    bool pageHasArea = false;
};
} // namespace Vantide
