/*
 * Holds one counted reference to a component handler and sends single-value edits through it.
 * setHandler swaps the reference and records the calling thread, and edit works only on that
 * thread. The destructor drops the reference through the same swap.
 */
#include "adapter/Vst3HostEdits.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

namespace DSPR {

Vst3HostEdits::~Vst3HostEdits() { setHandler(nullptr); }

void Vst3HostEdits::setHandler(Steinberg::FUnknown* handler)
{
    Steinberg::Vst::IComponentHandler* taken = nullptr;
    if (handler != nullptr) {
        void* found = nullptr;
        if (handler->queryInterface(Steinberg::Vst::IComponentHandler_iid, &found) == Steinberg::kResultOk)
            taken = static_cast<Steinberg::Vst::IComponentHandler*>(found);
    }
    thread_.store(std::this_thread::get_id());
    // The reference that queryInterface added is given back here, once handler_ no longer holds
    // the old pointer.
    if (Steinberg::Vst::IComponentHandler* old = handler_.exchange(taken))
        old->release();
}

bool Vst3HostEdits::edit(const juce::String& parameterId, float value)
{
    Steinberg::Vst::IComponentHandler* handler = handler_.load();
    if (handler == nullptr || std::this_thread::get_id() != thread_.load())
        return false;
    const Steinberg::Vst::ParamID id = parameterIdFor(parameterId);
    if (handler->beginEdit(id) != Steinberg::kResultOk)
        return false;
    const bool done = handler->performEdit(id, static_cast<Steinberg::Vst::ParamValue>(value)) == Steinberg::kResultOk;
    // A gesture that began is closed even when performEdit fails.
    handler->endEdit(id);
    return done;
}

// A hash of -1 is 0xffffffff unsigned and becomes 2147483647.
std::uint32_t Vst3HostEdits::parameterIdFor(const juce::String& parameterId) noexcept
{
    // Some hosts take an id with the top bit set for a negative number; the
    // wrapper clears it for them.
    return static_cast<std::uint32_t>(parameterId.hashCode()) & 0x7fffffffu;
}

} // namespace DSPR
