#include "runtime/engine/ParameterInterfaces.h"

#include "runtime/foundation/ScopeExit.h"

#include <cmath>
#include <type_traits>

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
    if (!(time >= now) || !std::isfinite(time))
        setEventTime(event, now);
}

} // namespace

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

void ParameterInterfaceAsyncImplBase::notifyParameterInterfaceDeleted()
{
    engine_.postServiceNotification({ServiceNotification::ParameterInterfaceDeleted, this});
}

void ParameterInterfaceAsyncImplBase::notifyOutgoingEvents()
{
    if (eventsPending_ && handler_ != nullptr) {
        // Announce the call before looking at the detach flag; detachHandler
        // sets the flag before looking at this. Both sequentially consistent,
        // so at least one of the two sees the other.
        notifyingThread_.store(std::this_thread::get_id());
        auto done = detail::onScopeExit([this] { notifyingThread_.store(std::thread::id()); });
        if (!handlerDetached_.load())
            handler_->eventsAvailable();
    }
    eventsPending_ = false;
}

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
            waiting = true;
            engine_.onWaitForRunningBlock();
        }
        std::this_thread::yield();
    }
}

// Asynchronous kinds ------------------------------------------------------------------

template <typename S>
ParameterInterfaceAsyncImpl<S>::ParameterInterfaceAsyncImpl(Engine& engine, std::unique_ptr<Queue> incoming,
    std::unique_ptr<OutgoingQueue> outgoing, EventHandler* handler)
    : ParameterInterfaceAsyncImplBase(engine, handler), incoming_(std::move(incoming)), outgoing_(std::move(outgoing)),
      lastDeliveredSource_(this)
{
    replaceTables(0, [](ShadowTable<S>&) {});
}

template <typename S>
ParameterInterfaceAsyncImpl<S>::~ParameterInterfaceAsyncImpl() = default;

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
    return readPatcher([this] { return engine_.getNumParameters(); }, isActive() ? shadow().size : ParameterIndex(0));
}

template <typename S>
const char* ParameterInterfaceAsyncImpl<S>::getParameterName(ParameterIndex index) const
{
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.getParameterName(index) : ""; }, "");
}

template <typename S>
const char* ParameterInterfaceAsyncImpl<S>::getParameterId(ParameterIndex index) const
{
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.getParameterId(index) : ""; }, "");
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    if (info == nullptr)
        return;
    readPatcher(
        [&] {
            if (index < engine_.getNumParameters())
                engine_.getParameterInfo(index, info);
            return true;
        },
        false);
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::getParameterValue(ParameterIndex index)
{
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
    setParameter(ParameterEvent{index, time, engine_.constrainParameterValue(index, value), this, nullptr});
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.convertToNormalizedParameterValue(index, value) : 0.0; },
        0.0);
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.convertFromNormalizedParameterValue(index, value) : 0.0; },
        0.0);
}

