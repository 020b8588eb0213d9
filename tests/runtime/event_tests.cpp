// Timed events, event lists and the parameter event contracts.
#include "runtime/DSPR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace DSPR;

namespace {

// Takes the time first, although ClockEvent's own fields start with the index: clockAt(5, 1) is
// clock 1 at time 5. Value and target keep their defaults.
EventVariant clockAt(MillisecondTime time, ClockId id) { return ClockEvent{id, time}; }

// Reduces a list to its clock indices in stored order, so one comparison checks both order and
// length. An event of another kind shows up as -1 instead of making std::get throw.
std::vector<ClockId> clockOrder(const EventList<EventVariant>& events)
{
    std::vector<ClockId> ids;
    for (const auto& e : events)
        ids.push_back(std::holds_alternative<ClockEvent>(e) ? std::get<ClockEvent>(e).clockIndex : -1);
    return ids;
}

// Gives events a target address to carry. The tests compare that address and do not deliver
// anything to it.
struct DummyTarget : NullPatcher {};

} // namespace

TEST(EventList, KeepsTimeOrderAndInsertionOrderAmongEqualTimes)
{
    EventList<EventVariant> events(256);
    events.addEvent(clockAt(5, 1));
    events.addEvent(clockAt(3, 2));
    events.addEvent(clockAt(5, 3));
    events.addEvent(clockAt(3, 4));
    // Clocks 2 and 4 share time 3, clocks 1 and 3 share time 5. Within each pair the one added
    // first stays first, so simultaneous events run in the order they were scheduled.
    EXPECT_EQ(clockOrder(events), (std::vector<ClockId>{2, 4, 1, 3}));

    // addEvent answers the index the event landed on. With four events at 0 to 3, an append gives
    // 4.
    EXPECT_EQ(events.addEvent(clockAt(5, 5)), 4u) << "equal to the last: appended";
    EXPECT_EQ(events.addEvent(clockAt(1, 6)), 0u) << "earlier than all: at the front";
    EXPECT_EQ(clockOrder(events), (std::vector<ClockId>{6, 2, 4, 1, 3, 5}));
}

TEST(EventList, AnEmptyEventSortsAtTimeZero)
{
    EventList<EventVariant> events;
    events.addEvent(clockAt(0, 1));
    events.addEvent(clockAt(2, 2));
    // An EmptyEvent stores no time and counts as time 0. It therefore goes behind clock 1, which
    // has the same time and came earlier, and before clock 2, which gives index 1.
    EXPECT_EQ(events.addEvent(EmptyEvent{}), 1u);
    EXPECT_TRUE(std::holds_alternative<EmptyEvent>(events[1]));
    EXPECT_EQ(getEventTime(events[1]), 0.0);
}

TEST(EventList, EraseKeepsTheOrderOfTheRest)
{
    EventList<EventVariant> events;
    for (ClockId i = 1; i <= 3; ++i)
        events.addEvent(clockAt(double(i), i));
    events.erase(events.begin() + 1);
    EXPECT_EQ(clockOrder(events), (std::vector<ClockId>{1, 3}));
    // Clock 2 goes back between 1 and 3, which puts clock 3 at index 2, the one erased next.
    events.addEvent(clockAt(2, 2));
    events.eraseAt(2);
    EXPECT_EQ(clockOrder(events), (std::vector<ClockId>{1, 2}));

    for (ClockId i = 3; i <= 6; ++i)
        events.addEvent(clockAt(double(i), i));
    // The range is half open: from 1 to 6, begin + 1 up to but not including begin + 4 takes out
    // 2, 3 and 4.
    events.erase(events.begin() + 1, events.begin() + 4);
    EXPECT_EQ(clockOrder(events), (std::vector<ClockId>{1, 5, 6}));
}

