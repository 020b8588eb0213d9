#include "FollowHostWindow.h"

#include <algorithm>

namespace Vantide {
FollowHostWindow::FollowHostWindow(juce::Component& e, EditorConstrainer& c, const VisibleArea& v) : editor(e), constrainer(c), visible(v)
{
}

std::optional<juce::Point<int>> FollowHostWindow::marginAt(juce::Point<int> editorSize) const
{
    const auto& host = visible.getHostWindow();
    if (!host.has_value())
        return std::nullopt;
    return host->getBottomRight() - editorSize;
}

void FollowHostWindow::check()
{
    const juce::Point<int> size{editor.getWidth(), editor.getHeight()};
    if (sizing)
        return;
    if (constrainer.isUserResizing()) {
        // A new drag: what it leads to is judged at its end.
        following.reset();
        if (!dragStartMargin.has_value())
            dragStartMargin = marginAt(constrainer.getDragStartSize());
        sizeSeen = size;
        return;
    }
    if (dragStartMargin.has_value()) {
        const auto before = *dragStartMargin;
        dragStartMargin.reset();
        const auto now = marginAt(size);
        // The host did not follow where the editor now reaches past its
        // window, or leaves a strip of it where it reached the window's edge
        // when the drag began (a pixel either way is the rounding of a
        // scaled size). A host window with room to spare around the editor
        // holds whatever size the drag left.
        if (before.has_value() && now.has_value()) {
            const auto past = now->x < -1 || now->y < -1;
            const auto strip = (before->x <= 1 && now->x > 1) || (before->y <= 1 && now->y > 1);
            if (past || strip)
                following = juce::Point<int>(std::max(0, before->x), std::max(0, before->y));
        }
    } else if (following.has_value() && size != sizeSeen)
        following.reset(); // the host gave the editor a size of its own
    sizeSeen = size;

    const auto& host = visible.getHostWindow();
    if (!following.has_value() || !host.has_value())
        return;
    const auto room = host->getBottomRight() - *following;
    if (room == size || room.x < 1 || room.y < 1)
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
