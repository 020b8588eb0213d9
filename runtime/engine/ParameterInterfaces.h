#pragma once

#include "runtime/engine/Engine.h"
#include "runtime/engine/EngineCore.h"
#include "runtime/engine/Events.h"
#include "runtime/engine/ParameterEvents.h"
#include "runtime/foundation/Types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace DSPR {

// The client's copy of one parameter value, read without waiting for the
// audio thread. The plain kind is for a client that reads and writes it on
// one thread; the atomic kind may be read on any thread while the engine's
// thread writes it.
struct ShadowValue {
    double value = 0;

    double load() const noexcept { return value; }
    void store(double v) noexcept { value = v; }
};

struct AtomicShadowValue {
    std::atomic<double> value{0};

    AtomicShadowValue() noexcept = default;
    AtomicShadowValue(const AtomicShadowValue& other) noexcept : value(other.load()) {}
    AtomicShadowValue& operator=(const AtomicShadowValue& other) noexcept
    {
        store(other.load());
        return *this;
    }

    double load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(double v) noexcept { value.store(v, std::memory_order_relaxed); }
};

// What a client asked of one parameter. Written on any client thread (the
// audio thread too: hosts set parameters there), read by the engine at the
// start of a block and by the client's own view; all of it without locks.
struct ClientRequest {
    // The newest value the engine is to apply, its request's stamp, and
    // whether the engine has still to take it. Changes that pile up between
    // two blocks leave only the newest here.
    std::atomic<double> value{0};
    std::atomic<std::uint64_t> stamp{0};
    std::atomic<bool> pending{false};
    // The client's newest say on the parameter, by a change or by a preset
    // that some client set, and its stamp: the engine's reports made before
    // it had taken that request are out of date for this client's view.
    // (Two threads that set one parameter at once may leave the value of one
    // with the stamp of the other; either is a value a client asked for.)
    std::atomic<double> intentValue{0};
    std::atomic<std::uint64_t> intent{0};

    // The client's say `newValue` under `newStamp`, unless a newer one is in.
    void raiseIntent(double newValue, std::uint64_t newStamp) noexcept
    {
        std::uint64_t seen = intent.load(std::memory_order_relaxed);
        if (seen >= newStamp)
            return;
        intentValue.store(newValue, std::memory_order_relaxed);
        while (seen < newStamp && !intent.compare_exchange_weak(seen, newStamp, std::memory_order_release, std::memory_order_relaxed)) {}
    }
};

// The shadow values and client requests for one parameter count. A refresh
// (a patcher replacement) publishes a new table instead of resizing the old
// one, and the interface keeps every table it made for its whole life, so a
// client thread that still reads or writes an older one touches valid memory.
template <typename S>
struct ShadowTable {
    explicit ShadowTable(ParameterIndex count)
        : size(count), values(count > 0 ? new S[count] : nullptr), requests(count > 0 ? new ClientRequest[count] : nullptr)
    {
    }

    const ParameterIndex size;
    const std::unique_ptr<S[]> values;
    const std::unique_ptr<ClientRequest[]> requests;
    // Some request is pending.
    std::atomic<bool> anyPending{false};
};

// Hands one outgoing event to the handler operation of its kind; kinds that
// clients never receive (empty, clock, data ref, outlet, universal, parameter
// bang) are dropped.
void deliverToHandler(EventHandler& handler, const EventVariant& event);

// What the two asynchronous implementations share: the link to their engine
// and to the client's handler.
//
// The handler is called on the audio thread (eventsAvailable) until the
// client releases its handle. Releasing detaches the handler first, waiting
// for a call already under way on another thread, so that a client may
// destroy its handler as soon as its handle is gone, even while a block runs.
class ParameterInterfaceAsyncImplBase : public ParameterEventInterfaceImpl {
public:
    ParameterInterfaceAsyncImplBase(Engine& engine, EventHandler* handler) noexcept : engine_(engine), handler_(handler) {}
    ~ParameterInterfaceAsyncImplBase() override;

    bool isActive() const override { return active_.load(); }
    void deactivate() override { active_.store(false); }
    void notifyParameterInterfaceDeleted() override;
    void notifyOutgoingEvents() override;

    // Called by the handle when it goes (client thread): no handler call
    // starts after it returns, and none is running on another thread.
    void detachHandler() noexcept;

    // The view's first values, taken on the creating thread from the values
    // the engine published at the end of a block (a block may run
    // meanwhile). The engine's thread reports, with its first push, every
    // parameter whose value then differs from the one given here.
    virtual void takeInitialValues(const ParameterValue* values, ParameterIndex count) = 0;

