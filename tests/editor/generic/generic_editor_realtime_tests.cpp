// With the generic editor open, the host's blocks still take no memory from
// the first one: the engine tells the editor of every parameter change on
// the render thread, and the editor only raises a flag there.
#include "GenericEditorTesting.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace DSPR;
using namespace generictest;
using testsupport::ThreadHeapUse;
using testsupport::thisThreadHeapUse;

TEST(GenericEditorRealtime, BlocksTakeNoMemoryWhileTheEditorHearsOfEveryChange)
{
    Rig rig;
    rig.patch->record = false;
    rig.prepare(48000, 512);
    auto editor = std::make_unique<DSPRAudioProcessorEditor>(&rig.adapter, rig.adapter.getCoreObject());
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    ThreadHeapUse used;
    std::atomic<bool> done{false};
    constexpr int blocks = 400;
    std::thread audio([&] {
        const ThreadHeapUse before = thisThreadHeapUse();
        for (int b = 0; b < blocks; ++b) {
            // SPHERE moves every second block (control change 1).
            midi.clear();
            const std::uint8_t cc[] = {0xB0, 1, std::uint8_t((b / 2) % 2 == 0 ? 0 : 127)};
            midi.addEvent(cc, 3, 0);
            rig.adapter.processBlock(buffer, midi);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        used = thisThreadHeapUse() - before;
        done.store(true);
    });
    // The message thread drains the editor's events meanwhile.
    while (!done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    audio.join();

    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_EQ(rig.patch->values[1], 2.0);
    EXPECT_TRUE(pumpUntil([&] { return editor->getParameterRows()[1]->getSlider().getValue() == 1.0; }))
        << "the editor's SPHERE row shows the last change";
    editor.reset();
}
