#include "Lv2Editors.h"

#include "CustomAudioEditor.h"
#include "CustomAudioProcessor.h"
#include "Lv2Instances.h"

void Vantide::Lv2Editors::made(void* instance, void* host, int (*resize)(void*, int, int)) noexcept
{
    if (instance == nullptr || resize == nullptr)
        return;
    auto* processor = Lv2Instances::processorOf(instance);
    // The wrapper made the editor through the instance's processor, which
    // keeps it as its active editor.
    auto* editor = processor != nullptr ? dynamic_cast<CustomAudioEditor*>(processor->getActiveEditor()) : nullptr;
    if (editor == nullptr)
        return;
    try {
        // The size the framework's wrapper asks for: the editor's area in
        // the wrapper's component, which holds it.
        editor->askHostForSize = [editor, host, resize] {
            auto* holder = editor->getParentComponent();
            const auto area = holder != nullptr ? holder->getLocalArea(editor, editor->getLocalBounds()) : editor->getLocalBounds();
            resize(host, area.getWidth(), area.getHeight());
        };
    } catch (...) {
        // Without the memory for it, the editor does not ask.
    }
}
