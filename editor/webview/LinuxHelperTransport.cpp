#include "LinuxHelperTransport.h"

#include "HelperChannel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, ...) would clash with the code above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace Vantide {
struct LinuxHelperTransport::Incoming {
    HelperChannel::FrameBuffer buffer;
};

namespace {
constexpr const char* helperName = "vantide-webview-helper";
constexpr int helperSocketFd = 3;

void anchor() {}
} // namespace

juce::File LinuxHelperTransport::findHelper()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) != 0 && info.dli_fname != nullptr) {
        const auto module = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(info.dli_fname));
        const auto beside = module.getSiblingFile(helperName);
        if (beside.existsAsFile())
            return beside;
    }
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile(helperName);
}

LinuxHelperTransport::LinuxHelperTransport() : incoming(std::make_unique<Incoming>()), self(std::make_shared<LinuxHelperTransport*>(this))
{
    holder.onResize = [this] { applyClearArea(); };
}

LinuxHelperTransport::~LinuxHelperTransport()
{
    self.reset();
    stopTimer();
    if (embedded != nullptr) {
        // The framework's embedding answers a resize of the embedded window
        // with a call to itself through the message queue, which may still
        // be waiting: it lets go of the window (no more such calls) and is
        // deleted after the calls already queued.
        embedded->removeClient();
        holder.removeChildComponent(embedded.get());
        juce::MessageManager::callAsync([gone = std::shared_ptr<juce::XEmbedComponent>(embedded.release())] {});
    }
    stopHelper();
    if (display != nullptr)
        XCloseDisplay(static_cast<::Display*>(display));
}

void LinuxHelperTransport::keepClear(juce::Rectangle<int> area)
{
    clearArea = area;
    applyClearArea();
}

void LinuxHelperTransport::applyClearArea()
{
    if (embedded == nullptr)
        return;
    const auto host = static_cast<::Window>(embedded->getHostWindowID());
    if (host == 0)
        return;
    if (display == nullptr)
        display = XOpenDisplay(nullptr);
    auto* x = static_cast<::Display*>(display);
    if (x == nullptr)
        return;

    // The embedding window's area and the clear area in its own pixels,
    // scaled as the embedding scales its window.
    auto area = embedded->getLocalBounds();
    auto clear = clearArea.getIntersection(area);
    if (auto* peer = embedded->getPeer()) {
        const auto scale = peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();
        const auto onPeer = peer->getComponent().getLocalArea(embedded.get(), area) * scale;
        clear = (peer->getComponent().getLocalArea(embedded.get(), clear) * scale) - onPeer.getPosition();
        area = onPeer.withZeroOrigin();
    }

    if (clear.isEmpty()) {
        XShapeCombineMask(x, host, ShapeBounding, 0, 0, 0 /* no mask: the whole window */, ShapeSet);
    } else {
        juce::RectangleList<int> shown(area);
        shown.subtract(clear);
        std::vector<XRectangle> rectangles;
        for (const auto& r : shown)
            rectangles.push_back({static_cast<short>(r.getX()), static_cast<short>(r.getY()), static_cast<unsigned short>(r.getWidth()),
                static_cast<unsigned short>(r.getHeight())});
        XShapeCombineRectangles(x, host, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()), ShapeSet, Unsorted);
    }
    XFlush(x);
}

void LinuxHelperTransport::start(Client& c, const Setup& setup)
{
    client = &c;

    const auto helper = findHelper();
    if (!helper.existsAsFile()) {
        fail("the web view helper is missing: " + helper.getFullPathName());
        return;
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        fail("no socket for the web view helper");
        return;
    }

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    const std::string path = helper.getFullPathName().toStdString();
    const std::string fdText = std::to_string(helperSocketFd);
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(fdText.c_str()), nullptr};
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        // The helper dies with the process that started it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(fds[1], helperSocketFd) < 0)
            _exit(1);
        for (int fd = helperSocketFd + 1; fd < 1024; ++fd)
            close(fd);
        execv(argv[0], argv);
        _exit(127);
    }

    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        fail("the web view helper could not be started");
        return;
    }

    child = pid;
    socket = fds[0];
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    // The run loop may call a callback it collected before this transport
    // went (another callback of the same round can delete the editor): the
    // callback reaches the transport only while it lives.
    juce::LinuxEventLoop::registerFdCallback(socket, [weak = std::weak_ptr<LinuxHelperTransport*>(self)](int) {
        if (const auto transport = weak.lock())
            (*transport)->readable();
    });

    const auto bootstrap
        = setup.bootstrapScript ? setup.bootstrapScript("window.webkit.messageHandlers.__JUCE__.postMessage") : juce::String();
    send(HelperChannel::Writer(HelperChannel::Kind::bootstrap).text(bootstrap.toStdString()).finish());
}

