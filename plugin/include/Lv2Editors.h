// The LV2 bundle's editors, for its UI entry point (Lv2UiEntry.cpp): the
// editor the framework's UI wrapper made is given the host's ui:resize, with
// which it asks the host for its size again after a drag of its handle
// (CustomAudioEditor::askHostForSize). Plain types only: the entry point is
// compiled in the bundle's own target. Message thread (the host's UI
// thread) only.
#pragma once

namespace Vantide::Lv2Editors {

/** The framework's UI wrapper made an editor in the window `window` (the
    widget it hands the host): that editor asks the host for its size with
    `resize` (the host's ui:resize, and its `host` handle). Nothing when
    no editor of this plug-in is in that window. */
void made(void* window, void* host, int (*resize)(void* host, int width, int height)) noexcept;

} // namespace Vantide::Lv2Editors
