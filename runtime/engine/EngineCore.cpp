/*
 * Runs the installed patcher in blocks of samples and in event time. Client requests, the host's
 * MIDI and events scheduled by the patcher gather in the pending list; a block moves what is due
 * by its end into the current list, delivers it in order, and then has the patcher compute the
 * samples. What the patcher sends back goes straight to the active interfaces. The dispatch
 * context ties this together: while it is set, scheduling, clock flushes and parameter notices
 * work relative to the event being delivered. The engine's time stays at the block's start until
 * the block is done. Nothing here locks, so a caller with several threads must keep blocks,
 * preparations and patcher replacements from overlapping.
 */
#include "runtime/engine/EngineCore.h"

#include "runtime/foundation/Logger.h"
#include "runtime/engine/ParameterInterfaces.h"
#include "runtime/foundation/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace DSPR {

EngineInterface::~EngineInterface() = default;
PatcherChangeListener::~PatcherChangeListener() = default;
EventSender::~EventSender() = default;
PatcherEventSender::~PatcherEventSender() = default;

namespace {

// Stands in for the payload of a list message that has none, since the receiver takes a reference.
const list emptyList;

// NaN fails the comparison and infinity fails the second test. Both must be kept out, because
// times are computed from 1000.0 / rate: an infinite rate would give samples of length zero.
bool isUsableSampleRate(SampleRate rate) noexcept { return rate > 0 && std::isfinite(rate); }

} // namespace

// Delivery ---------------------------------------------------------------------

void PatcherEventSender::sendEvent(const EventVariant& event) const
{
    // The variant's index picks the case, so each kind constant used here must match the position
    // of its type in EventVariant, or std::get throws. Where an event names its own target, that
    // one wins; otherwise the sender's default takes it, and with neither the event is dropped.
    switch (event.index()) {
    case ClockEventKind: {
        const auto& e = std::get<ClockEvent>(event);
        EventTarget* target = e.target != nullptr ? e.target : clockAndMidiTarget_;
        if (target != nullptr)
            target->processClockEvent(correctTime(e.time), e.clockIndex, e.hasValue, e.value);
        break;
    }
    case DataRefEventKind: {
        const auto& e = std::get<DataRefEvent>(event);
        PatcherEventTarget* target = e.target != nullptr ? e.target : target_;
        // Other data-ref event types end here without reaching the target.
        if (target != nullptr && e.type == DataRefEvent::Updated)
            target->processDataViewUpdate(e.index, correctTime(e.time));
        break;
    }
    case MidiEventKind: {
        const auto& e = std::get<MidiEvent>(event);
        EventTarget* target = e.target != nullptr ? e.target : clockAndMidiTarget_;
        if (target != nullptr)
            target->processMidiEvent(correctTime(e.time), e.port, e.data, e.length);
        break;
    }
    case OutletEventKind: {
        const auto& e = std::get<OutletEvent>(event);
        PatcherEventTarget* target = e.target != nullptr ? e.target : target_;
        if (target != nullptr)
            target->processOutletEvent(e.sender, e.index, e.value, correctTime(e.time));
        break;
    }
    case ParameterEventKind: {
        const auto& e = std::get<ParameterEvent>(event);
        PatcherEventTarget* target = e.target != nullptr ? e.target : target_;
        if (target != nullptr)
            target->processParameterEvent(e.index, e.value, correctTime(e.time));
        break;
    }
    case MessageEventKind: {
        const auto& e = std::get<MessageEvent>(event);
        PatcherEventTarget* target = e.target != nullptr ? e.target : target_;
        if (target == nullptr)
            break;
        const MillisecondTime time = correctTime(e.time);
        switch (e.type) {
        case MessageEvent::Number:
            target->processNumMessage(e.tag, e.objectId, time, e.numValue);
            break;
        case MessageEvent::List:
            // A list message may arrive without a payload; it is then delivered as an empty list
            // instead of being dropped.
            target->processListMessage(e.tag, e.objectId, time, e.listValue ? *e.listValue : emptyList);
            break;
        case MessageEvent::Bang:
            target->processBangMessage(e.tag, e.objectId, time);
            break;
        default:
            break;
        }
        break;
    }
    case TempoEventKind: {
        const auto& e = std::get<TempoEvent>(event);
        // Tempo, transport, beat time, time signature and BBU events are not routed by a target of
        // their own: they go to the sender's patcher target or nowhere.
        if (target_ != nullptr)
            target_->processTempoEvent(correctTime(e.time), e.tempo);
        break;
    }
    case TransportEventKind: {
        const auto& e = std::get<TransportEvent>(event);
        if (target_ != nullptr)
            target_->processTransportEvent(correctTime(e.time), e.state);
        break;
    }
    case BeatTimeEventKind: {
        const auto& e = std::get<BeatTimeEvent>(event);
        if (target_ != nullptr)
            target_->processBeatTimeEvent(correctTime(e.time), e.beatTime);
        break;
    }
    case TimeSignatureEventKind: {
        const auto& e = std::get<TimeSignatureEvent>(event);
        if (target_ != nullptr)
            target_->processTimeSignatureEvent(correctTime(e.time), e.numerator, e.denominator);
        break;
    }
    case BBUEventKind: {
        const auto& e = std::get<BBUEvent>(event);
        if (target_ != nullptr)
            target_->processBBUEvent(correctTime(e.time), e.bars, e.beats, e.units);
        break;
    }
    case ParameterBangEventKind: {
        const auto& e = std::get<ParameterBangEvent>(event);
        PatcherEventTarget* target = e.target != nullptr ? e.target : target_;
        if (target != nullptr)
            target->processParameterBangEvent(e.index, correctTime(e.time));
        break;
    }
    default:
        // Empty, universal, preset and startup events: the dispatcher
        // handles presets and startups itself; the others are dropped.
        break;
    }
}

