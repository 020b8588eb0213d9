// The LV2 bundle's editors, for its UI entry point (Lv2UiEntry.cpp): the
// editor the framework's UI wrapper made is given the host's ui:resize, with
// which it asks the host for its size again after a drag of its handle
// (CustomAudioEditor::askHostForSize). Plain types only: the entry point is
// compiled in the bundle's own target. Message thread (the host's UI
// thread) only.
#pragma once

namespace Vantide::Lv2Editors {

/** The framework's UI wrapper made an editor for the plug-in instance
    `instance` (the handle the host gave it through instance access): that
    instance's editor asks the host for its size with `resize` (the host's
    ui:resize, and its `host` handle). Nothing when the instance is not one
    of this plug-in's or has no editor open. */
void made(void* instance, void* host, int (*resize)(void* host, int width, int height)) noexcept;

} // namespace Vantide::Lv2Editors
