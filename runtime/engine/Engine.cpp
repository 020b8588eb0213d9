#include "runtime/engine/Engine.h"

#include "runtime/foundation/Logger.h"
#include "runtime/engine/ParameterInterfaces.h"
#include "runtime/foundation/Platform.h"
#include "runtime/foundation/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DSPR {

ExternalDataHandler::~ExternalDataHandler() = default;

namespace {

using Clock = std::chrono::steady_clock;

// The engine side of an asynchronous client interface, with its two queues.
// Whatever the kind, the outgoing queue has one producer, the engine's
// thread, and one consumer, the client's drain: a single-producer queue,
// whose producer side takes no memory on a render thread the host has just
// started. The incoming queue takes the kind's producers.
template <typename Shadow, typename IncomingQueue>
std::shared_ptr<ParameterInterfaceAsyncImplBase> makeAsyncImpl(Engine& engine, EventHandler* handler)
{
    using Base = EventQueueBase<StampedEvent>;
    return std::make_shared<ParameterInterfaceAsyncImpl<Shadow>>(engine, std::unique_ptr<Base>(new IncomingQueue()),
        std::unique_ptr<BoundedSingleProducerQueue<StampedEvent>>(
            new BoundedSingleProducerQueue<StampedEvent>(ParameterInterfaceAsyncImplBase::outgoingRoom)),
        handler);
}

// The room of the event lists and of the client requests per block.
constexpr Index eventRoom = 2048;

// Room in the preset recordings: what the preset measured, twice over.
constexpr Index recordingRoom(Index used, Index least) noexcept { return 2 * used + least; }

// Whether an event is addressed to `target`; kinds without a target field
// match only when `target` is none.
bool isAddressedTo(const EventVariant& event, const EventTarget* target)
{
    switch (event.index()) {
    case ClockEventKind:
    case DataRefEventKind:
    case MidiEventKind:
    case OutletEventKind:
    case ParameterEventKind:
    case MessageEventKind:
    case ParameterBangEventKind:
        return getEventTarget(event) == target;
    default:
        return target == nullptr;
    }
}

template <typename R, typename = void>
struct HasTarget : std::false_type {
};
template <typename R>
struct HasTarget<R, std::void_t<decltype(std::declval<R&>().target)>> : std::true_type {
};

void setTarget(EventVariant& event, PatcherEventTarget* target)
{
    std::visit(
        [target](auto& e) {
            if constexpr (HasTarget<std::decay_t<decltype(e)>>::value)
                e.target = target;
        },
        event);
}

} // namespace

Engine::Engine()
    : externalDataQueue_(new SingleProducerQueue<ExternalDataEvent>()), externalDataQueueOut_(new SingleProducerQueue<ExternalDataEvent>()),
      serviceQueue_(new SingleProducerQueue<ServiceNotification>()), presetQueue_(new SingleProducerQueue<StampedEvent>())
{
    // The engine core's constructor reserved its own count: during it this
    // engine's override is not yet in place.
    activeInterfaces_.reserve(InitialActiveParameterInterfaces());
    promisedRoom_ = activeInterfaces_.capacity();
    boundedLists_ = true;
    reserveEventRoom(eventRoom);
    prepareSnapshots();
}

Engine::~Engine()
{
    {
        std::lock_guard<std::mutex> lock(interfaceListMutex_);
        for (const auto& owned : ownedInterfaces_) {
            if (owned)
                owned->deactivate();
        }
    }
    // Synchronous interfaces are active without being owned.
    for (ParameterEventInterfaceImpl* pi : activeInterfaces_)
        pi->deactivate();
    // The patcher goes last, after the interfaces: nothing it does while it
    // is destroyed may reach them.
    activeInterfaces_.clear();
    delete offeredRoom_.exchange(nullptr);
    freeReturnedInterfaceRooms();
}

PatcherInterface& Engine::getPatcher() { return EngineCore::getPatcher(); }

// Busy flag --------------------------------------------------------------------------

bool Engine::onProcessingThread() const noexcept { return processingThread_.load() == std::this_thread::get_id(); }

