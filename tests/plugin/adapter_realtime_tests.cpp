// From the first block after preparation, on whatever thread the host
// renders, the adapter's block path takes no memory and gives none back:
// play-head events, host MIDI in and out, the patch's parameter notices to
// the host and the buffer conversion.
#include "AdapterTesting.h"

#include "RealtimeRendering.h"

#include <gtest/gtest.h>

using namespace DSPR;
using namespace adaptertest;
using testsupport::ThreadHeapUse;

TEST(AdapterRealtime, BlocksTakeNoMemoryFromTheFirstOnAnyRenderThread)
{
    Rig rig;
    rig.patch->record = false;
    rig.prepare(48000, 512);
    TestPlayHead playHead;
    rig.adapter.setPlayHead(&playHead);
    HostListener host;
    rig.adapter.addListener(&host);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    // The host renders on a thread of its own while the message thread
    // (this one) hands the patch's notices to the host.
    auto render = [&](int first, int count) {
        return renderOnAThreadOfItsOwn(first, count, [&](int b) {
            playHead.position.setBpm(120.0 + b / 100);
            playHead.position.setPpqPosition(b * 0.02);
            playHead.position.setIsPlaying(b % 50 < 25);
            midi.clear();
            const std::uint8_t cc[] = {0xB0, 1, std::uint8_t(b % 2 == 0 ? 0 : 127)};
            midi.addEvent(cc, 3, b % 512);
            const int n = b % 3 == 0 ? 512 : 200;
            juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, n);
            rig.adapter.processBlock(block, midi);
        });
    };
    const ThreadHeapUse first = render(0, 300);
    const ThreadHeapUse second = render(300, 300); // the host moved rendering
    rig.pump();
    rig.adapter.setPlayHead(nullptr);
    rig.adapter.removeListener(&host);

    EXPECT_EQ(first.allocations, 0u);
    EXPECT_EQ(first.frees, 0u);
    EXPECT_EQ(second.allocations, 0u);
    EXPECT_EQ(second.frees, 0u);
    EXPECT_GT(std::count(host.log.begin(), host.log.end(), "begin 1"), 10) << "the host heard the control changes";
    EXPECT_EQ(rig.patch->midiReceived, 600);
}
