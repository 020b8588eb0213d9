// The LV2 bundle's entry point: the framework's LV2 descriptor with an
// activation of the plug-in's own. The framework's LV2 wrapper (JUCE 7.0.5)
// prepares its processor once, when it makes the instance, and its activate
// and deactivate do nothing, while the LV2 standard asks activate to reset
// all state that depends on the instance's history: hosts deactivate and
// activate an instance when it is switched off and on or the transport
// changes, and some apply one instance to one piece of audio after another.
// Every other entry is the framework's; its descriptor function goes by
// another name where its wrapper is compiled (Bundle.cmake).
#include "Lv2Instances.h"

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/core/lv2.h>

extern "C" const LV2_Descriptor* vantide_framework_lv2_descriptor(uint32_t index);

namespace {

const LV2_Descriptor& framework() { return *vantide_framework_lv2_descriptor(0); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath, const LV2_Feature* const* features)
{
    Vantide::Lv2Instances::aboutToMake();
    LV2_Handle handle = nullptr;
    try {
        handle = framework().instantiate(&framework(), rate, bundlePath, features);
    } catch (...) {
        // Nothing may reach the host; the framework's instance unwound.
        return nullptr;
    }
    if (!Vantide::Lv2Instances::made(handle)) {
        framework().cleanup(handle);
        return nullptr;
    }
    return handle;
}

void activate(LV2_Handle handle)
{
    framework().activate(handle);
    Vantide::Lv2Instances::activated(handle);
}

void cleanup(LV2_Handle handle)
{
    Vantide::Lv2Instances::gone(handle);
    framework().cleanup(handle);
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (vantide_framework_lv2_descriptor(index) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor{framework().URI, instantiate, framework().connect_port, activate, framework().run,
        framework().deactivate, cleanup, framework().extension_data};
    return &descriptor;
}