// Construction -------------------------------------------------------------------

EngineCore::EngineCore() : patcher_(new NullPatcher()), currentEvents_(256), pendingEvents_(256), listPayloads_(new ListPayloadPool())
{
    // The engine starts with a NullPatcher, so the methods below use patcher_ without testing it.
    // The virtual call here runs while EngineCore is under construction, so it cannot reach an
    // override in a subclass; the number Engine returns has no part in this reservation.
    activeInterfaces_.reserve(InitialActiveParameterInterfaces());
    flushed_.reserve(64);
    incoming_.reserve(256);
}

EngineCore::~EngineCore()
{
    // The order matters. The callback goes first so that nothing below can call out through it,
    // and the event lists are emptied before the patcher is destroyed, because queued events can
    // hold plain pointers to targets inside it.
    scheduleCallback_ = nullptr;
    parameterIdMap_.clear();
    // Interfaces that clients still hold stop reaching the engine.
    for (ParameterEventInterfaceImpl* pi : activeInterfaces_)
        pi->deactivate();
    activeInterfaces_.clear();
    currentEvents_.clear();
    pendingEvents_.clear();
    patcher_.reset();
}

PatcherEventSender EngineCore::makeSender()
{
    // The patcher serves as both defaults, for patcher events and for clocks and MIDI. The sender
    // takes the engine's time as it is now, so a new one is made for each dispatch or flush.
    PatcherInterface* p = patcher_.get();
    return PatcherEventSender(p, p, getCurrentTime());
}

void EngineCore::linkInstalledPatcher()
{
    // A new patcher knows nothing of the engine's settings, so the on-demand mode is told to it
    // again. Clearing the block length drops the claim to an unfinished block: that block belonged
    // to the patcher before, and the new one never began it.
    patcher_->setEngineAndPatcher(this, nullptr);
    patcher_->setOutputOnDemand(outputOnDemand_);
    lastBlockLength_ = 0;
}

void EngineCore::setOutputOnDemand(bool on)
{
    outputOnDemand_ = on;
    patcher_->setOutputOnDemand(on);
}

void EngineCore::finishBlock(Signals outputs, Index numOutputs, Index upTo) { finishLatestBlock(outputs, numOutputs, upTo); }

void EngineCore::finishLatestBlock(Signals outputs, Index numOutputs, Index upTo)
{
    // Zero means nothing is left to finish: no block has run, the block did not run on demand, its
    // rest has been run, or the patcher was replaced since.
    if (lastBlockLength_ == 0)
        return;
    // As inside the block: its time, and lists that do not grow.
    const MillisecondTime now = currentTime_;
    const bool running = blockRunning_;
    const bool inProcess = inProcess_;
    // The clock steps back for the call. A block of 64 samples at 48000 Hz that began at 100 ms
    // left the time at 101.333 ms; what the patcher schedules or sends now must be stamped from
    // 100 ms, as it was inside the block.
    currentTime_ = lastBlockStart_;
    blockRunning_ = true;
    inProcess_ = true;
    // Puts back the values found on entry, not fixed ones, and does so when the patcher throws as
    // well.
    auto restore = detail::onScopeExit([this, now, running, inProcess] {
        currentTime_ = now;
        blockRunning_ = running;
        inProcess_ = inProcess;
    });
    patcher_->finishBlock(outputs, numOutputs, upTo);
}

void EngineCore::zeroOutputs(Signals outputs, Index from, Index numOutputs, Index n) noexcept
{
    // Both the array and single channels may be null. The first index lets a caller clear just the
    // surplus: with 4 host channels and a patcher that fills 2, starting from 2 clears channels 2
    // and 3.
    if (outputs == nullptr)
        return;
    for (Index i = from; i < numOutputs; ++i) {
        SampleValue* out = outputs[i];
        if (out == nullptr)
            continue;
        for (Index s = 0; s < n; ++s)
            out[s] = 0;
    }
}

// Scheduling ---------------------------------------------------------------------

