// The typed patcher state store.
#include "RecordingPatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

using namespace DSPR;

namespace {

struct CountedExternal : testsupport::NoParameters<ExternalBase> {
    static int destructions;
    ~CountedExternal() override { ++destructions; }
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 0; }
    void prepareToProcess(SampleRate, Index, bool) override {}
    void process(ConstSignals, Index, Signals, Index, Index) override {}
    void processMidiEvent(MillisecondTime, int, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
};
int CountedExternal::destructions = 0;

} // namespace

TEST(PatcherState, AddNeverOverwritesAnEntry)
{
    PatcherState s;
    s.add("d", 1.0);
    s.add("d", 2.0);
    EXPECT_EQ(s.getDouble("d"), 1.0);

    s.add("f", 1.5f);
    s.add("f", 2.5);
    EXPECT_EQ(s.getFloat("f"), 1.5f);
    // The entry still holds the float 1.5, so asking for a double raises rather than converting.
    EXPECT_THROW(s.getDouble("f"), std::bad_variant_access) << "the second add of another kind was discarded";

    s.add("l", list{1, 2, 3});
    s.add("l", list{9});
    EXPECT_EQ(s.getList("l").length(), 3u);

    s.add("t", "first");
    s.add("t", "second");
    EXPECT_STREQ(s.getString("t"), "first");

    // Each row stores "k" as one kind and reads it back with the matching getter. None of the rows
    // uses double, which the loop relies on for its second add.
    const struct {
        std::function<void(PatcherState&)> add;
        std::function<void(PatcherState&)> check;
    } kinds[] = {
        {[](PatcherState& st) { st.add("k", long(-5)); }, [](PatcherState& st) { EXPECT_EQ(st.getInt("k"), -5); }},
        {[](PatcherState& st) { st.add("k", 7u); }, [](PatcherState& st) { EXPECT_EQ(st.getUInt32("k"), 7u); }},
        {[](PatcherState& st) { st.add("k", 8ull); }, [](PatcherState& st) { EXPECT_EQ(st.getUInt64("k"), 8ull); }},
        {[](PatcherState& st) { st.add("k", true); }, [](PatcherState& st) { EXPECT_TRUE(st.getBool("k")); }},
        {[](PatcherState& st) { st.add("k", static_cast<PatcherEventTarget*>(nullptr)); },
            [](PatcherState& st) { EXPECT_EQ(st.getEventTarget("k"), nullptr); }},
        {[](PatcherState& st) {
             // Static, so the array still exists when the check runs after this lambda has
             // returned.
             static double signal[4];
             st.add("k", signal);
         },
            [](PatcherState& st) { EXPECT_NE(st.getSignal("k"), nullptr); }},
    };
    for (const auto& kind : kinds) {
        PatcherState st;
        kind.add(st);
        // If this double replaced the first value, the row's getter would meet another kind and
        // throw instead of returning the expected value.
        st.add("k", 99.0);
        kind.check(st);
    }
}

TEST(PatcherState, GettersCreateAnEmptyEntryAndRaiseOnAnotherKind)
{
    const std::function<void(PatcherState&)> getters[] = {
        [](PatcherState& s) { s.getFloat("x"); },
        [](PatcherState& s) { s.getDouble("x"); },
        [](PatcherState& s) { s.getInt("x"); },
        [](PatcherState& s) { s.getUInt32("x"); },
        [](PatcherState& s) { s.getUInt64("x"); },
        [](PatcherState& s) { s.getBool("x"); },
        [](PatcherState& s) { s.getExternalPtr("x"); },
        [](PatcherState& s) { s.getEventTarget("x"); },
        [](PatcherState& s) { s.getList("x"); },
        [](PatcherState& s) { s.getDataRef("x"); },
        [](PatcherState& s) { s.getMultiDataRef("x"); },
        [](PatcherState& s) { s.getSignal("x"); },
        [](PatcherState& s) { s.getString("x"); },
    };
    int i = 0;
    for (const auto& get : getters) {
        // A fresh state for each getter, because the failed read leaves an entry behind.
        PatcherState missing;
        EXPECT_THROW(get(missing), std::bad_variant_access) << "getter " << i;
        // The getter inserts the name before it throws, so a failed read still changes the store:
        // "x" now exists with type NONE.
        EXPECT_TRUE(missing.containsValue("x"));
        EXPECT_FALSE(missing.isEmpty());
        // Fatal on failure, since the next check dereferences the result.
        ASSERT_NE(missing.find("x"), nullptr);
        EXPECT_EQ(missing.find("x")->getType(), ValueHolder::NONE);

        PatcherState otherKind;
        // A nested state is a kind that none of the listed getters reads, so one setup serves them
        // all.
        otherKind.getSubState("x");
        EXPECT_THROW(get(otherKind), std::bad_variant_access) << "getter " << i;
        ++i;
    }
}

