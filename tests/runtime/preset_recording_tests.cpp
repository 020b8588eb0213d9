// The preset recording: what patch code writes into it comes back as the
// state store would have held it; values written over; running out of room.
#include "runtime/state/PresetRecording.h"
#include "runtime/state/PresetJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace DSPR;

namespace {

// The same writes, once into a state store and once into a recording.
using Script = std::function<void(PatcherStateInterface&)>;

// Gives the expected result. With the store as the reference, the cases need no JSON written by
// hand, and a changed rule in the store becomes a demand on the recording.
nlohmann::json throughStore(const Script& script)
{
    PatcherState store;
    script(store);
    return convertPresetToJSONObj(store);
}

// Records the script, then replays it into an empty store and the same writer, so a difference
// comes from the recording. The complete() check tells an entry dropped for lack of room from one
// recorded wrongly.
nlohmann::json throughRecording(const Script& script, const std::vector<PresetRecording::ValueOverride>& overrides = {})
{
    PresetRecording recording;
    script(recording.start(true));
    EXPECT_TRUE(recording.complete());
    PatcherState copy;
    recording.copyTo(copy, overrides);
    return convertPresetToJSONObj(copy);
}

} // namespace

TEST(PresetRecording, GivesBackWhatTheStateStoreWouldHold)
{
    const struct {
        const char* what;
        Script script;
    } cases[] = {
        {"nothing", [](PatcherStateInterface&) {}},
        {"numbers of every kind",
            [](PatcherStateInterface& s) {
                s.add("f", 0.5f);
                s.add("d", -2.25);
                s.add("l", 7L);
                s.add("u", 9u);
                // 1ULL << 40 is 1099511627776, which needs more than 32 bits, so narrowing it on
                // the way would show.
                s.add("w", 1ULL << 40);
                s.add("b", true);
            }},
        {"texts and lists",
            [](PatcherStateInterface& s) {
                s.add("t", "dspr ü");
                s.add("empty text", "");
                s.add("list", list{1, 2.5, -3});
                s.add("empty list", list{});
            }},
        {"add never overwrites",
            [](PatcherStateInterface& s) {
                s.add("x", 1.0);
                s.add("x", 2.0);
                s.add("x", "three");
            }},
        {"nested states, empty ones and a value turned into one",
            [](PatcherStateInterface& s) {
                s.getSubState("bypass").add("value", 1.0);
                s.getSubState("__sps").getSubState("DUMMY");
                s.getSubState("__sps").getSubState("FDN").getSubState("__sps").getSubState("line").add("g", list{0.5});
                s.add("was a number", 4.0);
                s.getSubState("was a number").add("now", 5.0);
            }},
        {"indexed series in any order",
            [](PatcherStateInterface& s) {
                // Index 1 comes before 0, so the series has a gap for a moment, and is opened
                // again later to receive "w". In the end 0, 1 and 2 must all exist, as the writer
                // throws on a gap.
                s.getSubStateAt("voices", 1).add("v", 1.0);
                s.getSubStateAt("voices", 0).add("v", 0.0);
                s.getSubStateAt("voices", 1).add("w", 2.0);
                s.getSubStateAt("voices", 2);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(throughRecording(c.script), throughStore(c.script));
    }
}

TEST(PresetRecording, OverridesReplaceATopLevelParameterValue)
{
    const Script script = [](PatcherStateInterface& s) {
        s.getSubState("SPHERE").add("value", 1.0);
        s.getSubState("CONTOUR").add("value", "not a number");
        s.getSubState("__sps").getSubState("SPHERE").add("value", 1.0);
    };
    const auto json = throughRecording(script, {{"SPHERE", 2.0}, {"CONTOUR", 0.0}, {"absent", 3.0}});
    EXPECT_EQ(json["SPHERE"]["value"], 2.0);
    EXPECT_EQ(json["CONTOUR"]["value"], "not a number") << "only a number is replaced";
    EXPECT_EQ(json["__sps"]["SPHERE"]["value"], 1.0) << "only at the top";
    EXPECT_FALSE(json.contains("absent")) << "nothing is added";
}

TEST(PresetRecording, WithoutRoomEntriesAreLeftOutAndTheRecordingIsMarked)
{
    PresetRecording recording;
    // The root, "a", "c" and the "value" inside "c" take four of the five entries. "d" is refused
    // all the same, because "b" uses up an entry even though its list does not fit.
    recording.reserve(5, 64, 2); // the root and four entries
    PatcherStateInterface& root = recording.start(false);
    root.add("a", 1.0);
    root.add("b", list{1, 2, 3}); // three values, room for two
    root.getSubState("c").add("value", 2.0);
    root.add("d", 3.0); // no entry left
    // Running out of room throws nothing, so a caller has to ask complete() before taking the copy
    // as whole; copyTo still hands over what fitted.
    EXPECT_FALSE(recording.complete());
    PatcherState copy;
    recording.copyTo(copy);
    const auto json = convertPresetToJSONObj(copy);
    EXPECT_EQ(json["a"], 1.0);
    EXPECT_EQ(json["c"]["value"], 2.0);
    EXPECT_FALSE(json.contains("b"));
    EXPECT_FALSE(json.contains("d"));

    // A new start forgets the old recording.
    recording.start(false).add("e", 4.0);
    // start clears the mark and frees the used entries without another reserve, so "e" fits
    // although the first run had filled all five.
    EXPECT_TRUE(recording.complete());
    PatcherState second;
    recording.copyTo(second);
    EXPECT_EQ(convertPresetToJSONObj(second), nlohmann::json::parse(R"({"e": 4.0})"));
}
