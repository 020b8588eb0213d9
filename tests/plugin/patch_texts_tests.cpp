// The embedded patch description and factory presets: the keys, their order
// and their values, as the adapter and the patch rely on them.
#include "PatchTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {
// Takes ordered_json because that type keeps object members in the order they were inserted, which
// after a parse is the order of the text. Plain json sorts its keys, so the same loop over it
// would return them alphabetically and the order checks would mean nothing.
std::vector<std::string> keysInTextOrder(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}
} // namespace

TEST(PatchDescription, TopLevelKeysInOrderWithTheirValues)
{
    const auto text = ordered_json::parse(Vantide::PatchTexts::description);
    // Comparing whole vectors fails on a missing, an extra and a moved key alike. The values are
    // read from the already parsed object below, where the order of the text plays no part.
    EXPECT_EQ(keysInTextOrder(text),
        (std::vector<std::string>{"parameters", "numParameters", "numSignalInParameters", "numSignalOutParameters", "numInputChannels",
            "numOutputChannels", "numMidiInputPorts", "numMidiOutputPorts", "transportUsed", "externalDataRefs", "patcherSerial", "inports",
            "outports", "inlets", "outlets", "presetid", "meta"}));

    const auto& d = DSPR::patcher_description;
    EXPECT_EQ(d["numParameters"], 3);
    EXPECT_EQ(d["numSignalInParameters"], 0);
    EXPECT_EQ(d["numSignalOutParameters"], 0);
    EXPECT_EQ(d["numInputChannels"], 2);
    EXPECT_EQ(d["numOutputChannels"], 2);
    EXPECT_EQ(d["numMidiInputPorts"], 1);
    EXPECT_EQ(d["numMidiOutputPorts"], 0);
    EXPECT_EQ(d["transportUsed"], false);
    EXPECT_EQ(d["externalDataRefs"], json::array());
    EXPECT_EQ(d["patcherSerial"], 0);
    EXPECT_EQ(d["inports"], json::array());
    EXPECT_EQ(d["outports"], json::array());
    EXPECT_EQ(d["presetid"], "dspr");

    // Both sides are parsed values, so spacing in the literal is free, but the order of the array
    // counts: the two signal inlets come first, and the MIDI inlet has nothing but its type.
    EXPECT_EQ(d["inlets"], json::parse(R"([{"type": "signal", "index": 1, "tag": "in1", "meta": ""},
                                             {"type": "signal", "index": 2, "tag": "in2", "meta": ""},
                                             {"type": "midi"}])"));
    EXPECT_EQ(d["outlets"], json::parse(R"([{"type": "signal", "index": 1, "tag": "out1", "meta": "", "comment": "Upmix Out L"},
                                              {"type": "signal", "index": 2, "tag": "out2", "meta": "", "comment": "Upmix Out R"}])"));

    const auto& meta = d["meta"];
    EXPECT_EQ(meta["architecture"], "x64");
    EXPECT_EQ(meta["dsprobjname"], "dsprmatic");
    EXPECT_EQ(meta["toolversion"], "9.0.5");
    EXPECT_EQ(meta["dsprversion"], "1.3.4");
    // These two may hold any text. The size check below counts them with the four fixed values, 4
    // + 2 = 6, so a further key in "meta" fails.
    EXPECT_TRUE(meta["filename"].is_string());
    EXPECT_TRUE(meta["name"].is_string());
    EXPECT_EQ(meta.size(), 6u);
}

TEST(PatchDescription, ParameterRecords)
{
    // What differs from one parameter to the next; `name` is expected both as "name" and as
    // "paramId". Fields that are the same for all three are literals in the loop.
    struct Row {
        const char* name;
        int maximum, steps, initialValue;
        bool isEnum;
        json enumValues;
        int order;
    };
    // In the order of the records, since the row number is also the expected "index". For the two
    // enums steps is maximum + 1 (2 + 1 = 3), but bypass has 1 step for its range of 0 to 1.
    // SPHERE and CONTOUR share order 3, so "order" is no unique position.
    const Row rows[] = {
        {"bypass", 1, 1, 0, false, json::array(), 0},
        {"SPHERE", 2, 3, 1, true, {"0", "1", "2"}, 3},
        {"CONTOUR", 2, 3, 1, true, {"0", "1", "2"}, 3},
    };
    const std::vector<std::string> keyOrder{"type", "index", "name", "paramId", "minimum", "maximum", "exponent", "steps", "initialValue",
        "isEnum", "enumValues", "displayName", "unit", "order", "debug", "visible", "signalIndex", "ioType"};

    const auto ordered = ordered_json::parse(Vantide::PatchTexts::description);
    const auto& records = DSPR::patcher_description["parameters"];
    // Fatal, because the loop uses one index for both the rows and the records.
    ASSERT_EQ(records.size(), std::size(rows));

    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto& r = records[i];
        EXPECT_EQ(keysInTextOrder(ordered["parameters"][i]), keyOrder); // no "meta" among them
        EXPECT_EQ(r["type"], "ParameterTypeNumber");
        EXPECT_EQ(r["index"], i);
        EXPECT_EQ(r["name"], rows[i].name);
        EXPECT_EQ(r["paramId"], rows[i].name);
        EXPECT_EQ(r["minimum"], 0);
        EXPECT_EQ(r["maximum"], rows[i].maximum);
        EXPECT_EQ(r["exponent"], 1);
        EXPECT_EQ(r["steps"], rows[i].steps);
        EXPECT_EQ(r["initialValue"], rows[i].initialValue);
        EXPECT_EQ(r["isEnum"], rows[i].isEnum);
        EXPECT_EQ(r["enumValues"], rows[i].enumValues);
        EXPECT_EQ(r["displayName"], "");
        EXPECT_EQ(r["unit"], "");
        EXPECT_EQ(r["order"], rows[i].order);
        EXPECT_EQ(r["debug"], false);
        EXPECT_EQ(r["visible"], true);
        // The key has to be there with an explicit null; the key list above already requires its
        // presence.
        EXPECT_TRUE(r["signalIndex"].is_null());
        EXPECT_EQ(r["ioType"], "IOTypeUndefined");
    }
}