    // The room of the queue of events to the client, taken with the
    // interface: the engine's thread never grows it. When the client falls
    // that far behind, parameter reports wait (coalesced) for room and other
    // notices are dropped and counted.
    static constexpr std::size_t outgoingRoom = 2048;
    // Notices dropped for want of room (any thread).
    std::uint64_t getNumDroppedNotices() const noexcept { return droppedNotices_.load(std::memory_order_relaxed); }

protected:
    bool hasHandler() const noexcept { return handler_ != nullptr && !handlerDetached_.load(std::memory_order_relaxed); }

    bool eventsPending_ = false;
    Engine& engine_;
    EventHandler* handler_;
    std::atomic<bool> active_{true};
    std::atomic<std::uint64_t> droppedNotices_{0};

private:
    std::atomic<bool> handlerDetached_{false};
    // The thread inside eventsAvailable, or none.
    std::atomic<std::thread::id> notifyingThread_{};
};

// The engine side of an asynchronous client interface (kinds 0 and 1).
//
// Client to engine: a parameter change for now (from setParameterValue, or
// scheduled as this interface's own) goes to the parameter's request slot,
// where changes that pile up between blocks leave only the newest; a change
// for a later time and every other event go to the incoming queue. A preset
// that the client sets goes to the engine (Engine::submitPreset), and one it
// asks for is answered at once on the client's thread from the engine's
// preset (Engine::getPresetSync); a list it sends the patch is released on a
// client thread. Every request gets the engine's next
// stamp, and the engine takes them all at the start of each block in the
// order in which they were made.
// Engine to client: the patch's parameter changes are coalesced per
// parameter in the dirty table and pushed at most once per push interval
// (15 ms of engine time); every other outgoing event is queued at once. The
// queue's room is fixed (outgoingRoom). The client drains the outgoing queue
// on its own thread and is not told about changes it made itself, nor about
// values the engine reported before it had taken the client's newest request
// for that parameter.
//
// Client calls never wait and are safe while the engine replaces its
// patcher: calls that read the patcher pass the engine's client gate (and
// answer without the patcher during a replacement), and the shadow values
// live in tables that a replacement publishes anew.
template <typename S>
class ParameterInterfaceAsyncImpl final : public ParameterInterfaceAsyncImplBase {
public:
    using Queue = EventQueueBase<StampedEvent>;

    using OutgoingQueue = BoundedSingleProducerQueue<StampedEvent>;

    ParameterInterfaceAsyncImpl(Engine& engine, std::unique_ptr<Queue> incoming, std::unique_ptr<OutgoingQueue> outgoing,
        EventHandler* handler);
    ~ParameterInterfaceAsyncImpl() override;

    // Client side. The descriptions come from the engine; once the engine is
    // gone (the interface is inactive) they answer like an empty patcher,
    // and during a patcher replacement the count is the shadow table's and
    // the texts are empty. A name or id stays valid until the next
    // replacement.
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    // The shadow value; 0 for an index at or beyond the parameter count.
    ParameterValue getParameterValue(ParameterIndex index) override;
    // Constrained by the patcher and queued. An index at or beyond the
    // parameter count, or a value that is not finite, is ignored.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    void scheduleEvent(EventVariant event) override;
    void drainEvents() override;

    // Engine side.
    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) override;
    void drainIncoming(IncomingEvents& into, MillisecondTime now) override;
    void pushDirtyParameters(MillisecondTime now) override;
    void pushOutgoingEvent(EventVariant event) override;
    void takeInitialValues(const ParameterValue* values, ParameterIndex count) override;

    // Client side, for the engine's preset (any client thread). A preset's
    // value is stored at once in the view of the kind whose values any thread
    // may read; the other kind's client thread hears of it from the engine.
    bool newerClientValue(ParameterIndex index, std::uint64_t after, ParameterValue& value, std::uint64_t& stamp) const override;
    void takePresetValue(ParameterIndex index, ParameterValue value, std::uint64_t stamp) override;

