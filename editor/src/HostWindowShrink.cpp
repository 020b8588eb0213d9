/*
 * During a drag of the resize handle, asks the display to resize the host's top-level window when
 * the editor is still larger than the handle wants. The size comes from the constrainer, the
 * window's area at the drag's start from FollowHostWindow.
 */
#include "HostWindowShrink.h"

#include "HostWindowTree.h"
#include "WindowSizeHints.h"

namespace Vantide {
HostWindowShrink::HostWindowShrink(juce::Component& e, EditorConstrainer& c, const FollowHostWindow& f)
    : juce::ComponentMovementWatcher(&e), editor(e), constrainer(c), followHost(f)
{
}

void HostWindowShrink::follow()
{
    const auto handleAsked = constrainer.sizeAskedByHandle();
    const auto hostAtStart = followHost.hostWindowAtDragStart();
    auto* peer = editor.getPeer();
    if (!handleAsked.has_value() || peer == nullptr) {
        // Forgotten outside a drag, so that the next drag may ask for the same size again.
        asked.reset();
        return;
    }
    if (!hostAtStart.has_value() || (editor.getWidth() <= handleAsked->x && editor.getHeight() <= handleAsked->y))
        return; // the host followed the handle

    const auto own = HostDisplay::windowOf(peer);
    const auto top = HostWindowTree::topLevel(*display, HostWindowTree::ancestry(*display, own));
    const auto topArea = top != 0 ? display->geometry(top) : std::nullopt;
    if (!topArea.has_value())
        return;

    // What lay around the editor in the host's window when the drag began,
    // around the size the handle asks for now.
    const auto start = constrainer.getDragStartSize();
    // With a host area of 820 x 300 around an editor of 800 x 205, 20 x 95 lies around it; a
    // handle asking for 700 x 180 then leads to 720 x 275, before scaling to pixels.
    const auto around = juce::Point<int>(hostAtStart->getWidth(), hostAtStart->getHeight()) - start;
    const auto inPixels = WindowSizeHints::inWindowPixels(editor, *handleAsked + around);
    const juce::Point<int> wanted{inPixels.getWidth(), inPixels.getHeight()};
    if (wanted == juce::Point<int>(topArea->getWidth(), topArea->getHeight()) || asked == wanted || wanted.x < 1 || wanted.y < 1)
        return;
    // Kept so that a host that does not take this size is not asked for it at each call.
    asked = wanted;
    display->resize(top, wanted);
}
} // namespace Vantide
