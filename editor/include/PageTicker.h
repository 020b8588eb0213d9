// The page's ticks: about 30 times a second the page hears from the editor:
// the engine's parameter changes, a draw event, the host's bypass when it
// changed, the reply of an update check when one came; and the maker's log,
// when it is on, gets a statistics row of the blocks processed since the
// last tick. Message thread only.
#pragma once

#include "EditorProcessorLink.h"
#include "HostBypassDetector.h"
#include "PageConnection.h"
#include "PageParameterEvents.h"

#include <juce_events/juce_events.h>

namespace Vantide {
class PageTicker : private juce::Timer {
public:
    /** How often the page hears from the editor, in ms. */
    static constexpr int intervalMs = 33;

    /** Ticks from now on for `page`, with what `processor`, `events` and
        `bypass` give; all four outlive this. */
    PageTicker(EditorProcessorLink& processor, PageConnection& page, PageParameterEvents& events, HostBypassDetector& bypass);
    ~PageTicker() override;

    /** One tick (the timer's, or a test's). */
    void tick();

private:
    void timerCallback() override { tick(); }

    /** The timing, the update check's reply and the block statistics. */
    EditorProcessorLink& processor;
    /** Where the events go. */
    PageConnection& page;
    /** The engine's parameter changes, drained at each tick. */
    PageParameterEvents& events;
    /** The host's bypass, looked at each tick. */
    HostBypassDetector& bypass;
};
} // namespace Vantide
