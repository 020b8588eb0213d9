// The framework's X11 interface (its display connection and its loaded
// Xlib): the framework hears at once of what a raise showed of its window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ResizeHandleWindow.h"

#include "FrameworkDisplay.h"
#include "WindowBackground.h"

namespace Vantide {
ResizeHandleWindow::ResizeHandleWindow(juce::AudioProcessorEditor& e, EditorConstrainer& constrainer, juce::Colour colour)
    : juce::ComponentMovementWatcher(&e), editor(e), background(colour), resizer(e, constrainer)
{
    setOpaque(true);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    resizer.setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(resizer);
    setVisible(false);
    place();
}

ResizeHandleWindow::~ResizeHandleWindow()
{
    display->forget(*this);
    cancelPendingUpdate();
    removeFromDesktop();
}

ResizeHandleWindow::Resizer::Resizer(juce::Component& e, EditorConstrainer& c)
    : juce::ResizableCornerComponent(&e, &c), editor(e), constrainer(c)
{
}

void ResizeHandleWindow::Resizer::mouseDown(const juce::MouseEvent& e)
{
    juce::ResizableCornerComponent::mouseDown(e);
    startBounds = editor.getBounds();
    startPointer = juce::Desktop::getMousePosition().toFloat();
}

void ResizeHandleWindow::Resizer::mouseDrag(const juce::MouseEvent&)
{
    // The pointer's way on the screen since the press (the display's own
    // reading, not the event's), in this handle's units, which are the
    // editor's.
    const auto screenPerUnit = localAreaToGlobal(getLocalBounds().toFloat()).getWidth() / static_cast<float>(std::max(1, getWidth()));
    const auto way = (juce::Desktop::getMousePosition().toFloat() - startPointer) / screenPerUnit;
    const auto r = startBounds.withSize(startBounds.getWidth() + juce::roundToInt(way.x), startBounds.getHeight() + juce::roundToInt(way.y));
    constrainer.handleStep([&] { constrainer.setBoundsForComponent(&editor, r, false, false, true, true); });
}

void ResizeHandleWindow::setShownArea(juce::Rectangle<int> area)
{
    if (area == shownArea)
        return;
    shownArea = area;
    place();
}

void ResizeHandleWindow::paint(juce::Graphics& g) { g.fillAll(background); }

void ResizeHandleWindow::resized() { resizer.setBounds(getLocalBounds()); }

void ResizeHandleWindow::componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
    // A new transform of the editor (the host's scale) comes with neither
    // flag, and the watcher passes on only a change of place or size.
    place();
}

void ResizeHandleWindow::componentBroughtToFront(juce::Component& component)
{
    // The framework gives the pointer to the window last brought to the
    // front of those that hold it, and takes the editor's window, which
    // holds this one, for a window of its own beside it: this one goes in
    // front again. (A click on the editor brings the editor's window to the
    // front.)
    if (&component == editor.getTopLevelComponent() && isOnDesktop() && isVisible())
        toFront(false);
}

void ResizeHandleWindow::place()
{
    auto* peer = editor.getPeer();
    auto shows = peer != nullptr && editor.isShowing() && !peer->isFullScreen() && !peer->isKioskMode();

    // The editor's corner in the units of its window's component, and the
    // editor's scale in them: the handle's window takes the editor's units.
    auto newScale = scale;
    juce::Rectangle<float> corner;
    if (shows) {
        auto& top = peer->getComponent();
        auto shown = shownArea.isEmpty() ? editor.getLocalBounds() : shownArea.getIntersection(editor.getLocalBounds());
        const auto inTop = top.getLocalArea(&editor, shown.removeFromRight(size).removeFromBottom(size).toFloat());
        const auto editorScale = inTop.getWidth() / static_cast<float>(size);
        shows = editorScale > 0.0f;
        if (shows) {
            newScale = top.getDesktopScaleFactor() * editorScale;
            corner = inTop / editorScale;
        }
    }

    // The window goes with the editor's window, and is made anew for a new
    // scale (the framework sizes a window by its scale when it sets its bounds).
    if (isOnDesktop() && (!shows || peer->getUniqueID() != attachedTo || newScale != scale)) {
        removeFromDesktop();
        attachedTo = 0;
    }
    if (!shows) {
        setVisible(false);
        display->forget(*this);
        return;
    }

    scale = newScale;
    setBounds(corner.toNearestInt());
    const auto attached = !isOnDesktop();
    if (attached) {
        addToDesktop(0, peer->getNativeHandle());
        // Shown on its colour from its first frame.
        if (auto* own = getPeer())
            WindowBackground::set(*own, background);
        attachedTo = peer->getUniqueID();
        display->watch(*this, {HostDisplay::windowOf(peer)}, HostDisplay::children);
    }
    if (attached || !isVisible()) {
        setVisible(true);
        // Whatever else this change puts into the editor's window (the
        // page's window, moved there by its own listener after this one)
        // lies above a window made before it.
        raise();
    }
}

void ResizeHandleWindow::handleAsyncUpdate() { keepOnTop(); }

void ResizeHandleWindow::hostDisplayEvent(const HostDisplay::Event& event)
{
    using Kind = HostDisplay::Event::Kind;
    auto* peer = editor.getPeer();
    // (Of the editor's window's children, not of the editor's window itself.)
    if (peer != nullptr && event.watched == HostDisplay::windowOf(peer) && event.window != event.watched
        && (event.kind == Kind::created || event.kind == Kind::reparented || event.kind == Kind::mapped || event.kind == Kind::configured))
        keepOnTop();
}

void ResizeHandleWindow::keepOnTop()
{
    auto* peer = getPeer();
    if (peer == nullptr || !isVisible())
        return;

    // The parent's children come bottom to top: the last one is on top.
    const auto window = HostDisplay::windowOf(peer);
    const auto own = display->tree(window);
    const auto siblings = own.has_value() ? display->tree(own->parent) : std::nullopt;
    if (siblings.has_value() && !siblings->children.empty() && siblings->children.back() != window && display->raise(window))
        // The display tells the framework's connection what of the window
        // the raise showed, and the framework draws it once it has read that:
        // read now, and handed on at the loop's next turn (nothing else may
        // come on that connection for a long while).
        FrameworkDisplay().sync();
}
} // namespace Vantide