void EngineCore::scheduleEvent(EventVariant event)
{
    // While an event is being delivered, a new one may still join the running dispatch. In other
    // cases, such as from inside the patcher's sample processing, it waits in the pending list for
    // a later one.
    if (dispatch_ != nullptr && dispatch_->delivering != nullptr) {
        DispatchContext& ctx = *dispatch_;
        const MillisecondTime deliveringTime = getEventTime(*ctx.delivering);

        // A clock that re-schedules itself for less than one sample later is
        // pushed one sample after its previous tick.
        if (auto* clock = std::get_if<ClockEvent>(&event)) {
            if (clock->time - deliveringTime < msPerSample_) {
                // Searches back from the slot being delivered for the last tick of the same clock.
                // At 48000 Hz a sample lasts about 0.0208 ms, so a clock delivered at 10 ms that
                // asks for 10 ms again gets 10.0208 ms. Without this step a clock with no delay
                // would be delivered over and over at the same time and the dispatch would not
                // end.
                for (Index i = ctx.cursor + 1; i-- > 0;) {
                    const EventVariant& e = currentEvents_[i];
                    const MillisecondTime t = getEventTime(e);
                    // Entries further back are earlier still, so none of them can be within a
                    // sample of the new time.
                    if (clock->time - t > msPerSample_)
                        break;
                    const auto* other = std::get_if<ClockEvent>(&e);
                    if (other != nullptr && other->isSameClock(*clock)) {
                        clock->time = t + msPerSample_;
                        break;
                    }
                }
            }
        }

        // The end is inclusive, the same rule by which processEventsUntil chooses the due events;
        // an event at exactly the end still belongs to this dispatch.
        if (getEventTime(event) <= ctx.end) {
            // Delivered later in this dispatch. An event for a time before the
            // one being delivered is delivered right after it, exactly once.
            if (getEventTime(event) < deliveringTime)
                setEventTime(event, deliveringTime);
            const Index position = addToList(currentEvents_, std::move(event));
            // An insertion at or before the cursor pushes the slot being delivered up by one. With
            // the cursor at 3 and an insertion at 2, that slot is now 4; if the cursor stayed, the
            // loop would step to 4 and deliver the emptied slot again. A dropped event has no
            // position and moves nothing.
            if (position != INVALID_INDEX && position <= ctx.cursor)
                ++ctx.cursor;
            return;
        }
    }
    addToList(pendingEvents_, std::move(event));
}

Index EngineCore::addToList(EventList<EventVariant>& list, EventVariant&& event)
{
    // The limit holds just while a block runs with bounded lists; at other times the list may
    // grow. With the limit on, an event that finds the list at its capacity is refused and
    // counted, because growing would allocate memory on the block's thread. The result is the
    // event's position, or INVALID_INDEX for a refused one.
    if (!boundedLists_ || !blockRunning_)
        return list.addEvent(std::move(event));
    if (list.size() >= list.capacity()) {
        droppedEvents_.fetch_add(1, std::memory_order_relaxed);
        return INVALID_INDEX;
    }
    return list.addEvent(std::move(event));
}

void EngineCore::reserveEventRoom(Index events)
{
    // Room never shrinks, as each reservation starts from what is already held. Asked for 256 with
    // a capacity of 256 and 129 events pending, the test 129 > 128 doubles the room to 512, and
    // the flush buffer gets 1024. This allocates, so it has to happen between blocks.
    const auto atLeast = [](Index wanted, Index held) { return wanted > held ? wanted : held; };
    // A list that has been more than half full gets twice its room.
    Index room = atLeast(events, pendingEvents_.capacity());
    if (pendingEvents_.size() > room / 2 || currentEvents_.size() > room / 2)
        room *= 2;
    pendingEvents_.reserve(room);
    currentEvents_.reserve(room);
    // A flush takes events out of the two lists, each at most once.
    flushed_.reserve(2 * room);
    incoming_.reserve(atLeast(events, incoming_.room()));
}

bool EngineCore::IncomingRequests::take(std::uint64_t stamp, EventVariant&& event)
{
    // Fullness is tested before the event is moved from, so after a refusal the caller still holds
    // it intact and can offer it later.
    if (full())
        return false;
    requests_.push_back(StampedEvent{stamp, std::move(event)});
    return true;
}

// Delivers the gathered requests in stamp order and returns the highest stamp seen so far. With 7
// as the highest before and requests stamped 9 and 5, the order is 5, 9 and the result 9; with 5
// and 6 the result stays 7. Requests with equal stamps have no fixed order between them, since
// std::sort is not stable.
template <typename Add>
std::uint64_t EngineCore::IncomingRequests::deliver(std::uint64_t highest, Add&& add)
{
    std::sort(requests_.begin(), requests_.end(), [](const StampedEvent& a, const StampedEvent& b) { return a.stamp < b.stamp; });
    for (StampedEvent& request : requests_) {
        if (request.stamp > highest)
            highest = request.stamp;
        add(std::move(request.event));
    }
    requests_.clear();
    return highest;
}

void EngineCore::scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
    // The callback below hears the time that was asked for, even when scheduleEvent moved the
    // event a sample later.
    scheduleEvent(ClockEvent{clockIndex, time, 0, false, target});
    if (scheduleCallback_)
        scheduleCallback_(time);
}

void EngineCore::scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time, ParameterValue value)
{
    scheduleEvent(ClockEvent{clockIndex, time, value, true, target});
    if (scheduleCallback_)
        scheduleCallback_(time);
}

void EngineCore::flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute)
{
    // The clock event built here is a pattern to match against and is never delivered itself, so
    // its time of 0 has no meaning. Values are left out of the match: ticks with a value are
    // flushed too.
    flushClock(ClockEvent{clockIndex, 0, 0, false, target}, false, execute);
}

void EngineCore::flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, ParameterValue value, bool execute)
{
    flushClock(ClockEvent{clockIndex, 0, value, true, target}, true, execute);
}