TEST(EventList, HoldsMidiEventsAsWell)
{
    EventList<MidiEvent> midi(256);
    midi.addEvent(MidiEvent{2.0, 0, 3, {0x90, 60, 100}});
    midi.addEvent(MidiEvent{1.0, 0, 2, {0xC0, 5, 0}});
    midi.addEvent(MidiEvent{2.0, 0, 1, {0xF8, 0, 0}});
    ASSERT_EQ(midi.size(), 3u);
    // The list orders plain MidiEvents by their own time as it does variants: the one at 1.0 moves
    // to the front, and the two at 2.0 keep the order they were added in.
    EXPECT_EQ(midi[0].data[0], 0xC0);
    EXPECT_EQ(midi[1].data[0], 0x90);
    EXPECT_EQ(midi[2].data[0], 0xF8);
}

TEST(Events, EveryKindConstructsWithItsFieldsInOrder)
{
    DummyTarget target;
    PatcherEventTarget* t = &target;
    auto state = std::make_shared<PatcherState>();
    const ListPayload payload = ListPayload::make(list{1, 2});

    // Each row fills its event by position, so a reordered field shows up as a wrong time or
    // target. The non-empty rows all use a different time, and kinds that carry no target must
    // answer nullptr.
    const struct {
        EventVariant event;
        std::size_t kind;
        MillisecondTime time;
        const EventTarget* target;
    } cases[] = {
        {EmptyEvent{}, EmptyEventKind, 0, nullptr},
        {ClockEvent{7, 1.5, 0.25, true, t}, ClockEventKind, 1.5, t},
        {DataRefEvent{3, 2.5, DataRefEvent::Updated, t}, DataRefEventKind, 2.5, t},
        {MidiEvent{3.5, 1, 2, {0xC1, 4, 0}, t}, MidiEventKind, 3.5, t},
        {OutletEvent{4.5, &target, 2, 0.75, t}, OutletEventKind, 4.5, t},
        {ParameterEvent{1, 5.5, 0.5, nullptr, t}, ParameterEventKind, 5.5, t},
        {UniversalEvent{6.5}, UniversalEventKind, 6.5, nullptr},
        {MessageEvent{11, 12, 7.5, MessageEvent::List, 0, payload, t}, MessageEventKind, 7.5, t},
        {PresetEvent{8.5, PresetEvent::Set, state, nullptr}, PresetEventKind, 8.5, nullptr},
        {TempoEvent{9.5, 120}, TempoEventKind, 9.5, nullptr},
        {TransportEvent{10.5, RUNNING}, TransportEventKind, 10.5, nullptr},
        {BeatTimeEvent{11.5, 4}, BeatTimeEventKind, 11.5, nullptr},
        {TimeSignatureEvent{12.5, 3, 4}, TimeSignatureEventKind, 12.5, nullptr},
        {StartupEvent{13.5, StartupEvent::End}, StartupEventKind, 13.5, nullptr},
        {ParameterBangEvent{2, 14.5, t}, ParameterBangEventKind, 14.5, t},
        {BBUEvent{15.5, 1, 2, 3}, BBUEventKind, 15.5, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.index(), c.kind);
        EXPECT_EQ(getEventTime(c.event), c.time) << "kind " << c.kind;
        EXPECT_EQ(getEventTarget(c.event), c.target) << "kind " << c.kind;
        // setEventTime changes the event in place and the table is const, so a copy is moved. An
        // EmptyEvent has nowhere to keep a time and stays at 0.
        EventVariant moved = c.event;
        setEventTime(moved, 20.0);
        EXPECT_EQ(getEventTime(moved), c.kind == EmptyEventKind ? 0.0 : 20.0);
    }

    // The rows are picked by position here: 1 is the clock, 3 the MIDI event and 7 the message. A
    // row inserted before them would make std::get throw.
    const auto& clock = std::get<ClockEvent>(cases[1].event);
    EXPECT_EQ(clock.clockIndex, 7);
    EXPECT_EQ(clock.value, 0.25);
    EXPECT_TRUE(clock.hasValue);
    const auto& midiEvent = std::get<MidiEvent>(cases[3].event);
    EXPECT_EQ(midiEvent.port, 1);
    EXPECT_EQ(midiEvent.length, 2u);
    EXPECT_EQ(midiEvent.data[2], 0);
    const auto& message = std::get<MessageEvent>(cases[7].event);
    EXPECT_EQ(message.tag, 11u);
    EXPECT_EQ(message.objectId, 12u);
    EXPECT_EQ(message.type, MessageEvent::List);
    // The same pointer on both sides: the event refers to the payload's list and does not
    // duplicate it.
    EXPECT_EQ(message.listValue.get(), payload.get());

    // A default event must not point at parameter 0, which is a real index, so it starts at
    // INVALID_INDEX.
    ParameterEvent emptyCause;
    EXPECT_EQ(emptyCause.index, INVALID_INDEX);
    EXPECT_EQ(emptyCause.time, 0.0);
    EXPECT_EQ(emptyCause.source, nullptr);
}

