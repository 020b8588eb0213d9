// Test doubles for the engine: a patcher and a client interface that write
// every call they receive, with its time, into one shared log.
#pragma once

#include "runtime/DSPR.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using namespace DSPR;

// Answers the parameter operations as an object without parameters.
template <typename Base>
class NoParameters : public Base {
public:
    // With a count of zero no index is valid, so the overrides below ignore theirs: reads give an
    // empty string or 0, and writes do nothing.
    ParameterIndex getNumParameters() const override { return 0; }
    const char* getParameterName(ParameterIndex) const override { return ""; }
    const char* getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    // The conversions hand the value back unchanged, so a number passed through them can be
    // compared directly with the one that went in.
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
};

// Keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 48000 gives "48000" and
// 1000.001 gives "1000". Expected log lines must use this form, and times that differ only past
// the sixth digit look the same.
inline std::string fmt(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

using Log = std::vector<std::string>;

// Logs "<call> <arguments> @<time>" for every event and "process <n>" for
// every block. Hooks let a test act inside a call.
class RecordingPatcher : public PatcherInterfaceImpl {
public:
    // The log is held by reference and must outlive the patcher. Patchers that share one log are
    // told apart by the name put before each line.
    explicit RecordingPatcher(Log& log, std::string name = "p") : log_(log), name_(std::move(name)) {}
    ~RecordingPatcher() override
    {
        if (destroyed != nullptr)
            ++*destroyed;
    }

    // Configuration.
    Index inputs = 2;
    Index outputs = 2;
    bool fixedVectorSize = false;
    // May exceed the size of `values`: indexes from 8 up then read as 0 and their writes are not
    // stored, though onParameter still runs for them.
    ParameterIndex parameters = 2;
    SampleValue outputValue = 0.5;
    // Points to a counter the test owns, which the destructor increments; null means no counting.
    // The counter must still exist when the patcher is destroyed.
    int* destroyed = nullptr;
    // Plain pointers that this class never deletes, so the test keeps the objects alive.
    std::vector<DataRef*> dataRefs;

    // Hooks.
    std::function<void(RecordingPatcher&)> onInitialize;
    std::function<void(RecordingPatcher&, MillisecondTime, ClockId)> onClock;
    // Runs after the outputs have been filled and receives the frame count, not the buffers.
    std::function<void(RecordingPatcher&, Index)> onProcess;
    // Runs both when a preset is captured and when one is set; onSetPreset follows it in the
    // second case.
    std::function<void(RecordingPatcher&)> onPreset;
    // A preset being set only, with its state.
    std::function<void(RecordingPatcher&, PatcherStateInterface&)> onSetPreset;
    std::function<void(RecordingPatcher&, ParameterIndex, ParameterValue)> onParameter;
    std::function<void(RecordingPatcher&)> onPrepare;
    // Inside finishBlock, with its upTo.
    std::function<void(RecordingPatcher&, Index)> onFinish;

    // Written under "v" by getPreset and read back from there by setPreset; getState stores the
    // same number under "state".
    double presetValue = 0;
    std::vector<ParameterValue> values = std::vector<ParameterValue>(8, 0.0);
    SampleRate rate = 0;
    Index blockSize = 0;

    // Dereferences the engine pointer unchecked, so hooks may call this only once the patcher has
    // an engine.
    EngineInterface& engine() { return *getEngine(); }
    // Appends without a lock, so calls that write to the same log must not overlap.
    void log(const std::string& line) { log_.push_back(name_ + "." + line); }

    ParameterIndex getNumParameters() const override { return parameters; }
    const char* getParameterName(ParameterIndex i) const override { return i == 0 ? "first" : "other"; }
    // Indexes from 2 up repeat the id of index 0, so a patcher with three or more parameters has
    // duplicate ids.
    const char* getParameterId(ParameterIndex i) const override { return i == 0 ? "p0" : i == 1 ? "p1" : "p0"; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex i) override { return i < values.size() ? values[i] : 0; }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        // The value is stored before the hook runs, so a hook that reads the parameter back sees
        // the new value.
        if (i < values.size())
            values[i] = v;
        if (onParameter)
            onParameter(*this, i, v);
        (void)t;
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }

    using PatcherInterfaceImpl::initialize;
    void initialize(PatcherStateInterface& state) override
    {
        // Notes whether the state carries the key that getState writes, then goes through the
        // plain initialize, so both ways of starting log the same line and run the same hook.
        receivedState = state.containsValue("state");
        initialize();
    }
    bool receivedState = false;

    void initialize() override
    {
        log("initialize");
        if (onInitialize)
            onInitialize(*this);
    }
    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 1; }
    Index getNumInputChannels() const override { return inputs; }
    Index getNumOutputChannels() const override { return outputs; }
    void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force) override
    {
        // Rate and block size are stored before the hook, so onPrepare can already read them
        // through the getters, which return 0 until then.
        rate = sampleRate;
        blockSize = maxBlockSize;
        log("prepare " + fmt(sampleRate) + " " + std::to_string(maxBlockSize) + (force ? " force" : ""));
        if (onPrepare)
            onPrepare(*this);
    }
    void process(ConstSignals, Index numInputs, Signals outs, Index numOutputs, Index n) override
    {
        // Two channels each way and 64 frames at time 0 give "p.process 64 in 2 out 2 @0". The
        // time comes from the engine, so an engine must be set before a block runs.
        log("process " + std::to_string(n) + " in " + std::to_string(numInputs) + " out " + std::to_string(numOutputs) + " @"
            + fmt(getEngine()->getCurrentTime()));
        // Overwrites each sample of each output channel with one constant, so a test can tell
        // written samples from those still holding an earlier fill.
        for (Index c = 0; c < numOutputs; ++c)
            for (Index s = 0; s < n; ++s)
                outs[c][s] = outputValue;
        if (onProcess)
            onProcess(*this, n);
    }

    // Output on demand: logs "finish <upTo> @<time>" and writes outputValue
    // up to upTo into the outputs it is given.
    void setOutputOnDemand(bool on) override { outputOnDemand = on; }
    // Keeps the last setting for a test to read; process fills its whole block whichever way this
    // is set.
    bool outputOnDemand = false;
    void finishBlock(Signals outs, Index numOutputs, Index upTo) override
    {
        log("finish " + std::to_string(upTo) + " @" + fmt(getEngine()->getCurrentTime()));
        // A null `outs` skips the writing, but the call is still logged and the hook still runs.
        for (Index c = 0; outs != nullptr && c < numOutputs; ++c)
            for (Index s = 0; s < upTo; ++s)
                outs[c][s] = outputValue;
        if (onFinish)
            onFinish(*this, upTo);
    }

    void getState(PatcherStateInterface& state) override { state.add("state", presetValue); }
    void getPreset(PatcherStateInterface& state) override
    {
        state.add("v", presetValue);
        if (onPreset)
            onPreset(*this);
    }
    void setPreset(MillisecondTime time, PatcherStateInterface& state) override
    {
        log("setPreset @" + fmt(time));
        // Read before the hooks, so both of them see the new value in presetValue.
        presetValue = state.getDouble("v");
        if (onPreset)
            onPreset(*this);
        if (onSetPreset)
            onSetPreset(*this, state);
    }
    Index getNumDataRefs() const override { return dataRefs.size(); }
    DataRef* getDataRef(Index i) override { return i < dataRefs.size() ? dataRefs[i] : nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(MessageTag) const override { return ""; }
    Index getMaxBlockSize() const override { return blockSize; }
    SampleRate getSampleRate() const override { return rate; }
    bool hasFixedVectorSize() const override { return fixedVectorSize; }

    void processMidiEvent(MillisecondTime t, int port, const std::uint8_t* data, Index length) override
    {
        // Bytes are logged in decimal, each after a space: 0x90 0x3C 0x64 on port 0 at time 0
        // gives "midi 0 144 60 100 @0".
        std::string bytes;
        for (Index i = 0; i < length; ++i)
            bytes += " " + std::to_string(data[i]);
        log("midi " + std::to_string(port) + bytes + " @" + fmt(t));
    }
    void processClockEvent(MillisecondTime t, ClockId id, bool hasValue, ParameterValue value) override
    {
        // The value appears only when the event has one: id 3 at time 10 logs "clock 3 @10", or
        // "clock 3 =0.5 @10" with a value of 0.5.
        log("clock " + std::to_string(id) + (hasValue ? " =" + fmt(value) : "") + " @" + fmt(t));
        if (onClock)
            onClock(*this, t, id);
    }
    void processNormalizedParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        // Only logged: unlike processParameterEvent, this neither changes `values` nor runs
        // onParameter.
        log("normalized " + std::to_string(i) + " " + fmt(v) + " @" + fmt(t));
    }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        log("parameter " + std::to_string(i) + " " + fmt(v) + " @" + fmt(t));
        // Goes through the setter so that an event stores its value and triggers onParameter just
        // as a direct call does; the log line comes first.
        setParameterValue(i, v, t);
    }
    void processOutletEvent(EngineLink*, OutletIndex i, ParameterValue v, MillisecondTime t) override
    {
        log("outlet " + std::to_string(i) + " " + fmt(v) + " @" + fmt(t));
    }
    void processOutletAtCurrentTime(EngineLink*, OutletIndex i, ParameterValue v) override
    {
        log("outletNow " + std::to_string(i) + " " + fmt(v));
    }
    void processDataViewUpdate(DataRefIndex i, MillisecondTime t) override { log("dataView " + std::to_string(i) + " @" + fmt(t)); }
    void processNumMessage(MessageTag tag, MessageTag, MillisecondTime t, number v) override
    {
        log("num " + std::to_string(tag) + " " + fmt(v) + " @" + fmt(t));
    }
    void processListMessage(MessageTag tag, MessageTag, MillisecondTime t, const list& l) override
    {
        // Only the length of the list is logged, not its elements.
        log("list " + std::to_string(tag) + " n" + std::to_string(l.length()) + " @" + fmt(t));
    }
    void processBangMessage(MessageTag tag, MessageTag, MillisecondTime t) override { log("bang " + std::to_string(tag) + " @" + fmt(t)); }
    void processTempoEvent(MillisecondTime t, double tempo) override { log("tempo " + fmt(tempo) + " @" + fmt(t)); }
    void processTransportEvent(MillisecondTime t, TransportState state) override
    {
        log("transport " + std::to_string(state) + " @" + fmt(t));
    }
    void processParameterBangEvent(ParameterIndex i, MillisecondTime t) override
    {
        log("parameterBang " + std::to_string(i) + " @" + fmt(t));
    }
    Index getProbingChannels(MessageTag) const override { return 0; }