// Removes the waiting events of one clock and, with execute, delivers them before returning,
// whatever time they were scheduled for. Without it they are discarded.
void EngineCore::flushClock(const ClockEvent& clock, bool matchValue, bool execute)
{
    auto matches = [&](const EventVariant& e) {
        const auto* c = std::get_if<ClockEvent>(&e);
        return c != nullptr && c->isSameClock(clock) && (!matchValue || c->value == clock.value);
    };

    // The removed events are collected first (in list order: the current
    // list's after the cursor, then the pending list's) and delivered after,
    // so that an event a delivery schedules is neither flushed nor lost.
    const std::size_t first = flushed_.size();
    if (dispatch_ != nullptr) {
        // Slots up to the cursor have been delivered or are being delivered, so the search begins
        // after them. The index stays put after an erase, because the next event has moved into
        // its place.
        for (Index i = dispatch_->cursor + 1; i < currentEvents_.size();) {
            if (matches(currentEvents_[i])) {
                flushed_.push_back(std::move(currentEvents_[i]));
                currentEvents_.eraseAt(i);
            } else {
                ++i;
            }
        }
    }
    for (Index i = 0; i < pendingEvents_.size();) {
        if (matches(pendingEvents_[i])) {
            flushed_.push_back(std::move(pendingEvents_[i]));
            pendingEvents_.eraseAt(i);
        } else {
            ++i;
        }
    }
    // Set before the test of execute, so that discarded events leave the buffer too, and so do the
    // rest when a delivery throws.
    auto restore = detail::onScopeExit([this, first] { flushed_.resize(first); });
    if (!execute)
        return;
    const PatcherEventSender sender = makeSender();
    // Goes by index, and moves each event out first, because a nested flush can add to the buffer
    // and move its elements in memory.
    for (std::size_t i = first; i < flushed_.size(); ++i) {
        const EventVariant event = std::move(flushed_[i]);
        sender.sendEvent(event);
    }
}

void EngineCore::scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset)
{
    // The offset counts in milliseconds from the engine's time, which during a block is the
    // block's start.
    scheduleEvent(ParameterEvent{index, currentTime_ + offset, value, nullptr, nullptr});
}

void EngineCore::scheduleParameterBang(ParameterIndex index, MillisecondTime offset)
{
    scheduleEvent(ParameterBangEvent{index, currentTime_ + offset, nullptr});
}

// Nothing to do at this level; Engine overrides both.
void EngineCore::updatePatcherEventTarget(const EventTarget*, PatcherEventTarget*) {}
void EngineCore::rescheduleEventTarget(const EventTarget*) {}

MillisecondTime EngineCore::getCurrentTime() { return currentTime_; }

void EngineCore::setScheduleCallback(ScheduleCallback callback) { scheduleCallback_ = std::move(callback); }

// Outgoing traffic ----------------------------------------------------------------

void EngineCore::sendOutgoingEvent(const EventVariant& event)
{
    for (ParameterEventInterfaceImpl* pi : activeInterfaces_)
        pi->pushOutgoingEvent(event);
}

void EngineCore::doSendMidiEvent(const MidiEvent& event)
{
    // The host's list is set only while a block runs. An event that does not fit in it is counted
    // as dropped there, yet still goes to the interfaces.
    if (midiOutput_ != nullptr) {
        if (!boundedLists_ || !blockRunning_)
            midiOutput_->addEvent(event);
        else if (!midiOutput_->addEventWithinCapacity(event))
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    }
    sendOutgoingEvent(event);
}

void EngineCore::sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time)
{
    // The length follows the MIDI status byte: program change and channel pressure (0xC0 to 0xDF),
    // quarter frame and song select take 2 bytes, tune request and real-time messages 1, and the
    // others count as 3 here. For 0xC5, 10, 99 the length is 2 and the 99 is replaced by 0, so
    // unused bytes do not travel along.
    const int status = b1 & 0xFF;
    Index length = 3;
    if (status == 0xF1 || status == 0xF3 || (status >= 0xC0 && status <= 0xDF))
        length = 2;
    else if (status == 0xF6 || status >= 0xF8)
        length = 1;
    // An event cannot be sent into the past: an earlier time becomes the engine's current one.
    MidiEvent event{time > currentTime_ ? time : currentTime_, port, length,
        {static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2), static_cast<std::uint8_t>(b3)}, nullptr};
    for (Index i = length; i < 3; ++i)
        event.data[i] = 0;
    doSendMidiEvent(event);
}

void EngineCore::sendMidiEventList(int port, const list& data, MillisecondTime time)
{
    const MillisecondTime t = time > currentTime_ ? time : currentTime_;
    const Index n = data.length();
    // Cuts the list into groups of three without looking at status bytes, so 7 values give events
    // of length 3, 3 and 1. An empty list sends nothing.
    for (Index start = 0; start < n; start += 3) {
        MidiEvent event{t, port, 0, {0, 0, 0}, nullptr};
        const Index count = n - start < 3 ? n - start : 3;
        for (Index j = 0; j < count; ++j) {
            // The number is brought into the integer's range first, because converting a
            // floating-point value beyond it is undefined. Then the low byte is kept: 300 becomes
            // 44.
            const std::int64_t whole = wholeNumberClamped<std::int64_t>(data[start + j]);
            event.data[j] = static_cast<std::uint8_t>(whole & 0xFF);
        }
        event.length = count;
        doSendMidiEvent(event);
    }
}

