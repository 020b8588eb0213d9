// A VST3 host's component handler, for telling the host of a parameter's
// value at once. The framework's VST3 wrapper passes the processor's own
// changes on at once only from the plug-in's message thread (on Linux a
// thread of the plug-in's, not the host's); from the host's thread they
// would reach the host with a later block, after the host has read its copy.
// Through the handler the host holds the value when the call returns.
//
// Threads: setHandler on the host's thread that connects the plug-in (the
// host's user-interface thread, which the format requires for the handler's
// calls); edit on any thread, where it declines unless it is that same
// thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace Steinberg {
class FUnknown;
namespace Vst {
class IComponentHandler;
}
} // namespace Steinberg

namespace DSPR {

class Vst3HostEdits {
public:
    Vst3HostEdits() = default;
    Vst3HostEdits(const Vst3HostEdits&) = delete;
    Vst3HostEdits& operator=(const Vst3HostEdits&) = delete;
    // Lets go of the handler.
    ~Vst3HostEdits();

    // Takes the handler the host gave the wrapper (one that is not a
    // component handler, or none, lets go of the one held) and takes the
    // calling thread as the host's.
    void setHandler(Steinberg::FUnknown* handler);

    // An edit gesture that sets the parameter whose framework identifier
    // (juce::AudioProcessorParameterWithID::paramID) is `parameterId` to the
    // normalised `value` in the host, when there is a handler and this is
    // the host's thread; false (nothing done) otherwise.
    bool edit(const juce::String& parameterId, float value);

    // The id the framework's VST3 wrapper gives the parameter of this
    // framework identifier: the text's hash with the top bit cleared.
    static std::uint32_t parameterIdFor(const juce::String& parameterId) noexcept;

private:
    std::atomic<Steinberg::Vst::IComponentHandler*> handler_{nullptr};
    std::atomic<std::thread::id> thread_{};
};

} // namespace DSPR
