#include "Lv2Editors.h"

#include "CustomAudioEditor.h"

void Vantide::Lv2Editors::made(void* window, void* host, int (*resize)(void*, int, int)) noexcept
{
    if (window == nullptr || resize == nullptr)
        return;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i) {
        auto* peer = juce::ComponentPeer::getPeer(i);
        if (peer == nullptr || peer->getNativeHandle() != window)
            continue;
        for (auto* child : peer->getComponent().getChildren())
            if (auto* editor = dynamic_cast<CustomAudioEditor*>(child)) {
                try {
                    // The size the framework's wrapper asks for: the editor's
                    // area in the wrapper's component, which holds it.
                    editor->askHostForSize = [editor, host, resize] {
                        auto* holder = editor->getParentComponent();
                        const auto area
                            = holder != nullptr ? holder->getLocalArea(editor, editor->getLocalBounds()) : editor->getLocalBounds();
                        resize(host, area.getWidth(), area.getHeight());
                    };
                } catch (...) {
                    // Without the memory for it, the editor does not ask.
                }
            }
    }
}
