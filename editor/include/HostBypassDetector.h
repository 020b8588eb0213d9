// Tells the page when the host has bypassed the plug-in, in the hosts whose
// bypass is a pause of the block calls (the plug-in hears nothing else of it
// there): at each tick the time since the last block started is weighed
// against the block's length, and a change of the verdict is reported once.
// Elsewhere (detection off) nothing is reported and the page starts as not
// bypassed. Message thread only; the clock is the wall clock unless a test
// gives its own.
#pragma once

#include "EditorProcessorLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace Vantide {
class HostBypassDetector {
public:
    /** Detects for `host`: on where that host bypasses by pausing. */
    explicit HostBypassDetector(juce::PluginHostType::HostType host);

    /** Hosts in which a pause of block calls is the host's bypass. */
    static bool hostBypassesByPausing(juce::PluginHostType::HostType host);

    /** The verdict at `nowMs` for the blocks that `timing` describes. */
    static bool isHostBypassed(std::int64_t nowMs, const EditorProcessorLink::Timing& timing);

    /** A tick: the new verdict when detection is on and it changed since the
        last one reported (the first reported is a bypass); nothing otherwise. */
    std::optional<bool> check(const EditorProcessorLink::Timing& timing);

    /** What the page is told when it asks for the state: the last verdict
        reported, false while detection is off. */
    bool isBypassed() const noexcept { return enabled && detected; }

    /** For tests and the page bridge: detection on or off, whatever the host. */
    void setEnabled(bool on) noexcept { enabled = on; }
    /** For tests: the wall clock in ms (null: the real one again). */
    void setClock(std::function<std::int64_t()> clock);

private:
    /** Detection is on. */
    bool enabled = false;
    /** The last verdict reported. */
    bool detected = false;
    /** The wall clock in ms. */
    std::function<std::int64_t()> clock;
};
} // namespace Vantide
