// Where the editor puts its page and its resize handle: within the part of
// the editor that can be seen (all of it, or what the host's windows leave
// of it), the page as large as fits on its ratio, centred, and the handle in
// that part's bottom right corner. Pure arithmetic, in the editor's units.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace Vantide::EditorLayout {
/** The part of `editor` (its local bounds) that shows: where `visible` (what
    the windows around it leave to be seen) is known and holds some of it,
    that part, else all of it; where that is wider or higher than
    `largest` (a host gave the editor more than its largest size), an area
    at most `largest` centred in it, the rest the editor's background. */
juce::Rectangle<int> shownArea(juce::Rectangle<int> editor, const std::optional<juce::Rectangle<int>>& visible, juce::Point<int> largest);

/** The page's area in `shown` for a page of `ratio` (width over height):
    the largest on the ratio that fits, centred. An area within a pixel or
    two (or a hundredth) of the ratio is taken whole (the page scales itself to fit and its
    own background fills the rest). */
juce::Rectangle<int> pageArea(juce::Rectangle<int> shown, double ratio);
} // namespace Vantide::EditorLayout
