// With the generic editor open, the host's blocks still take no memory from
// the first one: the engine tells the editor of every parameter change on
// the render thread, and the editor only raises a flag there.
#include "GenericEditorTesting.h"

#include "RealtimeRendering.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace generictest;
using testsupport::ThreadHeapUse;

TEST(GenericEditorRealtime, BlocksTakeNoMemoryWhileTheEditorHearsOfEveryChange)
{
    Rig rig;
    rig.patch->record = false;
    rig.prepare(48000, 512);
    auto editor = std::make_unique<DSPRAudioProcessorEditor>(&rig.adapter, rig.adapter.getCoreObject());
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    // SPHERE moves every second block (control change 1); the message
    // thread drains the editor's events meanwhile.
    const ThreadHeapUse used = adaptertest::renderOnAThreadOfItsOwn(0, 400, [&](int b) {
        midi.clear();
        const std::uint8_t cc[] = {0xB0, 1, std::uint8_t((b / 2) % 2 == 0 ? 0 : 127)};
        midi.addEvent(cc, 3, 0);
        rig.adapter.processBlock(buffer, midi);
    });

    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_EQ(rig.patch->values[1], 2.0);
    EXPECT_TRUE(pumpUntil([&] { return editor->getParameterRows()[1]->getSlider().getValue() == 1.0; }))
        << "the editor's SPHERE row shows the last change";
    editor.reset();
}
