#include "EditorSizing.h"

#include "EditorLayout.h"

#include <algorithm>
#include <optional>

namespace Vantide {
namespace {
constexpr int defaultWidth = 800, defaultHeight = 205;
constexpr int minimumWidth = 600, minimumHeight = 154;
constexpr int maximumWidth = 1920, maximumHeight = 493;
} // namespace

EditorSizing::EditorSizing(juce::AudioProcessorEditor& e, juce::Component& p, juce::Component& n, juce::Colour background)
    : editor(e), page(p), notice(n), sizes(e), resizeHandle(e, sizes, background), sizeHints(e, sizes), visibleArea(e),
      followHost(e, sizes, visibleArea), hostShrink(e, sizes, followHost)
{
    sizes.onUserResizingChanged = [this] { dragChanged(); };
    visibleArea.onChanged = [this] { showInWhatShows(); };

    // The resize handle is not the framework's child of the editor, which
    // the page's window would cover, but a window over the page's window
    // (resizeHandle).
    editor.setResizable(true, false);
    sizes.setPageRatio(pageRatio);
    sizes.setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    editor.setConstrainer(&sizes);
}

EditorSizing::~EditorSizing()
{
    sizes.onUserResizingChanged = nullptr;
    visibleArea.onChanged = nullptr;
    // The constrainer goes before the framework's part of the editor.
    editor.setConstrainer(nullptr);
}

void EditorSizing::takeSavedHeight(int saved)
{
    // The constrainer brings the size inside the limits. Only a height whose
    // width could not be held is first brought down, to one still above the
    // maximum, so it ends at the maximum like any other height above it.
    if (saved < 1)
        editor.setSize(defaultWidth, defaultHeight);
    else {
        const auto h = std::min(saved, 2 * maximumHeight);
        editor.setSize(static_cast<int>(h * pageRatio), h);
    }

    editor.setBoundsConstrained(editor.getBounds());
    sizeHints.update();
}

void EditorSizing::layOut()
{
    const juce::Point<int> largest{sizes.getMaximumWidth(), sizes.getMaximumHeight()};
    const auto whole = editor.getLocalBounds();
    const auto shown = EditorLayout::shownArea(whole, sizes.isUserResizing() ? std::nullopt : visibleArea.get(), largest);
    auto* peer = editor.getPeer();
    const auto room = pageRoom.areaFor(EditorLayout::shownArea(whole, std::nullopt, largest), shown, visibleArea.get(),
        peer != nullptr ? peer->getNativeHandle() : nullptr);
    page.setBounds(pageHasArea ? EditorLayout::pageArea(room, pageRatio) : juce::Rectangle<int>());
    notice.setBounds(shown.reduced(16));
    resizeHandle.setShownArea(shown);
}

void EditorSizing::showInWhatShows()
{
    layOut();
    followHost.check();
}

void EditorSizing::fitToWhatShows()
{
    visibleArea.update();
    showInWhatShows();
}

void EditorSizing::dragChanged()
{
    sizeHints.update();
    // At a drag's end the hints give the editor's own limits again: a host
    // that reads them only when asked for a size reads them now.
    if (!sizes.isUserResizing() && onDragEnded)
        onDragEnded();
    fitToWhatShows();
}
} // namespace Vantide