private:
    void setParameter(const ParameterEvent& event);
    void deliverParameterEvent(const ParameterEvent& event, std::uint64_t stamp);
    // Shows a report under `stamp` in the client's view; false, with the
    // view back at the client's newest say, when that say came in after the
    // report was made (client's thread).
    bool showReport(ShadowTable<S>& table, ParameterIndex i, ParameterValue value, std::uint64_t stamp);
    // Queues an event for the client under the engine's stamp; false when
    // there was no room (engine's thread).
    bool pushStamped(std::uint64_t stamp, EventVariant&& event, std::size_t spare);
    // Publishes a new shadow table of `count` values and a clean dirty table;
    // `fill` sets the new table's values before clients can see it.
    template <typename Fill>
    void replaceTables(ParameterIndex count, Fill&& fill);
    ShadowTable<S>& shadow() const noexcept { return *shadow_.load(std::memory_order_acquire); }
    // Answers a question about the installed patcher on a client thread; the
    // answer `without` the patcher once the engine is gone or while a
    // replacement runs.
    template <typename Read, typename T>
    T readPatcher(Read&& read, T without) const;

    std::unique_ptr<Queue> incoming_;
    std::unique_ptr<OutgoingQueue> outgoing_;
    // Lists the client sent the patch, kept until the audio thread is done
    // with them so that they go back to the heap on a client thread.
    std::mutex keptListsMutex_;
    std::vector<ListPayload> keptLists_;
    // Every shadow table made (only the engine's side and the creating
    // thread add to it), and the one in use (read by clients).
    std::vector<std::unique_ptr<ShadowTable<S>>> shadowTables_;
    std::atomic<ShadowTable<S>*> shadow_{nullptr};
    std::vector<ParameterEvent> dirty_;
    // The engine's stamp when each dirty entry was recorded.
    std::vector<std::uint64_t> dirtyStamps_;
    // A preset's setting-begins notice is queued and its end is still to
    // come (one place is kept free for it); or the begins notice found no
    // room, and its end is dropped with it.
    bool presetBracketOpen_ = false;
    bool presetBracketDropped_ = false;
    MillisecondTime pushInterval_ = 15;
    MillisecondTime lastPushTime_ = -1;
    const ParameterEventInterface* lastDeliveredSource_;
    ParameterIndex lastDeliveredIndex_ = INVALID_INDEX;
    // The values takeInitialValues gave the view, and whether the next push
    // has still to compare them with the engine's.
    std::vector<ParameterValue> offeredValues_;
    std::atomic<bool> initialValuesPending_{false};
};

extern template class ParameterInterfaceAsyncImpl<ShadowValue>;
extern template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// The handle a client holds of an asynchronous interface. It shares the
// implementation with the engine and may outlive the engine: once the engine
// is gone it posts nothing and answers like an empty patcher.
class ParameterInterfaceAsync final : public ParameterEventInterface {
public:
    explicit ParameterInterfaceAsync(std::shared_ptr<ParameterInterfaceAsyncImplBase> impl) noexcept : impl_(std::move(impl)) {}
    // Detaches the handler and, while the engine still serves the
    // implementation, asks it to stop at its next block.
    ~ParameterInterfaceAsync() override;

    ParameterIndex getNumParameters() const override { return impl_->getNumParameters(); }
    const char* getParameterName(ParameterIndex index) const override { return impl_->getParameterName(index); }
    const char* getParameterId(ParameterIndex index) const override { return impl_->getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override { impl_->getParameterInfo(index, info); }
    ParameterValue getParameterValue(ParameterIndex index) override { return impl_->getParameterValue(index); }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        impl_->setParameterValue(index, value, time);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return impl_->convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return impl_->convertFromNormalizedParameterValue(index, value);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return impl_->constrainParameterValue(index, value);
    }
    // A parameter event that names this handle as its source is sent as the
    // implementation's own, so that its echo is recognised.
    void scheduleEvent(EventVariant event) override;
    void drainEvents() override;

    ParameterInterfaceAsyncImplBase& getImplementation() const noexcept { return *impl_; }

private:
    std::shared_ptr<ParameterInterfaceAsyncImplBase> impl_;
};

// The synchronous kind (2): works on the engine core directly and calls the
// handler at once. For a client on the thread that drives the engine: it
// takes no lock and changes the engine core's lists directly.
class ParameterInterfaceSync : public ParameterEventInterfaceImpl {
public:
    ParameterInterfaceSync(EngineCore& core, EventHandler* handler) noexcept : core_(&core), handler_(handler) {}
    // Takes itself out of the engine core's active interfaces.
    ~ParameterInterfaceSync() override;

    // Answered by the engine core; 0 or nothing for an index at or beyond the
    // parameter count.
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    // Schedules the change unconstrained; an index at or beyond the parameter
    // count, or a value that is not finite, is ignored.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    // An event for an earlier time gets the current time; a preset get is
    // answered at once; every other event is scheduled into the engine core.
    void scheduleEvent(EventVariant event) override;
    void drainEvents() override {}

    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) override;
    void drainIncoming(IncomingEvents&, MillisecondTime) override {}
    void pushDirtyParameters(MillisecondTime) override {}
    void pushOutgoingEvent(EventVariant event) override;
    void notifyOutgoingEvents() override {}
    bool isActive() const override { return true; }
    // Called by the engine core when it is destroyed: the interface forgets
    // it and answers like an empty patcher from then on.
    void deactivate() override { core_ = nullptr; }
    void notifyParameterInterfaceDeleted() override {}

protected:
    EngineCore* core_;
    EventHandler* handler_;
    std::vector<double> shadowValues_;
};

// The trigger kind (3): every scheduled event is dispatched at once, with
// everything else due up to its time.
class ParameterInterfaceTrigger final : public ParameterInterfaceSync {
public:
    using ParameterInterfaceSync::ParameterInterfaceSync;

    void scheduleEvent(EventVariant event) override;
    void setScheduleCallback(ScheduleCallback callback) override;
};

} // namespace DSPR