private:
    Log& log_;
    std::string name_;
};

// Passes ownership to the engine's pointer type. A test may keep the raw pointer to inspect the
// patcher, but only while the owner lives.
inline PatcherInterfacePtr own(RecordingPatcher* p) { return PatcherInterfacePtr(p); }

// A client interface that logs what the engine hands it.
class RecordingInterface : public NoParameters<ParameterEventInterfaceImpl> {
public:
    explicit RecordingInterface(Log& log, std::string name = "i") : log_(log), name_(std::move(name)) {}

    // Filled by scheduleEvent or directly by the test, and emptied from the front by
    // drainIncoming.
    std::vector<EventVariant> incoming;
    std::vector<EventVariant> outgoing;
    int refreshes = 0;
    int deactivations = 0;
    int notifications = 0;
    // Atomic so that it can be read while another thread deactivates the interface.
    std::atomic<bool> active{true};

    void log(const std::string& line) { log_.push_back(name_ + "." + line); }

    void scheduleEvent(EventVariant event) override { incoming.push_back(std::move(event)); }
    void drainEvents() override {}

    void refreshParameterCountAndValues() override { ++refreshes; }
    void notifyParameterValueChanged(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) override
    {
        // A cause whose index is INVALID_INDEX is logged as "none", which separates a change with
        // no causing parameter from one caused by parameter 0.
        log("changed " + std::to_string(index) + " " + fmt(value) + " cause "
            + (cause.index == INVALID_INDEX ? "none" : std::to_string(cause.index)));
    }
    // Hands over what the test queued, in order: its stamps follow every
    // stamp an engine gives out in a test.
    void drainIncoming(IncomingEvents& into, MillisecondTime now) override
    {
        // Static, so all instances draw from one rising sequence and no stamp is used twice in a
        // run.
        static std::uint64_t nextStamp = std::uint64_t(1) << 40;
        Index taken = 0;
        // Late events are moved up to the present: with `now` at 10, an event timed 5 becomes 10
        // and one timed 12 keeps its time. Empty events are passed on without a time check.
        for (auto& e : incoming) {
            if (!std::holds_alternative<EmptyEvent>(e) && getEventTime(e) < now)
                setEventTime(e, now);
            // A refusal ends the loop before the event is counted, so it and those behind it stay
            // queued for the next drain. Going on instead would break the order.
            if (!into.take(nextStamp++, std::move(e)))
                break;
            ++taken;
        }
        // Removes just the accepted events from the front; with three queued and the third
        // refused, two are erased.
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    void pushDirtyParameters(MillisecondTime) override {}
    void pushOutgoingEvent(EventVariant event) override
    {
        // The description is made first because the next line moves the event away.
        log(describe(event));
        outgoing.push_back(std::move(event));
    }
    void notifyOutgoingEvents() override { ++notifications; }
    bool isActive() const override { return active.load(); }
    void deactivate() override
    {
        // Counts each call, so a repeated deactivation shows up even though the flag changes once.
        ++deactivations;
        active.store(false);
    }
    void notifyParameterInterfaceDeleted() override {}

    static std::string describe(const EventVariant& e)
    {
        // Each case must name the alternative that its std::get asks for; a mismatch throws
        // std::bad_variant_access. Kinds without a case are logged by their index number.
        switch (e.index()) {
        case StartupEventKind:
            return std::string(std::get<StartupEvent>(e).type == StartupEvent::Begin ? "startupBegin" : "startupEnd") + " @"
                + fmt(getEventTime(e));
        case PresetEventKind:
            return "preset " + std::to_string(std::get<PresetEvent>(e).type) + " @" + fmt(getEventTime(e));
        case ParameterEventKind:
            return "parameterOut " + std::to_string(std::get<ParameterEvent>(e).index) + " " + fmt(std::get<ParameterEvent>(e).value) + " @"
                + fmt(getEventTime(e));
        case MidiEventKind:
            return "midiOut " + std::to_string(std::get<MidiEvent>(e).length) + " @" + fmt(getEventTime(e));
        case MessageEventKind:
            return "message " + std::to_string(std::get<MessageEvent>(e).type) + " @" + fmt(getEventTime(e));
        default:
            return "event " + std::to_string(e.index()) + " @" + fmt(getEventTime(e));
        }
    }

private:
    Log& log_;
    std::string name_;
};

// A client interface that only counts; driven by whichever thread holds the
// engine.
class CountingInterface : public NoParameters<ParameterEventInterfaceImpl> {
public:
    void scheduleEvent(EventVariant) override {}
    void drainEvents() override {}
    void refreshParameterCountAndValues() override { ++calls; }
    void notifyParameterValueChanged(const ParameterEvent&, ParameterIndex, ParameterValue) override { ++calls; }
    void drainIncoming(IncomingEvents&, MillisecondTime) override { ++calls; }
    void pushDirtyParameters(MillisecondTime) override { ++calls; }
    void pushOutgoingEvent(EventVariant) override { ++calls; }
    void notifyOutgoingEvents() override { ++calls; }
    bool isActive() const override { return active.load(); }
    void deactivate() override { active.store(false); }
    void notifyParameterInterfaceDeleted() override {}

