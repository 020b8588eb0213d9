#pragma once

// The patcher side that every patch object sees: the holder's time and rate,
// its engine, and the tables through which objects register the message
// tags, clocks and data refs they answer to.
//
// SubpatcherFrame is an ObjectHost; an object takes the host it lives in as
// its first constructor argument and registers itself there, so a design only
// declares its objects as members:
//
//     LoadBang start_{*this, "FDN/p_obj-59/loadbang_obj-14", clockId(0xCC0BCC09)};
//     NumberBox amount_{*this, "FDN/p_obj-43/number_obj-8", 6};
//
// Tags, clock ids and paths are per instance: a design that has several
// instances takes them from its instance's configuration.
//
// Registration happens while the holder is being constructed (never on the
// audio thread); lookups and dispatch allocate nothing.

#include "patch/frame/EventTime.h"
#include "patch/frame/Tags.h"
#include "runtime/DSPR.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace DSPR {

class LoadTimeObject;

// What a preparation tells the objects it sets up.
struct PrepareInfo {
    // The sample rate or the maximum block size differs from the stored one.
    bool changed = false;
    // The caller forced the preparation.
    bool force = false;

    bool forced() const noexcept { return changed || force; }
    // Whether an object whose set-up flag is `setUpDone` runs its set-up now:
    // the first time, and on every forced preparation.
    bool needsSetUp(bool setUpDone) const noexcept { return !setUpDone || forced(); }
};

// An object that keeps its memory in a data ref of its holder (the delay
// lines), and a place in it where its stream runs. The holder lists its data
// refs in registration order; that order is each data ref's index within the
// holder.
class DataRefOwner {
public:
    virtual DataRef& dataRef() = 0;
    // Asks for the storage the object needs at the holder's current rate,
    // without allocating it (the top level's object initialisation).
    virtual void requestStorage() = 0;
    // Allocates what was requested and announces the data ref.
    virtual void allocateStorage() = 0;
    // The engine reported that the data ref changed: re-read its memory.
    virtual void rebindView() = 0;
    // Notes the place where the stream stands; returnToStart takes it back
    // there, over memory that has been silenced.
    virtual void markStart() noexcept = 0;
    virtual void returnToStart() noexcept = 0;

protected:
    ~DataRefOwner() = default;
};

class ObjectHost {
public:
    using NumberHandler = std::function<void(number)>;
    using ListHandler = std::function<void(const list&)>;
    using BangHandler = std::function<void()>;
    using ClockHandler = std::function<void(bool hasValue, ParameterValue value)>;

    ObjectHost();
    ObjectHost(const ObjectHost&) = delete;
    ObjectHost& operator=(const ObjectHost&) = delete;
    virtual ~ObjectHost();

    // Time and rate ----------------------------------------------------------

    // Time of the event or block being handled (ms of engine time).
    MillisecondTime currentTime() const noexcept { return currentTime_; }
    // Where currentTime() lies in the current block.
    std::int64_t sampleOffset() const noexcept { return sampleOffset_; }
    // Samples processed before the current block.
    SampleIndex processedSamples() const noexcept { return processedSamples_; }
    SampleRate sampleRate() const noexcept { return sampleRate_; }
    double samplePeriod() const noexcept { return samplePeriod_; }
    // Length of the block being processed (or the maximum block size after a
    // preparation that changed it).
    Index blockSize() const noexcept { return blockSize_; }
    Index maxBlockSize() const noexcept { return maxBlockSize_; }

    // The time sync every timed entry point starts with: the current time
    // becomes `time` and the sample offset follows by eventSampleOffset
    // against the engine's current time (0 without an engine).
    void setEventTime(MillisecondTime time) noexcept;

    // The engine the holder runs in; null while it is not linked.
    virtual EngineInterface* engine() const noexcept { return engine_; }
    // The receiver of the clock events that the holder's objects schedule.
    EventTarget* eventTarget() const noexcept { return eventTarget_; }

