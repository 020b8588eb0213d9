#include "FollowHostWindow.h"

namespace Vantide {
FollowHostWindow::FollowHostWindow(juce::Component& e, EditorConstrainer& c, const VisibleArea& v) : editor(e), constrainer(c), visible(v)
{
}

FollowHostWindow::~FollowHostWindow() { stopTimer(); }

void FollowHostWindow::check()
{
    const auto& area = visible.get();
    const juce::Point<int> size{editor.getWidth(), editor.getHeight()};
    if (constrainer.isUserResizing()) {
        // A new drag: what it leads to is judged anew.
        takenAt.reset();
        stopTimer();
        return;
    }
    const auto hidden = area.has_value() && !area->isEmpty() && !area->contains(editor.getLocalBounds());
    if (!hidden || takenAt == size) {
        stopTimer();
        return;
    }
    // Counted from the first reading that found part of the editor hidden.
    if (!isTimerRunning())
        startTimer(momentMs);
}

void FollowHostWindow::timerCallback()
{
    stopTimer();
    const auto& area = visible.get();
    if (constrainer.isUserResizing() || !area.has_value() || area->isEmpty() || area->contains(editor.getLocalBounds()))
        return;
    // Through the constrainer: within the editor's limits, and of the shape
    // the windows show (no ratio outside a drag).
    constrainer.setBoundsForComponent(&editor, editor.getBounds().withSize(area->getWidth(), area->getHeight()), false, false, true, true);
    takenAt = juce::Point<int>(editor.getWidth(), editor.getHeight());
}
} // namespace Vantide