template <typename S>
ParameterValue ParameterInterfaceAsyncImpl<S>::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return readPatcher([&] { return index < engine_.getNumParameters() ? engine_.constrainParameterValue(index, value) : value; }, value);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::scheduleEvent(EventVariant event)
{
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        setParameter(*change);
        return;
    }
    // Once the engine is gone nothing reaches it.
    if (!isActive())
        return;
    if (auto* preset = std::get_if<PresetEvent>(&event)) {
        // A set goes to the engine, which keeps the state off the audio
        // thread; a get is answered here and now.
        if (preset->type == PresetEvent::Set) {
            engine_.submitPreset(std::move(preset->state));
            return;
        }
        if (preset->type == PresetEvent::Get) {
            if (preset->callback)
                preset->callback(engine_.getPresetSync());
            return;
        }
    }
    if (const auto* message = std::get_if<MessageEvent>(&event); message != nullptr && message->listValue) {
        std::lock_guard<std::mutex> lock(keptListsMutex_);
        Index kept = 0;
        for (Index i = 0; i < keptLists_.size(); ++i) {
            if (!keptLists_[i].isSoleHolder())
                keptLists_[kept++] = std::move(keptLists_[i]);
        }
        keptLists_.resize(kept);
        keptLists_.push_back(message->listValue);
    }
    incoming_->enqueue(StampedEvent{engine_.takeStamp(), std::move(event)});
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::setParameter(const ParameterEvent& event)
{
    // The patch is never handed a parameter it does not have, nor a value
    // that is not a number.
    ShadowTable<S>& table = shadow();
    if (event.index >= table.size || !isUsableValue(event.value) || !isActive())
        return;
    const std::uint64_t stamp = engine_.takeStamp();
    ClientRequest& request = table.requests[event.index];
    const ParameterEventInterface* self = this;
    // The client's own change for now: only the newest matters until the
    // engine takes it. Anything else is an event of its own.
    if (event.source == self && event.target == nullptr && !(event.time > engine_.getPublishedTime())) {
        request.value.store(event.value, std::memory_order_relaxed);
        request.stamp.store(stamp, std::memory_order_release);
        request.pending.store(true, std::memory_order_release);
        table.anyPending.store(true, std::memory_order_release);
    } else {
        incoming_->enqueue(StampedEvent{stamp, EventVariant(event)});
    }
    request.raiseIntent(event.value, stamp);
    // The say is in before the view shows it: a report delivered meanwhile
    // either sees the say or is written over by the view's store.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    table.values[event.index].store(event.value);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::drainEvents()
{
    if (handler_ == nullptr)
        return;
    StampedEvent stamped;
    while (outgoing_->dequeue(stamped)) {
        // A handler may release the interface from one of its callbacks;
        // nothing more is delivered to it then.
        if (!hasHandler())
            return;
        if (const auto* change = std::get_if<ParameterEvent>(&stamped.event))
            deliverParameterEvent(*change, stamped.stamp);
        else
            deliverToHandler(*handler_, stamped.event);
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::deliverParameterEvent(const ParameterEvent& event, std::uint64_t stamp)
{
    const ParameterIndex i = event.index;
    ShadowTable<S>& table = shadow();
    if (i >= table.size)
        return;
    // Reported before the engine had taken the client's newest say on this
    // parameter: the view keeps what the client asked for.
    if (stamp < table.requests[i].intent.load(std::memory_order_acquire))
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
            showReport(table, i, event.value, stamp);
        }
    }
    lastDeliveredSource_ = event.source;
    lastDeliveredIndex_ = i;
    if (deliver && showReport(table, i, event.value, stamp))
        handler_->handleParameterEvent(event);
}

template <typename S>
bool ParameterInterfaceAsyncImpl<S>::showReport(ShadowTable<S>& table, ParameterIndex i, ParameterValue value, std::uint64_t stamp)
{
    table.values[i].store(value);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ClientRequest& request = table.requests[i];
    std::uint64_t intent = request.intent.load(std::memory_order_acquire);
    if (stamp >= intent)
        return true;
    // A client's say came in while the report was on its way: the view
    // shows the newest say again, and the report is out of date.
    for (;;) {
        table.values[i].store(request.intentValue.load(std::memory_order_relaxed));
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::uint64_t now = request.intent.load(std::memory_order_acquire);
        if (now == intent)
            return false;
        intent = now;
    }
}

template <typename S>
template <typename Fill>
void ParameterInterfaceAsyncImpl<S>::replaceTables(ParameterIndex count, Fill&& fill)
{
    shadowTables_.push_back(std::make_unique<ShadowTable<S>>(count));
    ShadowTable<S>& table = *shadowTables_.back();
    fill(table);
    // What the client asked for and the engine has not yet taken stays
    // asked for, and shown.
    if (ShadowTable<S>* old = shadow_.load(std::memory_order_acquire)) {
        for (ParameterIndex i = 0; i < old->size && i < count; ++i) {
            ClientRequest& from = old->requests[i];
            ClientRequest& to = table.requests[i];
            to.intentValue.store(from.intentValue.load());
            to.intent.store(from.intent.load());
            if (from.pending.load(std::memory_order_acquire)) {
                to.value.store(from.value.load());
                to.stamp.store(from.stamp.load());
                to.pending.store(true);
                table.anyPending.store(true);
                table.values[i].store(from.value.load());
            }
        }
    }
    shadow_.store(&table, std::memory_order_release);
    dirty_.assign(count, ParameterEvent{});
    dirtyStamps_.assign(count, 0);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::refreshParameterCountAndValues()
{
    const ParameterIndex n = engine_.getNumParameters();
    replaceTables(n, [&](ShadowTable<S>& table) {
        for (ParameterIndex i = 0; i < n; ++i)
            table.values[i].store(engine_.getParameterValue(i));
    });
    lastPushTime_ = -1;
    initialValuesPending_.store(false);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::takeInitialValues(const ParameterValue* values, ParameterIndex count)
{
    offeredValues_.assign(values, values + count);
    replaceTables(count, [&](ShadowTable<S>& table) {
        for (ParameterIndex i = 0; i < count; ++i)
            table.values[i].store(values[i]);
    });
    lastPushTime_ = -1;
    initialValuesPending_.store(true);
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value)
{
    if (index < dirty_.size()) {
        dirty_[index] = ParameterEvent{index, cause.time, value, cause.source, nullptr};
        dirtyStamps_[index] = engine_.getReportStamp();
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::drainIncoming(IncomingEvents& into, MillisecondTime now)
{
    ShadowTable<S>& table = shadow();
    if (table.anyPending.exchange(false, std::memory_order_acq_rel)) {
        for (ParameterIndex i = 0; i < table.size; ++i) {
            ClientRequest& request = table.requests[i];
            if (!request.pending.exchange(false, std::memory_order_acq_rel))
                continue;
            const std::uint64_t stamp = request.stamp.load(std::memory_order_acquire);
            const ParameterValue value = request.value.load(std::memory_order_relaxed);
            if (!into.take(stamp, ParameterEvent{i, now, value, this, nullptr})) {
                // No room left in this block: the rest waits for the next.
                request.pending.store(true, std::memory_order_release);
                table.anyPending.store(true, std::memory_order_release);
                break;
            }
        }
    }
    StampedEvent request;
    while (!into.full() && incoming_->dequeue(request)) {
        clampEventTime(request.event, now);
        into.take(request.stamp, std::move(request.event));
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::pushDirtyParameters(MillisecondTime now)
{
    if (initialValuesPending_.load(std::memory_order_relaxed) && initialValuesPending_.exchange(false)) {
        // What changed between the values the view was given and now, and
        // that the patch has not just reported, goes out with its current
        // value, as a change the patch made.
        const ParameterIndex n = engine_.getNumParameters();
        for (ParameterIndex i = 0; i < dirty_.size() && i < n; ++i) {
            if (dirty_[i].index != INVALID_INDEX)
                continue;
            const ParameterValue value = engine_.getParameterValue(i);
            const ParameterValue offered = i < offeredValues_.size() ? offeredValues_[i] : 0.0;
            if (value == offered || (std::isnan(value) && std::isnan(offered)))
                continue;
            dirty_[i] = ParameterEvent{i, now, value, nullptr, nullptr};
            dirtyStamps_[i] = engine_.getReportStamp();
        }
        lastPushTime_ = -1;
    }
    if (lastPushTime_ >= 0 && now < lastPushTime_ + pushInterval_)
        return;
    bool pushed = false;
    for (Index i = 0; i < dirty_.size(); ++i) {
        ParameterEvent& entry = dirty_[i];
        if (entry.index == INVALID_INDEX)
            continue;
        // Without room the report stays dirty for the next push.
        if (!pushStamped(dirtyStamps_[i], EventVariant(entry), presetBracketOpen_ ? 1 : 0))
            break;
        entry.index = INVALID_INDEX;
        pushed = true;
    }
    // The interval runs from the last push that sent something: a change
    // after a quiet stretch goes out at once.
    if (pushed)
        lastPushTime_ = now;
}

template <typename S>
bool ParameterInterfaceAsyncImpl<S>::pushStamped(std::uint64_t stamp, EventVariant&& event, std::size_t spare)
{
    if (handler_ == nullptr) {
        // A client without a handler only keeps its view.
        if (const auto* change = std::get_if<ParameterEvent>(&event)) {
            ShadowTable<S>& table = shadow();
            if (change->index < table.size && stamp >= table.requests[change->index].intent.load(std::memory_order_acquire))
                table.values[change->index].store(change->value);
        }
        return true;
    }
    // Once the client has let go, nobody would drain the queue.
    if (!hasHandler())
        return true;
    if (outgoing_->room() <= spare || !outgoing_->enqueue(StampedEvent{stamp, std::move(event)}))
        return false;
    eventsPending_ = true;
    return true;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::pushOutgoingEvent(EventVariant event)
{
    const std::uint64_t stamp = engine_.getReportStamp();
    if (const auto* preset = std::get_if<PresetEvent>(&event)) {
        // A preset's notices come in pairs, or not at all.
        if (preset->type == PresetEvent::SettingBegin) {
            presetBracketDropped_ = !pushStamped(stamp, std::move(event), 1);
            presetBracketOpen_ = !presetBracketDropped_;
            if (presetBracketDropped_)
                droppedNotices_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (preset->type == PresetEvent::SettingEnd) {
            const bool pairDropped = presetBracketDropped_;
            presetBracketOpen_ = false;
            presetBracketDropped_ = false;
            if (pairDropped || !pushStamped(stamp, std::move(event), 0))
                droppedNotices_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    const std::size_t spare = presetBracketOpen_ ? 1 : 0;
    if (const auto* change = std::get_if<ParameterEvent>(&event)) {
        const ParameterEvent report = *change;
        if (report.index < dirty_.size()) {
            // A report made now outdates the one waiting in the dirty table;
            // without room it waits there itself.
            if (pushStamped(stamp, std::move(event), spare)) {
                dirty_[report.index].index = INVALID_INDEX;
            } else {
                dirty_[report.index] = report;
                dirtyStamps_[report.index] = stamp;
            }
            return;
        }
    }
    if (!pushStamped(stamp, std::move(event), spare))
        droppedNotices_.fetch_add(1, std::memory_order_relaxed);
}

template <typename S>
bool ParameterInterfaceAsyncImpl<S>::newerClientValue(ParameterIndex index, std::uint64_t after, ParameterValue& value,
    std::uint64_t& stamp) const
{
    const ShadowTable<S>& table = shadow();
    if (index >= table.size)
        return false;
    const ClientRequest& request = table.requests[index];
    const std::uint64_t intent = request.intent.load(std::memory_order_acquire);
    if (intent <= after)
        return false;
    value = request.intentValue.load(std::memory_order_relaxed);
    stamp = intent;
    return true;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::takePresetValue(ParameterIndex index, ParameterValue value, std::uint64_t stamp)
{
    ShadowTable<S>& table = shadow();
    if (index >= table.size)
        return;
    table.requests[index].raiseIntent(value, stamp);
    if constexpr (!std::is_same<S, ShadowValue>::value)
        table.values[index].store(value);
}

template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// The client's handle ---------------------------------------------------------------------

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    impl_->detachHandler();
    // An inactive implementation is no longer served, or its engine is gone.
    if (impl_->isActive())
        impl_->notifyParameterInterfaceDeleted();
}

void ParameterInterfaceAsync::scheduleEvent(EventVariant event)
{
    if (auto* change = std::get_if<ParameterEvent>(&event)) {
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
    if (const auto* preset = std::get_if<PresetEvent>(&event)) {
        if (preset->type == PresetEvent::Get) {
            core_->handlePresetEvent(*preset);
            return;
        }
    }
    core_->scheduleEvent(std::move(event));
}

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
    const bool ownEcho = cause.source == this && cause.index == index && !std::isnan(cause.time) && sameValue && cause.target == nullptr
        && index < shadowValues_.size() && shadowValues_[index] == value;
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
        shadowValues_[change->index] = change->value;
    }
    deliverToHandler(*handler_, event);
}

void ParameterInterfaceTrigger::scheduleEvent(EventVariant event)
{
    EngineCore* core = core_;
    if (core == nullptr)
        return;
    MillisecondTime until = event.index() == EmptyEventKind ? core->getCurrentTime() : getEventTime(event);
    if (!std::isfinite(until))
        until = core->getCurrentTime();
    ParameterInterfaceSync::scheduleEvent(std::move(event));
    core->beginProcessDataRefs();
    auto done = detail::onScopeExit([core] { core->endProcessDataRefs(); });
    core->processEventsUntil(until);
}

void ParameterInterfaceTrigger::setScheduleCallback(ScheduleCallback callback)
{
    if (core_ != nullptr)
        core_->setScheduleCallback(std::move(callback));
}

} // namespace DSPR