void EngineCore::sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, SampleIndex sampleOffset)
{
    PatcherEventTarget* parent = sender != nullptr ? sender->getPatcherEventTarget() : nullptr;
    // Outside the patcher's sample processing the value can go to the parent at once; without a
    // parent it is dropped.
    if (!inProcess_) {
        if (parent != nullptr)
            parent->processOutletAtCurrentTime(sender, index, value);
        return;
    }
    const SampleRate rate = patcher_->getSampleRate();
    const double block = static_cast<double>(patcher_->getMaxBlockSize());
    // This block's events were dispatched before its samples were computed, so the outlet value is
    // placed one full block later, keeping its offset. At 48000 Hz with a block of 64, offset 10
    // gives (64 + 10) * 1000 / 48000, about 1.54 ms after the block's start, which is sample 10 of
    // the next block.
    const MillisecondTime time = currentTime_ + (block + static_cast<double>(sampleOffset)) * 1000.0 / rate;
    scheduleEvent(OutletEvent{time, sender, index, value, parent});
}

void EngineCore::sendDataRefUpdated(DataRefIndex index)
{
    // In the middle of a delivery the patcher is told directly, at the time of the event that
    // caused the update. At other times the notice is queued for a dispatch.
    if (dispatch_ != nullptr && dispatch_->delivering != nullptr) {
        patcher_->processDataViewUpdate(index, getEventTime(*dispatch_->delivering));
        return;
    }
    scheduleEvent(DataRefEvent{index, currentTime_, DataRefEvent::Updated, patcher_->getPatcherEventTarget()});
}

// This and the other transport notices below go out to the interfaces and are not scheduled, so
// the sending patcher does not receive them back.
void EngineCore::sendTempoEvent(double tempo) { sendOutgoingEvent(TempoEvent{currentTime_, tempo}); }
void EngineCore::sendTransportEvent(TransportState state) { sendOutgoingEvent(TransportEvent{currentTime_, state}); }
void EngineCore::sendBeatTimeEvent(double beatTime) { sendOutgoingEvent(BeatTimeEvent{currentTime_, beatTime}); }

void EngineCore::sendTimeSignatureEvent(std::int32_t numerator, std::int32_t denominator)
{
    sendOutgoingEvent(TimeSignatureEvent{currentTime_, numerator, denominator});
}

void EngineCore::sendNumMessage(MessageTag tag, MessageTag objectId, number payload, MillisecondTime time)
{
    sendOutgoingEvent(MessageEvent{tag, objectId, time, MessageEvent::Number, payload, nullptr, patcher_->getPatcherEventTarget()});
}

void EngineCore::sendListMessage(MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time)
{
    // With no interface to receive it, the message must not use up a block of the reserve.
    if (activeInterfaces_.empty())
        return;
    // One read-only copy for every client, from the reserve: no allocation.
    // Without a free block the notice is dropped (and counted).
    ListPayload copy = listPayloads_->take(payload);
    if (!copy)
        return;
    sendOutgoingEvent(MessageEvent{tag, objectId, time, MessageEvent::List, 0, std::move(copy), patcher_->getPatcherEventTarget()});
}

void EngineCore::reserveListPayloads(Index blocks, Index valuesPerBlock)
{
    // Replaces the whole pool and allocates, so it must not run beside a block, which may be
    // taking payloads from it.
    listPayloads_.reset(new ListPayloadPool(blocks, valuesPerBlock));
}

void EngineCore::sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    sendOutgoingEvent(MessageEvent{tag, objectId, time, MessageEvent::Bang, 0, nullptr, patcher_->getPatcherEventTarget()});
}

void EngineCore::notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue)
{
    // Stays empty unless a parameter event is being delivered at this moment; then it tells the
    // interfaces which event led to the change. A caller that passes ignoreValue gives up that
    // link.
    ParameterEvent cause;
    if (!ignoreValue && dispatch_ != nullptr && dispatch_->delivering != nullptr) {
        if (const auto* delivering = std::get_if<ParameterEvent>(dispatch_->delivering))
            cause = *delivering;
    }
    presetChanged_ = true;
    for (ParameterEventInterfaceImpl* pi : activeInterfaces_) {
        // During a startup or a preset the change is pushed as an ordinary parameter event instead
        // of going through the interface's own change notice.
        if (!startupOrPreset_)
            pi->notifyParameterValueChanged(cause, index, value);
        else
            pi->pushOutgoingEvent(ParameterEvent{index, currentTime_, value, cause.source, nullptr});
    }
}

void EngineCore::presetTouched()
{
    presetChanged_ = true;
    // While a preset is being set or a patcher starts up, the begin and end events already tell
    // clients about it, so no separate notice is sent.
    if (!startupOrPreset_)
        sendOutgoingEvent(PresetEvent{currentTime_, PresetEvent::Touched, nullptr, nullptr});
}

// Dispatch --------------------------------------------------------------------------

