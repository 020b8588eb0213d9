// Waiting on the message thread in the editors' tests: the loop runs until
// what the test waits for has happened.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace editortest {
/** How long a test waits for something that should happen before it calls
    it missing. A bound only for a condition that never comes: a machine busy
    with other work (a build beside the tests) takes many times the usual
    time to start a web view or a child process. */
constexpr int patienceMs = 120000;

/** Runs the message loop until `done` (false when time ran out first). */
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = patienceMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done()) {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}
} // namespace editortest
