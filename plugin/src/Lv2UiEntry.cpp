// The LV2 bundle's UI entry point: the framework's UI descriptor, whose
// editor is given the host's ui:resize to ask for its size again after a
// drag of its handle (Lv2Editors.h): suil's X11-in-GTK wrapper reads the
// editor's limits only when it is asked for a size; and the host's write
// function, through which the editor's edits reach the host as the host's
// own. Every other entry is the framework's; its descriptor function goes by
// another name where its wrapper is compiled (Bundle.cmake).
#include "Lv2Editors.h"

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/instance-access/instance-access.h>
#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/ui/ui.h>

#include <cstring>

extern "C" const LV2UI_Descriptor* vantide_framework_lv2ui_descriptor(uint32_t index);

namespace {

const LV2UI_Descriptor& framework() { return *vantide_framework_lv2ui_descriptor(0); }

/** The data of the feature `uri` among the host's `features`; null without it. */
const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath, LV2UI_Write_Function write,
    LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* handle = framework().instantiate(&framework(), pluginUri, bundlePath, write, controller, widget, features);
    if (handle == nullptr || features == nullptr)
        return handle;
    // The framework's wrapper makes its editor through the instance the host
    // gives it with instance access, whose processor keeps that editor.
    Vantide::Lv2Editors::Host host;
    host.instance = const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI));
    host.pluginUri = pluginUri;
    host.write = write;
    host.controller = controller;
    host.map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    host.resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
    Vantide::Lv2Editors::made(host);
    return handle;
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    // The framework has one UI: any other it might list is its own.
    if (index != 0 || vantide_framework_lv2ui_descriptor(0) == nullptr)
        return vantide_framework_lv2ui_descriptor(index);
    static const LV2UI_Descriptor descriptor{framework().URI, instantiate, framework().cleanup, framework().port_event,
        framework().extension_data};
    return &descriptor;
}