void EngineCore::handlePresetEvent(const PresetEvent& event)
{
    switch (event.type) {
    case PresetEvent::Set: {
        presetChanged_ = true;
        // Raised before the patcher sees the state, so that parameter changes made by setPreset
        // are reported as part of the preset. The guard lowers it again even if setPreset throws.
        startupOrPreset_ = true;
        // Takes the higher of the last stamp delivered before this block and the preset's own: 12
        // and 15 give 15. It goes back to 0 once the preset is set.
        presetReportStamp_ = std::max(stampBeforeBlock_, event.stamp);
        auto clearFlag = detail::onScopeExit([this] {
            startupOrPreset_ = false;
            presetReportStamp_ = 0;
        });
        sendOutgoingEvent(PresetEvent{event.time, PresetEvent::SettingBegin, nullptr, nullptr});
        // An event without a state changes nothing in the patcher, but clients still get the begin
        // and the end.
        if (event.state)
            patcher_->setPreset(event.time, *event.state);
        sendOutgoingEvent(PresetEvent{event.time, PresetEvent::SettingEnd, nullptr, nullptr});
        break;
    }
    case PresetEvent::Get: {
        // Without a callback nobody would receive the state: dropped.
        if (!event.callback)
            break;
        // Being an event, the request is answered at its place in the order: the state includes
        // what was delivered before it in this dispatch and nothing that comes after.
        auto state = std::make_shared<PatcherState>();
        patcher_->getPreset(*state);
        event.callback(state);
        break;
    }
    default:
        // Touched, setting-begins and setting-ends are only ever sent out.
        break;
    }
}

void EngineCore::processEventsUntil(MillisecondTime end)
{
    // A dispatch already running delivers what falls in its range.
    if (dispatch_ != nullptr)
        return;
    if (end < currentTime_)
        end = currentTime_;

    // Relies on the pending list being in time order: the count stops at the first event that lies
    // beyond the end. The due ones are then moved across and erased in one go.
    Index due = 0;
    while (due < pendingEvents_.size() && getEventTime(pendingEvents_[due]) <= end)
        ++due;
    for (Index i = 0; i < due; ++i)
        addToList(currentEvents_, std::move(pendingEvents_[i]));
    pendingEvents_.erase(pendingEvents_.begin(), pendingEvents_.begin() + static_cast<std::ptrdiff_t>(due));

    const PatcherEventSender sender = makeSender();
    DispatchContext ctx{this, end, 0, nullptr};

    // If a delivery throws, the dispatch ends cleanly: the events not yet
    // delivered go back to the pending list for the next block.
    auto cleanup = detail::onScopeExit([this, &ctx] {
        // The context lives on this call's stack, so the pointer to it must not outlast the call.
        dispatch_ = nullptr;
        // Starts after the cursor: the event whose delivery threw is not tried again.
        if (ctx.cursor + 1 < currentEvents_.size()) {
            for (Index i = ctx.cursor + 1; i < currentEvents_.size(); ++i)
                addToList(pendingEvents_, std::move(currentEvents_[i]));
        }
        currentEvents_.clear();
    });

    // The size is read anew on each round, because a delivery can add events that fall within this
    // dispatch.
    while (ctx.cursor < currentEvents_.size()) {
        // The event is moved out of the list, since delivering may insert into
        // the list and move its elements. The slot keeps its time and clock
        // identity, which is all the clock rule reads of it.
        const EventVariant event = std::move(currentEvents_[ctx.cursor]);
        ctx.delivering = &event;
        dispatch_ = &ctx;
        switch (event.index()) {
        case PresetEventKind:
            handlePresetEvent(std::get<PresetEvent>(event));
            break;
        case StartupEventKind:
            // Clients hear of the startup event before the flag changes. Begin raises the flag and
            // End lowers it, so parameter changes delivered between the two are reported as part
            // of the startup.
            sendOutgoingEvent(event);
            startupOrPreset_ = std::get<StartupEvent>(event).type == StartupEvent::Begin;
            presetChanged_ = true;
            break;
        default:
            sender.sendEvent(event);
            break;
        }
        dispatch_ = nullptr;
        ctx.delivering = nullptr;
        ++ctx.cursor;
    }
    // All events were delivered, so nothing has to go back to the pending list.
    cleanup.dismiss();
    dispatch_ = nullptr;
    currentEvents_.clear();
}

// Blocks -----------------------------------------------------------------------------