TEST(Events, ClocksAreIdentifiedByTargetAndIndex)
{
    DummyTarget a, b;
    // Time, value and the value flag take no part in the identity: the first row differs in all
    // three and is still the same clock. Another index or another target makes another clock, and
    // two null targets count as equal.
    const struct {
        ClockEvent x, y;
        bool same;
    } cases[] = {
        {ClockEvent{1, 0, 0, false, &a}, ClockEvent{1, 5, 3, true, &a}, true},
        {ClockEvent{1, 0, 0, false, &a}, ClockEvent{2, 0, 0, false, &a}, false},
        {ClockEvent{1, 0, 0, false, &a}, ClockEvent{1, 0, 0, false, &b}, false},
        {ClockEvent{1, 0, 0, false, nullptr}, ClockEvent{1, 0, 0, false, nullptr}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.x.isSameClock(c.y), c.same);
}

TEST(Events, CopiesShareListsAndPresetStates)
{
    ListPayload payload = ListPayload::make(list{1, 2, 3});
    EventVariant message = MessageEvent{1, 2, 0, MessageEvent::List, 0, payload, nullptr};
    // Drops the test's own reference. From here the list lives only through the event, and through
    // its copy while the inner scope lasts.
    payload = nullptr;
    {
        EventVariant copy = message;
        EXPECT_EQ(std::get<MessageEvent>(copy).listValue.get(), std::get<MessageEvent>(message).listValue.get());
    }
    ASSERT_TRUE(std::get<MessageEvent>(message).listValue);
    EXPECT_EQ((*std::get<MessageEvent>(message).listValue)[2], 3.0);

    auto state = std::make_shared<PatcherState>();
    std::weak_ptr<PatcherState> watchState = state;
    EventVariant preset = PresetEvent{1, PresetEvent::Touched, state, nullptr};
    state.reset();
    std::vector<EventVariant> outgoing(3, preset);
    // One reference in preset and three in the vector. The test's own handle was reset before and
    // no longer counts.
    EXPECT_EQ(watchState.use_count(), 4);
    // Giving the variant another kind releases the state it held. The count goes from 4 to 3 here,
    // to 1 after the two pops and to 0 when the vector is cleared.
    preset = EmptyEvent{};
    outgoing.pop_back();
    outgoing.pop_back();
    EXPECT_FALSE(watchState.expired());
    outgoing.clear();
    EXPECT_TRUE(watchState.expired());
}

TEST(ExternalDataEvent, CopiesItsNameOnceAndSharesItAfterwards)
{
    char name[] = "sample";
    char bytes[8] = {};
    ExternalDataEvent event(name, bytes, sizeof bytes, DataType{DataType::Float32AudioBuffer, 2, 48000}, ExternalDataEvent::SetDataRef);
    // A writable array rather than a literal, so the caller's text can change after construction.
    // The event must still read "sample", which proves it took a copy.
    name[0] = 'X';
    EXPECT_STREQ(event.name->c_str(), "sample");
    ExternalDataEvent copy;
    copy = event;
    EXPECT_EQ(copy.name.get(), event.name.get());
    // Unlike the name, the data is not copied: the event carries the caller's address, so the
    // buffer has to outlive its use.
    EXPECT_EQ(copy.data, bytes);
    EXPECT_EQ(copy.sizeInBytes, 8u);
    EXPECT_EQ(copy.type.channels, 2u);
    EXPECT_EQ(copy.action, ExternalDataEvent::SetDataRef);
}

// Parameter event contracts ---------------------------------------------------

namespace {

struct WatchedObject;
// Lets the destructor below look back at the holder that is destroying it. It is null whenever no
// test is watching.
HolderPtr<WatchedObject>* watchedHolder = nullptr;
bool holderWasClearedFirst = false;

struct WatchedObject {
    // Runs in the middle of the holder's reset. A holder that still gave out this object now would
    // let code reached from a destructor use something half destroyed.
    virtual ~WatchedObject() { holderWasClearedFirst = watchedHolder != nullptr && watchedHolder->get() == nullptr; }
};

// Overrides just the two members it needs and leaves the other kinds to the base class, whose
// defaults are what the test exercises.
struct MinimalHandler : EventHandler {
    int available = 0;
    std::vector<ParameterEvent> parameters;
    void eventsAvailable() override { ++available; }
    void handleParameterEvent(const ParameterEvent& e) override { parameters.push_back(e); }
};

} // namespace

TEST(UniquePtr, ClearsItsPointerBeforeDestroyingTheObject)
{
    UniquePtr<WatchedObject> holder(new WatchedObject());
    watchedHolder = &holder;
    holder.reset();
    EXPECT_TRUE(holderWasClearedFirst);
    // The holder is a local about to go out of scope, so the global must not keep its address.
    watchedHolder = nullptr;
}

TEST(EventHandler, DefaultsIgnoreEveryOtherKind)
{
    MinimalHandler handler;
    // Calls go through the base reference, the way an engine would see a handler.
    EventHandler& h = handler;
    EXPECT_EQ(h.getParameterInterface(), nullptr);
    h.handleMidiEvent(MidiEvent{});
    h.handleMessageEvent(MessageEvent{});
    h.handlePresetEvent(PresetEvent{});
    h.handleTempoEvent(TempoEvent{});
    h.handleTransportEvent(TransportEvent{});
    h.handleBeatTimeEvent(BeatTimeEvent{});
    h.handleTimeSignatureEvent(TimeSignatureEvent{});
    h.handleStartupEvent(StartupEvent{});
    h.handleBBUEvent(BBUEvent{});
    h.handleParameterEvent(ParameterEvent{0, 1, 0.5});
    EXPECT_EQ(handler.parameters.size(), 1u);
}

TEST(EventQueue, GrowsInsteadOfDroppingAndKeepsOrder)
{
    SingleProducerQueue<EventVariant> single;
    MultiProducerQueue<EventVariant> multi;
    EventQueueBase<EventVariant>* queues[] = {&single, &multi};
    for (EventQueueBase<EventVariant>* q : queues) {
        // No capacity is asked for and nothing is taken out during these 5000 calls, so the queue
        // has to hold them all at once.
        for (ClockId i = 0; i < 5000; ++i)
            ASSERT_TRUE(q->enqueue(clockAt(double(i), i)));
        EventVariant e;
        for (ClockId i = 0; i < 5000; ++i) {
            ASSERT_TRUE(q->dequeue(e));
            ASSERT_EQ(std::get<ClockEvent>(e).clockIndex, i);
        }
        // An empty queue answers false instead of waiting.
        EXPECT_FALSE(q->dequeue(e));
    }
}

TEST(EventQueue, MultiProducerQueueTakesManyThreadsAtOnce)
{
    MultiProducerQueue<EventVariant> queue;
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // The index is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.enqueue(ParameterEvent{ParameterIndex(p), double(i), double(i)});
        });
    }
    // Holds, per producer, the value expected next. Events of different producers may interleave
    // freely, but each producer counts up from 0, so a lost or swapped event shows at once.
    std::vector<int> next(producers, 0);
    int received = 0;
    EventVariant e;
    // A false answer only means that nothing is there yet, so the loop tries again until all 8000
    // events have arrived.
    while (received < producers * perProducer) {
        if (!queue.dequeue(e))
            continue;
        const auto& pe = std::get<ParameterEvent>(e);
        EXPECT_EQ(pe.value, double(next[pe.index])) << "one producer's events keep their order";
        ++next[pe.index];
        ++received;
    }
    // With every producer finished, the emptiness checked below is final.
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(queue.dequeue(e));
}
