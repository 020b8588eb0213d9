#include "LinuxHelperTransport.h"

#include "HelperChannel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Vantide {
struct LinuxHelperTransport::Incoming {
    HelperChannel::FrameBuffer buffer;
};

namespace {
constexpr const char* helperName = "vantide-webview-helper";
constexpr int helperSocketFd = 3;

void anchor() {}

/** How a child process ended, as the end of a sentence. */
juce::String endedHow(int status)
{
    if (WIFEXITED(status))
        return "ended with status " + juce::String(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was ended by signal " + juce::String(WTERMSIG(status)) + " (" + juce::String::fromUTF8(strsignal(WTERMSIG(status))) + ")";
    return "ended";
}
} // namespace

juce::File LinuxHelperTransport::findHelper()
{
    // The module that holds this code: a library by the name it was loaded
    // under, or the program itself, whose name as the loader has it is only
    // the command it was started with.
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&anchor), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) != 0 && module != nullptr
        && module->l_name != nullptr && module->l_name[0] != '\0')
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(module->l_name)).getSiblingFile(helperName);
    return juce::File("/proc/self/exe").getLinkedTarget().getSiblingFile(helperName);
}

LinuxHelperTransport::LinuxHelperTransport() : incoming(std::make_unique<Incoming>()), self(std::make_shared<LinuxHelperTransport*>(this))
{
    // When the holder lands in another window, the framework's embedding
    // moves its own window there (in its listener, after this call).
    holder.onWindowChanged = [this] {
        embeddedWindowPlaced();
        showPageWhenDrawn();
    };
    holder.onResized = [this] { showPageWhenDrawn(); };
    drawWait.over = [this] {
        waitedOut = true;
        showPageWhenDrawn();
    };
}

LinuxHelperTransport::~LinuxHelperTransport()
{
    self.reset();
    stopTimer();
    drawWait.stopTimer();
    removeEmbeddedWindow();
    stopHelper();
}

void LinuxHelperTransport::removeEmbeddedWindow()
{
    if (embedded == nullptr)
        return;
    // The framework's embedding answers a resize of the embedded window
    // with a call to itself through the message queue, which may still
    // be waiting: it lets go of the window (no more such calls) and is
    // deleted after the calls already queued.
    embedded->removeClient();
    holder.removeChildComponent(embedded.get());
    juce::MessageManager::callAsync([gone = std::shared_ptr<juce::XEmbedComponent>(embedded.release())] {});
}

std::optional<juce::Point<int>> LinuxHelperTransport::viewPixels() const
{
    // As the framework's embedding sizes the window it embeds.
    auto* peer = holder.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    const auto area = peer->getComponent().getLocalArea(&holder, holder.getLocalBounds()) * peer->getPlatformScaleFactor()
        * peer->getComponent().getDesktopScaleFactor();
    return area.getBottomRight() - area.getTopLeft();
}

void LinuxHelperTransport::showPageWhenDrawn()
{
    if (pageWindow == 0 || embedded != nullptr || failed)
        return;
    const auto size = viewPixels();
    if (!size.has_value() || size->x < 1 || size->y < 1)
        return;
    if (drawnSize == *size || waitedOut) {
        drawWait.stopTimer();
        if (drawnSize != *size && client != nullptr)
            client->noteForLog("Page shown at " + juce::String(size->x) + "x" + juce::String(size->y) + " pixels, last drawn at "
                + (drawnSize == juce::Point<int>() ? juce::String("no size")
                                                   : juce::String(drawnSize.x) + "x" + juce::String(drawnSize.y)));
        // Embedded at the size it has: it shows at once what it drew.
        embedded = std::make_unique<juce::XEmbedComponent>(pageWindow, true, false);
        holder.addAndMakeVisible(*embedded);
        embedded->setBounds(holder.getLocalBounds());
        embeddedWindowPlaced();
        return;
    }
    // A page that drew at another size gets a moment to draw at this one;
    // one that has not drawn yet, a long while.
    const auto wait = drawnSize != juce::Point<int>() ? otherSizeWaitMs : firstDrawWaitMs;
    if (!drawWait.isTimerRunning() || drawWait.getTimerInterval() > wait)
        drawWait.startTimer(wait);
    if (givenSize == *size)
        return;
    // Not yet in a window of the editor's (the helper shows it off the
    // screen): the helper lays the page out and draws it at this size.
    givenSize = *size;
    display->resize(static_cast<HostDisplay::Window>(pageWindow), *size);
}

