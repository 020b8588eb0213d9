// An LV2 host's way to hear of an edit made in the editor as an edit of its
// own: through the UI's write function, a patch:Set of the parameter's
// property (the framework's wrapper declares each parameter as a
// patch:writable property) on the plug-in's atom control input, with the
// atom:eventTransfer protocol. The host takes it as a change of its own (Ardour
// marks its session modified) and applies it by delivering the message to
// the plug-in's run, which sets the parameter: the host stays the one source
// of the value. LV2 has no gesture for a property (its ui:touch names control
// ports only), so an edit is one message.
//
// Threads: made, used and let go on the host's UI thread, the one that made
// the UI (the only thread on which a UI may call its write function); edit
// declines on any other.
#pragma once

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/atom/forge.h>
#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/ui/ui.h>
#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/urid/urid.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Vantide {

class Lv2HostEdits {
public:
    /** The host's write function and its controller (as the host gave them
        to the UI), its URID map, the index of the plug-in's atom control
        input and the property URI of each host parameter, in the
        parameters' order; the calling thread is taken as the host's UI
        thread. */
    Lv2HostEdits(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2_URID_Map& map, std::uint32_t controlInput,
        const std::vector<std::string>& parameterUris);
    Lv2HostEdits(const Lv2HostEdits&) = delete;
    Lv2HostEdits& operator=(const Lv2HostEdits&) = delete;

    /** Asks the host to set host parameter `index` to `value`, in the
        parameter's own units (as the property's patch:Set carries it), when
        this is the host's UI thread and the parameter has a property; false
        (nothing asked) otherwise. Takes no memory. */
    bool edit(int index, float value) noexcept;

private:
    /** The host's write function and the controller it takes. */
    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    /** The plug-in's atom control input. */
    std::uint32_t controlInput_;
    /** The protocol and the URIDs of the message's parts, mapped once. */
    LV2_URID eventTransfer_, set_, property_, value_;
    /** Writes each message into message_ (the forge maps its atom types once). */
    LV2_Atom_Forge forge_{};
    /** Each host parameter's property. */
    std::vector<LV2_URID> parameters_;
    /** The host's UI thread. */
    std::thread::id thread_;
    /** Where each message is written: a patch:Set with a property and a float value takes 64 bytes. */
    alignas(8) std::array<std::uint8_t, 128> message_{};
};

} // namespace Vantide
