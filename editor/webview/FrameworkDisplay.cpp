#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "FrameworkDisplay.h"

// The framework's hook into its event loop, through which its plug-in
// wrappers run its handler of a connection when the host's loop finds
// something to read there.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <dlfcn.h>

namespace Vantide {
namespace {
    /** A turn of the message loop that hands the queued events on is asked for. */
    bool handOnAsked = false;

    /** Runs the framework's handler of its connection, which hands on every
        event in the connection's queue (and returns at once when there is none). */
    void handOnQueuedEvents()
    {
        handOnAsked = false;
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (auto* display = system != nullptr ? system->getDisplay() : nullptr)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(juce::X11Symbols::getInstance()->xConnectionNumber(display));
    }
} // namespace

FrameworkDisplay::FrameworkDisplay() : display(juce::XWindowSystem::getInstance()->getDisplay()), x(*juce::X11Symbols::getInstance()) {}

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
    if (display == nullptr || handOnAsked || x.xEventsQueued(display, QueuedAlready) == 0)
        return;
    // At the loop's next turn, not now: the caller may be handling one of
    // those events itself. (A loop that is going takes no message, and a
    // later call asks again.)
    handOnAsked = juce::MessageManager::callAsync(handOnQueuedEvents);
}
} // namespace Vantide
