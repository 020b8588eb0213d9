/*
 * Drives the page's regular updates from a timer. Each tick passes on waiting parameter events
 * before it asks for a drawing, so the page has the new values first, then reports bypass changes
 * and any version reply.
 */
#include "PageTicker.h"

#include "PageProtocol.h"

#include <Zorv/Log.h>

namespace Vantide {
namespace Protocol = PageProtocol;

PageTicker::PageTicker(EditorProcessorLink& p, PageConnection& pc, PageParameterEvents& e, HostBypassDetector& b)
    : processor(p), page(pc), events(e), bypass(b)
{
    startTimer(intervalMs);
}

PageTicker::~PageTicker() { stopTimer(); }

void PageTicker::tick()
{
    events.drain();
    page.emit(Protocol::drawEvent, juce::var());

    const auto timing = processor.getTiming();
    if (const auto bypassed = bypass.check(timing))
        page.emit(Protocol::bypassEvent, *bypassed);

    const auto reply = processor.takeLatestVersionReply();
    if (reply.isNotEmpty())
        page.emit(Protocol::versionCheckEvent, reply);

    // The statistics are taken only when a log record exists and at least one block has been
    // processed.
    if (Zorv::thisUnitLogRecord.exists && timing.processedBlockCount > 0) {
        const auto s = processor.takeBlockStatistics();
        const auto row = Protocol::statisticsRow(timing.processedBlockCount, s.blockSizeMin, s.blockSizeMax, s.channelCountMin,
            s.channelCountMax, s.inputPeak[0], s.inputPeak[1], s.outputPeak[0], s.outputPeak[1]);
        Zorv::Log(row.toStdString(), Zorv::Msg::Stats, "");
    }
}
} // namespace Vantide
