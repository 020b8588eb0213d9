/*
 * Carries events and parameter values between client code and the engine, by two routes. On the
 * asynchronous route client changes go into an incoming queue that the engine empties into its
 * event list, while changes in the patch gather in a per-parameter list, move to an outgoing queue
 * at intervals and reach the handler when the client calls drainEvents. A shadow table holds the
 * client's view of the values, so they can be read without asking the patcher. The synchronous
 * route has no queues: it calls the engine core directly, and reports reach the handler on the
 * thread that causes them.
 */
#include "runtime/clients/ParameterInterfaces.h"

#include "runtime/foundation/ScopeExit.h"

#include <cmath>

namespace DSPR {

namespace {

bool isUsableValue(ParameterValue value) noexcept { return std::isfinite(value); }

// An event for a time before `now`, or for no usable time at all, happens
// now. An empty event carries no time.
void clampEventTime(EventVariant& event, MillisecondTime now)
{
    if (event.index() == EmptyEventKind)
        return;
    const MillisecondTime time = getEventTime(event);
    // Written as a negated comparison so that NaN, which compares false with everything, is caught
    // too; the second test catches positive infinity. With now at 100, the times 50, NaN and
    // infinity become 100, and 250 stays.
    if (!(time >= now) || !std::isfinite(time))
        setEventTime(event, now);
}

} // namespace

// Each case pairs a kind constant with the alternative that std::get takes out, so the constants
// must follow the order of the variant; on a mismatch std::get throws std::bad_variant_access.
// Kinds without a case are dropped silently.
void deliverToHandler(EventHandler& handler, const EventVariant& event)
{
    switch (event.index()) {
    case MidiEventKind:
        handler.handleMidiEvent(std::get<MidiEvent>(event));
        break;
    case ParameterEventKind:
        handler.handleParameterEvent(std::get<ParameterEvent>(event));
        break;
    case MessageEventKind:
        handler.handleMessageEvent(std::get<MessageEvent>(event));
        break;
    case PresetEventKind:
        handler.handlePresetEvent(std::get<PresetEvent>(event));
        break;
    case TempoEventKind:
        handler.handleTempoEvent(std::get<TempoEvent>(event));
        break;
    case TransportEventKind:
        handler.handleTransportEvent(std::get<TransportEvent>(event));
        break;
    case BeatTimeEventKind:
        handler.handleBeatTimeEvent(std::get<BeatTimeEvent>(event));
        break;
    case TimeSignatureEventKind:
        handler.handleTimeSignatureEvent(std::get<TimeSignatureEvent>(event));
        break;
    case StartupEventKind:
        handler.handleStartupEvent(std::get<StartupEvent>(event));
        break;
    case BBUEventKind:
        handler.handleBBUEvent(std::get<BBUEvent>(event));
        break;
    default:
        break;
    }
}

// Asynchronous kinds: shared part --------------------------------------------------------

ParameterInterfaceAsyncImplBase::~ParameterInterfaceAsyncImplBase() = default;

// Queues the removal instead of doing it here. The engine takes the notification on its own side,
// drops the interface from its active list and then deactivates it. The bare pointer stays good
// until then because the engine holds its own share of an active implementation.
void ParameterInterfaceAsyncImplBase::notifyParameterInterfaceDeleted()
{
    engine_.postServiceNotification({ServiceNotification::ParameterInterfaceDeleted, this});
}

// Turns any number of events pushed since the last call into a single eventsAvailable call.
void ParameterInterfaceAsyncImplBase::notifyOutgoingEvents()
{
    if (eventsPending_ && handler_ != nullptr) {
        // Announce the call before looking at the detach flag; detachHandler
        // sets the flag before looking at this. Both sequentially consistent,
        // so at least one of the two sees the other.
        notifyingThread_.store(std::this_thread::get_id());
        // Clears the thread id even if the handler throws; left in place, it would keep
        // detachHandler spinning on another thread.
        auto done = detail::onScopeExit([this] { notifyingThread_.store(std::thread::id()); });
        if (!handlerDetached_.load())
            handler_->eventsAvailable();
    }
    eventsPending_ = false;
}

// On return no eventsAvailable call is running on another thread, and none will start, since the
// flag stays set. The handler can then be destroyed, unless the caller is itself inside that call.
void ParameterInterfaceAsyncImplBase::detachHandler() noexcept
{
    handlerDetached_.store(true);
    const std::thread::id self = std::this_thread::get_id();
    bool waiting = false;
    for (;;) {
        const std::thread::id calling = notifyingThread_.load();
        // A handler may release its own interface from inside the call.
        if (calling == std::thread::id() || calling == self)
            return;
        // A handler call is under way, so a block runs and the engine is there.
        if (!waiting) {
            // The engine is told once per wait, however many times the loop goes round.
            waiting = true;
            engine_.onWaitForRunningBlock();
        }
        std::this_thread::yield();
    }
}

// Asynchronous kinds ------------------------------------------------------------------

template <typename S>
ParameterInterfaceAsyncImpl<S>::ParameterInterfaceAsyncImpl(Engine& engine, std::unique_ptr<Queue> incoming,
    std::unique_ptr<Queue> outgoing, EventHandler* handler)
    : ParameterInterfaceAsyncImplBase(engine, handler)
    , incoming_(std::move(incoming))
    , outgoing_(std::move(outgoing))
    , lastDeliveredSource_(this)
{
    // Publishes an empty table, so that shadow() has something to refer to before the first
    // refresh. Until then every index is out of range.
    replaceTables(0, [](ShadowTable<S>&) {});
}

template <typename S>
ParameterInterfaceAsyncImpl<S>::~ParameterInterfaceAsyncImpl() = default;

// Runs `read` while the patcher is held in place, or returns `without` when the interface is
// inactive or a replacement is under way. The activity test comes first because the engine may be
// gone. The ClientCall is counted until after the result is computed, and setPatcher waits for
// that count to reach zero.
template <typename S>
template <typename Read, typename T>
T ParameterInterfaceAsyncImpl<S>::readPatcher(Read&& read, T without) const
{
    if (!isActive())
        return without;
    const Engine::ClientCall call(engine_);
    return call ? read() : without;
}

template <typename S>
ParameterIndex ParameterInterfaceAsyncImpl<S>::getNumParameters() const
{
    // The fallback is worked out before the call: during a replacement the count comes from the
    // shadow table, and an inactive interface reports 0.
    return readPatcher([this] { return engine_.getNumParameters(); }, isActive() ? shadow().size : ParameterIndex(0));
}

template <typename S>
const char* ParameterInterfaceAsyncImpl<S>::getParameterName(ParameterIndex index) const
{
    // The index is checked inside the guarded call, so the count and the name come from the same
    // patcher.
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.getParameterName(index) : ""; }, "");
}

