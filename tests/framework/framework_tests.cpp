/*
 * Checks that JUCE's message loop delivers a posted call and that JSON text survives parsing and
 * single-line printing.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

TEST(Framework, MessageThreadRunsPostedCalls)
{
    bool ran = false;
    juce::MessageManager::callAsync([&] { ran = true; });
    auto* mm = juce::MessageManager::getInstance();
    // The posted call waits in the queue until dispatched here; 100 turns of 10 ms bound the wait
    // to about a second.
    for (int i = 0; i < 100 && !ran; ++i)
        mm->runDispatchLoopUntil(10);
    EXPECT_TRUE(ran);
}

TEST(Framework, JsonRoundTrip)
{
    auto v = juce::JSON::parse("{\"a\": [1, 2.5, \"x\"]}");
    EXPECT_EQ(juce::JSON::toString(v, true), "{\"a\": [1, 2.5, \"x\"]}");
}
