#include "FollowHostWindow.h"

#include <algorithm>

namespace Vantide {
namespace {
/** What lies right of and below an editor of `size` within the host's
    window `host` (negative where the editor reaches past it). */
juce::Point<int> marginIn(juce::Rectangle<int> host, juce::Point<int> size) { return host.getBottomRight() - size; }
} // namespace

FollowHostWindow::FollowHostWindow(juce::Component& e, EditorConstrainer& c, const VisibleArea& v) : editor(e), constrainer(c), visible(v)
{
}

std::optional<juce::Rectangle<int>> FollowHostWindow::hostWindowAtDragStart() const
{
    return drag.has_value() ? drag->hostWindow : std::nullopt;
}

void FollowHostWindow::check()
{
    if (sizing)
        return;
    const juce::Point<int> size{editor.getWidth(), editor.getHeight()};
    if (constrainer.isUserResizing()) {
        // A new drag: what it leads to is judged at its end.
        if (!drag.has_value()) {
            drag = Drag{visible.getHostWindow()};
            following.reset();
        }
    } else if (drag.has_value()) {
        const auto ended = *drag;
        drag.reset();
        dragEnded(ended, size);
    } else if (following.has_value() && size != sizeSeen)
        following.reset(); // the host gave the editor a size of its own
    sizeSeen = size;
    if (!drag.has_value())
        takeTheRoom();
}

void FollowHostWindow::dragEnded(const Drag& ended, juce::Point<int> size)
{
    const auto& host = visible.getHostWindow();
    if (!ended.hostWindow.has_value() || !host.has_value())
        return;
    const auto before = marginIn(*ended.hostWindow, constrainer.getDragStartSize());
    const auto now = marginIn(*host, size);
    // The host did not follow where the editor now reaches past its window,
    // or leaves a strip of it where it reached the window's edge when the
    // drag began (a pixel either way is the rounding of a scaled size). A
    // host window with room to spare around the editor holds whatever size
    // the drag left.
    const auto past = now.x < -1 || now.y < -1;
    const auto strip = (before.x <= 1 && now.x > 1) || (before.y <= 1 && now.y > 1);
    if (past || strip)
        following = juce::Point<int>(std::max(0, before.x), std::max(0, before.y));
}

void FollowHostWindow::takeTheRoom()
{
    const auto& host = visible.getHostWindow();
    if (!following.has_value() || !host.has_value())
        return;
    const auto room = host->getBottomRight() - *following;
    if (room == juce::Point<int>(editor.getWidth(), editor.getHeight()) || room.x < 1 || room.y < 1)
        return;
    // Through the constrainer: within the editor's limits and the screen's
    // room, and of the window's shape (no ratio outside a drag).
    {
        const juce::ScopedValueSetter<bool> ownSize(sizing, true);
        constrainer.setBoundsForComponent(&editor, editor.getBounds().withSize(room.x, room.y), false, false, true, true);
    }
    sizeSeen = {editor.getWidth(), editor.getHeight()};
}
} // namespace Vantide
