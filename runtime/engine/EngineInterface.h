#pragma once

#include "runtime/foundation/Lists.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Types.h"

#include <cstdint>
#include <optional>

namespace DSPR {

// The services the engine offers to patch code, reached through
// EngineLink::getEngine(). Times are milliseconds of engine time.
class EngineInterface {
public:
    // Absolute engine time.
    virtual void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) = 0;
    virtual void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time, ParameterValue value) = 0;
    // Removes the clock's undelivered events, delivering each first when
    // `execute` is set.
    virtual void flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute) = 0;
    virtual void flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, ParameterValue value, bool execute) = 0;
    virtual void sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time) = 0;
    virtual void sendMidiEventList(int port, const list& data, MillisecondTime time) = 0;
    virtual void sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, SampleIndex sampleOffset) = 0;
    virtual void sendDataRefUpdated(DataRefIndex index) = 0;
    virtual void sendTempoEvent(double tempo) = 0;
    virtual void sendTransportEvent(TransportState state) = 0;
    virtual void sendBeatTimeEvent(double beatTime) = 0;
    virtual void sendTimeSignatureEvent(std::int32_t numerator, std::int32_t denominator) = 0;
    virtual void sendNumMessage(MessageTag tag, MessageTag objectId, number payload, MillisecondTime time) = 0;
    virtual void sendListMessage(MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time) = 0;
    virtual void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    virtual void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) = 0;
    // `offset` is relative to the engine's current time.
    virtual void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) = 0;
    virtual void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) = 0;
    virtual void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) = 0;
    virtual void rescheduleEventTarget(const EventTarget* target) = 0;
    // The start of the block being processed (or of the next one).
    virtual MillisecondTime getCurrentTime() = 0;
    // Where the block being processed (or the latest one, while what it left
    // is finished) starts on the host's timeline: the position, in samples,
    // of its first input sample, when the caller gave one for it.
    virtual std::optional<std::int64_t> getTimelinePosition() = 0;
    virtual void presetTouched() = 0;

    virtual ~EngineInterface();
};

} // namespace DSPR