bool Engine::waitForBusy(Clock::time_point start)
{
    for (;;) {
        bool expected = false;
        if (busy_.compare_exchange_strong(expected, true))
            return true;
        if (Clock::now() - start > busyWaitTimeout_)
            return false;
        std::this_thread::yield();
    }
}

bool Engine::waitForClientCalls(Clock::time_point start)
{
    // The swap flag is up: a client call that starts now does not read the
    // patcher, and one under way ends soon.
    while (clientCalls_.load() != 0) {
        if (Clock::now() - start > busyWaitTimeout_)
            return false;
        std::this_thread::yield();
    }
    return true;
}

Engine::ClientCall::ClientCall(const Engine& engine) noexcept : engine_(engine)
{
    // Sequentially consistent on both sides: either the replacement sees
    // this call counted and waits for it, or this call sees the swap flag.
    engine_.clientCalls_.fetch_add(1);
    open_ = !engine_.swapping_.load();
    if (!open_)
        engine_.clientCalls_.fetch_sub(1);
}

Engine::ClientCall::~ClientCall()
{
    if (open_)
        engine_.clientCalls_.fetch_sub(1);
}

Engine::BusyResult Engine::acquireBusy()
{
    // Called from inside a block on its own thread, the wait could never end.
    if (onProcessingThread())
        return BusyResult::Reentrant;
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    for (;;) {
        if (swapping_.load())
            return BusyResult::Swapping;
        bool expected = false;
        if (busy_.compare_exchange_strong(expected, true)) {
            if (swapping_.load()) {
                releaseBusy();
                return BusyResult::Swapping;
            }
            processingThread_.store(std::this_thread::get_id());
            return BusyResult::Acquired;
        }
        if (!waiting) {
            waiting = true;
            onWaitForRunningBlock();
        }
        if (Clock::now() - start > busyWaitTimeout_)
            return BusyResult::TimedOut;
        std::this_thread::yield();
    }
}

// Blocks, presets, preparation --------------------------------------------------------

void Engine::process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n,
    const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    // The audio thread never waits: a block that cannot run now is silent.
    if (!enterBlockCall()) {
        zeroOutputs(outputs, 0, numOutputs, n);
        return;
    }
    auto done = detail::onScopeExit([this] { releaseBusy(); });
    handleServiceQueue();
    EngineCore::process(inputs, numInputs, outputs, numOutputs, n, midiInput, midiOutput);
    publishedTime_.store(currentTime_, std::memory_order_relaxed);
    recordParameterValues();

    // The preset, when it may have changed, recorded into the memory taken at
    // preparation for client threads to read. A recording that ran out of
    // room is not published (the next preparation makes more).
    if (presetChanged_ || deliveredStamp_ != recordedStamp_) {
        PresetRecording& recording = snapshots_.back();
        try {
            patcher_->getPreset(recording.start(false));
        } catch (...) {
            return;
        }
        if (recording.complete()) {
            recording.stamp = deliveredStamp_;
            snapshots_.publish();
            recordedStamp_ = deliveredStamp_;
            presetChanged_ = false;
        }
    }
}

void Engine::finishBlock(Signals outputs, Index numOutputs, Index upTo)
{
    if (!enterBlockCall())
        return;
    auto done = detail::onScopeExit([this] { releaseBusy(); });
    EngineCore::finishBlock(outputs, numOutputs, upTo);
}

bool Engine::enterBlockCall() noexcept
{
    if (swapping_.load())
        return false;
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true))
        return false;
    if (swapping_.load()) {
        releaseBusy();
        return false;
    }
    processingThread_.store(std::this_thread::get_id());
    return true;
}

void Engine::setOutputOnDemand(bool on)
{
    if (acquireBusy() != BusyResult::Acquired)
        return;
    auto done = detail::onScopeExit([this] { releaseBusy(); });
    EngineCore::setOutputOnDemand(on);
}

void Engine::takeEngineRequests(IncomingEvents& into)
{
    StampedEvent request;
    while (!into.full() && presetQueue_->dequeue(request)) {
        setEventTime(request.event, currentTime_);
        into.take(request.stamp, std::move(request.event));
    }
}

void Engine::setPresetSync(UniquePtr<PatcherState> preset) { submitPreset(std::shared_ptr<PatcherState>(preset.release())); }