template <typename S>
const char* ParameterInterfaceAsyncImpl<S>::getParameterId(ParameterIndex index) const
{
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.getParameterId(index) : ""; }, "");
}

// Leaves `info` untouched when the index is out of range or the patcher cannot be read.
template <typename S>
void ParameterInterfaceAsyncImpl<S>::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    if (info == nullptr)
        return;
    readPatcher(
        [&] {
            if (index < engine_.getNumParameters())
                engine_.getParameterInfo(index, info);
            // The result is unused; readPatcher just needs a value to return.
            return true;
        },
        false);
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::getParameterValue(ParameterIndex index)
{
    // The table is looked up once, so the size and the values belong together even if a
    // replacement publishes another table meanwhile.
    const ShadowTable<S>& table = shadow();
    return index < table.size ? table.values[index].load() : 0;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    if (!isActive() || !isUsableValue(value) || index >= shadow().size)
        return;
    // During a replacement the change would reach a patcher that is about
    // to go: dropped, like one made after the engine is gone.
    const Engine::ClientCall call(engine_);
    if (!call)
        return;
    // Constrained before it is stored and queued, so the shadow holds the value that is sent.
    // Naming this object as the source lets deliverParameterEvent recognise the echo.
    setParameter(ParameterEvent{index, time, engine_.constrainParameterValue(index, value), this, nullptr});
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return readPatcher(
        [&] { return index < engine_.getNumParameters() ? engine_.convertToNormalizedParameterValue(index, value) : 0.0; }, 0.0);
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return readPatcher(
        [&] { return index < engine_.getNumParameters() ? engine_.convertFromNormalizedParameterValue(index, value) : 0.0; }, 0.0);
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    // Falls back to the value as given, not to 0 as the conversions above do.
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.constrainParameterValue(index, value) : value; }, value);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::scheduleEvent(EventVariant event)
{
    // Parameter changes take the path through setParameter, so that the shadow follows them; other
    // kinds go straight into the queue.
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        setParameter(*change);
        return;
    }
    incoming_->enqueue(event);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::setParameter(const ParameterEvent& event)
{
    // The patch is never handed a parameter it does not have, nor a value
    // that is not a number.
    ShadowTable<S>& table = shadow();
    if (event.index >= table.size || !isUsableValue(event.value))
        return;
    // Stored before queueing, so that the echo finds its own value in the table when it is drained
    // and is not reported.
    table.values[event.index].store(event.value);
    incoming_->enqueue(EventVariant(event));
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::drainEvents()
{
    // Without a handler pushOutgoingEvent writes into the shadow table and queues nothing, so
    // there is nothing to drain.
    if (handler_ == nullptr)
        return;
    EventVariant event;
    while (outgoing_->dequeue(event)) {
        // A handler may release the interface from one of its callbacks;
        // nothing more is delivered to it then.
        if (!hasHandler())
            return;
        if (const auto* change = std::get_if<ParameterEvent>(&event))
            deliverParameterEvent(*change);
        else
            deliverToHandler(*handler_, event);
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::deliverParameterEvent(const ParameterEvent& event)
{
    const ParameterIndex i = event.index;
    ShadowTable<S>& table = shadow();
    // An event queued before a replacement can name a parameter that the new table does not have.
    if (i >= table.size)
        return;
    const ParameterEventInterface* self = this;
    bool deliver = true;
    if (event.source == self) {
        // The echo of the client's own change is not reported; of two
        // reports in a row for the same parameter from its own changes,
        // only the first that differs from the shadow gets through. The
        // later one still brings the client's view up to date: it is the
        // newer value, and a view left at the older report would go stale
        // for good.
        if (event.value == table.values[i].load())
            deliver = false;
        else if (lastDeliveredSource_ == self && lastDeliveredIndex_ == i) {
            deliver = false;
            table.values[i].store(event.value);
        }
    }
    // Recorded for unreported events too. Say the client sets parameter 2 to 5: the echo of 5
    // equals the shadow and is dropped, but is remembered here. If 4.8 follows from the same
    // source for parameter 2, it is stored without a handler call. Had a change from another
    // source come between, 4.8 would be delivered.
    lastDeliveredSource_ = event.source;
    lastDeliveredIndex_ = i;
    if (deliver) {
        // Stored first, so a handler that asks for the value from inside the callback gets the new
        // one.
        table.values[i].store(event.value);
        handler_->handleParameterEvent(event);
    }
}

// Builds a new table rather than resizing the current one, because a client thread may be reading
// that. The old table stays in shadowTables_, so references to it remain valid.
template <typename S>
template <typename Fill>
void ParameterInterfaceAsyncImpl<S>::replaceTables(ParameterIndex count, Fill&& fill)
{
    shadowTables_.push_back(std::make_unique<ShadowTable<S>>(count));
    ShadowTable<S>& table = *shadowTables_.back();
    fill(table);
    // Published after filling; the release order lets a thread that loads the pointer with acquire
    // see the filled values.
    shadow_.store(&table, std::memory_order_release);
    // Changes gathered from the previous patcher are dropped here, as their indices may mean other
    // parameters now.
    dirty_.assign(count, ParameterEvent{});
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::refreshParameterCountAndValues()
{
    const ParameterIndex n = engine_.getNumParameters();
    replaceTables(n, [&](ShadowTable<S>& table) {
        for (ParameterIndex i = 0; i < n; ++i)
            table.values[i].store(engine_.getParameterValue(i));
    });
    // A negative time means nothing has been pushed yet, so the next push does not wait for the
    // interval.
    lastPushTime_ = -1;
    initialValuesPending_.store(false);
}

// Unlike refreshParameterCountAndValues, this leaves the new table unfilled and has the next
// pushDirtyParameters send the values as events.
template <typename S>
void ParameterInterfaceAsyncImpl<S>::takeInitialValuesOnEngineThread(ParameterIndex count)
{
    replaceTables(count, [](ShadowTable<S>&) {});
    lastPushTime_ = -1;
    initialValuesPending_.store(true);
}

// Keeps one entry per parameter, overwritten by each newer change: 0.1, 0.2 and 0.3 between two
// pushes reach the client as a single 0.3. The source of the cause is kept so that an echo can be
// told apart later.
template <typename S>
void ParameterInterfaceAsyncImpl<S>::notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value)
{
    if (index < dirty_.size())
        dirty_[index] = ParameterEvent{index, cause.time, value, cause.source, nullptr};
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::drainIncomingQueueToEventList(EventList<EventVariant>& events, MillisecondTime now)
{
    EventVariant event;
    while (incoming_->dequeue(event)) {
        // A change queued with time 0 when now is 500 enters the list at 500; one for 700 keeps
        // its time.
        clampEventTime(event, now);
        events.addEvent(std::move(event));
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::pushDirtyParameters(MillisecondTime now)
{
    // The relaxed load spares the costlier exchange in the usual case; the exchange makes sure
    // that a request is served once.
    if (initialValuesPending_.load(std::memory_order_relaxed) && initialValuesPending_.exchange(false)) {
        // Every parameter the patch has not just reported goes out with its
        // current value, as a change the patch made.
        const ParameterIndex n = engine_.getNumParameters();
        for (ParameterIndex i = 0; i < dirty_.size() && i < n; ++i) {
            if (dirty_[i].index == INVALID_INDEX)
                dirty_[i] = ParameterEvent{i, now, engine_.getParameterValue(i), nullptr, nullptr};
        }
        lastPushTime_ = -1;
    }
    // Limits how often changes go out. With an interval of 10 and a last push at 100, a call at
    // 109 returns and one at 110 pushes. Changes held back stay in dirty_, where newer values
    // replace them.
    if (lastPushTime_ >= 0 && now < lastPushTime_ + pushInterval_)
        return;
    for (ParameterEvent& entry : dirty_) {
        if (entry.index == INVALID_INDEX)
            continue;
        const ParameterEvent change = entry;
        pushOutgoingEvent(change);
        entry.index = INVALID_INDEX;
    }
    // Set even when no entry was dirty, so a change just after an empty pass waits out the
    // interval too.
    lastPushTime_ = now;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::pushOutgoingEvent(EventVariant event)
{
    if (handler_ != nullptr) {
        // Once the client has let go, nobody would drain the queue.
        if (!hasHandler())
            return;
        // An event that the queue refuses does not raise the flag, so the handler is not woken for
        // it.
        if (outgoing_->enqueue(event))
            eventsPending_ = true;
        return;
    }
    // With no handler to drain a queue, the engine's thread writes the shadow itself while clients
    // may be reading it. That is why Engine::createParameterInterface picks the atomic shadow type
    // for interfaces without a handler.
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        ShadowTable<S>& table = shadow();
        if (change->index < table.size)
            table.values[change->index].store(change->value);
    }
}

// The member templates are defined in this source file, so a further shadow type needs its own
// line here or its users fail to link.
template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// The client's handle ---------------------------------------------------------------------

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    // Comes first because the client may destroy its handler once the handle is gone, while the
    // implementation can live on through the engine's share.
    impl_->detachHandler();
    // An inactive implementation is no longer served, or its engine is gone.
    if (impl_->isActive())
        impl_->notifyParameterInterfaceDeleted();
}

void ParameterInterfaceAsync::scheduleEvent(EventVariant event)
{
    if (auto* change = std::get_if<ParameterEvent>(&event)) {
        // The client knows the handle, but the implementation compares sources with itself.
        // Without this swap the client's own change would come back as someone else's.
        if (change->source == this)
            change->source = impl_.get();
    }
    impl_->scheduleEvent(std::move(event));
}

void ParameterInterfaceAsync::drainEvents()
{
    // The handler may release this handle from inside a callback.
    const std::shared_ptr<ParameterInterfaceAsyncImplBase> keep = impl_;
    keep->drainEvents();
}

// Synchronous kinds ------------------------------------------------------------------------

ParameterInterfaceSync::~ParameterInterfaceSync()
{
    if (core_ != nullptr)
        core_->removeFromActiveInterfaces(this);
}

// Returns 0 without a core, so the `index < getNumParameters()` tests below also keep a null core_
// from being dereferenced.
ParameterIndex ParameterInterfaceSync::getNumParameters() const { return core_ != nullptr ? core_->getNumParameters() : 0; }

const char* ParameterInterfaceSync::getParameterName(ParameterIndex index) const
{
    return index < getNumParameters() ? core_->getParameterName(index) : "";
}

const char* ParameterInterfaceSync::getParameterId(ParameterIndex index) const
{
    return index < getNumParameters() ? core_->getParameterId(index) : "";
}

void ParameterInterfaceSync::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    if (info != nullptr && index < getNumParameters())
        core_->getParameterInfo(index, info);
}

ParameterValue ParameterInterfaceSync::getParameterValue(ParameterIndex index)
{
    return index < getNumParameters() ? core_->getParameterValue(index) : 0;
}

void ParameterInterfaceSync::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    // The checks on index, value and time are left to scheduleEvent.
    scheduleEvent(ParameterEvent{index, time, value, this, nullptr});
}

ParameterValue ParameterInterfaceSync::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return index < getNumParameters() ? core_->convertToNormalizedParameterValue(index, value) : 0;
}

ParameterValue ParameterInterfaceSync::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return index < getNumParameters() ? core_->convertFromNormalizedParameterValue(index, value) : 0;
}

ParameterValue ParameterInterfaceSync::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return index < getNumParameters() ? core_->constrainParameterValue(index, value) : value;
}

