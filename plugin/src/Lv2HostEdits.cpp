/*
 * Turns a parameter edit into a patch:Set atom and hands it to the host's UI write function. The
 * constructor maps the URIDs once, so that edit has only to forge the message into the fixed
 * message_ buffer and send it. The forge and the buffer are reused by each call without a lock,
 * which is why edits are tied to the constructing thread.
 */
#include "Lv2HostEdits.h"

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/atom/atom.h>
#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/patch/patch.h>

namespace Vantide {

Lv2HostEdits::Lv2HostEdits(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2_URID_Map& map, std::uint32_t controlInput,
    const std::vector<std::string>& parameterUris)
    : write_(write), controller_(controller), controlInput_(controlInput), eventTransfer_(map.map(map.handle, LV2_ATOM__eventTransfer)),
      set_(map.map(map.handle, LV2_PATCH__Set)), property_(map.map(map.handle, LV2_PATCH__property)),
      value_(map.map(map.handle, LV2_PATCH__value)), thread_(std::this_thread::get_id())
{
    lv2_atom_forge_init(&forge_, const_cast<LV2_URID_Map*>(&map));
    parameters_.reserve(parameterUris.size());
    // Keeps the caller's order, so that an index given to edit selects the URID of
    // parameterUris[index].
    for (const auto& uri : parameterUris)
        parameters_.push_back(map.map(map.handle, uri.c_str()));
}

bool Lv2HostEdits::edit(int index, float value) noexcept
{
    // A call from a thread other than the constructing one is refused here, before it can touch
    // the shared buffer.
    if (write_ == nullptr || index < 0 || static_cast<std::size_t>(index) >= parameters_.size() || std::this_thread::get_id() != thread_)
        return false;
    // Rewinds the forge to the start of message_, so each edit overwrites the one before.
    lv2_atom_forge_set_buffer(&forge_, message_.data(), message_.size());
    LV2_Atom_Forge_Frame frame;
    const auto written = lv2_atom_forge_object(&forge_, &frame, 0, set_);
    lv2_atom_forge_key(&forge_, property_);
    lv2_atom_forge_urid(&forge_, parameters_[static_cast<std::size_t>(index)]);
    lv2_atom_forge_key(&forge_, value_);
    lv2_atom_forge_float(&forge_, value);
    lv2_atom_forge_pop(&forge_, &frame);
    // The reference is 0 when the object header did not fit, which gives null here, and nothing is
    // sent.
    const auto* atom = lv2_atom_forge_deref(&forge_, written);
    if (atom == nullptr)
        return false;
    write_(controller_, controlInput_, lv2_atom_total_size(atom), eventTransfer_, atom);
    return true;
}

} // namespace Vantide
