// The preset JSON codec: the writer and reader tables, malformed documents,
// the patch's preset shape and the copy.
#include "runtime/DSPR.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace DSPR;
using nlohmann::json;

namespace {

// The const sub-state forms create nothing, so they show what is there.
PatcherStateInterface& at(const PatcherState& state, const char* name, Index index) { return state.getSubStateAt(name, index); }

// Copies a list into a vector so that a whole list can be compared with a literal one in a single
// EXPECT_EQ.
std::vector<double> items(const list& values) { return std::vector<double>(values.begin(), values.end()); }

} // namespace

TEST(PresetWriter, WritesEveryValueKindOfTheStateStoreByTheTable)
{
    PatcherState state;
    // Widening 0.1f to double keeps the float's rounding, hence 0.10000000149011612 in the
    // expected document; a plain 0.1 there would not compare equal.
    state.add("f", 0.1f);
    state.add("d", 0.25);
    state.add("l", -3L);
    state.add("u", 7u);
    state.add("ull", 9ull);
    state.add("b", true);
    state.add("t", "dspr");
    state.add("list", list{1, 2, 3});
    state.add("emptyList", list{});
    state.getSubState("nested").add("x", 1.0);
    // Called for its side effect: on a non-const state getSubState creates the entry, and a nested
    // state left without entries is written as null.
    state.getSubState("vacant");
    state.getSubStateAt("series", 0).add("x", 1.0);
    state.getSubStateAt("series", 1);
    // What lives only in memory is left out.
    double signal[4] = {};
    DataRef ref;
    HolderPtr<ExternalBase> external;
    state.add("signal", signal);
    state.add("target", static_cast<PatcherEventTarget*>(nullptr));
    state.add("ref", ref);
    state.add("external", external);
    EXPECT_THROW(state.getDouble("none"), std::bad_variant_access); // leaves an entry holding none

    const json written = convertPresetToJSONObj(state);
    // nlohmann compares numbers across kinds, so 7 equals 7.0 and this comparison alone would not
    // notice a changed number type. The type checks below cover that.
    EXPECT_EQ(written, json::parse(R"({"f": 0.10000000149011612, "d": 0.25, "l": -3, "u": 7, "ull": 9, "b": true, "t": "dspr",
        "list": [1.0, 2.0, 3.0], "emptyList": null, "nested": {"x": 1.0}, "vacant": null, "series": [{"x": 1.0}, null]})"));
    EXPECT_TRUE(written["f"].is_number_float());
    EXPECT_TRUE(written["u"].is_number_unsigned());
    EXPECT_TRUE(written["ull"].is_number_unsigned());
    EXPECT_TRUE(written["l"].is_number_integer());
    EXPECT_TRUE(written["list"][0].is_number_float());
    EXPECT_TRUE(written["series"][0]["x"].is_number_float());
    // Twelve entries reach the JSON, the series counting once for both of its indexes; four hold
    // in-memory references, and the failed getDouble left the seventeenth.
    EXPECT_EQ(state.size(), 17u) << "the state is not changed";

    EXPECT_TRUE(convertPresetToJSONObj(PatcherState()).is_null()) << "an empty state is null as a whole";
    PatcherState single;
    single.add("a", 0.5);
    EXPECT_EQ(convertPresetToJSONObj(single).dump(), R"({"a":0.5})");
}

TEST(PresetWriter, ASeriesWithAGapRaisesOutOfRange)
{
    // Index 1 is absent between 0 and 2. A null could not mark the hole, as it already stands for
    // an empty nested state; the writer throws instead, and copyPreset keeps the same rule.
    PatcherState state;
    state.getSubStateAt("v", 0);
    state.getSubStateAt("v", 2);
    EXPECT_THROW(convertPresetToJSONObj(state), std::out_of_range);
    PatcherState destination;
    EXPECT_THROW(copyPreset(state, destination), std::out_of_range);
}