TEST(PatcherState, ConstSubStateGettersCreateNothing)
{
    PatcherState s;
    // The const reference selects the overloads that only look up; the same calls on s would
    // create the entries.
    const PatcherState& c = s;
    EXPECT_THROW(c.getSubState("absent"), std::out_of_range);
    EXPECT_THROW(c.getSubStateAt("absent", 0), std::out_of_range);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(c.containsValue("absent"));

    s.add("number", 3.0);
    // The name exists here but holds a double, so the error is bad_variant_access, not the
    // out_of_range of an absent name.
    EXPECT_THROW(c.getSubState("number"), std::bad_variant_access);
    EXPECT_THROW(c.getSubStateAt("number", 0), std::bad_variant_access);

    s.getSubState("child").add("v", 4.0);
    EXPECT_EQ(c.getSubState("child").getDouble("v"), 4.0);
}

TEST(PatcherState, SubStateReplacesAValueOfAnotherKind)
{
    PatcherState s;
    s.add("a", 3.0);
    // The non-const getter discards the 3.0 and puts an empty nested state in its place. Unlike
    // add, it does overwrite.
    PatcherStateInterface& nested = s.getSubState("a");
    EXPECT_TRUE(nested.isEmpty());
    EXPECT_EQ(s.find("a")->getType(), ValueHolder::SUBSTATE);
    EXPECT_EQ(&s.getSubState("a"), &nested) << "asking again returns the same nested state";
}

TEST(PatcherState, IndexedSeriesHoldOnlyTheIndicesAskedFor)
{
    PatcherState s;
    // Asking for index 2 first shows that the series is sparse: it ends up with one element, not
    // three with 0 and 1 filled in.
    PatcherStateInterface& two = s.getSubStateAt("v", 2);
    two.add("x", 2.0);
    const ValueHolder* holder = s.find("v");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->getType(), ValueHolder::SUBSTATEMAP);
    // A reference to the series itself, not a copy, so the later size check sees the element added
    // at index 0.
    const auto& series = *std::get<ValueHolder::SUBSTATEMAP>(holder->value);
    EXPECT_EQ(series.size(), 1u);
    EXPECT_EQ(series.count(2), 1u);

    const PatcherState& c = s;
    EXPECT_THROW(c.getSubStateAt("v", 1), std::out_of_range);
    EXPECT_EQ(c.getSubStateAt("v", 2).getDouble("x"), 2.0);
    EXPECT_EQ((*holder)[2].getDouble("x"), 2.0);
    EXPECT_THROW((*holder)[0], std::out_of_range);

    s.getSubStateAt("v", 0).add("x", 0.0);
    EXPECT_EQ(series.size(), 2u);
    EXPECT_NE(&s.getSubStateAt("v", 0), &s.getSubStateAt("v", 2));

    // An element that does not hold a nested state is given an empty one.
    series.at(0)->value.emplace<ValueHolder::DOUBLE>(5.0);
    // Index 0 held "x" until 5.0 took its place. Even the const getter swaps such an element for
    // an empty state, whereas a name of another kind makes it throw.
    EXPECT_TRUE(c.getSubStateAt("v", 0).isEmpty());

    // A name of another kind becomes a series.
    s.add("w", 1.0);
    s.getSubStateAt("w", 0);
    EXPECT_EQ(s.find("w")->getType(), ValueHolder::SUBSTATEMAP);
}

TEST(PatcherState, NestedStatesAreSharedTrees)
{
    PatcherState root;
    // Each non-const call creates the missing level, so one chain builds the four nested states
    // before the value is stored.
    root.getSubState("__sps").getSubState("FDN").getSubState("__sps").getSubState("p_obj-43").add("value", 0.25);
    root.add("__presetid", "dspr");
    EXPECT_STREQ(root.getString("__presetid"), "dspr");
    const PatcherState& c = root;
    EXPECT_EQ(c.getSubState("__sps").getSubState("FDN").getSubState("__sps").getSubState("p_obj-43").getDouble("value"), 0.25);

    auto shared = std::get<ValueHolder::SUBSTATE>(root.find("__sps")->value);
    // One owner is the entry in root, the other this local copy of the pointer.
    EXPECT_EQ(shared.use_count(), 2);
    EXPECT_FALSE(shared->isEmpty());
}

