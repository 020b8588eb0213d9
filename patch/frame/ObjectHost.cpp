/*
 * Holds the time of the event being handled, sends messages stamped with it, and keeps the tables
 * that lead from message tags and clocks to handlers. Objects fill the tables while their holder
 * is constructed. Later an entry point calls setEventTime first, and a dispatch function then
 * walks the matching table in registration order. Messages read the same currentTime_, so what a
 * handler sends carries the time of the event that caused it. Without an engine, outgoing calls do
 * nothing.
 */
#include "patch/frame/ObjectHost.h"

#include <cstring>

namespace DSPR {

ObjectHost::ObjectHost() = default;
ObjectHost::~ObjectHost() = default;

void ObjectHost::setEventTime(MillisecondTime time) noexcept
{
    currentTime_ = time;
    EngineInterface* e = engine();
    const MillisecondTime now = e != nullptr ? e->getCurrentTime() : 0.0;
    // The offset counts from the engine's time, not from the previous event: at 48000 Hz an event
    // 1 ms after now lands on sample 48, or on 31 when blockSize_ is 32. Both blockSize_ and
    // sampleRate_ must be current before the call.
    sampleOffset_ = eventSampleOffset(time, now, sampleRate_, blockSize_);
}

void ObjectHost::sendNumber(MessageTag tag, MessageTag objectId, number value) const
{
    if (EngineInterface* e = engine())
        e->sendNumMessage(tag, objectId, value, currentTime_);
}

void ObjectHost::sendList(MessageTag tag, MessageTag objectId, const list& value) const
{
    if (EngineInterface* e = engine())
        e->sendListMessage(tag, objectId, value, currentTime_);
}

void ObjectHost::sendBang(MessageTag tag, MessageTag objectId) const
{
    if (EngineInterface* e = engine())
        e->sendBangMessage(tag, objectId, currentTime_);
}

void ObjectHost::scheduleClock(ClockId id, MillisecondTime time) const
{
    if (EngineInterface* e = engine())
        e->scheduleClockEvent(eventTarget_, id, time);
}

void ObjectHost::scheduleClockWithValue(ClockId id, MillisecondTime time, ParameterValue value) const
{
    if (EngineInterface* e = engine())
        e->scheduleClockEventWithValue(eventTarget_, id, time, value);
}

void ObjectHost::cancelClock(ClockId id) const
{
    if (EngineInterface* e = engine())
        e->flushClockEvents(eventTarget_, id, false);
}

void ObjectHost::announceDataRef(DataRefIndex index) const
{
    if (EngineInterface* e = engine())
        e->sendDataRefUpdated(index);
}

void ObjectHost::addTagName(const char* name)
{
    const MessageTag tag = tagOf(name);
    // An equal tag alone does not drop the entry: two texts with the same tag both stay, and
    // ownTagName answers with the one registered first.
    for (const TagName& t : tagNames_) {
        if (t.tag == tag && std::strcmp(t.name, name) == 0)
            return;
    }
    tagNames_.push_back({tag, name});
}

void ObjectHost::onNumber(MessageTag tag, MessageTag objectId, NumberHandler handler)
{
    numberHandlers_.push_back({tag, objectId, std::move(handler)});
}

void ObjectHost::onList(MessageTag tag, MessageTag objectId, ListHandler handler)
{
    listHandlers_.push_back({tag, objectId, std::move(handler)});
}

void ObjectHost::onBang(MessageTag tag, MessageTag objectId, BangHandler handler)
{
    bangHandlers_.push_back({tag, objectId, std::move(handler)});
}

void ObjectHost::onClock(ClockId id, ClockHandler handler) { clockHandlers_.push_back({id, std::move(handler)}); }

DataRefIndex ObjectHost::addDataRefOwner(DataRefOwner& owner)
{
    dataRefOwners_.push_back(&owner);
    // Owners are only appended, so an index handed out here stays valid; the first owner gets 0.
    return static_cast<DataRefIndex>(dataRefOwners_.size() - 1);
}

void ObjectHost::addLoadTimeObject(LoadTimeObject& object) { loadTimeObjects_.push_back(&object); }

const char* ObjectHost::ownTagName(MessageTag tag) const noexcept
{
    for (const TagName& t : tagNames_) {
        if (t.tag == tag)
            return t.name;
    }
    return nullptr;
}

template <typename H, typename... Args>
bool ObjectHost::dispatch(const std::vector<Binding<H>>& bindings, MessageTag tag, MessageTag objectId, Args&&... args)
{
    bool acted = false;
    // This walks the live table, so a handler must not register another of its kind: growth would
    // invalidate the iteration.
    for (const auto& b : bindings) {
        if (b.tag == tag && b.objectId == objectId && b.handler) {
            b.handler(args...);
            acted = true;
        }
    }
    return acted;
}

bool ObjectHost::dispatchNumber(MessageTag tag, MessageTag objectId, number value) const
{
    return dispatch(numberHandlers_, tag, objectId, value);
}

bool ObjectHost::dispatchList(MessageTag tag, MessageTag objectId, const list& value) const
{
    return dispatch(listHandlers_, tag, objectId, value);
}

bool ObjectHost::dispatchBang(MessageTag tag, MessageTag objectId) const { return dispatch(bangHandlers_, tag, objectId); }

bool ObjectHost::dispatchClock(ClockId id, bool hasValue, ParameterValue value) const
{
    bool acted = false;
    for (const auto& b : clockHandlers_) {
        // A clock with an empty handler is passed over and does not count as acted on, though it
        // still makes handlesClocks true.
        if (b.id == id && b.handler) {
            b.handler(hasValue, value);
            acted = true;
        }
    }
    return acted;
}

} // namespace DSPR