TEST(PresetReader, ReadsNumbersAsDoublesAndTheOtherKindsByTheTable)
{
    PatcherState state;
    // The first element decides how an array is read: a number starts a list, an object starts an
    // indexed series, and an array that is empty or starts with another kind is skipped without an
    // error.
    convertJSONObjToPreset(json::parse(R"({
        "i": 7, "big": 18446744073709551615, "neg": -2, "f": 0.5, "s": "dspr",
        "o": {"x": 1}, "nums": [1, 2.5, -3], "objs": [{"x": 1}, {"x": 2}], "withNull": [{"x": 1}, null],
        "b": true, "n": null, "empty": [], "strs": ["a"], "bools": [true], "nulls": [null], "arrays": [[1]]
    })"),
        state);
    EXPECT_EQ(state.getDouble("i"), 7.0);
    // 2^64 - 1 has no exact double; both sides round to 18446744073709551616, so they compare
    // equal.
    EXPECT_EQ(state.getDouble("big"), 18446744073709551615.0);
    EXPECT_EQ(state.getDouble("neg"), -2.0);
    EXPECT_EQ(state.getDouble("f"), 0.5);
    EXPECT_STREQ(state.getString("s"), "dspr");
    EXPECT_EQ(state.getSubState("o").getDouble("x"), 1.0);
    EXPECT_EQ(items(state.getList("nums")), (std::vector<double>{1, 2.5, -3}));
    EXPECT_EQ(at(state, "objs", 0).getDouble("x"), 1.0);
    EXPECT_EQ(at(state, "objs", 1).getDouble("x"), 2.0);
    EXPECT_TRUE(at(state, "withNull", 1).isEmpty()) << "a null element leaves an empty nested state";
    // The reader takes fewer kinds than the writer gives: a bool is written but skipped here, so
    // it does not survive a trip through JSON. containsValue asks without side effects, where
    // getDouble on a missing name would throw and leave an entry.
    for (const char* nothing : {"b", "n", "empty", "strs", "bools", "nulls", "arrays"})
        EXPECT_FALSE(state.containsValue(nothing)) << nothing;

    PatcherState fromNull;
    convertJSONObjToPreset(json(), fromNull);
    EXPECT_TRUE(fromNull.isEmpty());
}

TEST(PresetReader, ANameAlreadyInTheStateKeepsItsValue)
{
    PatcherState state;
    state.add("a", 5.0);
    state.getSubState("o").add("x", 3.0);
    // Whether a value is kept is decided name by name at each level, so finding "o" in the state
    // does not stop the reader from entering it and adding the missing "y".
    convertJSONObjToPreset(json::parse(R"({"a": 1, "o": {"x": 1, "y": 2}})"), state);
    EXPECT_EQ(state.getDouble("a"), 5.0);
    EXPECT_EQ(state.getSubState("o").getDouble("x"), 3.0);
    EXPECT_EQ(state.getSubState("o").getDouble("y"), 2.0) << "nested states merge";
}

TEST(PresetReader, MalformedDocumentsRaiseJsonErrorsAndKeepWhatWasReadBefore)
{
    // Each value but Nothing stands for one nlohmann exception class. The classes are siblings
    // below json::exception, so expecting one does not accept another.
    enum Expect { Nothing, InvalidIterator, TypeError, OutOfRange };
    std::string deep;
    // Nests ten levels more than maxPresetDepth, so the limit is hit before the innermost 1 is
    // reached. The outermost "a" is created on the way down and stays, hence keepsA is true for
    // this case.
    for (int i = 0; i < maxPresetDepth + 10; ++i)
        deep += R"({"a":)";
    deep += "1";
    deep += std::string(maxPresetDepth + 10, '}');
    const struct {
        std::string text;
        Expect expect;
        // nlohmann's default object iterates in sorted key order, so "a" is read before the faulty
        // "b" wherever it stands in the text.
        bool keepsA;
    } cases[] = {
        {"null", Nothing, false},
        {"[1, 2]", InvalidIterator, false},
        {"[]", InvalidIterator, false},
        {"3", InvalidIterator, false},
        {R"("text")", InvalidIterator, false},
        {"true", InvalidIterator, false},
        {R"({"a": 1, "b": [1, "x"]})", TypeError, true},
        {R"({"a": 1, "b": [1, true]})", TypeError, true},
        {R"({"a": 1, "b": [1, null]})", TypeError, true},
        {R"({"a": 1, "b": [{"x": 1}, 2]})", InvalidIterator, true},
        {R"({"a": 1, "b": [{"x": 1}, []]})", InvalidIterator, true},
        {R"({"a": 1, "b": [{"x": 1}, "s"]})", InvalidIterator, true},
        {deep, OutOfRange, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        PatcherState state;
        // Parsed outside the EXPECT macros: the texts are all well-formed JSON, and the errors
        // expected below must come from the conversion.
        const json document = json::parse(c.text);
        switch (c.expect) {
        case Nothing:
            EXPECT_NO_THROW(convertJSONObjToPreset(document, state));
            break;
        case InvalidIterator:
            EXPECT_THROW(convertJSONObjToPreset(document, state), json::invalid_iterator);
            break;
        case TypeError:
            EXPECT_THROW(convertJSONObjToPreset(document, state), json::type_error);
            break;
        case OutOfRange:
            EXPECT_THROW(convertJSONObjToPreset(document, state), json::out_of_range);
            break;
        }
        // A throw rolls nothing back, so a caller that needs all or nothing has to convert into a
        // fresh state and use it only on success.
        EXPECT_EQ(state.containsValue("a"), c.keepsA);
    }

    PatcherState partial;
    EXPECT_THROW(convertJSONObjToPreset(json::parse(R"({"b": [{"x": 1}, 2]})"), partial), json::exception);
    EXPECT_EQ(at(partial, "b", 0).getDouble("x"), 1.0) << "elements read before the error stay";
}

TEST(PresetCodec, APatchPresetWritesSortedAndReadsBackAsDoubles)
{
    PatcherState preset;
    // The entries are added unsorted. The output goes by character code, capitals before the
    // underscore and small letters after it, which puts "bypass" last and "c[10]" behind "FDN".
    preset.getSubState("bypass").add("value", 0.0);
    preset.getSubState("SPHERE").add("value", 2.0);
    preset.getSubState("CONTOUR").add("value", 1.0);
    preset.add("__presetid", "dspr");
    PatcherStateInterface& children = preset.getSubState("__sps");
    children.getSubState("DUMMY");
    children.getSubState("c[10]");
    children.getSubState("FDN").getSubState("__sps").getSubState("p_obj-43");

    const std::string text = convertPresetToJSONObj(preset).dump();
    EXPECT_EQ(text,
        R"({"CONTOUR":{"value":1.0},"SPHERE":{"value":2.0},"__presetid":"dspr",)"
        R"("__sps":{"DUMMY":null,"FDN":{"__sps":{"p_obj-43":null}},"c[10]":null},"bypass":{"value":0.0}})");

    PatcherState back;
    convertJSONObjToPreset(json::parse(text), back);
    EXPECT_EQ(back.getSubState("SPHERE").getDouble("value"), 2.0);
    EXPECT_FALSE(back.getSubState("__sps").containsValue("DUMMY")) << "empty nested states do not come back";
    // Each trip loses a level of empty states: "p_obj-43" was null and is skipped, so the inner
    // "__sps" is now empty and is itself written as null.
    EXPECT_EQ(convertPresetToJSONObj(back).dump(),
        R"({"CONTOUR":{"value":1.0},"SPHERE":{"value":2.0},"__presetid":"dspr",)"
        R"("__sps":{"FDN":{"__sps":null}},"bypass":{"value":0.0}})");

    // The factory presets write empty objects where the writer writes null;
    // those come back as empty nested states.
    PatcherState factory;
    // To the reader {} is not null: an object creates its nested state even without members. The
    // whole numbers 1, 2 and 0 are stored as doubles and written as 1.0, 2.0 and 0.0, which makes
    // the text match.
    convertJSONObjToPreset(json::parse(R"({"CONTOUR":{"value":1},"SPHERE":{"value":2},"__presetid":"dspr",
        "__sps":{"DUMMY":{},"FDN":{"__sps":{"p_obj-43":{}}},"c[10]":{}},"bypass":{"value":0}})"),
        factory);
    EXPECT_EQ(convertPresetToJSONObj(factory).dump(), text);
}

