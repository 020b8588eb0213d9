// The saved-state block: its exact text, the round trip, and a table of
// malformed blocks that restore nothing.
#include "SavedState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace Vantide;

namespace {
// Takes the block's full size, so the zero byte at its end stays part of the compared text.
std::string textOf(const juce::MemoryBlock& block) { return std::string(static_cast<const char*>(block.getData()), block.getSize()); }

DSPR::UniquePtr<DSPR::PatcherState> presetFrom(const char* jsonText)
{
    DSPR::UniquePtr<DSPR::PatcherState> state(new DSPR::PatcherState());
    DSPR::convertJSONObjToPreset(nlohmann::json::parse(jsonText), *state);
    return state;
}

// Passes the size without the string's own terminator, so a row that lacks the zero byte really is
// read without one.
std::optional<SavedState::Contents> readText(const std::string& text) { return SavedState::read(text.data(), text.size()); }
} // namespace

TEST(SavedState, WritesMultiLineJsonWithCrLfTwoSpaceIndentAndOneZeroByte)
{
    const auto preset = presetFrom(R"({"SPHERE": {"value": 1.0}, "name": "a \"quoted\" back\\slash"})");
    const auto block = SavedState::write(*preset, 205, 1, 1);

    // Taken from the converted preset and not from the text above, because the conversion decides
    // key order and number format.
    const auto presetText = DSPR::convertPresetToJSONObj(*preset).dump();
    // Backslashes must be doubled first. The other way round, the backslash added before each
    // quote would itself be doubled, and the quote would end the string early.
    auto escaped = juce::String(presetText).replace("\\", "\\\\").replace("\"", "\\\"").toStdString();
    const std::string expected
        = "{\r\n  \"dspr\": \"" + escaped + "\",\r\n  \"ui_h\": 205,\r\n  \"ui_skin\": 1,\r\n  \"program\": 1\r\n}" + std::string(1, '\0');
    EXPECT_EQ(textOf(block), expected);
}

TEST(SavedState, RoundTripRestoresPresetHeightSkinAndProgram)
{
    const auto preset = presetFrom(R"({"SPHERE": {"value": 2.0}, "__sps": {"lim": {"x": [1.0, 2.5]}}, "t": "ü"})");
    const auto block = SavedState::write(*preset, 300, 1, 1);

    const auto contents = SavedState::read(block.getData(), block.getSize());
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->editorHeight, 300);
    EXPECT_EQ(contents->skin, 1);
    EXPECT_EQ(contents->program, std::optional<std::int32_t>(1));
    ASSERT_TRUE(contents->preset);
    // Compares JSON values, so neither spacing nor key order in the stored text matters.
    EXPECT_EQ(DSPR::convertPresetToJSONObj(*contents->preset), DSPR::convertPresetToJSONObj(*preset));
}

