// Where the editor lays its page out while its host has not made the room
// for it yet. A busy host (jalv.gtk3's and Ardour's LV2 windows on a slow
// display: suil's wrapper holds the editor in a 200x200 corner for seconds)
// shows only a corner of the editor at its opening: until the host's
// windows have shown the whole editor in its window, the page is laid out
// on the whole editor, which the host's windows cut, so that it never shows
// shrunk into that corner and shows whole, without drawing again, as soon
// as the host makes the room. From then on, in that window, the page goes
// in the part of the editor that shows: a host that shows less of it after
// that does so for good (a window larger than the screen, say), not for
// lack of time. Message thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace Vantide {
class PageRoom {
public:
    /** The area the page goes in, in the editor's units: `shown` (the part
        of the editor that shows) once the editor's window `window` has
        shown all of `whole` (where the editor shows when nothing hides it),
        else `whole`. `visible` is what the host's windows let be seen of
        the editor now (nothing: not known). */
    juce::Rectangle<int> areaFor(juce::Rectangle<int> whole, juce::Rectangle<int> shown, const std::optional<juce::Rectangle<int>>& visible,
        const void* window);

private:
    /** The editor's window in which the whole editor has shown (null: none yet). */
    const void* wholeShownIn = nullptr;
};
} // namespace Vantide