void Engine::submitPreset(std::shared_ptr<PatcherState> state)
{
    // From inside a block the preset would wait for a block that the caller
    // itself holds up.
    if (onProcessingThread())
        return;
    const ClientCall call(*this);
    if (!call)
        return;
    const std::uint64_t stamp = takeStamp();
    if (state) {
        const ParameterIndex n = getNumParameters();
        std::lock_guard<std::mutex> lock(interfaceListMutex_);
        for (ParameterIndex i = 0; i < n; ++i) {
            ParameterValue value = 0;
            if (!getPresetParameterValue(*state, getParameterName(i), value) || !std::isfinite(value))
                continue;
            value = constrainParameterValue(i, value);
            for (const auto& owned : ownedInterfaces_) {
                if (owned && owned->isActive())
                    owned->takePresetValue(i, value, stamp);
            }
        }
    }
    std::lock_guard<std::mutex> lock(presetMutex_);
    releaseAppliedPresets();
    if (state)
        keptPresets_.push_back(state);
    presetQueue_->enqueue(StampedEvent{stamp, PresetEvent{0, PresetEvent::Set, std::move(state), nullptr, stamp}});
}

void Engine::releaseAppliedPresets()
{
    // A state only the engine's keeping holds is no longer in any queue or
    // list of the audio thread.
    Index kept = 0;
    for (Index i = 0; i < keptPresets_.size(); ++i) {
        if (keptPresets_[i].use_count() > 1)
            keptPresets_[kept++] = std::move(keptPresets_[i]);
    }
    keptPresets_.resize(kept);
}

Index Engine::getNumKeptPresets()
{
    std::lock_guard<std::mutex> lock(presetMutex_);
    releaseAppliedPresets();
    return keptPresets_.size();
}

std::shared_ptr<PatcherState> Engine::getPresetSync()
{
    auto state = std::make_shared<PatcherState>();
    if (onProcessingThread())
        return state;
    const ClientCall call(*this);
    if (!call)
        return state;
    {
        std::lock_guard<std::mutex> lock(presetMutex_);
        releaseAppliedPresets();
    }
    std::lock_guard<std::mutex> lock(snapshotReadMutex_);
    const PresetRecording* recording = snapshots_.read();
    if (recording == nullptr)
        return state;

    // Values that clients set after the recording: the next block applies
    // them, and the preset must already hold them.
    std::vector<PresetRecording::ValueOverride> newer;
    const ParameterIndex n = getNumParameters();
    {
        std::lock_guard<std::mutex> interfaces(interfaceListMutex_);
        for (ParameterIndex i = 0; i < n; ++i) {
            std::uint64_t newest = recording->stamp;
            ParameterValue value = 0;
            bool found = false;
            for (const auto& owned : ownedInterfaces_) {
                ParameterValue v = 0;
                std::uint64_t stamp = 0;
                if (owned && owned->isActive() && owned->newerClientValue(i, newest, v, stamp)) {
                    newest = stamp;
                    value = v;
                    found = true;
                }
            }
            if (found) {
                const char* name = getParameterName(i);
                newer.emplace_back(name != nullptr ? name : "", value);
            }
        }
    }
    recording->copyTo(*state, newer);
    return state;
}

void Engine::recordParameterValues() noexcept
{
    try {
        if (valueSnapshots_.back().record(getNumParameters(), [this](ParameterIndex i) { return patcher_->getParameterValue(i); }))
            valueSnapshots_.publish();
    } catch (...) {
        // The values published before stay.
    }
}

std::vector<ParameterValue> Engine::readPublishedParameterValues()
{
    const ParameterIndex n = getNumParameters();
    std::vector<ParameterValue> values(n, 0.0);
    std::lock_guard<std::mutex> lock(snapshotReadMutex_);
    if (const ParameterValueRecording* recording = valueSnapshots_.read()) {
        const ParameterIndex recorded = recording->count() < n ? recording->count() : n;
        std::copy(recording->values(), recording->values() + recorded, values.begin());
    }
    return values;
}

