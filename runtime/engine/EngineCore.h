#pragma once

#include "runtime/engine/EngineInterface.h"
#include "runtime/engine/Events.h"
#include "runtime/engine/ParameterEvents.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/state/PatcherState.h"
#include "runtime/foundation/Pointers.h"
#include "runtime/foundation/Types.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DSPR {

// Releases a patcher through its destroy(), the only way a patcher goes.
struct PatcherDestroyer {
    void operator()(PatcherInterface* patcher) const noexcept
    {
        if (patcher != nullptr)
            patcher->destroy();
    }
};
using PatcherInterfacePtr = std::unique_ptr<PatcherInterface, PatcherDestroyer>;

// Told after every patcher installation.
class PatcherChangeListener {
public:
    virtual ~PatcherChangeListener();
    virtual void patcherChanged() = 0;
};

// Delivers one event to a patcher at its corrected time: an event scheduled
// in the past arrives with the block's start time.
class EventSender {
public:
    virtual ~EventSender();
    virtual void sendEvent(const EventVariant& event) const = 0;
};

class PatcherEventSender : public EventSender {
public:
    PatcherEventSender(EventTarget* clockAndMidiTarget, PatcherEventTarget* target, MillisecondTime currentTime) noexcept
        : clockAndMidiTarget_(clockAndMidiTarget), target_(target), currentTime_(currentTime)
    {
    }
    ~PatcherEventSender() override;

    void sendEvent(const EventVariant& event) const override;
    virtual MillisecondTime correctTime(MillisecondTime time) const noexcept { return time > currentTime_ ? time : currentTime_; }

private:
    EventTarget* clockAndMidiTarget_;
    PatcherEventTarget* target_;
    MillisecondTime currentTime_;
};

