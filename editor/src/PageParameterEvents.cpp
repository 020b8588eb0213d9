/*
 * Carries parameter changes to the page in two steps: a notification only raises an atomic flag,
 * and a later drain() pulls the waiting events.
 */
#include "PageParameterEvents.h"

#include "PageProtocol.h"

namespace Vantide {
PageParameterEvents::PageParameterEvents(DSPR::CoreObject& core, PageConnection& p)
    : page(p), parameterInterface(core.createParameterInterface(DSPR::ParameterEventInterface::SingleProducer, this))
{
}

void PageParameterEvents::eventsAvailable() { pending.store(true, std::memory_order_release); }

void PageParameterEvents::drain()
{
    // Clearing the flag before draining keeps a notification that arrives meanwhile for the next
    // call.
    if (!pending.exchange(false, std::memory_order_acquire))
        return;
    if (auto* linked = getParameterInterface())
        linked->drainEvents();
}

void PageParameterEvents::handleParameterEvent(const DSPR::ParameterEvent& event)
{
    if (event.index == DSPR::INVALID_INDEX)
        return;
    page.emit(PageProtocol::paramEvent, PageProtocol::parameterChangeRecord(event.index, event.value));
}
} // namespace Vantide