void Engine::prepareSnapshots()
{
    std::lock_guard<std::mutex> lock(snapshotReadMutex_);
    const ParameterIndex parameters = getNumParameters();
    valueSnapshots_.forEach([parameters](ParameterValueRecording& r) { r.reserve(parameters); });
    recordParameterValues();
    // A patcher whose preset cannot be recorded keeps the recordings made
    // before (and the next block tries again).
    try {
        // Measured with room to grow, then room for twice that in each
        // recording.
        PresetRecording measure;
        patcher_->getPreset(measure.start(true));
        const Index entries = recordingRoom(measure.entriesUsed(), 64);
        const Index text = recordingRoom(measure.textBytesUsed(), 1024);
        const Index values = recordingRoom(measure.listValuesUsed(), 256);
        snapshots_.forEach([&](PresetRecording& r) { r.reserve(entries, text, values); });
        PresetRecording& recording = snapshots_.back();
        patcher_->getPreset(recording.start(false));
        if (!recording.complete())
            return;
        recording.stamp = deliveredStamp_;
        snapshots_.publish();
        recordedStamp_ = deliveredStamp_;
        presetChanged_ = false;
    } catch (...) {
        presetChanged_ = true;
    }
}

void Engine::reserveListPayloads(Index blocks, Index valuesPerBlock)
{
    if (acquireBusy() != BusyResult::Acquired)
        return;
    auto done = detail::onScopeExit([this] { releaseBusy(); });
    EngineCore::reserveListPayloads(blocks, valuesPerBlock);
}

bool Engine::prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force)
{
    if (acquireBusy() != BusyResult::Acquired)
        return false;
    auto done = detail::onScopeExit([this] { releaseBusy(); });
    if (!EngineCore::prepareToProcess(sampleRate, maxBlockSize, force))
        return false;
    // The room the blocks fill, reserved while none runs.
    const Index parameters = getNumParameters();
    reserveEventRoom(eventRoom > 8 * parameters ? eventRoom : 8 * parameters);
    publishedTime_.store(currentTime_, std::memory_order_relaxed);
    prepareSnapshots();
    return true;
}

// Installation ---------------------------------------------------------------------------

bool Engine::setPatcher(PatcherInterfacePtr patcher)
{
    if (onProcessingThread())
        return false;
    std::lock_guard<std::mutex> lock(installMutex_);

    const bool given = patcher != nullptr;
    if (!given)
        patcher.reset(new NullPatcher());

    const Clock::time_point start = Clock::now();
    swapping_.store(true);
    if (!waitForClientCalls(start) || !waitForBusy(start)) {
        swapping_.store(false);
        return false;
    }
    processingThread_.store(std::this_thread::get_id());
    auto done = detail::onScopeExit([this] {
        installing_ = false;
        currentEvents_.clear();
        releaseBusy();
        swapping_.store(false);
    });

    handleServiceQueue();

    PatcherState oldState;
    patcher_->getState(oldState);
    const SampleRate oldRate = patcher_->getSampleRate();
    const Index oldBlockSize = patcher_->getMaxBlockSize();

    // The old patcher's own events wait in the current list, where the new
    // patcher may carry chosen ones over from its initialize.
    takeTargetedPendingEvents(&currentEvents_);
    installing_ = true;

    patcher_.swap(patcher);
    patcher.reset();
    linkInstalledPatcher();

    bool startupOpen = false;
    try {
        scheduleEvent(StartupEvent{currentTime_, StartupEvent::Begin});
        startupOpen = true;
        patcher_->initialize(oldState);
        scheduleEvent(StartupEvent{currentTime_, StartupEvent::End});
        startupOpen = false;
        rebuildParameterIdMap();
        rebindExternalDataRefs();
    } catch (...) {
        installNullPatcherAfterFailure(startupOpen, oldRate, oldBlockSize);
        throw;
    }

    currentEvents_.clear();
    installing_ = false;
    refreshActiveInterfaces();

    if (oldRate != 0 || oldBlockSize != 0) {
        if (oldRate > 0 && std::isfinite(oldRate))
            msPerSample_ = 1000.0 / oldRate;
        patcher_->prepareToProcess(oldRate, oldBlockSize, false);
    }
    prepareSnapshots();
    notifyPatcherChanged();
    return given;
}

