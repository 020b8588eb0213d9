/*
 * Accepts connections on a loopback port, reads one HTTP request from each, records it, and sends
 * the one configured reply before closing. The acceptor thread gives every connection a thread of
 * its own, so several requests can be held back at the same time. A single mutex guards the
 * recorded requests and the stopping and released flags. The condition variable serves two kinds
 * of waiters, tests that wait for requests and connections that wait for release, which is why it
 * is notified with notify_all.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace {
// Requests to the loopback server must not go through a proxy (and so off
// this machine). Set before any thread runs, at static initialisation.
[[maybe_unused]] const bool proxiesOff = [] {
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);
    return true;
}();

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, and a plain char can be negative for bytes above 0x7F.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    // For "  abc " b is 2 and e is 4, so three characters are kept. With nothing but blanks b is
    // npos, on which substr would throw, hence the separate case.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so each pass resumes at the first unsent one.
        // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of a SIGPIPE
        // that would end the test program.
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int bindLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so servers running side by side do not collide;
    // getsockname below reads the choice back.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("bind");
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

int RecordedRequest::count(const std::string& name) const
{
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); }));
}

std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (lower(h.first) == lower(name))
            return h.second;
    return {};
}

LoopbackServer::LoopbackServer(Reply replyToSend) : reply(std::move(replyToSend))
{
    listener = bindLoopback(boundPort);
    if (::listen(listener, 16) != 0)
        throw std::runtime_error("listen");
    // Started last: the socket already listens, so a client may connect as soon as the constructor
    // returns.
    acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    {
        // Changed under the mutex, so that a held connection cannot test its wait condition, miss
        // the change and then sleep through the notification.
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // The acceptor is what adds to connections, so it must end before the loop below walks them.
    acceptor.join();
    for (auto& t : connections)
        t.join();
    ::close(listener);
}

int LoopbackServer::unusedPort()
{
    int port = 0;
    const int fd = bindLoopback(port);
    ::close(fd); // bound but never listening, and now closed: connections are refused
    return port;
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
        }
        pollfd p{listener, POLLIN, 0};
        // The 50 ms limit lets the loop come back to the stopping check even when no client
        // connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        const std::lock_guard<std::mutex> lock(mutex);
        connections.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackServer::serve(int connection)
{
    std::string data;
    RecordedRequest request;
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    bool continueSent = false;
    // Limits the reading of a request only; a held reply may wait longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

    for (;;) {
        // Searches all the data received so far, so a blank line split over two receives is still
        // found. Once it is found, this block does not run again.
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::size_t lineStart = 0;
            bool first = true;
            while (lineStart < headerEnd) {
                const auto lineEnd = data.find("\r\n", lineStart);
                const auto line = data.substr(lineStart, lineEnd - lineStart);
                lineStart = lineEnd + 2;
                if (first) {
                    // For "GET /a HTTP/1.1" a is 3 and b is 6, which gives "GET", "/a" and
                    // "HTTP/1.1".
                    const auto a = line.find(' ');
                    const auto b = line.rfind(' ');
                    request.method = line.substr(0, a);
                    request.target = line.substr(a + 1, b - a - 1);
                    request.version = line.substr(b + 1);
                    first = false;
                    continue;
                }
                const auto colon = line.find(':');
                request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            }
            // Without this header the length stays 0 and the request is complete at the blank
            // line.
            if (const auto length = request.header("Content-Length"); !length.empty())
                contentLength = std::stoul(length);
        }
        if (headerEnd != std::string::npos) {
            // A client that sends this header may keep its body back until the interim reply
            // arrives.
            if (!continueSent && lower(request.header("Expect")) == "100-continue")
                continueSent = sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
            // The 4 is the blank line's "\r\n\r\n": with headerEnd at 100 and a length of 20, the
            // request is complete at 124 bytes.
            if (data.size() >= headerEnd + 4 + contentLength) {
                request.body = data.substr(headerEnd + 4, contentLength);
                break;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(connection);
            return;
        }
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            ::close(connection);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }

    {
        std::unique_lock<std::mutex> lock(mutex);
        // Recorded before the hold, so that waitForRequests can report a request whose reply is
        // still held back.
        received.push_back(request);
        changed.notify_all();
        if (reply.hold)
            changed.wait(lock, [this] { return released || stopping; });
        // Shutdown without a release ends a connection with no reply; after a release the reply
        // still goes out.
        if (stopping && !released) {
            lock.unlock();
            ::close(connection);
            return;
        }
    }

    sendAll(connection,
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\nContent-Type: text/plain\r\nContent-Length: "
            + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}

bool LoopbackServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return received.size() >= n; });
}

std::vector<RecordedRequest> LoopbackServer::requests()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the lock, which the test can read while connections go on
    // recording.
    return received;
}

void LoopbackServer::release()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Stays set, so one call also frees requests that arrive later.
        released = true;
    }
    changed.notify_all();
}
