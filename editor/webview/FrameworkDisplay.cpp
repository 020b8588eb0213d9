#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "FrameworkDisplay.h"

// The framework's hook into its event loop, through which its plug-in
// wrappers run its handler of a connection when the host's loop finds
// something to read there.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <dlfcn.h>

#include <array>
#include <atomic>

namespace Vantide {
namespace {
    /** A turn of the message loop that hands the queued events on is asked for. */
    std::atomic<bool> handOnAsked{false};

    /** Runs the framework's handler of its connection, which hands on every
        event in the connection's queue (and returns at once when there is none). */
    void handOnQueuedEvents()
    {
        handOnAsked = false;
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (auto* display = system != nullptr ? system->getDisplay() : nullptr)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(juce::X11Symbols::getInstance()->xConnectionNumber(display));
    }

    /** Asks for a turn of the message loop that hands the queued events on,
        at its next turn (not now: the caller may be handling one of those
        events itself; a loop that is going takes no message, and a later
        event asks again). */
    void askForHandOn()
    {
        if (!handOnAsked.exchange(true) && !juce::MessageManager::callAsync(handOnQueuedEvents))
            handOnAsked = false;
    }

    /** Xlib's hook that turns an event from the wire into an XEvent as it
        goes into the queue; the hooks the connection had, by event type. */
    using WireToEvent = int (*)(::Display*, XEvent*, void*);
    using SetWireToEvent = WireToEvent (*)(::Display*, int, WireToEvent);
    std::array<WireToEvent, 128> convertersBefore{};
    /** The connection the hook is on. */
    ::Display* hooked = nullptr;

    int queueAndHandOn(::Display* display, XEvent* event, void* wire)
    {
        const auto type = static_cast<const unsigned char*>(wire)[0] & 0x7f;
        const auto before = convertersBefore[type];
        const auto queued = before != nullptr ? before(display, event, wire) : False;
        if (queued != False)
            askForHandOn();
        return queued;
    }

    /** Every event Xlib reads into the queue of the framework's connection,
        whoever's query read it (the framework's own, the editor's), asks for
        a hand-on: the framework's loop hands events on only when the
        connection's socket has something to read, and an event a query read
        in would otherwise wait until something else arrives (a step of the
        resize handle's drag, or what a window shows, for good). */
    void hookEventsRead(::Display* display)
    {
        static const auto setWireToEvent = reinterpret_cast<SetWireToEvent>(FrameworkDisplay::xlibFunction("XESetWireToEvent"));
        if (display == nullptr || display == hooked || setWireToEvent == nullptr)
            return;
        hooked = display;
        // (Event types 2 to 127: the core's and the extensions' own.)
        for (int type = 2; type < static_cast<int>(convertersBefore.size()); ++type)
            if (const auto before = setWireToEvent(display, type, queueAndHandOn); before != queueAndHandOn)
                convertersBefore[static_cast<std::size_t>(type)] = before;
    }
} // namespace

FrameworkDisplay::FrameworkDisplay() : display(juce::XWindowSystem::getInstance()->getDisplay()), x(*juce::X11Symbols::getInstance())
{
    hookEventsRead(display);
}

void FrameworkDisplay::sync() const
{
    if (display != nullptr)
        x.xSync(display, False);
}

void* FrameworkDisplay::xlibFunction(const char* name)
{
    // Already loaded: the framework loads it when it first opens its connection.
    auto* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        library = dlopen("libX11.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    return library != nullptr ? dlsym(library, name) : nullptr;
}

FrameworkDisplay::~FrameworkDisplay()
{
    if (display != nullptr && x.xEventsQueued(display, QueuedAlready) > 0)
        askForHandOn();
}
} // namespace Vantide
