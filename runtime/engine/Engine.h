#pragma once

#include "runtime/patcher/DataRef.h"
#include "runtime/engine/EngineCore.h"
#include "runtime/engine/Events.h"
#include "runtime/engine/ParameterEvents.h"
#include "runtime/engine/PresetSnapshots.h"
#include "runtime/foundation/Strings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace DSPR {

// One data ref that the installed patcher exposes to the outside, through
// which a loading thread can hand it sample memory.
struct ExternalDataRef {
    using ReleaseCallback = ExternalDataEvent::ReleaseCallback;

    DataRefIndex index = -1;
    DataRef* dataRef = nullptr;
    String name;
    String file;
    String tag;
    // The block last handed in from outside, and how to give it back.
    char* data = nullptr;
    ReleaseCallback releaseCallback;
};

// Told, at the start and end of every block, about the external data refs.
class ExternalDataHandler {
public:
    using ReleaseFunction = std::function<void(DataRefIndex)>;
    using SetFunction = std::function<void(DataRefIndex, char*, Index, DataType)>;

    virtual ~ExternalDataHandler();
    virtual void processBeginCallback(Index count, ExternalDataRef* const* refs, const ReleaseFunction& release, const SetFunction& set)
        = 0;
    virtual void processEndCallback(ExternalDataRef* const* refs, Index count) = 0;
};

