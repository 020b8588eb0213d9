/*
 * Converts the plugin's state to and from a zero-terminated JSON text. The outer object holds the
 * editor height, skin and program beside the preset, which is itself JSON text stored as a string
 * under "dspr", so write serialises twice and read parses twice. read answers nullopt for data it
 * cannot accept, and no exception leaves it.
 */
#include "SavedState.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

namespace Vantide::SavedState {
juce::MemoryBlock write(const DSPR::PatcherState& preset, std::int32_t editorHeight, std::int32_t skin, std::int32_t program)
{
    // Texts in the preset that are not valid UTF-8 are written with
    // replacement characters rather than failing the whole save.
    const auto presetText = DSPR::convertPresetToJSONObj(preset).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    auto object = juce::DynamicObject::Ptr(new juce::DynamicObject());
    object->setProperty("dspr", juce::String::fromUTF8(presetText.data(), (int)presetText.size()));
    object->setProperty("ui_h", (int)editorHeight);
    object->setProperty("ui_skin", (int)skin);
    object->setProperty("program", (int)program);
    const auto text = juce::JSON::toString(juce::var(object.get()), false);

    const auto utf8 = text.toRawUTF8();
    const auto length = std::strlen(utf8);
    // One byte longer than the text and zero-filled, so the terminator that read searches for is
    // already in place.
    juce::MemoryBlock block(length + 1, true);
    block.copyFrom(utf8, 0, length);
    return block;
}

namespace {
// A member that may be missing (0) but, when present, holds a whole
// number from 0 to the largest signed 32-bit value.
std::optional<std::int32_t> readCount(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return 0;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= (std::uint64_t)std::numeric_limits<std::int32_t>::max())
        return (std::int32_t)found->get<std::uint64_t>();
    // is_number_integer also holds for unsigned values, so 2147483648 gets this far and fails the
    // upper bound. -1 fails the lower bound, and 2.0 is a float that matches neither test.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0
        && found->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max())
        return (std::int32_t)found->get<std::int64_t>();
    return std::nullopt;
}
} // namespace

std::optional<Contents> read(const void* data, std::size_t size) noexcept
{
    try {
        if (data == nullptr || size == 0)
            return std::nullopt;

        const auto* bytes = static_cast<const char*>(data);
        // The text ends at the first zero byte within size. Bytes after it are ignored, and data
        // without a terminator is refused rather than read past its end.
        const auto* end = static_cast<const char*>(std::memchr(bytes, 0, size));
        if (end == nullptr)
            return std::nullopt;

        // With exceptions turned off, a syntax error gives a discarded value, which the object
        // test below refuses.
        const auto object = nlohmann::json::parse(bytes, end, nullptr, false);
        if (!object.is_object())
            return std::nullopt;

        const auto height = readCount(object, "ui_h");
        const auto skin = readCount(object, "ui_skin");
        const auto program = readCount(object, "program");
        const auto dspr = object.find("dspr");
        if (!height || !skin || !program || dspr == object.end() || !dspr->is_string())
            return std::nullopt;

        const auto presetJson = nlohmann::json::parse(dspr->get_ref<const std::string&>(), nullptr, false);
        // A state with nothing to save is written as null, so null is valid here; contents.preset
        // is then not assigned.
        if (!presetJson.is_object() && !presetJson.is_null())
            return std::nullopt;

        Contents contents;
        contents.editorHeight = *height;
        contents.skin = *skin;
        // readCount answers 0 for a missing member, so this test is what tells a saved program 0
        // from no saved program.
        if (object.contains("program"))
            contents.program = *program;
        if (presetJson.is_object()) {
            contents.preset.reset(new DSPR::PatcherState());
            // A preset that cannot be converted throws here, and the handler below then refuses
            // the whole state, including the height and skin already read.
            DSPR::convertJSONObjToPreset(presetJson, *contents.preset);
        }
        return contents;
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace Vantide::SavedState