TEST(PatcherState, OwnedValuesAreTakenOverFromTheCaller)
{
    // Zeroed so that the counts below do not depend on what ran earlier.
    CountedExternal::destructions = 0;
    PatcherState s;
    HolderPtr<ExternalBase> first(new CountedExternal());
    // Kept for the identity check below, because add empties the holder passed to it.
    ExternalBase* object = first.get();
    // Ownership moves although the caller passes a plain lvalue without std::move.
    s.add("ext", first);
    EXPECT_EQ(first.get(), nullptr);

    HolderPtr<ExternalBase> second(new CountedExternal());
    s.add("ext", second);
    EXPECT_EQ(second.get(), nullptr) << "taken over also when the name exists";
    EXPECT_EQ(CountedExternal::destructions, 1) << "and released";

    // Reading moves the object out of the entry, so a second read yields an empty holder but does
    // not throw.
    HolderPtr<ExternalBase> out = s.getExternalPtr("ext");
    EXPECT_EQ(out.get(), object);
    EXPECT_FALSE(s.getExternalPtr("ext")) << "the entry keeps an empty holder";
    out.reset();
    // One for the rejected second object, one for the first, whose last owner was out.
    EXPECT_EQ(CountedExternal::destructions, 2);

    DataRef ref("delaytilde_01_del_bufferobj", true, nullptr, "buffer~");
    ref.setIndex(3);
    s.add("ref", ref);
    // A null name shows that the reference was moved from, not copied; its index 3 went along with
    // it.
    EXPECT_EQ(ref.getName(), nullptr);
    EXPECT_STREQ(s.getDataRef("ref").getName(), "delaytilde_01_del_bufferobj");
    EXPECT_EQ(s.getDataRef("ref").getIndex(), 3);

    MultiDataRef refs;
    refs.add(DataRef("a", true));
    s.add("refs", refs);
    EXPECT_EQ(refs.size(), 0u);
    EXPECT_EQ(s.getMultiDataRef("refs").size(), 1u);
}

TEST(PatcherState, ListsAndTextsAreCopies)
{
    PatcherState s;
    list l{1, 2, 3};
    s.add("l", l);
    l[0] = 100;
    // The returned list is a copy too: writing 50 into it leaves the stored 2 alone.
    list back = s.getList("l");
    EXPECT_EQ(back[0], 1.0);
    back[1] = 50;
    EXPECT_EQ(s.getList("l")[1], 2.0);

    std::string text = "dspr";
    s.add("t", text.c_str());
    // Had the store kept only the pointer, it would now read "Xspr".
    text[0] = 'X';
    EXPECT_STREQ(s.getString("t"), "dspr");
}

TEST(PatcherStateDummy, AnswersWithItselfAndZeros)
{
    PatcherStateDummy d;
    // Since the dummy answers with itself, a nested chain of any depth ends at the same object.
    EXPECT_EQ(&d.getSubState("a"), &d);
    EXPECT_EQ(&d.getSubStateAt("a", 4), &d);
    const PatcherStateDummy& c = d;
    EXPECT_EQ(&c.getSubState("a"), &d);
    EXPECT_EQ(&c.getSubStateAt("a", 1), &d);
    // Accepted and dropped, so the reads below return zero for "x" rather than 1.0, and without
    // the exceptions PatcherState raises.
    d.add("x", 1.0);
    EXPECT_TRUE(d.isEmpty());
    EXPECT_FALSE(d.containsValue("x"));
    EXPECT_EQ(d.getDouble("x"), 0.0);
    EXPECT_EQ(d.getFloat("x"), 0.0f);
    EXPECT_EQ(d.getInt("x"), 0);
    EXPECT_EQ(d.getUInt32("x"), 0u);
    EXPECT_EQ(d.getUInt64("x"), 0u);
    EXPECT_FALSE(d.getBool("x"));
    EXPECT_FALSE(d.getExternalPtr("x"));
    EXPECT_EQ(d.getEventTarget("x"), nullptr);
    EXPECT_EQ(d.getSignal("x"), nullptr);
    EXPECT_EQ(d.getList("x").length(), 0u);
    EXPECT_EQ(d.getDataRef("x").getData(), nullptr);
    EXPECT_EQ(d.getMultiDataRef("x").size(), 0u);
    EXPECT_STREQ(d.getString("x"), "");
}