TEST(PresetCopy, CopiesValuesTextsListsAndNestedStatesIntoTheirOwnMemory)
{
    PatcherState source;
    source.add("d", 0.5);
    source.add("f", 0.25f);
    source.add("u", 7u);
    source.add("ull", 9ull);
    source.add("l", -3L);
    source.add("b", true);
    source.add("t", "dspr");
    source.getSubState("nested").add("list", list{1, 2, 3});
    source.getSubStateAt("series", 0).add("x", 1.0);
    source.getSubStateAt("series", 1).add("x", 2.0);
    double signal[2] = {};
    source.add("signal", signal);

    PatcherState destination;
    destination.add("d", 9.0);
    destination.getSubState("nested").add("other", 1.0);
    copyPreset(source, destination);

    EXPECT_EQ(destination.getDouble("d"), 9.0) << "entries already there keep their values";
    EXPECT_EQ(destination.getFloat("f"), 0.25f);
    EXPECT_EQ(destination.getUInt32("u"), 7u);
    EXPECT_EQ(destination.getUInt64("ull"), 9ull);
    EXPECT_EQ(destination.getInt("l"), -3L);
    // The bool arrives here although the JSON reader skips bools, so writing and reading JSON is
    // no substitute for copyPreset.
    EXPECT_TRUE(destination.getBool("b"));
    EXPECT_STREQ(destination.getString("t"), "dspr");
    // Compares the pointers, not the characters: the destination must hold its own text and not
    // point into the source.
    EXPECT_NE(destination.getString("t"), source.getString("t"));
    PatcherStateInterface& nested = destination.getSubState("nested");
    EXPECT_EQ(nested.getDouble("other"), 1.0) << "nested states merge";
    EXPECT_EQ(items(nested.getList("list")), (std::vector<double>{1, 2, 3}));
    const auto* copied = static_cast<const PatcherState&>(nested).find("list");
    const auto* original = static_cast<const PatcherState&>(source.getSubState("nested")).find("list");
    // An ASSERT, because the next check dereferences both pointers and must not run with a null
    // one.
    ASSERT_TRUE(copied != nullptr && original != nullptr);
    EXPECT_NE(std::get<ValueHolder::LIST>(copied->value).data(), std::get<ValueHolder::LIST>(original->value).data());
    EXPECT_EQ(at(destination, "series", 1).getDouble("x"), 2.0);
    EXPECT_FALSE(destination.containsValue("signal")) << "in-memory references are not copied";
}
