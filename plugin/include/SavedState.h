// The block the plug-in keeps in the host's saved project: the UTF-8 text of
// one JSON object followed by one zero byte. The object's members, in order:
//   "dspr"     the patch's preset, itself written as compact JSON text
//   "ui_h"     the editor's height (0: the default size)
//   "ui_skin"  the editor's skin number
//   "program"  the host's current program (blocks written before it was kept
//              do without it)
// The object is written one member per line, indented by two spaces, with
// CR LF line breaks.
#pragma once

#include "runtime/DSPR.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Vantide::SavedState {
/** The block for a preset, an editor height, a skin number and the current
    program. A preset that cannot be written as JSON raises the preset
    writer's exception. */
juce::MemoryBlock write(const DSPR::PatcherState& preset, std::int32_t editorHeight, std::int32_t skin, std::int32_t program);

/** What a block restores. */
struct Contents {
    /** The preset to apply; none when the block holds an empty preset. */
    DSPR::UniquePtr<DSPR::PatcherState> preset;
    std::int32_t editorHeight = 0;
    std::int32_t skin = 0;
    /** The current program; none when the block does not say. */
    std::optional<std::int32_t> program;
};

/** Reads a block. Answers nothing, and throws nothing, when the block is not
    one this plug-in writes: no zero byte, text that is not JSON or not an
    object, a "dspr" that is missing or not the text of a preset, an editor
    height or skin that is not a whole number from 0 to 2^31 - 1, or a preset
    the preset reader refuses, or a "program" that is not such a number. A
    missing "ui_h" or "ui_skin" reads as 0. */
std::optional<Contents> read(const void* data, std::size_t size) noexcept;
} // namespace Vantide::SavedState
