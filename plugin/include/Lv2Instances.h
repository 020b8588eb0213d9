// The LV2 bundle's record of its instances, for its entry point
// (Lv2Entry.cpp): the processor of each instance the framework's wrapper
// makes, found by the wrapper's handle, and what activation does to it. The
// handle is the wrapper's own object, which hosts also give the state
// interface and the editor, so the record is kept beside it. Plain types
// only: the entry point is compiled in the bundle's own target.
#pragma once

class CustomAudioProcessor;

namespace Vantide::Lv2Instances {

/** Before the wrapper makes an instance: forgets a processor made on this
    thread outside an instance's making. */
void aboutToMake() noexcept;
/** After the wrapper made the instance of this handle: pairs it with the
    processor made on this thread meanwhile. False when there was no room for
    the pair (the instance is then of no use). */
bool made(void* handle) noexcept;
/** The host activated the instance (never while it runs a block): its
    processor silences what earlier blocks left, as a VST3 host's reset does,
    and keeps its parameters and saved state. Takes no memory. */
void activated(void* handle) noexcept;
/** Before the wrapper deletes the instance. */
void gone(void* handle) noexcept;
/** The processor of the instance of this handle (the one hosts give the
    editor through instance access); null when no instance has it. */
CustomAudioProcessor* processorOf(void* handle) noexcept;

} // namespace Vantide::Lv2Instances
