// A stand-in for the editor's web-view helper, for the tests of the editor's
// wait for the page to draw: it speaks the helper's side of HelperChannel.h
// without WebKit. It makes a window as the helper does (off the screen, out
// of a window manager's hands), tells the editor it is ready, asks for the
// plug-in's state as the page does (the editor gives the view its size
// then), and reports the page drawn as VANTIDE_FAKE_HELPER_DRAWS says,
// 800 ms after its window was given a size:
//   "given":  at each size its window is given;
//   "other":  at a size it is never given (10x10), once;
//   "width":  at each size given, 7 pixels taller (the width alone right);
//   "height": at each size given, 7 pixels wider (the height alone right).
// Its window carries the property _VANTIDE_FAKE_HELPER from the start and,
// from just before each report, _VANTIDE_FAKE_DRAWN with the size reported
// and the time of the report on the system's steady clock, in milliseconds
// ("WxH@T"). The end of the socket ends it.
#include "HelperChannel.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
namespace Channel = Vantide::HelperChannel;

bool sendAll(int socket, const std::vector<std::uint8_t>& frame)
{
    std::size_t done = 0;
    while (done < frame.size()) {
        const auto n = ::send(socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int socket = std::atoi(argv[1]);
    const std::string mode = std::getenv("VANTIDE_FAKE_HELPER_DRAWS") != nullptr ? std::getenv("VANTIDE_FAKE_HELPER_DRAWS") : "given";
    const bool drawsAtGivenSize = mode != "other";
    // How much the size reported differs from the size given.
    const int widthOff = mode == "height" ? 7 : 0, heightOff = mode == "width" ? 7 : 0;

    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 3;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x101214;
    attributes.event_mask = StructureNotifyMask;
    const auto window = XCreateWindow(display, DefaultRootWindow(display), -10000, -10000, 200, 200, 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    const auto marker = XInternAtom(display, "_VANTIDE_FAKE_HELPER", False);
    const auto drawnAtom = XInternAtom(display, "_VANTIDE_FAKE_DRAWN", False);
    const long one = 1;
    XChangeProperty(display, window, marker, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
    XMapWindow(display, window);
    XSync(display, False);

    sendAll(socket, Channel::Writer(Channel::Kind::ready).u64(window).finish());
    // As the page does once it has loaded.
    sendAll(socket, Channel::Writer(Channel::Kind::pageLoaded).text("juce://juce.backend/").finish());
    sendAll(socket, Channel::Writer(Channel::Kind::pageMessage)
                        .text("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"getPluginState\",\"params\":[],\"resultId\":1}}")
                        .finish());

    using Clock = std::chrono::steady_clock;
    int width = 200, height = 200;
    bool pending = false, reported = false;
    Clock::time_point dueAt;
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        poll(fds, 2, 20);
        if (fds[0].revents != 0) {
            std::uint8_t chunk[65536];
            const auto got = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                break;
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == window
                && (event.xconfigure.width != width || event.xconfigure.height != height)) {
                width = event.xconfigure.width;
                height = event.xconfigure.height;
                if (drawsAtGivenSize || !reported) {
                    pending = true;
                    dueAt = Clock::now() + std::chrono::milliseconds(800);
                }
            }
        }
        if (pending && Clock::now() >= dueAt) {
            pending = false;
            reported = true;
            const auto w = drawsAtGivenSize ? width + widthOff : 10, h = drawsAtGivenSize ? height + heightOff : 10;
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
            const auto text = std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(at);
            XChangeProperty(display, window, drawnAtom, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                static_cast<int>(text.size()));
            XSync(display, False);
            sendAll(socket, Channel::Writer(Channel::Kind::drawn).u32(static_cast<std::uint32_t>(w)).u32(static_cast<std::uint32_t>(h)).finish());
        }
    }
    XCloseDisplay(display);
    return 0;
}