void Engine::installNullPatcherAfterFailure(bool startupOpen, SampleRate oldRate, Index oldBlockSize)
{
    // Nothing of the failed patcher may stay behind: its parked and scheduled
    // events name objects that are about to go.
    currentEvents_.clear();
    installing_ = false;
    takeTargetedPendingEvents(nullptr);
    patcher_.reset(new NullPatcher());
    linkInstalledPatcher();
    if (startupOpen)
        scheduleEvent(StartupEvent{currentTime_, StartupEvent::End});
    rebuildParameterIdMap();
    try {
        rebindExternalDataRefs();
    } catch (...) {
        externalDataRefsByIndex_.clear();
        externalDataRefs_.clear();
    }
    refreshActiveInterfaces();
    if (oldRate > 0 && std::isfinite(oldRate))
        patcher_->prepareToProcess(oldRate, oldBlockSize, false);
    prepareSnapshots();
}

void Engine::updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget)
{
    if (!installing_)
        return;
    for (const EventVariant& parked : currentEvents_) {
        if (isAddressedTo(parked, oldTarget)) {
            EventVariant copy = parked;
            setTarget(copy, newTarget);
            pendingEvents_.addEvent(std::move(copy));
        }
    }
}

void Engine::rescheduleEventTarget(const EventTarget* target)
{
    if (!installing_)
        return;
    for (const EventVariant& parked : currentEvents_) {
        if (isAddressedTo(parked, target))
            pendingEvents_.addEvent(parked);
    }
}

// Client interfaces -------------------------------------------------------------------------

UniquePtr<ParameterEventInterface> Engine::createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler)
{
    if (type != ParameterEventInterface::SingleProducer && type != ParameterEventInterface::MultiProducer) {
        UniquePtr<ParameterEventInterface> made = EngineCore::createParameterInterface(type, handler);
        activeCount_.store(activeInterfaces_.size());
        return made;
    }

    std::shared_ptr<ParameterInterfaceAsyncImplBase> impl;
    if (type == ParameterEventInterface::MultiProducer)
        impl = makeAsyncImpl<AtomicShadowValue, MultiProducerQueue<StampedEvent>>(*this, handler);
    else if (handler != nullptr)
        impl = makeAsyncImpl<ShadowValue, SingleProducerQueue<StampedEvent>>(*this, handler);
    else
        impl = makeAsyncImpl<AtomicShadowValue, SingleProducerQueue<StampedEvent>>(*this, handler);
    UniquePtr<ParameterInterfaceAsync> handle(new ParameterInterfaceAsync(impl));

    bool registered = false;
    // The whole creation happens while no replacement can start, so that the
    // interface is either registered before one (and refreshed by it) or
    // reads the new patcher. Blocks run on meanwhile. Inside a block or a
    // replacement (on the thread running it) nothing else can start, and the
    // patcher's values are read directly.
    const bool onEngineThread = onProcessingThread();
    std::unique_lock<std::mutex> install(installMutex_, std::defer_lock);
    if (!onEngineThread)
        install.lock();
    try {
        if (onEngineThread) {
            impl->refreshParameterCountAndValues();
        } else {
            const std::vector<ParameterValue> values = readPublishedParameterValues();
            impl->takeInitialValues(values.data(), values.size());
        }
        addOwnedInterface(impl);
        registered = postServiceNotification({ServiceNotification::ParameterInterfaceCreated, impl.get()});
    } catch (...) {
        // Not registered: the handle must not post a removal for it.
        impl->deactivate();
        throw;
    }
    if (install.owns_lock())
        install.unlock();
    if (!registered) {
        // Never served: the engine drops its share at the next creation.
        impl->deactivate();
        consolelog(Error, "createParameterInterface: the interface could not be registered with the engine");
        return UniquePtr<ParameterEventInterface>();
    }
    if (handler != nullptr)
        handler->linkParameterInterface(handle.get());
    return UniquePtr<ParameterEventInterface>(std::move(handle));
}

bool Engine::postServiceNotification(const ServiceNotification& notification)
{
    std::lock_guard<std::mutex> lock(serviceQueueMutex_);
    return serviceQueue_->enqueue(notification);
}