void EngineCore::process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n,
    const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    PatcherInterface& patcher = *patcher_;
    const SampleRate rate = patcher.getSampleRate();
    // A timeline position is good for one block. It is taken out before the early returns, so a
    // block that ends in silence uses it up and does not leave it to the next.
    const std::optional<std::int64_t> timelinePosition = std::exchange(nextTimelinePosition_, std::nullopt);
    // A patcher that was never prepared cannot place a block in time: silence.
    if (!isUsableSampleRate(rate)) {
        zeroOutputs(outputs, 0, numOutputs, n);
        return;
    }
    // What the patcher left of the block before runs first, with that
    // block's settings.
    if (lastBlockLength_ > 0) {
        // There are no buffers left to write the old block into, hence the null outputs; the
        // patcher still runs the rest so that its state moves on.
        finishLatestBlock(nullptr, 0, lastBlockLength_);
        lastBlockLength_ = 0;
    }
    // Set only after the rest of the previous block has run, since that part must still see its
    // own position.
    timelinePosition_ = timelinePosition;
    // A block of 512 samples at 48000 Hz lasts about 10.667 ms.
    const MillisecondTime end = currentTime_ + static_cast<double>(n) * (1000.0 / rate);

    // A patcher with a fixed vector size can run only the length it was prepared for. Other
    // lengths give silence, but time still advances by the block, and events that fell due wait
    // for the next block that runs.
    if (n != patcher.getMaxBlockSize() && patcher.hasFixedVectorSize()) {
        zeroOutputs(outputs, 0, numOutputs, n);
        currentTime_ = end;
        return;
    }

    // From here on the bounded lists refuse to grow. The guard clears the block's flags, and lets
    // go of the host's MIDI list, on a throw as well.
    blockRunning_ = true;
    auto endBlock = detail::onScopeExit([this] {
        inProcess_ = false;
        midiOutput_ = nullptr;
        blockRunning_ = false;
    });
    beginProcessDataRefs();

    midiOutput_ = midiOutput;
    // What the clients asked for since the last block, in the order in
    // which they asked. A request made after another on one thread may be
    // found first in a later queue: the second round finds the earlier one
    // too, so that the sort puts them in order.
    for (int round = 0; round < 2; ++round) {
        takeEngineRequests(incoming_);
        for (ParameterEventInterfaceImpl* pi : activeInterfaces_)
            pi->drainIncoming(incoming_, currentTime_);
    }
    // Saved before delivery moves the stamp on, as handlePresetEvent needs the old one. If 20 was
    // the last and requests 21 to 24 arrive, this keeps 20 and the line below yields 24.
    stampBeforeBlock_ = deliveredStamp_;
    deliveredStamp_ = incoming_.deliver(deliveredStamp_, [this](EventVariant&& event) { addToList(pendingEvents_, std::move(event)); });
    // The block's MIDI after them: what was asked for before the block (a
    // restored preset, a parameter set) takes the block's start, and a
    // message at that same time, which came later, must not be undone by it.
    if (midiInput != nullptr) {
        for (const MidiEvent& e : *midiInput)
            addToList(pendingEvents_, EventVariant(e));
    }

    // Events for times inside the block are delivered too, before any sample is computed. What the
    // patcher schedules while computing stays pending until a later dispatch.
    processEventsUntil(end);

    // Signal parameters count as channels beside the ordinary ones. With 2 outputs and 1 signal
    // parameter the patcher fills up to 3: a host with 2 has just those filled, and a host with 4
    // gets its fourth zeroed.
    const Index patcherOutputs = patcher.getNumOutputChannels() + patcher.getNumSignalOutParameters();
    const Index patcherInputs = patcher.getNumInputChannels() + patcher.getNumSignalInParameters();
    inProcess_ = true;
    // Recorded before the patcher runs, so that finishLatestBlock can return to this block's time.
    // Without on-demand output the length is 0 and there is nothing to finish.
    lastBlockStart_ = currentTime_;
    lastBlockLength_ = outputOnDemand_ ? n : 0;
    patcher.process(inputs, numInputs < patcherInputs ? numInputs : patcherInputs, outputs,
        numOutputs < patcherOutputs ? numOutputs : patcherOutputs, n);
    inProcess_ = false;
    zeroOutputs(outputs, patcherOutputs, numOutputs, n);

    for (ParameterEventInterfaceImpl* pi : activeInterfaces_) {
        // Comes after the samples, so that changes made while computing them are included, and
        // before the notify call, so that it covers these values too.
        pi->pushDirtyParameters(currentTime_);
        pi->notifyOutgoingEvents();
    }
    endProcessDataRefs();
    midiOutput_ = nullptr;
    // Moves last: everything sent during the block is stamped relative to its start.
    currentTime_ = end;
}

// Presets and preparation ------------------------------------------------------------

void EngineCore::setPresetSync(UniquePtr<PatcherState> preset)
{
    // Applies the state at once instead of queuing it, so it must not run beside a block. The
    // begin and end events are sent even for a null preset.
    presetChanged_ = true;
    startupOrPreset_ = true;
    auto clearFlag = detail::onScopeExit([this] { startupOrPreset_ = false; });
    sendOutgoingEvent(PresetEvent{currentTime_, PresetEvent::SettingBegin, nullptr, nullptr});
    if (preset)
        patcher_->setPreset(currentTime_, *preset);
    sendOutgoingEvent(PresetEvent{currentTime_, PresetEvent::SettingEnd, nullptr, nullptr});
}

std::shared_ptr<PatcherState> EngineCore::getPresetSync()
{
    auto state = std::make_shared<PatcherState>();
    patcher_->getPreset(*state);
    return state;
}

bool EngineCore::prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force)
{
    // An unusable rate is turned down before anything changes, so the earlier preparation stays in
    // force.
    if (!isUsableSampleRate(sampleRate))
        return false;
    // The smallest gap scheduleEvent allows between two ticks of one clock: about 0.0227 ms at
    // 44100 Hz.
    msPerSample_ = 1000.0 / sampleRate;
    patcher_->prepareToProcess(sampleRate, maxBlockSize, force);
    return true;
}

// Installation -------------------------------------------------------------------------

void EngineCore::takeTargetedPendingEvents(EventList<EventVariant>* into)
{
    // Takes out the events that name a target and closes the gaps, keeping the others in order: of
    // A, B, C, D with targets on A and C, B and D remain. The removed ones go to the given list
    // or, without one, are destroyed with the erase.
    Index kept = 0;
    for (Index i = 0; i < pendingEvents_.size(); ++i) {
        if (getEventTarget(pendingEvents_[i]) != nullptr) {
            if (into != nullptr)
                into->addEvent(std::move(pendingEvents_[i]));
        } else {
            // Avoids moving an event onto itself while no gap has opened yet.
            if (kept != i)
                pendingEvents_[kept] = std::move(pendingEvents_[i]);
            ++kept;
        }
    }
    pendingEvents_.erase(pendingEvents_.begin() + static_cast<std::ptrdiff_t>(kept), pendingEvents_.end());
}

