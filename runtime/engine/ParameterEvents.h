#pragma once

#include "runtime/engine/Events.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Pointers.h"
#include "runtime/foundation/Types.h"

// The single-producer queue orders its accesses with standalone fences, which
// ThreadSanitizer does not model; the queue annotates them for the sanitizer,
// but only detects it under clang. Under GCC the annotations are switched on
// here.
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
namespace moodycamel {
inline int ae_tsan_global;
}
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include <cstdint>
#include <functional>

namespace DSPR {

using ScheduleCallback = std::function<void(MillisecondTime)>;

// A client's request with its place in the order of all requests: the engine
// numbers its clients' requests as they are made (the stamp, rising from 1),
// and delivers those that piled up between two blocks in that order, whatever
// queue or thread they came through.
struct StampedEvent {
    std::uint64_t stamp = 0;
    EventVariant event;
};

// Where an interface hands the engine, at the start of a block, what its
// client asked for since the last one. The room is fixed at preparation.
class IncomingEvents {
public:
    virtual ~IncomingEvents();
    // False when the block's room is used up: the event was not taken and
    // waits with the client for a later block.
    virtual bool take(std::uint64_t stamp, EventVariant&& event) = 0;
    virtual bool full() const noexcept = 0;
};

// What a client holds of the engine: parameter access plus timed events in
// and out.
class ParameterEventInterface : public ParameterInterface {
public:
    enum Type : std::int32_t {
        SingleProducer = 0, // asynchronous, single-producer queues
        MultiProducer = 1,  // asynchronous, multi-producer incoming queue
        NotThreadSafe = 2,  // synchronous, for clients on the processing thread
        Trigger = 3,        // synchronous, dispatching at once
    };

    ~ParameterEventInterface() override;

    virtual void scheduleEvent(EventVariant event) = 0;
    virtual void setScheduleCallback(ScheduleCallback callback) {}
    virtual void drainEvents() = 0;
};

// The engine side of a client's interface, driven once per block.
class ParameterEventInterfaceImpl : public ParameterEventInterface {
public:
    ~ParameterEventInterfaceImpl() override;

    virtual void refreshParameterCountAndValues() = 0;
    virtual void notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) = 0;
    // Hands what the client asked for since the last block to `into`, events
    // for a time before `now` moved to `now`; what does not fit waits.
    virtual void drainIncoming(IncomingEvents& into, MillisecondTime now) = 0;
    virtual void pushDirtyParameters(MillisecondTime now) = 0;
    virtual void pushOutgoingEvent(EventVariant event) = 0;
    virtual void notifyOutgoingEvents() = 0;
    virtual bool isActive() const = 0;
    virtual void deactivate() = 0;
    virtual void notifyParameterInterfaceDeleted() = 0;

    // Client side. The value the client asked for last for a parameter, when
    // it asked after request `after` (any thread); false otherwise.
    virtual bool newerClientValue(ParameterIndex index, std::uint64_t after, ParameterValue& value, std::uint64_t& stamp) const
    {
        return false;
    }
    // A preset set by some client under `stamp` gives the parameter this
    // value: the interface reports it at once (any client thread).
    virtual void takePresetValue(ParameterIndex index, ParameterValue value, std::uint64_t stamp) {}
};

// Implemented by a client to receive the engine's outgoing events.
//
// eventsAvailable runs on the audio thread at the end of a block that left
// events for this handler; it must not block and should only wake the
// client's own thread, which then calls drainEvents through the handler's
// interface. The event callbacks run inside drainEvents.
class EventHandler {
public:
    virtual ~EventHandler();

    virtual void eventsAvailable() = 0;
    virtual void handleParameterEvent(const ParameterEvent& event) = 0;
    virtual void handleMidiEvent(const MidiEvent& event) {}
    virtual void handleMessageEvent(const MessageEvent& event) {}
    virtual void handlePresetEvent(const PresetEvent& event) {}
    virtual void handleTempoEvent(const TempoEvent& event) {}
    virtual void handleTransportEvent(const TransportEvent& event) {}
    virtual void handleBeatTimeEvent(const BeatTimeEvent& event) {}
    virtual void handleTimeSignatureEvent(const TimeSignatureEvent& event) {}
    virtual void handleStartupEvent(const StartupEvent& event) {}
    virtual void handleBBUEvent(const BBUEvent& event) {}

    // The interface that serves this handler; null until the engine made one.
    ParameterEventInterface* getParameterInterface() const noexcept { return parameterInterface_; }
    void linkParameterInterface(ParameterEventInterface* parameterInterface) noexcept { parameterInterface_ = parameterInterface; }

private:
    ParameterEventInterface* parameterInterface_ = nullptr;
};

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    // The growing kinds never drop an event for lack of room: a full queue
    // grows on the producer's thread, and false means that growth could not
    // be had. The bounded kind takes no memory and gives false when full.
    virtual bool enqueue(const T& value) = 0;
    // False when the queue is empty.
    virtual bool dequeue(T& value) = 0;
};

// One producer and one consumer (moodycamel's ReaderWriterQueue): blocks of
// at most 512 slots, a first block of 256 (one slot always stays free),
// taken with the queue. The producer may move from thread to thread when
// each hand-over is ordered (as the engine's busy flag orders the threads
// that run it): its enqueue takes no memory while the queue has room.
template <typename T>
class SingleProducerQueue final : public EventQueueBase<T> {
public:
    SingleProducerQueue() : queue_(255) {}

    bool enqueue(const T& value) override { return queue_.enqueue(value); }
    bool dequeue(T& value) override { return queue_.try_dequeue(value); }

private:
    moodycamel::ReaderWriterQueue<T, 512> queue_;
};

// One producer and one consumer with room for `capacity` elements, all taken
// with the queue: enqueue takes no memory on any thread and gives false when
// the queue is full. For a producer that must not allocate (the engine's
// thread), whose consumer may fall behind.
template <typename T>
class BoundedSingleProducerQueue final : public EventQueueBase<T> {
public:
    explicit BoundedSingleProducerQueue(std::size_t capacity) : queue_(capacity), capacity_(capacity) {}

    bool enqueue(const T& value) override { return queue_.try_enqueue(value); }
    bool dequeue(T& value) override { return queue_.try_dequeue(value); }
    // Elements the producer may still add for certain (producer's thread).
    std::size_t room() const noexcept
    {
        const std::size_t used = queue_.size_approx();
        return used < capacity_ ? capacity_ - used : 0;
    }

private:
    moodycamel::ReaderWriterQueue<T, 512> queue_;
    std::size_t capacity_;
};

// Any number of producers (moodycamel's ConcurrentQueue), with a pool of 4
// blocks of 32 slots to start with. A thread's first enqueue makes it a
// producer of the queue, which takes memory: for client threads only, never
// for the engine's side.
template <typename T>
class MultiProducerQueue final : public EventQueueBase<T> {
public:
    MultiProducerQueue() : queue_(4 * 32) {}

    bool enqueue(const T& value) override { return queue_.enqueue(value); }
    bool dequeue(T& value) override { return queue_.try_dequeue(value); }

private:
    moodycamel::ConcurrentQueue<T> queue_;
};

// Posted by an interface to register (1) or remove (2) itself; read by the
// engine at the start of its next block.
struct ServiceNotification {
    enum Type : std::int32_t {
        ParameterInterfaceCreated = 1,
        ParameterInterfaceDeleted = 2,
    };
    std::int32_t type = 0;
    ParameterEventInterfaceImpl* parameterInterface = nullptr;
};

} // namespace DSPR