void Engine::addOwnedInterface(std::shared_ptr<ParameterEventInterfaceImpl> parameterInterface)
{
    std::lock_guard<std::mutex> lock(interfaceListMutex_);
    Index kept = 0;
    for (Index i = 0; i < ownedInterfaces_.size(); ++i) {
        if (ownedInterfaces_[i] && ownedInterfaces_[i]->isActive())
            ownedInterfaces_[kept++] = std::move(ownedInterfaces_[i]);
    }
    ownedInterfaces_.resize(kept);
    ownedInterfaces_.push_back(std::move(parameterInterface));

    // The active list holds at most the interfaces it held when the engine's
    // thread last left it and every owned one (the active ones among them
    // are counted twice). An offer the audio thread has not taken yet is
    // replaced by the larger one.
    freeReturnedInterfaceRooms();
    const Index needed = activeCount_.load() + ownedInterfaces_.size();
    if (needed > promisedRoom_) {
        auto room = std::make_unique<InterfaceRoom>();
        room->list.reserve(2 * needed);
        promisedRoom_ = room->list.capacity();
        delete offeredRoom_.exchange(room.release());
    }
}

void Engine::takeOfferedInterfaceRoom() noexcept
{
    InterfaceRoom* room = offeredRoom_.exchange(nullptr);
    if (room == nullptr)
        return;
    if (room->list.capacity() > activeInterfaces_.capacity()) {
        room->list.assign(activeInterfaces_.begin(), activeInterfaces_.end());
        activeInterfaces_.swap(room->list);
    }
    room->next = returnedRooms_.load();
    while (!returnedRooms_.compare_exchange_weak(room->next, room)) {}
}

void Engine::freeReturnedInterfaceRooms() noexcept
{
    InterfaceRoom* room = returnedRooms_.exchange(nullptr);
    while (room != nullptr) {
        InterfaceRoom* next = room->next;
        delete room;
        room = next;
    }
}

void Engine::handleServiceQueue()
{
    ServiceNotification notification;
    while (serviceQueue_->dequeue(notification)) {
        switch (notification.type) {
        case ServiceNotification::ParameterInterfaceCreated:
            // The room was offered before the registration was posted.
            if (activeInterfaces_.size() == activeInterfaces_.capacity())
                takeOfferedInterfaceRoom();
            addToActiveInterfaces(notification.parameterInterface);
            break;
        case ServiceNotification::ParameterInterfaceDeleted:
            removeFromActiveInterfaces(notification.parameterInterface);
            if (notification.parameterInterface != nullptr)
                notification.parameterInterface->deactivate();
            break;
        default:
            break;
        }
    }
    activeCount_.store(activeInterfaces_.size());
}

// External data refs --------------------------------------------------------------------------

bool Engine::pushExternalData(const ExternalDataEvent& event) { return externalDataQueue_->enqueue(event); }

ExternalDataRef* Engine::findExternalDataRef(const char* name)
{
    if (name == nullptr)
        return nullptr;
    auto found = externalDataRefs_.find(String(name));
    return found == externalDataRefs_.end() ? nullptr : found->second.get();
}

ExternalDataRef* Engine::findBoundExternalDataRef(const char* name) const noexcept
{
    // Linear, without allocating: used on the audio thread.
    if (name == nullptr)
        return nullptr;
    for (ExternalDataRef* entry : externalDataRefsByIndex_) {
        if (std::strcmp(entry->name.c_str(), name) == 0)
            return entry;
    }
    return nullptr;
}

const char* Engine::getExternalDataId(Index index) const noexcept
{
    return index < externalDataRefsByIndex_.size() ? externalDataRefsByIndex_[index]->name.c_str() : nullptr;
}