TEST(FactoryPresets, OnePresetUntitledWithEveryChildsSubState)
{
    const auto& presets = DSPR::patcher_presets;
    ASSERT_TRUE(presets.is_array());
    // Fatal, since everything after it reads element 0.
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]["name"], "untitled");

    const auto& preset = presets[0]["preset"];
    // The preset is not the description's initial state: there CONTOUR and SPHERE both start at 1,
    // here they are 2 and 0.
    EXPECT_EQ(preset["CONTOUR"], json::parse(R"({"value": 2})"));
    EXPECT_EQ(preset["SPHERE"], json::parse(R"({"value": 0})"));
    EXPECT_EQ(preset["bypass"], json::parse(R"({"value": 0})"));
    // The three parameters and "__sps", which is compared as a whole at the end.
    EXPECT_EQ(preset.size(), 4u);

    // Builds {"__sps": {name: {}, ...}} for a list of leaf names.
    const auto leaves = [](std::initializer_list<const char*> names) {
        json sub = json::object();
        for (auto* n : names)
            sub[n] = json::object();
        // The inner braces are a key and its value, so this is an object with one member; without
        // the outer pair it would be an array of two elements.
        return json{{"__sps", sub}};
    };

    json expected = json::object();
    for (auto* leaf : {"DUMMY", "c", "gate", "gate[1]", "gate[2]", "gate[3]", "lim", "s"})
        expected[leaf] = json::object();
    for (int i = 1; i <= 12; ++i)
        expected["c[" + std::to_string(i) + "]"] = json::object();
    for (int i = 1; i <= 10; ++i)
        expected["s[" + std::to_string(i) + "]"] = json::object();

    expected["FDN"] = leaves({"p_obj-29", "p_obj-30", "p_obj-31", "p_obj-32", "p_obj-33", "p_obj-37", "p_obj-39", "p_obj-53", "p_obj-59",
        "p_obj-60", "p_obj-62"});
    // Added after the leaves, as the assignment above replaces the whole "FDN" entry. These two
    // children have a sub-state of their own, one level deeper.
    expected["FDN"]["__sps"]["p_obj-43"] = leaves({"p_obj-29"});
    expected["FDN"]["__sps"]["p_obj-95"] = leaves({"p_obj-27", "p_obj-29", "p_obj-35", "p_obj-36"});
    expected["early"] = json{{"__sps",
        {{"delay", leaves({"p_obj-27"})}, {"filters", leaves({"p_obj-19"})}, {"gains", leaves({"p_obj-19"})},
            {"matrice", leaves({"p_obj-29", "p_obj-4"})}}}};
    for (auto* stage : {"p_obj-1", "p_obj-4", "p_obj-8", "p_obj-16", "p_obj-23", "p_obj-39", "p_obj-40", "p_obj-41", "p_obj-42", "p_obj-46",
             "p_obj-57", "p_obj-90", "p_obj-120"})
        expected[stage] = leaves({"MS", "ST"});
    for (auto* stage : {"p_obj-68", "p_obj-86"})
        expected[stage] = leaves({"MS", "ST", "p_obj-49", "p_obj-53"});
    for (auto* send : {"p_obj-9", "p_obj-49"})
        expected[send] = leaves({"p_obj-24"});

    // Checks the list built here: 8 + 12 + 10 single leaves, "FDN" and "early", then 13 + 2 + 2
    // stages and sends make 49. A name entered twice would overwrite its first entry and lower the
    // count.
    EXPECT_EQ(expected.size(), 49u);
    EXPECT_EQ(preset["__sps"], expected);
}
