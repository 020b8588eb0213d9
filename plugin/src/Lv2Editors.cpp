#include "Lv2Editors.h"

#include "CustomAudioEditor.h"
#include "CustomAudioProcessor.h"
#include "Lv2HostEdits.h"
#include "Lv2Instances.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

/** The editor asks the host for its size with the host's ui:resize. */
void askForSizeThrough(CustomAudioEditor& editor, const LV2UI_Resize& resize)
{
    // The size the framework's wrapper asks for: the editor's area in the
    // wrapper's component, which holds it.
    editor.askHostForSize = [editor = &editor, host = resize.handle, ask = resize.ui_resize] {
        auto* holder = editor->getParentComponent();
        const auto area = holder != nullptr ? holder->getLocalArea(editor, editor->getLocalBounds()) : editor->getLocalBounds();
        ask(host, area.getWidth(), area.getHeight());
    };
}

/** The host's way to hear of the editor's edits, with the framework's
    wrapper's names for what the plug-in's description declares: each
    parameter is the property of the plug-in's URI, a colon and the
    parameter's identifier (the adapter's identifiers need none of the
    escaping the wrapper would give other characters), and the atom control
    input follows the audio inputs and outputs. */
std::unique_ptr<Vantide::Lv2HostEdits> hostEditsFor(CustomAudioProcessor& processor, const Vantide::Lv2Editors::Host& host)
{
    std::vector<std::string> uris;
    for (auto* parameter : processor.getParameters()) {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(parameter);
        const auto id = withId != nullptr ? withId->paramID : juce::String(parameter->getParameterIndex());
        uris.push_back(std::string(host.pluginUri) + ":" + id.toStdString());
    }
    const auto controlInput = static_cast<std::uint32_t>(processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels());
    return std::make_unique<Vantide::Lv2HostEdits>(host.write, host.controller, *host.map, controlInput, uris);
}

} // namespace

void Vantide::Lv2Editors::made(const Host& host) noexcept
{
    if (host.instance == nullptr)
        return;
    auto* processor = Lv2Instances::processorOf(host.instance);
    // The wrapper made the editor through the instance's processor, which
    // keeps it as its active editor.
    auto* editor = processor != nullptr ? dynamic_cast<CustomAudioEditor*>(processor->getActiveEditor()) : nullptr;
    if (editor == nullptr)
        return;
    try {
        if (host.resize != nullptr && host.resize->ui_resize != nullptr)
            askForSizeThrough(*editor, *host.resize);
        if (host.write != nullptr && host.map != nullptr && host.pluginUri != nullptr)
            processor->useLv2HostEdits(hostEditsFor(*processor, host));
    } catch (...) {
        // Without the memory for it, the editor does not ask, and its edits
        // go as where the host takes none.
    }
}