void Engine::rebindExternalDataRefs()
{
    externalDataRefsByIndex_.clear();
    const Index n = patcher_->getNumDataRefs();
    for (Index i = 0; i < n; ++i) {
        DataRef* ref = patcher_->getDataRef(i);
        Platform::instance().assertTrue(ref != nullptr, "ref must be non null");
        if (ref->getName() == nullptr || ref->isInternal())
            continue;
        std::shared_ptr<ExternalDataRef>& entry = externalDataRefs_[String(ref->getName())];
        if (!entry) {
            entry = std::make_shared<ExternalDataRef>();
            entry->name = String(ref->getName());
        } else if (entry->data != nullptr && entry->data != ref->getData()) {
            if (entry->releaseCallback)
                entry->releaseCallback(entry->name.c_str(), entry->data);
            entry->data = nullptr;
        }
        entry->index = static_cast<DataRefIndex>(i);
        entry->dataRef = ref;
        entry->file = String(ref->getFile());
        entry->tag = String(ref->getTag());
        externalDataRefsByIndex_.push_back(entry.get());
    }
    for (auto it = externalDataRefs_.begin(); it != externalDataRefs_.end();) {
        ExternalDataRef* entry = it->second.get();
        bool bound = false;
        for (ExternalDataRef* b : externalDataRefsByIndex_)
            bound = bound || b == entry;
        if (bound) {
            ++it;
            continue;
        }
        if (entry != nullptr && entry->releaseCallback && entry->data != nullptr)
            entry->releaseCallback(entry->name.c_str(), entry->data);
        it = externalDataRefs_.erase(it);
    }
}

void Engine::applyExternalData(ExternalDataRef& entry, ExternalDataEvent::EventAction action, char* data, Index bytes, const DataType& type,
    ExternalDataEvent::ReleaseCallback* callback)
{
    Platform::instance().assertTrue(entry.dataRef != nullptr, "_dataRef must be non null");
    DataRef& ref = *entry.dataRef;
    if (action == ExternalDataEvent::ReleaseDataRef || action == ExternalDataEvent::SetDataRef) {
        // Only the block that was handed in goes back to its owner: memory
        // the runtime allocated meanwhile is freed here, never handed out.
        char* handedIn = entry.data;
        if (handedIn != nullptr && entry.releaseCallback && (action == ExternalDataEvent::ReleaseDataRef || handedIn != data))
            entry.releaseCallback(entry.name.c_str(), handedIn);
        entry.data = nullptr;
        ref.releaseData();
    }
    if (action == ExternalDataEvent::SetDataRef) {
        ref.setExternalData(data, bytes, type);
        entry.data = data;
        if (callback != nullptr)
            entry.releaseCallback = std::move(*callback);
    }
    scheduleEvent(DataRefEvent{entry.index, currentTime_, DataRefEvent::Updated, nullptr});
}

void Engine::beginProcessDataRefs()
{
    if (externalDataHandler_ != nullptr && !externalDataRefsByIndex_.empty()) {
        const ExternalDataHandler::ReleaseFunction release = [this](DataRefIndex index) {
            if (index >= 0 && Index(index) < externalDataRefsByIndex_.size())
                applyExternalData(*externalDataRefsByIndex_[Index(index)], ExternalDataEvent::ReleaseDataRef, nullptr, 0, DataType(),
                    nullptr);
        };
        const ExternalDataHandler::SetFunction set = [this](DataRefIndex index, char* data, Index bytes, DataType type) {
            if (index >= 0 && Index(index) < externalDataRefsByIndex_.size())
                applyExternalData(*externalDataRefsByIndex_[Index(index)], ExternalDataEvent::SetDataRef, data, bytes, type, nullptr);
        };
        externalDataHandler_->processBeginCallback(externalDataRefsByIndex_.size(), externalDataRefsByIndex_.data(), release, set);
    }
    ExternalDataEvent event;
    while (externalDataQueue_->dequeue(event)) {
        const char* name = event.name ? event.name->c_str() : nullptr;
        ExternalDataRef* entry = findBoundExternalDataRef(name);
        if (entry == nullptr) {
            // Nobody takes the block: it goes straight back to its owner.
            if (event.action == ExternalDataEvent::SetDataRef && event.data != nullptr && event.releaseCallback)
                event.releaseCallback(name, event.data);
            continue;
        }
        applyExternalData(*entry, event.action, event.data, event.sizeInBytes, event.type, &event.releaseCallback);
    }
}

void Engine::endProcessDataRefs()
{
    if (externalDataHandler_ == nullptr || externalDataRefsByIndex_.empty())
        return;
    externalDataHandler_->processEndCallback(externalDataRefsByIndex_.data(), externalDataRefsByIndex_.size());
    for (ExternalDataRef* entry : externalDataRefsByIndex_) {
        if (entry->dataRef != nullptr)
            entry->dataRef->setTouched(false);
    }
}

} // namespace DSPR
