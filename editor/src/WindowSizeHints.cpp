// The framework's X11 interface (its display connection and its loaded
// Xlib): what the framework sent there goes before the hints.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowSizeHints.h"

#include "FrameworkDisplay.h"

namespace Vantide {
namespace {
/** The predefined atom WM_NORMAL_HINTS. */
constexpr std::uint32_t wmNormalHints = 40;
} // namespace

WindowSizeHints::WindowSizeHints(juce::Component& e, EditorConstrainer& c) : juce::ComponentMovementWatcher(&e), editor(e), constrainer(c)
{
    update();
}

WindowSizeHints::~WindowSizeHints() { display->forget(*this); }

void WindowSizeHints::componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
    // The framework rewrote the hints when it placed the window, which may
    // have left the editor where it was in it (the watcher passes on only a
    // change of the editor's own place or size), and a new scale comes with
    // neither flag.
    update();
}

void WindowSizeHints::hostDisplayEvent(const HostDisplay::Event& event)
{
    const auto window = HostDisplay::windowOf(editor.getPeer());
    if (window == 0 || event.kind != HostDisplay::Event::Kind::propertyChanged || event.window != window || event.property != wmNormalHints)
        return;
    // The framework's own hints carry no minimum.
    if (const auto flags = display->sizeHintFlags(window); flags.has_value() && (*flags & HostDisplay::minimumSizeFlag) == 0)
        update();
}

juce::Rectangle<int> WindowSizeHints::inWindowPixels(juce::Component& editor, juce::Point<int> size)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return {};
    auto& top = peer->getComponent();
    const auto scale = peer->getPlatformScaleFactor() * top.getDesktopScaleFactor();
    return (top.getLocalArea(&editor, juce::Rectangle<int>(size.x, size.y)).toDouble() * scale).getSmallestIntegerContainer();
}

void WindowSizeHints::update()
{
    const auto window = HostDisplay::windowOf(editor.getPeer());
    display->watch(*this, {window}, HostDisplay::properties);
    if (window == 0 || editor.getWidth() < 1 || editor.getHeight() < 1)
        return;

    // (A host may give the window another size than the editor's for a
    // moment: the limits are the editor's own.)
    const auto inPixels = [&](int width, int height) {
        const auto area = inWindowPixels(editor, {width, height});
        return juce::Point<int>(area.getWidth(), area.getHeight());
    };
    const auto place = display->geometry(window);
    if (!place.has_value())
        return;
    const auto asked = constrainer.sizeAskedByHandle();
    HostDisplay::SizeHints hints;
    // What the framework put there (the window's place and size, as the
    // user's), and the limits.
    hints.place = *place;
    hints.minimum = asked.has_value() ? inPixels(asked->x, asked->y) : inPixels(constrainer.getMinimumWidth(), constrainer.getMinimumHeight());
    const auto maximum = inPixels(constrainer.getMaximumWidth(), constrainer.getMaximumHeight());
    hints.maximum = {std::max(hints.minimum.x, maximum.x), std::max(hints.minimum.y, maximum.y)};
    hints.base = inPixels(editor.getWidth(), editor.getHeight());
    // The framework writes its own hints (without the limits) as it places
    // its window, on its connection: those are on the display first, and
    // these replace them.
    FrameworkDisplay().sync();
    // The host may read them on a connection of its own as soon as this
    // returns (asked for a size at the end of a drag, suil reads them before
    // it answers): they are on the display before then, not merely sent.
    display->setSizeHints(window, hints);
}
} // namespace Vantide
