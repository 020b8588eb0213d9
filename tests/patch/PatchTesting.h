// Test doubles for the patch building blocks: an engine that records what the
// patch code asks of it, an object host whose time and rate a test sets, a
// frame standing in for a settings sender, and stereo signals, lists and
// preset trees for the designs' tests.
#pragma once

#include "patch/frame/ObjectHost.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "runtime/DSPR.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace patchtest {

using namespace DSPR;

// Records the engine services patch code calls; its current time is set by
// the test.
class FakeEngine : public EngineInterface {
public:
    struct Message {
        char kind; // 'n' number, 'l' list, 'b' bang
        MessageTag tag;
        MessageTag objectId;
        number value;
        std::vector<number> items;
        MillisecondTime time;
    };
    struct Clock {
        EventTarget* target;
        ClockId id;
        MillisecondTime time;
        bool hasValue;
        ParameterValue value;
    };

    MillisecondTime now = 0;
    // The block's timeline position, none unless the test gives one.
    std::optional<std::int64_t> timeline;
    std::vector<Message> messages;
    std::vector<Clock> clocks;
    std::vector<DataRefIndex> dataRefUpdates;
    std::vector<ParameterIndex> parameterNotifications;

    void clear()
    {
        messages.clear();
        clocks.clear();
        dataRefUpdates.clear();
        parameterNotifications.clear();
    }

    void scheduleClockEvent(EventTarget* target, ClockId id, MillisecondTime time) override
    {
        clocks.push_back({target, id, time, false, 0});
    }
    void scheduleClockEventWithValue(EventTarget* target, ClockId id, MillisecondTime time, ParameterValue value) override
    {
        clocks.push_back({target, id, time, true, value});
    }
    void flushClockEvents(EventTarget*, ClockId, bool) override {}
    void flushClockEventsWithValue(EventTarget*, ClockId, ParameterValue, bool) override {}
    void sendMidiEvent(int, int, int, int, MillisecondTime) override {}
    void sendMidiEventList(int, const list&, MillisecondTime) override {}
    void sendOutlet(EngineLink*, OutletIndex, ParameterValue, SampleIndex) override {}
    void sendDataRefUpdated(DataRefIndex index) override { dataRefUpdates.push_back(index); }
    void sendTempoEvent(double) override {}
    void sendTransportEvent(TransportState) override {}
    void sendBeatTimeEvent(double) override {}
    void sendTimeSignatureEvent(std::int32_t, std::int32_t) override {}
    void sendNumMessage(MessageTag tag, MessageTag objectId, number value, MillisecondTime time) override
    {
        messages.push_back({'n', tag, objectId, value, {}, time});
    }
    void sendListMessage(MessageTag tag, MessageTag objectId, const list& value, MillisecondTime time) override
    {
        messages.push_back({'l', tag, objectId, 0, std::vector<number>(value.begin(), value.end()), time});
    }
    void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override
    {
        messages.push_back({'b', tag, objectId, 0, {}, time});
    }
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue, bool) override { parameterNotifications.push_back(index); }
    void scheduleParameterChange(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void scheduleParameterBang(ParameterIndex, MillisecondTime) override {}
    void updatePatcherEventTarget(const EventTarget*, PatcherEventTarget*) override {}
    void rescheduleEventTarget(const EventTarget*) override {}
    MillisecondTime getCurrentTime() override { return now; }
    std::optional<std::int64_t> getTimelinePosition() override { return timeline; }
    void presetTouched() override {}
};

// An engine that answers and records nothing (recording would allocate).
class QuietEngine : public FakeEngine {
public:
    void scheduleClockEvent(EventTarget*, ClockId, MillisecondTime) override {}
    void scheduleClockEventWithValue(EventTarget*, ClockId, MillisecondTime, ParameterValue) override {}
    void sendDataRefUpdated(DataRefIndex) override {}
    void sendNumMessage(MessageTag, MessageTag, number, MillisecondTime) override {}
    void sendListMessage(MessageTag, MessageTag, const list&, MillisecondTime) override {}
    void sendBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
};

// A quiet engine that counts the list notices and keeps nothing (for the
// allocation tests).
class CountingEngine : public QuietEngine {
public:
    Index notices = 0;
    void sendListMessage(MessageTag, MessageTag, const list&, MillisecondTime) override { ++notices; }
};

// An object host standing in for a subpatcher whose time and rate the test
// sets directly.
class TestHost : public ObjectHost {
public:
    explicit TestHost(EngineInterface* engine = nullptr, SampleRate rate = 48000, Index block = 512)
    {
        engine_ = engine;
        setRate(rate);
        blockSize_ = block;
        maxBlockSize_ = block;
    }
    void setRate(SampleRate rate)
    {
        sampleRate_ = rate;
        samplePeriod_ = 1.0 / rate;
    }
    void setBlock(Index n) { blockSize_ = n; }
    void setProcessed(SampleIndex n) { processedSamples_ = n; }
    void advance(Index n) { processedSamples_ += n; }
    // The event time that lands on `offset` in a block starting at `now`.
    void atOffset(std::int64_t offset)
    {
        const MillisecondTime now = engine_ != nullptr ? engine_->getCurrentTime() : 0;
        setEventTime(now + static_cast<double>(offset) * 1000.0 / sampleRate_);
    }
};