    long calls = 0; // only touched by the thread that holds the engine
    // Atomic, unlike `calls`, so reading or clearing it does not require holding the engine.
    std::atomic<bool> active{true};
};

// Runs blocks of a fixed shape.
struct BlockRunner {
    // Keeps a reference to the engine, which must outlive the runner. The channel count is fixed
    // here, while run can lengthen the buffers.
    explicit BlockRunner(Engine& e, Index channels = 2, Index frames = 64) : engine(e), buffers(channels, std::vector<double>(frames))
    {
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }
    void run(Index n, const EventList<MidiEvent>* midiIn = nullptr, EventList<MidiEvent>* midiOut = nullptr)
    {
        // Rebuilt on each run because a resize may move a buffer's storage and leave the old
        // pointer dangling.
        pointers.clear();
        for (auto& b : buffers) {
            if (b.size() < n)
                b.resize(n);
            // Set to -1 so that samples the engine leaves untouched stand out from
            // RecordingPatcher's 0.5 and from silence.
            std::fill(b.begin(), b.end(), -1.0);
            pointers.push_back(b.data());
        }
        // The same pointers serve as inputs and outputs, so the block is processed in place and
        // the results replace the input samples.
        engine.process(pointers.data(), pointers.size(), pointers.data(), pointers.size(), n, midiIn, midiOut);
    }
    Engine& engine;
    std::vector<std::vector<double>> buffers;
    std::vector<double*> pointers;
};

// Waits, yielding, until `done` holds or the generous `limit` has passed;
// true when it held.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is evaluated at least once even with a limit
    // of zero, and a condition found true after the deadline still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// An engine that counts the client calls that found a block running and
// started to wait for it.
class WatchedEngine : public Engine {
public:
    std::atomic<int> waits{0};
    // Atomic because several client threads may begin waiting at once. A test can watch the count
    // to learn that a caller has really started to wait.
    void onWaitForRunningBlock() noexcept override { waits.fetch_add(1); }
};

// An engine that gives up waiting for a running block after 50 ms.
class ShortWaitEngine : public Engine {
public:
    // Shortens the inherited timeout so that a test of the give-up path ends quickly.
    ShortWaitEngine() { busyWaitTimeout_ = std::chrono::milliseconds(50); }
};

// Holds a block open on another thread until released; `inside` runs in the
// block first.
struct HeldBlock {
    // Neither flag is ever reset, so one object holds one block; a second hold would not wait for
    // its block to open.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::thread thread;

    void hold(Engine& engine, RecordingPatcher& patcher, std::function<void(RecordingPatcher&)> inside = nullptr)
    {
        // The hook captures this object and stays installed after finish. Later blocks pass
        // straight through because `release` stays true, but they still run `inside` and need this
        // object alive.
        patcher.onProcess = [this, inside](RecordingPatcher& self, Index) {
            if (inside)
                inside(self);
            entered.store(true);
            while (!release.load())
                std::this_thread::yield();
        };
        // The engine is captured by reference and used until the thread is joined, so it must
        // outlive that join.
        thread = std::thread([&engine] { BlockRunner(engine).run(64); });
        // Returns only once the block is open. There is no time limit, so the engine must already
        // have this patcher installed and ready to process, or the loop never ends.
        while (!entered.load())
            std::this_thread::yield();
    }
    void finish()
    {
        // Must come before the join, since the block's thread spins until it sees this flag.
        release.store(true);
        // The check allows finish to be called twice, or with no hold before it.
        if (thread.joinable())
            thread.join();
    }
    // Destroying a thread that is still joinable ends the program, so a test that leaves early
    // releases and joins here. Declared after the engine and patcher, this object is destroyed
    // before them.
    ~HeldBlock() { finish(); }
};

} // namespace testsupport