void LinuxHelperTransport::load(const juce::String& url)
{
    send(HelperChannel::Writer(HelperChannel::Kind::load).text(url.toStdString()).finish());
}

void LinuxHelperTransport::evaluate(const juce::String& script)
{
    send(HelperChannel::Writer(HelperChannel::Kind::evaluate).text(script.toStdString()).finish());
}

void LinuxHelperTransport::send(std::vector<std::uint8_t> frame)
{
    if (socket < 0 || failed)
        return;
    outgoing.insert(outgoing.end(), frame.begin(), frame.end());
    flush();
}

void LinuxHelperTransport::flush()
{
    // The socket does not block: what the helper has not taken yet waits here
    // and the timer offers it again, so the message thread never waits.
    while (!outgoing.empty() && socket >= 0) {
        const auto sent = ::send(socket, outgoing.data(), outgoing.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            outgoing.erase(outgoing.begin(), outgoing.begin() + sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail("the web view helper went away");
        return;
    }

    if (outgoing.empty())
        stopTimer();
    else if (!isTimerRunning())
        startTimer(5);
}

void LinuxHelperTransport::readable()
{
    std::uint8_t chunk[65536];
    for (;;) {
        const auto got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got > 0) {
            incoming->buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of stream or an error: the helper is gone. Frames already
        // received are still handled.
        while (auto frame = incoming->buffer.next())
            handleFrame(static_cast<int>(frame->kind), frame->body);
        fail("the web view helper went away");
        return;
    }

    while (socket >= 0) {
        auto frame = incoming->buffer.next();
        if (!frame)
            break;
        handleFrame(static_cast<int>(frame->kind), frame->body);
    }

    if (incoming->buffer.broken)
        fail("the web view helper sent a malformed frame");
}

void LinuxHelperTransport::handleFrame(int kind, const std::vector<std::uint8_t>& body)
{
    HelperChannel::Reader reader(body.data(), body.size());

    switch (static_cast<HelperChannel::Kind>(kind)) {
    case HelperChannel::Kind::ready: {
        const auto window = reader.u64();
        if (reader.failed || window == 0 || embedded != nullptr)
            return;
        embedded = std::make_unique<juce::XEmbedComponent>(static_cast<unsigned long>(window), true, false);
        holder.addAndMakeVisible(*embedded);
        embedded->setBounds(holder.getLocalBounds());
        applyClearArea();
        return;
    }
    case HelperChannel::Kind::pageMessage: {
        const auto text = reader.text();
        if (!reader.failed && client != nullptr)
            client->pageMessageReceived(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
        return;
    }
    case HelperChannel::Kind::resourceRequest: {
        const auto id = reader.u32();
        const auto path = reader.text();
        if (reader.failed || client == nullptr)
            return;
        const auto resource = client->resourceRequested(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
        HelperChannel::Writer reply(HelperChannel::Kind::resourceReply);
        reply.u32(id).u8(resource.has_value() ? 1 : 0);
        reply.text(resource.has_value() ? resource->mimeType.toStdString() : std::string());
        reply.data(resource.has_value() ? resource->data.data() : nullptr, resource.has_value() ? resource->data.size() : 0);
        send(reply.finish());
        return;
    }
    case HelperChannel::Kind::pageLoaded: {
        const auto url = reader.text();
        if (!reader.failed && client != nullptr)
            client->pageLoaded(juce::String::fromUTF8(url.data(), static_cast<int>(url.size())));
        return;
    }
    case HelperChannel::Kind::navigationRefused: {
        const auto url = reader.text();
        if (!reader.failed && client != nullptr)
            client->navigationRefused(juce::String::fromUTF8(url.data(), static_cast<int>(url.size())));
        return;
    }
    case HelperChannel::Kind::bootstrap:
    case HelperChannel::Kind::load:
    case HelperChannel::Kind::evaluate:
    case HelperChannel::Kind::resourceReply:
    case HelperChannel::Kind::quit:
        return;
    }
}

void LinuxHelperTransport::fail(const juce::String& reason)
{
    if (failed)
        return;
    failed = true;
    stopHelper();
    if (client != nullptr)
        client->transportFailed(reason);
}

void LinuxHelperTransport::stopHelper()
{
    if (socket >= 0) {
        if (!failed) {
            const auto quit = HelperChannel::Writer(HelperChannel::Kind::quit).finish();
            [[maybe_unused]] const auto ignored = ::send(socket, quit.data(), quit.size(), MSG_NOSIGNAL);
        }
        juce::LinuxEventLoop::unregisterFdCallback(socket);
        close(socket);
        socket = -1;
    }
    outgoing.clear();

    if (child <= 0)
        return;

    // The helper ends when its socket closes; give it a moment, then make sure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno == ECHILD)) {
            child = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    child = 0;
}
} // namespace Vantide