// Installs a new patcher in the engine and prepares it.
template <typename P>
P* install(Engine& engine, P* patcher, SampleRate rate, Index maxBlockSize)
{
    engine.setPatcher(PatcherInterfacePtr(patcher));
    engine.prepareToProcess(rate, maxBlockSize);
    return patcher;
}

// A client message for the engine to deliver at `time`.
inline void scheduleNumber(EngineCore& engine, MessageTag tag, MessageTag objectId, MillisecondTime time, number value)
{
    MessageEvent e;
    e.tag = tag;
    e.objectId = objectId;
    e.time = time;
    e.type = MessageEvent::Number;
    e.numValue = value;
    engine.scheduleEvent(e);
}
inline void scheduleBang(EngineCore& engine, MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    MessageEvent e;
    e.tag = tag;
    e.objectId = objectId;
    e.time = time;
    e.type = MessageEvent::Bang;
    engine.scheduleEvent(e);
}

inline std::vector<number> items(const list& l) { return std::vector<number>(l.begin(), l.end()); }

inline list makeList(std::initializer_list<double> values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

// A frame standing in for a settings selector: the test sets its time.
class Sender : public SubpatcherFrame {
public:
    Sender() : SubpatcherFrame(FrameShape::none()) {}
};

// How far a linked test parent is taken through a patch's start-up before
// its first preparation: initialisation only; with the storage requests and
// the allocation pass; and with the start clocks scheduled as well.
enum class StartSteps { initialise, storage, storageAndClocks };

// A test parent (`TopLevel`, holding a `sender`) linked to an engine, taken
// through the start-up steps and prepared. `send` delivers a settings list
// from the sender at the sender's time `time`, as a selector does.
template <typename TopLevel, typename Engine>
struct LinkedParent {
    Engine engine;
    TopLevel top;

    LinkedParent(SampleRate rate, Index maxBlock, StartSteps steps)
    {
        top.setEngineAndPatcher(&engine, nullptr);
        top.initialize();
        if (steps != StartSteps::initialise) {
            top.requestStorage();
            top.allocateStorage();
        }
        if (steps == StartSteps::storageAndClocks)
            top.scheduleStartClocks();
        top.prepareToProcess(rate, maxBlock, false);
    }
    void send(SettingsIntake& intake, const list& settings, MillisecondTime time = 0)
    {
        top.sender->setEventTime(time);
        intake.applySettingsList(*top.sender, settings);
    }
};

// The preparations that do and do not clear a block's state, after one at
// `rate` with blocks of up to `block` samples.
struct PreparationCase {
    const char* what;
    double rate;
    Index block;
    bool force;
    bool clears;
};
inline std::vector<PreparationCase> preparationCases(double rate, Index block)
{
    return {
        {"same rate and block size", rate, block, false, false},
        {"forced", rate, block, true, true},
        {"new rate", rate == 44100 ? 48000.0 : 44100.0, block, false, true},
        {"new block size", rate, block * 2, false, true},
    };
}

// The share of a smooth move of `length` samples done at its k-th sample
// (from 0): u - sin(2 pi u) / 2 pi with u = (k + 1) / length, written here
// apart from the code that moves.
inline double smoothMoveShare(Index k, Index length)
{
    constexpr double twoPi = 6.283185307179586;
    const double u = static_cast<double>(k + 1) / static_cast<double>(length);
    return u - std::sin(twoPi * u) / twoPi;
}

// A stereo signal of n samples.
struct Stereo {
    std::vector<double> left, right;
    explicit Stereo(Index n = 0) : left(n), right(n) {}
    Index size() const { return left.size(); }
};

// Reproducible noise in -0.5 .. 0.5 on both channels.
inline Stereo noise(Index n, unsigned seed = 1)
{
    Stereo s(n);
    unsigned x = seed * 2654435761u + 12345u;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<double>(x >> 8) / static_cast<double>(1u << 24) * 2 - 1;
    };
    for (Index i = 0; i < n; ++i) {
        s.left[i] = next() * 0.5;
        s.right[i] = next() * 0.5;
    }
    return s;
}

// A textual form of a state tree with sorted keys: {name:{...},...}.
inline std::string describe(const PatcherState& state)
{
    std::map<std::string, std::string> entries;
    for (const auto& [key, holder] : state) {
        std::string value = "?";
        if (const auto* nested = std::get_if<ValueHolder::SUBSTATE>(&holder.value))
            value = *nested ? describe(**nested) : "null";
        entries[key.c_str()] = value;
    }
    std::string text = "{";
    for (const auto& [key, value] : entries)
        text += (text.size() > 1 ? "," : "") + key + ":" + value;
    return text + "}";
}

} // namespace patchtest
