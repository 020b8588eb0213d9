/*
 * Retimes any event variant, finds its target, and builds the record that hands over sample data.
 * Both variant functions dispatch on the held record through std::visit, and the target lookup
 * then goes through the targetOf overloads. No state is kept between calls.
 */
#include "runtime/engine/Events.h"

namespace DSPR {

namespace {

// Fallback giving null: a non-template overload wins when one matches, so a new kind with a target
// needs its own overload.
template <typename Record>
const EventTarget* targetOf(const Record&) noexcept
{
    return nullptr;
}
const EventTarget* targetOf(const ClockEvent& e) noexcept { return e.target; }
const EventTarget* targetOf(const DataRefEvent& e) noexcept { return e.target; }
const EventTarget* targetOf(const MidiEvent& e) noexcept { return e.target; }
const EventTarget* targetOf(const OutletEvent& e) noexcept { return e.target; }
const EventTarget* targetOf(const ParameterEvent& e) noexcept { return e.target; }
const EventTarget* targetOf(const MessageEvent& e) noexcept { return e.target; }
const EventTarget* targetOf(const ParameterBangEvent& e) noexcept { return e.target; }

} // namespace

void setEventTime(EventVariant& event, MillisecondTime time)
{
    std::visit(
        [time](auto& e) {
            using Record = std::decay_t<decltype(e)>;
            if constexpr (!std::is_same<Record, EmptyEvent>::value)
                e.time = time;
        },
        event);
}

const EventTarget* getEventTarget(const EventVariant& event) noexcept
{
    // std::visit throws on a valueless variant, which would terminate the program from this
    // noexcept function.
    if (event.valueless_by_exception())
        return nullptr;
    return std::visit([](const auto& e) { return targetOf(e); }, event);
}

// Keeps the data pointer itself, without copying the samples.
ExternalDataEvent::ExternalDataEvent(const char* eventName, char* eventData, Index bytes, DataType dataType, EventAction eventAction,
    ReleaseCallback callback)
    : name(std::make_shared<String>(eventName)), data(eventData), sizeInBytes(bytes), type(dataType), action(eventAction),
      releaseCallback(std::move(callback))
{
}

} // namespace DSPR