void ParameterInterfaceSync::scheduleEvent(EventVariant event)
{
    if (core_ == nullptr)
        return;
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        if (change->index >= getNumParameters() || !isUsableValue(change->value))
            return;
    }
    clampEventTime(event, core_->getCurrentTime());
    // A request to read the preset goes to the core at once; other events, including a preset to
    // be set, wait in its schedule.
    if (const auto* preset = std::get_if<PresetEvent>(&event)) {
        if (preset->type == PresetEvent::Get) {
            core_->handlePresetEvent(*preset);
            return;
        }
    }
    core_->scheduleEvent(std::move(event));
}

// Has to run again when the number of parameters changes, since pushOutgoingEvent drops changes
// beyond the size set here.
void ParameterInterfaceSync::refreshParameterCountAndValues()
{
    if (core_ == nullptr)
        return;
    const ParameterIndex n = core_->getNumParameters();
    shadowValues_.resize(n);
    for (ParameterIndex i = 0; i < n; ++i)
        shadowValues_[i] = core_->getParameterValue(i);
}

void ParameterInterfaceSync::notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value)
{
    const bool sameValue = cause.value == value || (std::isnan(cause.value) && std::isnan(value));
    // Suppresses a report only if it tells the client nothing new. If the client sets 0.7 and the
    // shadow already holds 0.7, it is dropped. If the shadow holds 0.2, or the patch turned 0.7
    // into 0.5, it goes out. NaN equals nothing, so a NaN report fails the shadow test and goes
    // out as well.
    const bool ownEcho = cause.source == this && cause.index == index && !std::isnan(cause.time) && sameValue
        && cause.target == nullptr && index < shadowValues_.size() && shadowValues_[index] == value;
    if (ownEcho)
        return;
    pushOutgoingEvent(ParameterEvent{index, cause.time, value, cause.source != nullptr ? cause.source : this, nullptr});
}

