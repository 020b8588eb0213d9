/*
 * Gives a load-time object two triggers, its start clock and a bang on its own tag, that both end
 * in fire().
 */
#include "patch/objects/LoadTimeObjects.h"

namespace DSPR {

LoadTimeObject::LoadTimeObject(ObjectHost& host, const char* path, ClockId startClock) : PatchObject(host, path), startClock_(startClock)
{
    host_.addTagName("startupbang");
    host_.onClock(startClock_, [this](bool, ParameterValue) { fire(); });
    host_.onBang(Tags::startupbang, tag(), [this] { fire(); });
    host_.addLoadTimeObject(*this);
}

LoadTimeObject::~LoadTimeObject() = default;

void LoadTimeObject::scheduleStartClock()
{
    EngineInterface* engine = host_.engine();
    if (engine == nullptr)
        return;
    // The clock is scheduled relative to currentTime(), so the engine's time must be taken first.
    host_.setEventTime(engine->getCurrentTime());
    host_.scheduleClock(startClock_, host_.currentTime() + 0);
}

} // namespace DSPR
