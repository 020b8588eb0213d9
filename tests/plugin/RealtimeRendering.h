// The host's render thread in the real-time tests: blocks on a thread of
// their own, one a millisecond, while the calling (message) thread runs its
// loop, and what the render thread took from and gave back to the heap.
#pragma once

#include "AllocationCounter.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace adaptertest {

// Calls block(b) for b = first .. first + count - 1 on a new thread.
template <typename Block>
testsupport::ThreadHeapUse renderOnAThreadOfItsOwn(int first, int count, Block&& block)
{
    testsupport::ThreadHeapUse used;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        const testsupport::ThreadHeapUse before = testsupport::thisThreadHeapUse();
        for (int b = first; b < first + count; ++b) {
            block(b);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        used = testsupport::thisThreadHeapUse() - before;
        done.store(true);
    });
    while (!done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    audio.join();
    return used;
}

} // namespace adaptertest
