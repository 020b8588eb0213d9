// The threads that carry the back end's requests to the outside services.
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace Zorv::detail {
struct HttpRequest {
    juce::URL url;         // with its post data for a POST
    juce::String headers;  // extra request header lines
    int timeoutMs = 10000; // connection timeout
};

/** Runs each request on a thread of its own, so that no caller waits for the
    network. The threads are not left to run on their own: when the library
    is unloaded (or the process ends) the requests still running are cancelled
    and their threads joined, so none runs code that is no longer there. */
class RequestThreads {
public:
    /** Called on the request's thread with the response status (0 when no
        response arrived) and the response body. */
    using ReplyHandler = std::function<void(int status, juce::InputStream& body)>;

    /** The process-wide set that the back end uses. */
    static RequestThreads& instance();

    RequestThreads();

    /** Starts the request and returns at once; false when no thread could be started. */
    bool start(HttpRequest request, ReplyHandler onReply);

    /** Waits until no request is running; false when the time ran out first. */
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    ~RequestThreads();

private:
    struct Job;

    void run(Job& job, const HttpRequest& request, const ReplyHandler& onReply);
    void joinFinished();

    std::mutex mutex;
    std::condition_variable idle;
    std::list<std::shared_ptr<Job>> jobs;
    int running = 0;
    bool closing = false;
};
} // namespace Zorv::detail