void EngineCore::rebuildParameterIdMap()
{
    parameterIdMap_.clear();
    const ParameterIndex n = patcher_->getNumParameters();
    for (ParameterIndex i = 0; i < n; ++i) {
        const char* id = patcher_->getParameterId(i);
        // A null id is stored as the empty string, which is also how the lookup treats a null. Of
        // two parameters with the same id the first keeps the entry, since emplace does not
        // overwrite.
        parameterIdMap_.emplace(id != nullptr ? id : "", i);
    }
}

void EngineCore::refreshActiveInterfaces()
{
    for (ParameterEventInterfaceImpl* pi : activeInterfaces_)
        pi->refreshParameterCountAndValues();
}

void EngineCore::notifyPatcherChanged()
{
    if (patcherChangeListener_ != nullptr)
        patcherChangeListener_->patcherChanged();
}

bool EngineCore::setPatcher(PatcherInterfacePtr patcher)
{
    if (!patcher)
        patcher.reset(new NullPatcher());
    // Must come before the swap: these events point at targets that may go away with the old
    // patcher. Events without a target stay and will reach the new one.
    takeTargetedPendingEvents(nullptr);
    // The new patcher is in place before the old one is destroyed, so a call back into the engine
    // from the old one's destructor finds a valid patcher.
    patcher_.swap(patcher);
    patcher.reset();
    linkInstalledPatcher();
    // Scheduled before initialize and closed after it, so that the two events frame what the new
    // patcher schedules as it starts. They are delivered with the next dispatch, not here.
    scheduleEvent(StartupEvent{currentTime_, StartupEvent::Begin});
    PatcherStateDummy nothing;
    patcher_->initialize(nothing);
    scheduleEvent(StartupEvent{currentTime_, StartupEvent::End});
    // Ids, counts and values are read after initialize, when the patcher has set itself up; the
    // listener is told last and finds the engine up to date.
    rebuildParameterIdMap();
    refreshActiveInterfaces();
    notifyPatcherChanged();
    return true;
}

UniquePtr<ParameterEventInterface> EngineCore::createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler)
{
    // The range test needs SingleProducer to stay the first and Trigger the last of the types.
    if (type < ParameterEventInterface::SingleProducer || type > ParameterEventInterface::Trigger) {
        consolelog(Error, "createParameterInterface: unknown interface type");
        return UniquePtr<ParameterEventInterface>();
    }
    UniquePtr<ParameterInterfaceSync> created(type == ParameterEventInterface::Trigger ? new ParameterInterfaceTrigger(*this, handler)
                                                                                       : new ParameterInterfaceSync(*this, handler));
    // The caller owns the interface while the engine keeps a plain pointer to it, so the interface
    // must be taken off this list before it is destroyed. Values are loaded before the handler is
    // linked, so the handler never gets an interface without them.
    addToActiveInterfaces(created.get());
    created->refreshParameterCountAndValues();
    if (handler != nullptr)
        handler->linkParameterInterface(created.get());
    return UniquePtr<ParameterEventInterface>(std::move(created));
}

void EngineCore::addToActiveInterfaces(ParameterEventInterfaceImpl* parameterInterface)
{
    if (parameterInterface != nullptr)
        activeInterfaces_.push_back(parameterInterface);
}

void EngineCore::removeFromActiveInterfaces(ParameterEventInterfaceImpl* parameterInterface)
{
    // Closes the gaps in place: the order of the others is kept, repeated entries all go, an
    // unknown pointer changes nothing, and no memory is allocated.
    Index kept = 0;
    for (Index i = 0; i < activeInterfaces_.size(); ++i) {
        if (activeInterfaces_[i] != parameterInterface)
            activeInterfaces_[kept++] = activeInterfaces_[i];
    }
    activeInterfaces_.resize(kept);
}

ParameterIndex EngineCore::getParameterIndexForID(const char* id) const
{
    // The map is rebuilt by setPatcher, so an index found here holds for the patcher installed at
    // that time.
    auto found = parameterIdMap_.find(id != nullptr ? id : "");
    return found == parameterIdMap_.end() ? INVALID_INDEX : found->second;
}

// Parameter view -------------------------------------------------------------------------

PatcherInterface& EngineCore::getPatcher() { return *patcher_; }

// These calls ask whichever patcher is installed at the moment, so an index kept across a
// replacement may mean another parameter or none.
ParameterIndex EngineCore::getNumParameters() const { return patcher_->getNumParameters(); }
const char* EngineCore::getParameterName(ParameterIndex index) const { return patcher_->getParameterName(index); }
const char* EngineCore::getParameterId(ParameterIndex index) const { return patcher_->getParameterId(index); }
void EngineCore::getParameterInfo(ParameterIndex index, ParameterInfo* info) const { patcher_->getParameterInfo(index, info); }
ParameterValue EngineCore::getParameterValue(ParameterIndex index) { return patcher_->getParameterValue(index); }
void EngineCore::setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) {}

ParameterValue EngineCore::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return patcher_->convertToNormalizedParameterValue(index, value);
}

ParameterValue EngineCore::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return patcher_->convertFromNormalizedParameterValue(index, value);
}

ParameterValue EngineCore::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return patcher_->constrainParameterValue(index, value);
}

Index EngineCore::getProbingChannels(MessageTag outletId) const { return patcher_->getProbingChannels(outletId); }

} // namespace DSPR
