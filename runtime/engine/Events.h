#pragma once

#include "runtime/patcher/DataRef.h"
#include "runtime/engine/ListPayloads.h"
#include "runtime/foundation/Lists.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Strings.h"
#include "runtime/foundation/Types.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace DSPR {

class PatcherState;
class ParameterEventInterface;

// Every event's time is milliseconds of engine time.

struct EmptyEvent {
    MillisecondTime getTime() const noexcept { return 0; }
};

struct ClockEvent {
    ClockId clockIndex = 0;
    MillisecondTime time = 0;
    ParameterValue value = 0;
    bool hasValue = false;
    EventTarget* target = nullptr; // none: the installed patcher

    MillisecondTime getTime() const noexcept { return time; }
    // Two clock events belong to the same clock when they have the same
    // target and clock index.
    bool isSameClock(const ClockEvent& other) const noexcept { return target == other.target && clockIndex == other.clockIndex; }
};

struct DataRefEvent {
    enum Type : std::int32_t {
        Updated = 1,
    };
    DataRefIndex index = 0;
    MillisecondTime time = 0;
    std::int32_t type = Updated;
    PatcherEventTarget* target = nullptr;

    MillisecondTime getTime() const noexcept { return time; }
};

struct MidiEvent {
    MillisecondTime time = 0;
    std::int32_t port = 0;
    Index length = 0;
    std::uint8_t data[3] = {0, 0, 0};
    EventTarget* target = nullptr;

    MillisecondTime getTime() const noexcept { return time; }
};

struct OutletEvent {
    MillisecondTime time = 0;
    EngineLink* sender = nullptr;
    OutletIndex index = 0;
    ParameterValue value = 0;
    PatcherEventTarget* target = nullptr; // the sender's parent

    MillisecondTime getTime() const noexcept { return time; }
};

struct ParameterEvent {
    ParameterIndex index = INVALID_INDEX;
    MillisecondTime time = 0;
    ParameterValue value = 0;
    ParameterEventInterface* source = nullptr; // none: made by the patch or the engine
    PatcherEventTarget* target = nullptr;

    MillisecondTime getTime() const noexcept { return time; }
};

struct UniversalEvent {
    MillisecondTime time = 0;

    MillisecondTime getTime() const noexcept { return time; }
};

struct MessageEvent {
    enum Type : std::int32_t {
        Number = 0,
        List = 1,
        Bang = 2,
    };
    MessageTag tag = 0;
    MessageTag objectId = 0;
    MillisecondTime time = 0;
    std::int32_t type = Bang;
    number numValue = 0;
    ListPayload listValue; // shared and read-only
    PatcherEventTarget* target = nullptr;

    MillisecondTime getTime() const noexcept { return time; }
};

struct PresetEvent {
    enum Type : std::int32_t {
        Set = 0,
        Touched = 1,
        Get = 2,
        SettingBegin = 3,
        SettingEnd = 4,
    };
    using Callback = std::function<void(std::shared_ptr<PatcherState>)>;

    MillisecondTime time = 0;
    std::int32_t type = Set;
    std::shared_ptr<PatcherState> state;
    Callback callback;
    // Of a set on its way to the patch: the stamp the engine gave the
    // client's request (0: none).
    std::uint64_t stamp = 0;

    MillisecondTime getTime() const noexcept { return time; }
};

struct TempoEvent {
    MillisecondTime time = 0;
    double tempo = 0;

    MillisecondTime getTime() const noexcept { return time; }
};

struct TransportEvent {
    MillisecondTime time = 0;
    TransportState state = STOPPED;

    MillisecondTime getTime() const noexcept { return time; }
};

struct BeatTimeEvent {
    MillisecondTime time = 0;
    double beatTime = 0;

    MillisecondTime getTime() const noexcept { return time; }
};

struct TimeSignatureEvent {
    MillisecondTime time = 0;
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    MillisecondTime getTime() const noexcept { return time; }
};

struct StartupEvent {
    enum Type : std::int32_t {
        Begin = 0,
        End = 1,
    };
    MillisecondTime time = 0;
    std::int32_t type = Begin;

    MillisecondTime getTime() const noexcept { return time; }
};

struct ParameterBangEvent {
    ParameterIndex index = 0;
    MillisecondTime time = 0;
    PatcherEventTarget* target = nullptr;

    MillisecondTime getTime() const noexcept { return time; }
};