    // Outgoing traffic, stamped with the current time; nothing without engine.
    void sendNumber(MessageTag tag, MessageTag objectId, number value) const;
    void sendList(MessageTag tag, MessageTag objectId, const list& value) const;
    void sendBang(MessageTag tag, MessageTag objectId) const;
    // A clock event for this holder at an absolute engine time.
    void scheduleClock(ClockId id, MillisecondTime time) const;
    void scheduleClockWithValue(ClockId id, MillisecondTime time, ParameterValue value) const;
    // Drops the clock's events for this holder that have not run yet.
    void cancelClock(ClockId id) const;
    // Announces a change of this holder's data ref `index` to the engine.
    void announceDataRef(DataRefIndex index) const;

    // Registration (construction time) --------------------------------------

    // A name resolveTag answers with (also message names such as "valin").
    // The text must outlive the holder (a literal or static configuration).
    // A name registered twice is kept once.
    void addTagName(const char* name);
    // Handlers for the (message tag, object tag) pairs the holder answers.
    // Several handlers of one pair run in registration order.
    void onNumber(MessageTag tag, MessageTag objectId, NumberHandler handler);
    void onList(MessageTag tag, MessageTag objectId, ListHandler handler);
    void onBang(MessageTag tag, MessageTag objectId, BangHandler handler);
    // A clock the holder handles. Any clock registration makes the holder
    // take the time of every clock event it receives; an empty handler only
    // does that.
    void onClock(ClockId id, ClockHandler handler = nullptr);
    // Lists a data ref; returns its index within the holder.
    DataRefIndex addDataRefOwner(DataRefOwner& owner);
    void addLoadTimeObject(LoadTimeObject& object);

    // Lookups and dispatch (used by the frame) -------------------------------

    const char* ownTagName(MessageTag tag) const noexcept;
    bool handlesNumbers() const noexcept { return !numberHandlers_.empty(); }
    bool handlesLists() const noexcept { return !listHandlers_.empty(); }
    bool handlesBangs() const noexcept { return !bangHandlers_.empty(); }
    bool handlesClocks() const noexcept { return !clockHandlers_.empty(); }
    // Each runs every handler registered for the pair or id, in order, and
    // tells whether there was one.
    bool dispatchNumber(MessageTag tag, MessageTag objectId, number value) const;
    bool dispatchList(MessageTag tag, MessageTag objectId, const list& value) const;
    bool dispatchBang(MessageTag tag, MessageTag objectId) const;
    bool dispatchClock(ClockId id, bool hasValue, ParameterValue value) const;

    Index numDataRefOwners() const noexcept { return dataRefOwners_.size(); }
    DataRefOwner* dataRefOwner(Index index) const noexcept { return index < dataRefOwners_.size() ? dataRefOwners_[index] : nullptr; }
    const std::vector<LoadTimeObject*>& loadTimeObjects() const noexcept { return loadTimeObjects_; }

protected:
    // Frame members, written by the frame (or by a test standing in for one).
    MillisecondTime currentTime_ = 0;
    std::int64_t sampleOffset_ = 0;
    SampleIndex processedSamples_ = 0;
    SampleRate sampleRate_ = 44100;
    double samplePeriod_ = 1.0 / 44100;
    Index blockSize_ = 0;
    Index maxBlockSize_ = 0;
    EngineInterface* engine_ = nullptr;
    EventTarget* eventTarget_ = nullptr;

private:
    template <typename H>
    struct Binding {
        MessageTag tag;
        MessageTag objectId;
        H handler;
    };
    template <typename H, typename... Args>
    static bool dispatch(const std::vector<Binding<H>>& bindings, MessageTag tag, MessageTag objectId, Args&&... args);
    struct ClockBinding {
        ClockId id;
        ClockHandler handler;
    };
    struct TagName {
        MessageTag tag;
        const char* name;
    };

    std::vector<TagName> tagNames_;
    std::vector<Binding<NumberHandler>> numberHandlers_;
    std::vector<Binding<ListHandler>> listHandlers_;
    std::vector<Binding<BangHandler>> bangHandlers_;
    std::vector<ClockBinding> clockHandlers_;
    std::vector<DataRefOwner*> dataRefOwners_;
    std::vector<LoadTimeObject*> loadTimeObjects_;
};

} // namespace DSPR
