// The LV2 bundle's editors, for its UI entry point (Lv2UiEntry.cpp): the
// editor the framework's UI wrapper made is given what the host gave the UI:
// its ui:resize, with which the editor asks the host for its size again
// after a drag of its handle (CustomAudioEditor::askHostForSize), and its
// write function, through which the editor's edits reach the host as the
// host's own (Lv2HostEdits). Plain types only: the entry point is compiled
// in the bundle's own target. Message thread (the host's UI thread) only.
#pragma once

#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/ui/ui.h>
#include <juce_audio_processors/format_types/LV2_SDK/lv2/lv2/urid/urid.h>

namespace Vantide::Lv2Editors {

/** What the host gave the UI it made. */
struct Host {
    /** The plug-in instance's handle, as the host gave it through instance access. */
    void* instance = nullptr;
    /** The plug-in's URI, as the host named it. */
    const char* pluginUri = nullptr;
    /** The host's write function and its controller; the function is null where the host gives none. */
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    /** The host's URID map; null without one. */
    const LV2_URID_Map* map = nullptr;
    /** The host's ui:resize; null without one. */
    const LV2UI_Resize* resize = nullptr;
};

/** The framework's UI wrapper made an editor for the plug-in instance the
    host names: that instance's editor asks this host for its size, and its
    processor asks this host for the editor's edits while the editor is
    open. What the host does not give is not used. Nothing when the instance
    is not one of this plug-in's or has no editor open. */
void made(const Host& host) noexcept;

} // namespace Vantide::Lv2Editors
