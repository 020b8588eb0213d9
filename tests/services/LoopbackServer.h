// A small HTTP server on 127.0.0.1 for tests: it records every request and
// answers with a fixed reply, optionally held back until the test releases it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RecordedRequest {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;

    /** How many header lines carry this name (case-insensitive). */
    int count(const std::string& name) const;
    /** The value of the first header line of that name, or "". */
    std::string header(const std::string& name) const;
};

class LoopbackServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool hold = false; // answer only after release()
    };

    explicit LoopbackServer(Reply reply);
    ~LoopbackServer();

    int port() const { return boundPort; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(boundPort); }

    /** Waits until at least n requests have arrived in full. */
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout);
    std::vector<RecordedRequest> requests();

    /** Lets the held replies go. */
    void release();

    /** A port on 127.0.0.1 where nothing listens. */
    static int unusedPort();

private:
    void acceptLoop();
    void serve(int connection);

    Reply reply;
    int listener = -1;
    int boundPort = 0;
    bool stopping = false;
    bool released = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedRequest> received;
    std::vector<std::thread> connections;
    std::thread acceptor;
};
