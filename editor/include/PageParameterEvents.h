// The engine's parameter changes to the page: the engine tells of changes on
// the audio thread, where this only raises a flag (no lock, no memory); the
// message thread drains what came at the page's next tick and sends each
// change to the page as a parameter event. While the page's web view is
// hidden the changes are dropped, never sent later.
#pragma once

#include "PageConnection.h"

#include "runtime/DSPR.h"

#include <atomic>

namespace Vantide {
class PageParameterEvents : public DSPR::EventHandler {
public:
    /** Registers with the engine of `core` for the changes, which `page`
        hears of; both outlive this. Message thread. */
    PageParameterEvents(DSPR::CoreObject& core, PageConnection& page);

    /** Audio thread: raises the flag, nothing more. */
    void eventsAvailable() override;
    /** Message thread (the page's tick, or a test): drains the engine's
        events when the flag was raised since the last call. */
    void drain();
    /** Message thread, while draining: one change to the page. */
    void handleParameterEvent(const DSPR::ParameterEvent& event) override;

private:
    /** Where the changes go. */
    PageConnection& page;
    /** The engine has events for this since the last drain. */
    std::atomic<bool> pending{false};
    /** Last: the engine may raise the flag as soon as this is made, and no longer once it is gone. */
    DSPR::UniquePtr<DSPR::ParameterEventInterface> parameterInterface;
};
} // namespace Vantide