void ParameterInterfaceSync::pushOutgoingEvent(EventVariant event)
{
    if (handler_ == nullptr)
        return;
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        if (change->index >= shadowValues_.size())
            return;
        // Updated before delivery, so the shadow already matches if the handler causes further
        // changes from its callback.
        shadowValues_[change->index] = change->value;
    }
    deliverToHandler(*handler_, event);
}

// Schedules the event and then runs the core up to its time within the same call. An empty event
// just processes what is due by now, and processing goes ahead even if the base class drops the
// event.
void ParameterInterfaceTrigger::scheduleEvent(EventVariant event)
{
    // Everything after scheduling goes through this local copy, so a handler that releases the
    // interface during processing does not leave the remaining steps reading a destroyed object.
    EngineCore* core = core_;
    if (core == nullptr)
        return;
    // Read before the event is moved away below.
    MillisecondTime until = event.index() == EmptyEventKind ? core->getCurrentTime() : getEventTime(event);
    if (!std::isfinite(until))
        until = core->getCurrentTime();
    ParameterInterfaceSync::scheduleEvent(std::move(event));
    core->beginProcessDataRefs();
    // Pairs the end call with the begin call even when processing throws.
    auto done = detail::onScopeExit([core] { core->endProcessDataRefs(); });
    core->processEventsUntil(until);
}

void ParameterInterfaceTrigger::setScheduleCallback(ScheduleCallback callback)
{
    if (core_ != nullptr)
        core_->setScheduleCallback(std::move(callback));
}

} // namespace DSPR