struct BBUEvent {
    MillisecondTime time = 0;
    double bars = 0;
    double beats = 0;
    double units = 0;

    MillisecondTime getTime() const noexcept { return time; }
};

// One timed event; the alternative's index is its kind.
using EventVariant = std::variant<EmptyEvent, // 0
    ClockEvent,                               // 1
    DataRefEvent,                             // 2
    MidiEvent,                                // 3
    OutletEvent,                              // 4
    ParameterEvent,                           // 5
    UniversalEvent,                           // 6
    MessageEvent,                             // 7
    PresetEvent,                              // 8
    TempoEvent,                               // 9
    TransportEvent,                           // 10
    BeatTimeEvent,                            // 11
    TimeSignatureEvent,                       // 12
    StartupEvent,                             // 13
    ParameterBangEvent,                       // 14
    BBUEvent>;                                // 15

enum EventKind : std::size_t {
    EmptyEventKind = 0,
    ClockEventKind,
    DataRefEventKind,
    MidiEventKind,
    OutletEventKind,
    ParameterEventKind,
    UniversalEventKind,
    MessageEventKind,
    PresetEventKind,
    TempoEventKind,
    TransportEventKind,
    BeatTimeEventKind,
    TimeSignatureEventKind,
    StartupEventKind,
    ParameterBangEventKind,
    BBUEventKind,
};

// The record's time (0 for an empty event). A variant that holds no record
// raises std::bad_variant_access.
inline MillisecondTime getEventTime(const EventVariant& event)
{
    return std::visit([](const auto& e) { return e.getTime(); }, event);
}
inline MillisecondTime getEventTime(const MidiEvent& event) noexcept { return event.time; }

// Moves the event to another time (an empty event keeps its time of 0).
void setEventTime(EventVariant& event, MillisecondTime time);

// The target the event names, or null (also for kinds without a target).
const EventTarget* getEventTarget(const EventVariant& event) noexcept;

// A growable array kept sorted by time: for any a before b, time(a) <=
// time(b), and among equal times the one inserted first comes first.
template <typename T>
class EventList {
public:
    using Container = std::vector<T>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;

    EventList() = default;
    explicit EventList(Index reserved) { events_.reserve(reserved); }

    // Inserts after every element whose time is at most the event's time.
    // Returns the position it went to.
    Index addEvent(T event)
    {
        const MillisecondTime t = getEventTime(event);
        auto position = std::upper_bound(events_.begin(), events_.end(), t,
            [](MillisecondTime value, const T& e) { return value < getEventTime(e); });
        const Index index = static_cast<Index>(position - events_.begin());
        events_.insert(position, std::move(event));
        return index;
    }

    // Inserts like addEvent while there is room; false, without taking
    // memory, when the list is full.
    bool addEventWithinCapacity(T event)
    {
        if (events_.size() >= events_.capacity())
            return false;
        addEvent(std::move(event));
        return true;
    }

    iterator erase(const_iterator position) { return events_.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return events_.erase(first, last); }
    void eraseAt(Index index) { events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(index)); }

    void clear() noexcept { events_.clear(); }
    void reserve(Index n) { events_.reserve(n); }
    Index size() const noexcept { return events_.size(); }
    Index capacity() const noexcept { return events_.capacity(); }
    bool empty() const noexcept { return events_.empty(); }

    T& operator[](Index i) { return events_[i]; }
    const T& operator[](Index i) const { return events_[i]; }
    iterator begin() noexcept { return events_.begin(); }
    iterator end() noexcept { return events_.end(); }
    const_iterator begin() const noexcept { return events_.begin(); }
    const_iterator end() const noexcept { return events_.end(); }

private:
    Container events_;
};

// A block of sample data handed between a loading thread and the engine.
class ExternalDataEvent {
public:
    enum EventAction : std::int32_t {
        SetDataRef = 1,
        ReleaseDataRef = 2,
    };
    using ReleaseCallback = std::function<void(const char* name, char* data)>;

    ExternalDataEvent() = default;
    ExternalDataEvent(const char* name, char* data, Index sizeInBytes, DataType type, EventAction action,
        ReleaseCallback releaseCallback = nullptr);

    std::shared_ptr<String> name;
    char* data = nullptr;
    Index sizeInBytes = 0;
    DataType type;
    EventAction action = SetDataRef;
    ReleaseCallback releaseCallback;
};

} // namespace DSPR
