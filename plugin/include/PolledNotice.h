// A notice from the audio thread to the message thread that takes no lock,
// makes no system call and allocates nothing on the posting side: the audio
// thread sets a flag, a timer on the message thread looks at it. (The
// framework's asynchronous updater posts to the message queue, which on Linux
// locks, writes to a pipe and may allocate.)
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <utility>

namespace Vantide
{
class PolledNotice : private juce::Timer
{
public:
    /** `onNotice` runs on the message thread at most once per interval,
        after one or more posts. */
    explicit PolledNotice (std::function<void()> onNotice, int intervalMs = 10)
        : handler (std::move (onNotice))
    {
        startTimer (intervalMs);
    }

    ~PolledNotice() override { stopTimer(); }

    /** Any thread. */
    void post() noexcept { pending.store (true, std::memory_order_release); }

private:
    void timerCallback() override
    {
        if (pending.exchange (false, std::memory_order_acq_rel))
            handler();
    }

    std::function<void()> handler;
    std::atomic<bool> pending { false };
};
}
