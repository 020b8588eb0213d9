// With the plug-in's own editor open, the host's blocks take no memory from
// the first one: the engine tells the editor of every parameter change on the
// render thread, where the editor only raises a flag; its timer drains the
// changes on the message thread and the page hears of them.
#include "support/RecordingTransport.h"

#include "AllocationCounter.h"
#include "CustomAudioEditor.h"
#include "CustomAudioProcessor.h"
#include "RealtimeRendering.h"

#include <gtest/gtest.h>

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TEST(ProcessorEditorRealtime, BlocksTakeNoMemoryWhileTheEditorHearsOfEveryChange)
{
    editortest::RecordingTransport::install();
    std::unique_ptr<CustomAudioProcessor> instance(dynamic_cast<CustomAudioProcessor*>(createPluginFilter()));
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000, 512);
    std::unique_ptr<CustomAudioEditor> editor(dynamic_cast<CustomAudioEditor*>(instance->createEditor()));
    ASSERT_NE(editor, nullptr);
    auto* page = editortest::RecordingTransport::latest();
    ASSERT_NE(page, nullptr);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(64);
    // In a host the framework's message queue has long been in use; here it
    // takes its first room when the first message is posted. Not a block.
    juce::MessageManager::callAsync([] {});
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);

    // SPHERE moves every second block (control change 1) while the message
    // thread runs the editor's timer.
    const auto used = adaptertest::renderOnAThreadOfItsOwn(0, 300, [&](int b) {
        buffer.clear();
        midi.clear();
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, (b / 2) % 2 == 0 ? 0 : 127), 0);
        instance->processBlock(buffer, midi);
    });
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);

    // The last change reaches the page through the timer.
    const juce::String last = "\"{\\\"id\\\":1, \\\"value\\\":2.000000}\"";
    bool heard = false;
    for (int round = 0; round < 100 && !heard; ++round) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        const auto records = page->eventTexts("juce::param");
        heard = !records.empty() && records.back() == last;
    }
    EXPECT_TRUE(heard);
    editor.reset();
}