void LinuxHelperTransport::embeddedWindowPlaced()
{
    if (embedded != nullptr && embedded->getPeer() != nullptr && client != nullptr)
        client->viewWindowPlaced();
}

void LinuxHelperTransport::start(Client& c, const Setup& setup)
{
    client = &c;

    const auto helper = findHelper();
    helperPath = helper.getFullPathName();
    if (!helper.exists()) {
        fail(problem("is missing"));
        return;
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        failToStart(errno);
        return;
    }
    // The child writes why its exec failed here; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        const auto error = errno;
        close(fds[0]);
        close(fds[1]);
        failToStart(error);
        return;
    }

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    const std::string path = helperPath.toStdString();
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
        // The report's end moves clear of the number the socket takes.
        const int reportFd = fcntl(report[1], F_DUPFD_CLOEXEC, helperSocketFd + 1);
        if (reportFd < 0 || dup2(fds[1], helperSocketFd) < 0)
            _exit(127);
        // A socket that already had the number keeps close-on-exec through dup2.
        fcntl(helperSocketFd, F_SETFD, 0);
        for (int fd = helperSocketFd + 1; fd < 1024; ++fd)
            if (fd != reportFd)
                close(fd);
        execv(argv[0], argv);
        const int error = errno;
        [[maybe_unused]] const auto written = write(reportFd, &error, sizeof error);
        _exit(127);
    }

    close(fds[1]);
    close(report[1]);
    if (pid < 0) {
        const auto error = errno;
        close(fds[0]);
        close(report[0]);
        failToStart(error);
        return;
    }

    // Returns as soon as the child runs the helper or has given up.
    int execError = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {}
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        close(fds[0]);
        failToStart(execError);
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
        helperEnded();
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
        helperEnded();
        return;
    }

    while (socket >= 0) {
        auto frame = incoming->buffer.next();
        if (!frame)
            break;
        handleFrame(static_cast<int>(frame->kind), frame->body);
    }

    if (incoming->buffer.broken)
        fail(problem("sent a message the editor cannot read"));
}

void LinuxHelperTransport::handleFrame(int kind, const std::vector<std::uint8_t>& body)
{
    HelperChannel::Reader reader(body.data(), body.size());

    switch (static_cast<HelperChannel::Kind>(kind)) {
    case HelperChannel::Kind::ready: {
        const auto window = reader.u64();
        if (reader.failed || window == 0 || pageWindow != 0)
            return;
        pageWindow = static_cast<unsigned long>(window);
        showPageWhenDrawn();
        return;
    }
    case HelperChannel::Kind::drawn: {
        const auto width = reader.u32(), height = reader.u32();
        if (reader.failed)
            return;
        drawnSize = {static_cast<int>(width), static_cast<int>(height)};
        showPageWhenDrawn();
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

juce::String LinuxHelperTransport::problem(const juce::String& what) const
{
    const auto helper = "its helper program \"" + helperPath + "\" " + what;
    if (pageWindow == 0)
        return "The editor cannot show its page because " + helper + ".";
    return "The editor's page is gone because " + helper + "; close the editor and open it again.";
}

void LinuxHelperTransport::fail(const juce::String& reason)
{
    if (failed)
        return;
    failed = true;
    stopHelper();
    // The embedding's window stays on screen whatever the components around
    // it show: it goes with the helper's.
    drawWait.stopTimer();
    removeEmbeddedWindow();
    if (client != nullptr)
        client->transportFailed(reason);
}

void LinuxHelperTransport::failToStart(int error)
{
    fail(problem("could not be started (" + juce::String::fromUTF8(std::strerror(error)) + ")"));
}

void LinuxHelperTransport::helperEnded()
{
    if (failed)
        return;
    // Collected first: the sentence says how the helper ended.
    const auto status = stopHelper();
    fail(problem(status.has_value() ? endedHow(*status) : juce::String("stopped")));
}

std::optional<int> LinuxHelperTransport::stopHelper()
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
        return std::nullopt;

    // The helper ends when its socket closes; give it a moment, then make sure.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            child = 0;
            return status;
        }
        if (done < 0 && errno == ECHILD) {
            child = 0;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    child = 0;
    return status;
}
} // namespace Vantide