// The engine of a plug-in instance: the engine core made safe for a host
// with several threads.
//
// A block, a preparation and a patcher replacement never overlap: each holds
// the one busy flag while it runs. The audio thread never waits: a block that
// finds the flag taken (only a preparation or a replacement take it) writes
// zeros to its outputs and returns. Those operations wait for a running
// block, bounded by a timeout (10 s).
//
// Presets never hold blocks back. The preset is read from a recording the
// engine makes at the end of each block in which it may have changed (into
// memory taken at preparation) and publishes without waiting; a preset that
// a client sets is handed to the audio thread as a preset event, applied at
// the start of the next block, and released off the audio thread. Every
// client request carries a stamp; those that pile up between blocks are
// delivered in the order in which they were made, and parameter changes that
// pile up are coalesced by the interfaces. While a block runs the event
// lists never grow: their room is reserved at preparation, and an event
// beyond it is dropped and counted.
//
// Clients register and remove their interfaces through a service queue that
// the audio thread drains at the start of each block, without ever holding a
// block back: a new interface takes its first values from the parameter
// values the engine publishes at the end of each block, and the room the
// audio thread's list of interfaces needs is made on the client's thread and
// handed over (the old room comes back to a client thread to be freed).
class Engine : public EngineCore {
public:
    Engine();
    ~Engine() override;

    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) override;
    void rescheduleEventTarget(const EventTarget* target) override;
    PatcherInterface& getPatcher() override;
    bool prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false) override;
    // True when the given patcher was installed; false when none was given
    // (a NullPatcher is installed) or when a running block did not end in
    // time (nothing changes and the given patcher is released). An exception
    // from the new patcher's initialize leaves a NullPatcher installed, the
    // flags clear, and travels on.
    bool setPatcher(PatcherInterfacePtr patcher) override;
    Index InitialActiveParameterInterfaces() override { return 32; }
    // Kinds 0 and 1 build an asynchronous interface, safe to use from client
    // threads while blocks run; its creation never holds a block back nor
    // waits for one. Kinds 2 and 3 build a synchronous one (EngineCore). A
    // type outside 0 to 3, or a registration that could not be queued, gives
    // an empty result.
    UniquePtr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler) override;
    void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n,
        const EventList<MidiEvent>* midiInput = nullptr, EventList<MidiEvent>* midiOutput = nullptr) override;
    // As a block runs (on the block's thread): nothing during a replacement
    // or while another call runs a block, so what the patcher left stays
    // unwritten then.
    void finishBlock(Signals outputs, Index numOutputs, Index upTo) override;
    // Waits for a running block like a preparation; dropped during a
    // replacement or when the wait times out.
    void setOutputOnDemand(bool on) override;
    // Sets the preset without holding any block back (submitPreset): the next
    // block applies it, and every client interface reports its parameter
    // values when this returns. Dropped during a replacement and when called
    // from inside a block.
    void setPresetSync(UniquePtr<PatcherState> preset) override;
    // The patcher's current preset as its clients see it, without holding any
    // block back: the newest recording, with the values of parameters that a
    // client set after it (which the next block applies) written over the
    // recorded ones. An empty state during a replacement, from inside a block
    // and before the first patcher is installed.
    std::shared_ptr<PatcherState> getPresetSync() override;
    // A preset that a client sets (any client thread), as a preset event for
    // the next block. The engine keeps the state until the audio thread is
    // done with it and releases it on a client thread. Every client interface
    // reports at once the value the preset gives each parameter (its double
    // under "value" in the parameter's nested state, constrained).
    void submitPreset(std::shared_ptr<PatcherState> state);
    // The next stamp for a client request (any thread).
    std::uint64_t takeStamp() noexcept { return nextStamp_.fetch_add(1, std::memory_order_relaxed); }
    // The engine's time at the start of the latest block (any thread).
    MillisecondTime getPublishedTime() const noexcept { return publishedTime_.load(std::memory_order_relaxed); }
    // Presets submitted and not yet released (client threads).
    Index getNumKeptPresets();
    // Waits for a running block like a preparation; dropped during a
    // replacement or when the wait times out.
    void reserveListPayloads(Index blocks, Index valuesPerBlock) override;
    void beginProcessDataRefs() override;
    void endProcessDataRefs() override;

    // Client side ------------------------------------------------------------
    // A client's call that reads the installed patcher (its parameter
    // descriptions, conversions and constraints) from a client thread, while
    // a block may run: lock-free and never waiting. While it is open no
    // patcher replacement can destroy the patcher; during a replacement it
    // does not open (test it), and the caller answers without the patcher.
    class ClientCall {
    public:
        explicit ClientCall(const Engine& engine) noexcept;
        ~ClientCall();
        ClientCall(const ClientCall&) = delete;
        ClientCall& operator=(const ClientCall&) = delete;
        explicit operator bool() const noexcept { return open_; }

    private:
        const Engine& engine_;
        bool open_;
    };

    // Posts a registration or removal for the next block (any thread). False
    // when the queue could not grow to take it.
    bool postServiceNotification(const ServiceNotification& notification);
    // Keeps the engine's share of a client interface; first drops the
    // interfaces that are no longer active. Offers the audio thread more room
    // for its active interfaces when they may not fit in what it has (any
    // client thread).
    void addOwnedInterface(std::shared_ptr<ParameterEventInterfaceImpl> parameterInterface);

    // External data refs -----------------------------------------------------
    // Hands a block to the data ref named in the event, taken at the start of
    // the next block (one loading thread).
    bool pushExternalData(const ExternalDataEvent& event);
    ExternalDataRef* findExternalDataRef(const char* name);
    Index getNumExternalDataRefs() const noexcept { return externalDataRefsByIndex_.size(); }
    const char* getExternalDataId(Index index) const noexcept;
    void setExternalDataHandler(ExternalDataHandler* handler) noexcept { externalDataHandler_ = handler; }

    bool isSwapping() const noexcept { return swapping_.load(); }
    bool isBusy() const noexcept { return busy_.load(); }

    // Called on a client's thread once per call that finds a block running
    // and starts to wait for it (a preparation, a handle's release while its
    // handler is being called). Does nothing; a subclass may watch the waits.
    virtual void onWaitForRunningBlock() noexcept {}

protected:
    // How long a replacement or preparation waits for a running block before
    // it gives up.
    std::chrono::steady_clock::duration busyWaitTimeout_ = std::chrono::seconds(10);

    void takeEngineRequests(IncomingEvents& into) override;

