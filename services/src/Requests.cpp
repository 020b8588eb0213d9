#include "Requests.h"

#include <thread>

namespace Zorv::detail {
struct RequestThreads::Job {
    std::thread thread;
    juce::WebInputStream* stream = nullptr; // while connected; guarded by the owner's mutex
    bool finished = false;                  // guarded by the owner's mutex
};

RequestThreads& RequestThreads::instance()
{
    static RequestThreads threads;
    return threads;
}

RequestThreads::RequestThreads()
{
    // The framework keeps process-wide objects for its HTTP streams that it
    // creates on first use. Creating one stream here, before this object is
    // complete, makes them outlive it, so the destructor can still cancel.
    juce::WebInputStream warmUp(juce::URL(), false);
}

RequestThreads::~RequestThreads()
{
    std::list<std::shared_ptr<Job>> remaining;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        for (auto& job : jobs)
            if (job->stream != nullptr)
                job->stream->cancel();
        remaining.swap(jobs);
    }
    for (auto& job : remaining)
        if (job->thread.joinable())
            job->thread.join();
}

void RequestThreads::joinFinished()
{
    // Called under the mutex. A finished job has nothing left to do but return
    // from its thread function, so joining it is immediate.
    for (auto it = jobs.begin(); it != jobs.end();) {
        if ((*it)->finished) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
}

bool RequestThreads::start(HttpRequest request, ReplyHandler onReply)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (closing)
        return false;

    joinFinished();

    auto job = std::make_shared<Job>();
    try {
        job->thread = std::thread([this, job, request = std::move(request), onReply = std::move(onReply)] { run(*job, request, onReply); });
    } catch (const std::system_error&) {
        return false;
    }
    jobs.push_back(std::move(job));
    ++running;
    return true;
}

void RequestThreads::run(Job& job, const HttpRequest& request, const ReplyHandler& onReply)
{
    try {
        juce::WebInputStream stream(request.url, false);
        stream.withExtraHeaders(request.headers).withConnectionTimeout(request.timeoutMs);

        // Registered while the stream exists, so that an unload can cancel it.
        struct Registration {
            RequestThreads& owner;
            Job& job;
            bool active = false;
            ~Registration()
            {
                const std::lock_guard<std::mutex> lock(owner.mutex);
                job.stream = nullptr;
            }
        } registration{*this, job};
        {
            const std::lock_guard<std::mutex> lock(mutex);
            registration.active = !closing;
            if (registration.active)
                job.stream = &stream;
        }

        if (registration.active) {
            const int status = stream.connect(nullptr) ? stream.getStatusCode() : 0;
            if (onReply)
                onReply(status, stream);
        }
    } catch (...) {
        // A failed request ends its thread quietly.
    }

    {
        const std::lock_guard<std::mutex> lock(mutex);
        job.finished = true;
        --running;
    }
    idle.notify_all();
}

bool RequestThreads::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    return idle.wait_for(lock, timeout, [this] { return running == 0; });
}

} // namespace Zorv::detail