// Runs one installed patcher block by block: keeps the time-sorted pending
// and current event lists, delivers every event due before a block's end to
// the patcher before the patcher processes the block, offers the patch code
// its services and hands the patch's outgoing traffic to the active client
// interfaces. Not thread-safe by itself (Engine adds that).
class EngineCore : public EngineInterface, public ParameterEventInterface, public ProbingInterface {
public:
    EngineCore();
    ~EngineCore() override;

    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // Services to patch code -------------------------------------------------
    void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time, ParameterValue value) override;
    void flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute) override;
    void flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, ParameterValue value, bool execute) override;
    void sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time) override;
    void sendMidiEventList(int port, const list& data, MillisecondTime time) override;
    void sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, SampleIndex sampleOffset) override;
    void sendDataRefUpdated(DataRefIndex index) override;
    void sendTempoEvent(double tempo) override;
    void sendTransportEvent(TransportState state) override;
    void sendBeatTimeEvent(double beatTime) override;
    void sendTimeSignatureEvent(std::int32_t numerator, std::int32_t denominator) override;
    void sendNumMessage(MessageTag tag, MessageTag objectId, number payload, MillisecondTime time) override;
    void sendListMessage(MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time) override;
    void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override;
    void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) override;
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override;
    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) override;
    void rescheduleEventTarget(const EventTarget* target) override;
    MillisecondTime getCurrentTime() override;
    std::optional<std::int64_t> getTimelinePosition() override { return timelinePosition_; }
    void presetTouched() override;

    // The engine ------------------------------------------------------------
    virtual PatcherInterface& getPatcher();
    // False, without effect, for a sample rate that is not a positive number.
    virtual bool prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false);

    // Parameter view: answered by the installed patcher; values change only
    // through events, so setParameterValue does nothing.
    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // Installs a patcher (a NullPatcher when none is given) and starts it.
    virtual bool setPatcher(PatcherInterfacePtr patcher);
    virtual Index InitialActiveParameterInterfaces() { return 4; }
    // A bare engine core builds only synchronous interfaces: the trigger kind
    // for type 3, the synchronous kind for every other type. A type outside
    // 0 to 3 gives an empty result.
    virtual UniquePtr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler);
    void scheduleEvent(EventVariant event) override;
    Index getProbingChannels(MessageTag outletId) const override;
    // Runs one block: finishes what the patcher left of the block before,
    // delivers the events due before this block's end (of one time, what the
    // clients asked for before the block comes before the block's MIDI
    // input), runs the patcher's process, then serves the client interfaces.
    virtual void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n,
        const EventList<MidiEvent>* midiInput = nullptr, EventList<MidiEvent>* midiOutput = nullptr);
    // Where the next block starts on the host's timeline (the position, in
    // samples, of its first input sample), for that block alone: a caller
    // that knows it says so before each process call.
    void setTimelinePosition(std::optional<std::int64_t> position) noexcept { nextTimelinePosition_ = position; }
    // Whether the caller asks for each block's output as it hands it out
    // (PatcherInterface::setOutputOnDemand): told to the installed patcher
    // and to every later one.
    virtual void setOutputOnDemand(bool on);
    // What the patcher left of the latest block's output, up to sample upTo
    // of the block at least, into outputs at the block's own positions; the
    // work runs as inside that block (its time, its bounded event lists).
    // The next block finishes it first, whole, before its events.
    virtual void finishBlock(Signals outputs, Index numOutputs, Index upTo);
    virtual void setPresetSync(UniquePtr<PatcherState> preset);
    virtual std::shared_ptr<PatcherState> getPresetSync();
    virtual void beginProcessDataRefs() {}
    virtual void endProcessDataRefs() {}
    void setScheduleCallback(ScheduleCallback callback) override;
    void drainEvents() override {}

    // Delivers every event due up to `end` (at least the current time).
    void processEventsUntil(MillisecondTime end);
    // Applies a preset event at once: a set loads the state into the patcher,
    // a get hands the patcher's preset to the event's callback.
    void handlePresetEvent(const PresetEvent& event);

    // Replaces the reserve of blocks from which the lists sent to clients
    // are taken (allocates: never while a block runs). Blocks that clients
    // still hold stay valid.
    virtual void reserveListPayloads(Index blocks, Index valuesPerBlock);
    const ListPayloadPool& getListPayloadPool() const noexcept { return *listPayloads_; }
    // List notices that found no free block (or did not fit in one) and
    // were dropped (any thread).
    std::uint64_t getNumDroppedListNotices() const noexcept { return listPayloads_->getNumDropped(); }

    // The interfaces served every block, in registration order.
    void addToActiveInterfaces(ParameterEventInterfaceImpl* parameterInterface);
    void removeFromActiveInterfaces(ParameterEventInterfaceImpl* parameterInterface);
    Index getNumActiveInterfaces() const noexcept { return activeInterfaces_.size(); }

    void setPatcherChangeListener(PatcherChangeListener* listener) noexcept { patcherChangeListener_ = listener; }
    // The index of the parameter with that id, or INVALID_INDEX.
    ParameterIndex getParameterIndexForID(const char* id) const;
    bool isStartupOrPresetInProgress() const noexcept { return startupOrPreset_; }
    MillisecondTime getMillisecondsPerSample() const noexcept { return msPerSample_; }

    // The highest stamp among the client requests the engine has taken so
    // far (engine's thread): what it reports afterwards reflects them.
    std::uint64_t getDeliveredStamp() const noexcept { return deliveredStamp_; }
    // The stamp of a report made now (engine's thread): the newest client
    // request whose effect it may show.
    std::uint64_t getReportStamp() const noexcept { return presetReportStamp_ != 0 ? presetReportStamp_ : deliveredStamp_; }
    // Events that found no room in the lists reserved at preparation while a
    // block ran, and were dropped (any thread; lists only bound themselves in
    // an engine that asks for it, see boundedLists_).
    std::uint64_t getNumDroppedEvents() const noexcept { return droppedEvents_.load(std::memory_order_relaxed); }
    // Room of the pending and current event lists.
    Index getEventRoom() const noexcept { return pendingEvents_.capacity(); }

