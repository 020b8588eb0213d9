/*
 * Tells from the time since the last processed block whether the host has bypassed the plug-in,
 * for the hosts listed here. check() compares the clock with the processor's timing and answers
 * only when the result differs from the last one; for other hosts it answers nothing.
 */
#include "HostBypassDetector.h"

#include <Zorv/Log.h>

#include <algorithm>

namespace Vantide {
namespace {
std::int64_t wallClockMs() { return Zorv::NowMs(); }
} // namespace

HostBypassDetector::HostBypassDetector(juce::PluginHostType::HostType host) : enabled(hostBypassesByPausing(host)), clock(wallClockMs)
{
}

bool HostBypassDetector::hostBypassesByPausing(juce::PluginHostType::HostType host)
{
    using H = juce::PluginHostType;
    switch (host) {
    case H::AbletonLive6:
    case H::AbletonLive7:
    case H::AbletonLive8:
    case H::AbletonLive9:
    case H::AbletonLive10:
    case H::AbletonLive11:
    case H::AbletonLiveGeneric:
    case H::BitwigStudio:
        return true;
    default:
        return false;
    }
}

bool HostBypassDetector::isHostBypassed(std::int64_t nowMs, const EditorProcessorLink::Timing& timing)
{
    // Five blocks, but at least 10 ms: blocks of 4 ms allow a pause of 20 ms, blocks of 1 ms still
    // allow 10 ms.
    const double threshold = std::max(10.0, 5.0 * static_cast<double>(timing.blockDurationMs));
    return static_cast<double>(nowMs) > static_cast<double>(timing.lastProcessTimeMs) + threshold;
}

std::optional<bool> HostBypassDetector::check(const EditorProcessorLink::Timing& timing)
{
    if (!enabled)
        return std::nullopt;
    const auto bypassed = isHostBypassed(clock(), timing);
    if (bypassed == detected)
        return std::nullopt;
    detected = bypassed;
    return bypassed;
}

// An empty function brings the wall clock back, so check() can call the clock untested.
void HostBypassDetector::setClock(std::function<std::int64_t()> c) { clock = c ? std::move(c) : std::function<std::int64_t()>(wallClockMs); }
} // namespace Vantide