TEST(SavedState, AcceptedBlocks)
{
    struct Row {
        const char* what;
        std::string text;
        int height, skin;
        bool hasPreset;
        // Stays empty when the block has no "program", which the reader must keep apart from a
        // stored 0. The missing editor values, in contrast, read as 0.
        std::optional<std::int32_t> program = std::nullopt;
    };
    // Built by count, because appending the literal "\0" would add nothing: it ends at its first
    // zero.
    const std::string z(1, '\0');
    const Row rows[] = {
        {"as written", "{\"dspr\": \"{}\", \"ui_h\": 300, \"ui_skin\": 1}" + z, 300, 1, true},
        {"missing editor values read as 0", "{\"dspr\": \"{}\"}" + z, 0, 0, true},
        {"an empty preset restores no patch state", "{\"dspr\": \"null\", \"ui_h\": 7, \"ui_skin\": 2}" + z, 7, 2, false},
        {"bytes after the zero byte are ignored", "{\"dspr\": \"{}\", \"ui_h\": 1}" + z + "garbage", 1, 0, true},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF{\"dspr\": \"{}\", \"ui_h\": 2}" + z, 2, 0, true},
        {"largest height", "{\"dspr\": \"{}\", \"ui_h\": 2147483647}" + z, 2147483647, 0, true},
        {"a block written before the program was kept", "{\"dspr\": \"{}\", \"ui_h\": 300, \"ui_skin\": 1}" + z, 300, 1, true},
        {"with the program", "{\"dspr\": \"{}\", \"ui_h\": 300, \"ui_skin\": 1, \"program\": 0}" + z, 300, 1, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto contents = readText(row.text);
        ASSERT_TRUE(contents.has_value());
        EXPECT_EQ(contents->editorHeight, row.height);
        EXPECT_EQ(contents->skin, row.skin);
        // "null" as the preset is accepted but leaves this pointer empty, so callers must check it
        // before use.
        EXPECT_EQ((bool)contents->preset, row.hasPreset);
        EXPECT_EQ(contents->program, row.program);
    }
}

TEST(SavedState, MalformedBlocksRestoreNothingAndThrowNothing)
{
    // A block that write itself made, so the rows cut from it are wrong only in what was cut off.
    const auto good = [] {
        auto p = presetFrom(R"({"SPHERE": {"value": 2.0}})");
        return textOf(SavedState::write(*p, 300, 1, 0));
    }();
    const std::string z(1, '\0');
    std::string deep;
    // Makes 300 objects, one inside the other. The quotes carry a backslash because this text sits
    // inside the "dspr" string; once unescaped it is valid JSON, so only its depth can get it
    // refused.
    for (int i = 0; i < 300; ++i)
        deep += "{\\\"a\\\":";
    deep += "1";
    for (int i = 0; i < 300; ++i)
        deep += "}";

    struct Row {
        const char* what;
        std::string text;
    };
    // Most rows spoil one thing in an otherwise acceptable block. 2147483648 is one more than the
    // largest height accepted above, and the UTF-16 row gives its length of 6 because it contains
    // zero bytes.
    const Row rows[] = {
        {"empty block", ""},
        {"only the zero byte", z},
        {"missing the zero byte", good.substr(0, good.size() - 1)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"truncated, zero byte kept", good.substr(0, good.size() / 2) + z},
        {"not JSON", "hello" + z},
        {"JSON, not an object", "[1, 2, 3]" + z},
        {"a number", "42" + z},
        {"dspr missing", "{\"ui_h\": 300, \"ui_skin\": 1}" + z},
        {"dspr not a string", "{\"dspr\": {\"SPHERE\": {\"value\": 1}}, \"ui_h\": 300}" + z},
        {"dspr not JSON", "{\"dspr\": \"{oops\", \"ui_h\": 300}" + z},
        {"dspr empty text", "{\"dspr\": \"\", \"ui_h\": 300}" + z},
        {"dspr an array", "{\"dspr\": \"[1, 2]\", \"ui_h\": 300}" + z},
        {"dspr a number", "{\"dspr\": \"3\", \"ui_h\": 300}" + z},
        {"preset with a mixed list", "{\"dspr\": \"{\\\"x\\\": [1, \\\"a\\\"]}\", \"ui_h\": 300}" + z},
        {"preset nested too deeply", "{\"dspr\": \"" + deep + "\"}" + z},
        {"ui_h a string", "{\"dspr\": \"{}\", \"ui_h\": \"300\"}" + z},
        {"ui_h fractional", "{\"dspr\": \"{}\", \"ui_h\": 300.5}" + z},
        {"ui_h negative", "{\"dspr\": \"{}\", \"ui_h\": -1}" + z},
        {"ui_h too large", "{\"dspr\": \"{}\", \"ui_h\": 2147483648}" + z},
        {"ui_skin null", "{\"dspr\": \"{}\", \"ui_skin\": null}" + z},
        {"ui_skin boolean", "{\"dspr\": \"{}\", \"ui_skin\": true}" + z},
        {"program negative", "{\"dspr\": \"{}\", \"program\": -1}" + z},
        {"program a string", "{\"dspr\": \"{}\", \"program\": \"1\"}" + z},
        {"UTF-16 text", std::string("\xFF\xFE{\0\"\0", 6) + z},
    };
    // An exception from read would fail the test here, so each row also shows that nothing is
    // thrown.
    for (const auto& row : rows)
        EXPECT_FALSE(readText(row.text).has_value()) << row.what;

    // A null pointer must be refused whatever size comes with it.
    EXPECT_FALSE(SavedState::read(nullptr, 10).has_value());
}