private:
    enum class BusyResult { Acquired, Swapping, TimedOut, Reentrant };

    BusyResult acquireBusy();
    bool waitForBusy(std::chrono::steady_clock::time_point start);
    bool waitForClientCalls(std::chrono::steady_clock::time_point start);
    // Room for the active interfaces, made on a client thread. The audio
    // thread moves its list into it and hands the old room back.
    struct InterfaceRoom {
        std::vector<ParameterEventInterfaceImpl*> list;
        InterfaceRoom* next = nullptr;
    };
    // Engine's thread: takes the room a client offered, when it is larger,
    // and hands back the room it leaves.
    void takeOfferedInterfaceRoom() noexcept;
    // Client side, under the interface-list lock: frees the rooms the audio
    // thread handed back.
    void freeReturnedInterfaceRooms() noexcept;
    // The client's initial view: the values published at the end of the
    // latest block, for the installed patcher's parameters.
    std::vector<ParameterValue> readPublishedParameterValues();
    // A block's call takes the engine without waiting: false during a
    // replacement or while another call holds it (releaseBusy gives it back).
    bool enterBlockCall() noexcept;
    void releaseBusy() noexcept
    {
        processingThread_.store(std::thread::id());
        busy_.store(false);
    }
    bool onProcessingThread() const noexcept;
    void handleServiceQueue();
    void rebindExternalDataRefs();
    void applyExternalData(ExternalDataRef& entry, ExternalDataEvent::EventAction action, char* data, Index bytes, const DataType& type,
        ExternalDataEvent::ReleaseCallback* callback);
    void installNullPatcherAfterFailure(bool startupOpen, SampleRate oldRate, Index oldBlockSize);
    ExternalDataRef* findBoundExternalDataRef(const char* name) const noexcept;
    // With no block running: sizes the preset and parameter-value
    // recordings for the installed patcher, records them and publishes them.
    void prepareSnapshots();
    // Engine's thread: records the parameter values and publishes them.
    void recordParameterValues() noexcept;
    // Releases the submitted presets the audio thread is done with (client
    // side, under the preset lock).
    void releaseAppliedPresets();

    std::mutex interfaceListMutex_;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> ownedInterfaces_;
    // Room handed between the clients and the audio thread; the room the
    // active list has or will take before it needs more (under the
    // interface-list lock); the size of the active list as the engine's
    // thread last left it.
    std::atomic<InterfaceRoom*> offeredRoom_{nullptr};
    std::atomic<InterfaceRoom*> returnedRooms_{nullptr};
    Index promisedRoom_ = 0;
    std::atomic<Index> activeCount_{0};
    std::unordered_map<String, std::shared_ptr<ExternalDataRef>, StringHasher, StringEqual> externalDataRefs_;
    std::vector<ExternalDataRef*> externalDataRefsByIndex_;
    std::unique_ptr<EventQueueBase<ExternalDataEvent>> externalDataQueue_;
    std::unique_ptr<EventQueueBase<ExternalDataEvent>> externalDataQueueOut_;
    ExternalDataHandler* externalDataHandler_ = nullptr;
    std::mutex serviceQueueMutex_;
    std::unique_ptr<EventQueueBase<ServiceNotification>> serviceQueue_;
    std::atomic<bool> swapping_{false};
    // Client calls reading the patcher right now (ClientCall).
    mutable std::atomic<std::int64_t> clientCalls_{0};
    std::atomic<bool> busy_{false};
    // The thread holding the busy flag (a block, a synchronous preset, a
    // preparation or a replacement), none when it is free.
    std::atomic<std::thread::id> processingThread_{};
    // Serialises patcher replacements and the creation of asynchronous
    // interfaces (never taken by the audio thread).
    std::mutex installMutex_;

    std::atomic<std::uint64_t> nextStamp_{1};
    std::atomic<MillisecondTime> publishedTime_{0};
    // The preset and parameter-value recordings, and the lock that makes
    // their readers take turns (never taken by the audio thread).
    PresetSnapshots snapshots_;
    ParameterValueSnapshots valueSnapshots_;
    std::mutex snapshotReadMutex_;
    // The stamp of the newest recording (engine's thread).
    std::uint64_t recordedStamp_ = 0;
    // Presets that clients set, on their way to the audio thread, and the
    // states kept until it is done with them; under the preset lock (never
    // taken by the audio thread).
    std::mutex presetMutex_;
    std::unique_ptr<EventQueueBase<StampedEvent>> presetQueue_;
    std::vector<std::shared_ptr<PatcherState>> keptPresets_;
};

} // namespace DSPR