protected:
    // finishBlock's work, for the engine's own calls too.
    void finishLatestBlock(Signals outputs, Index numOutputs, Index upTo);
    // The client requests of one block, sorted into the order in which they
    // were made before they join the pending list. Its room is reserved at
    // preparation.
    class IncomingRequests final : public IncomingEvents {
    public:
        bool take(std::uint64_t stamp, EventVariant&& event) override;
        bool full() const noexcept override { return requests_.size() >= requests_.capacity(); }
        void reserve(Index room) { requests_.reserve(room); }
        Index room() const noexcept { return requests_.capacity(); }
        // Sorts by stamp; then hands each event to `add` and empties itself.
        // The highest stamp seen, or `highest` when there was none above it.
        template <typename Add>
        std::uint64_t deliver(std::uint64_t highest, Add&& add);

    private:
        std::vector<StampedEvent> requests_;
    };

    // Requests of the engine's own for the block, taken before the
    // interfaces' (Engine: presets that clients set).
    virtual void takeEngineRequests(IncomingEvents& into) {}
    // Inserts into an event list. While a block runs in an engine with
    // bounded lists, a full list takes no memory: the event is dropped and
    // counted. INVALID_INDEX when dropped.
    Index addToList(EventList<EventVariant>& list, EventVariant&& event);
    // Room in the event lists for `events` events each, and for as many
    // client requests per block (never less than there is).
    void reserveEventRoom(Index events);

    struct DispatchContext {
        EngineCore* core;
        MillisecondTime end;
        Index cursor;                   // position of the event being delivered
        const EventVariant* delivering; // the event being delivered
    };

    // Sends an event to every active interface (each gets its own copy).
    void sendOutgoingEvent(const EventVariant& event);
    void doSendMidiEvent(const MidiEvent& event);
    void rebuildParameterIdMap();
    void refreshActiveInterfaces();
    void notifyPatcherChanged();
    // Moves every pending event that names a target into `into` (in order);
    // with `into` null they are dropped.
    void takeTargetedPendingEvents(EventList<EventVariant>* into);
    PatcherEventSender makeSender();
    void linkInstalledPatcher();
    static void zeroOutputs(Signals outputs, Index from, Index numOutputs, Index n) noexcept;

    PatcherInterfacePtr patcher_;
    MillisecondTime currentTime_ = 0;
    EventList<EventVariant> currentEvents_;
    EventList<EventVariant> pendingEvents_;
    bool inProcess_ = false;
    std::vector<ParameterEventInterfaceImpl*> activeInterfaces_;
    PatcherChangeListener* patcherChangeListener_ = nullptr;
    std::map<std::string, ParameterIndex> parameterIdMap_;
    MillisecondTime msPerSample_ = 1000.0 / 44100.0;
    DispatchContext* dispatch_ = nullptr;
    bool startupOrPreset_ = false;
    EventList<MidiEvent>* midiOutput_ = nullptr;
    ScheduleCallback scheduleCallback_;
    // True while a patcher is being installed: the current list then holds
    // the old patcher's parked events.
    bool installing_ = false;

    // The lists sent to clients are copied into blocks taken here.
    std::unique_ptr<ListPayloadPool> listPayloads_;

    // Set by an engine whose lists must not grow while a block runs.
    bool boundedLists_ = false;
    // True while process runs.
    bool blockRunning_ = false;
    // Output on demand, as told; where and how long the latest block the
    // patcher ran was (0: none since its installation or preparation).
    bool outputOnDemand_ = false;
    MillisecondTime lastBlockStart_ = 0;
    Index lastBlockLength_ = 0;
    // The timeline positions of the latest block and of the next one.
    std::optional<std::int64_t> timelinePosition_;
    std::optional<std::int64_t> nextTimelinePosition_;
    // The preset may have changed since this was last cleared: a parameter
    // changed, the patch touched its preset, a preset was set or the patch
    // started.
    bool presetChanged_ = true;
    IncomingRequests incoming_;
    std::uint64_t deliveredStamp_ = 0;
    // The delivered stamp as the block began, before it took its requests.
    std::uint64_t stampBeforeBlock_ = 0;
    // While a preset is applied: the stamp of its reports, which cannot show
    // the requests its block took after it (0: none).
    std::uint64_t presetReportStamp_ = 0;
    std::atomic<std::uint64_t> droppedEvents_{0};

private:
    void flushClock(const ClockEvent& clock, bool matchValue, bool execute);
    std::vector<EventVariant> flushed_;
};

} // namespace DSPR
