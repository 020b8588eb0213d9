// The editor's own connection to the X display, and the one place where the
// editor asks about or acts on windows: its host's (the line of windows above
// the editor's, the host's top-level window), the helper's page window, and
// its own, which go with the host's window when the host destroys that. It is
// libxcb's connection, not Xlib's: a request that fails comes back failed to
// its caller (a window that has gone reads as nothing, a change to it as
// false), and no error of it ever reaches Xlib's error handler, which is the
// host process's own and may end the host (GTK's does, for any error). A
// window whose destroy event came is dropped from every watch and never asked
// about again.
//
// Listeners name the windows whose events they want (their structure, their
// children's, their properties); every event that comes reaches every
// listener, when the message loop finds the connection's socket readable, or
// at the loop's next turn when a request's answer read it in.
//
// One connection for the process, shared by every editor in it: it is opened
// with the first holder of a juce::SharedResourcePointer<HostDisplay> and
// closed with the last. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Vantide {
class HostDisplay : private juce::AsyncUpdater {
public:
    /** A window as the display numbers it. */
    using Window = std::uint32_t;

    /** What a listener watches on a window (combined as flags). */
    enum Watch : std::uint32_t {
        /** The window moved, was resized, restacked, mapped, unmapped, put into another window or destroyed. */
        structure = 1u << 17,
        /** The same of each of its children, and a child made in it. */
        children = 1u << 19,
        /** A property of the window changed. */
        properties = 1u << 22,
    };

    /** One event the display sent. */
    struct Event {
        enum class Kind { configured, destroyed, unmapped, mapped, reparented, created, propertyChanged, other };
        Kind kind = Kind::other;
        /** The window watched that the event came for (a child's parent for `children`). */
        Window watched = 0;
        /** The window the event tells of. */
        Window window = 0;
        /** The property that changed (propertyChanged). */
        std::uint32_t property = 0;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        /** An event came. */
        virtual void hostDisplayEvent(const Event& event) = 0;
    };

    /** A window's parent and children, bottom to top. */
    struct Tree {
        Window parent = 0, root = 0;
        std::vector<Window> children;
    };

    /** The size hints a window gives (WM_NORMAL_HINTS), in its pixels. */
    struct SizeHints {
        juce::Rectangle<int> place;
        juce::Point<int> minimum, maximum, base;
    };

    /** The window of a framework's peer as the display numbers it (0: no peer). */
    static Window windowOf(const juce::ComponentPeer* peer)
    {
        return peer != nullptr ? static_cast<Window>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())) : 0;
    }

    /** Connects (nothing works where no display opens). */
    HostDisplay();
    /** Disconnects: the display forgets every watch with the connection. */
    ~HostDisplay() override;
    HostDisplay(const HostDisplay&) = delete;
    HostDisplay& operator=(const HostDisplay&) = delete;

    /** True while the connection works. */
    bool isOpen() const noexcept;

    /** Makes `listener` hear of the events of `watch` on each of `windows`,
        in place of what it watched before; true where that changed. A
        window that has gone is left out. */
    bool watch(Listener& listener, const std::vector<Window>& windows, std::uint32_t watch);
    /** Stops `listener` hearing of anything (called before it goes). */
    void forget(Listener& listener);

    /** The screen's root window (0 while closed). */
    Window root() const noexcept { return rootWindow; }
    /** The window's parent and children; nothing where it has gone. */
    std::optional<Tree> tree(Window window);
    /** Whether the window carries the property; nothing where it has gone. */
    std::optional<bool> hasProperty(Window window, const char* name);
    /** The window's place in its parent and its size; nothing where it has gone. */
    std::optional<juce::Rectangle<int>> geometry(Window window);
    /** The window's place on the screen and its size; nothing where it has gone. */
    std::optional<juce::Rectangle<int>> onScreen(Window window);
    /** The flags of the window's WM_NORMAL_HINTS (0 where it has none);
        nothing where it has gone. */
    std::optional<std::uint32_t> sizeHintFlags(Window window);
    /** Sets the window's WM_NORMAL_HINTS (the place and size as the user's,
        the minimum, maximum and base sizes); done on the display when this
        returns. False where the window has gone. */
    bool setSizeHints(Window window, const SizeHints& hints);
    /** Asks for the window to take a size, as a window asks to be resized
        itself; false where the window has gone. */
    bool resize(Window window, juce::Point<int> size);
    /** Puts the window above its siblings; false where it has gone. */
    bool raise(Window window);

    /** WM_NORMAL_HINTS flags: a minimum size, a maximum size. */
    static constexpr std::uint32_t minimumSizeFlag = 1u << 4, maximumSizeFlag = 1u << 5;

private:
    struct Connection;

    /** Reads what came on the socket and hands on every event. */
    void readAndHandOn();
    /** Takes the events a request's answer read in, to hand them on at the loop's next turn. */
    void takeQueued();
    void handleAsyncUpdate() override;
    /** Hands on the events taken. */
    void handOn();
    /** Selects on the display what the listeners watch on `window`; false where it has gone. */
    bool select(Window window);
    /** Forgets a window that has gone. */
    void drop(Window window);
    std::uint32_t atom(const char* name);

    /** libxcb's connection. */
    std::unique_ptr<Connection> connection;
    /** The screen's root window (0: no connection). */
    Window rootWindow = 0;
    /** The connection's socket, which the message loop watches (-1: none). */
    int socket = -1;
    /** What each listener watches on each window. */
    std::map<Window, std::map<Listener*, std::uint32_t>> watches;
    /** What is selected on the display on each window: what its listeners watch together. */
    std::map<Window, std::uint32_t> selected;
    /** The atoms asked for, by name. */
    std::map<juce::String, std::uint32_t> atoms;
    /** Events read and not yet handed on, in order. */
    std::deque<Event> taken;
    juce::ListenerList<Listener> listeners;
    /** Events are being handed on (a listener's request hands on none itself). */
    bool handingOn = false;
};
} // namespace Vantide
