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

// A host block with more MIDI messages than the room taken at preparation:
// the rest are dropped and counted, and nothing is taken from the heap.
TEST(AdapterRealtime, MidiBeyondTheRoomIsDroppedAndCounted)
{
    Rig rig;
    rig.patch->record = false;
    rig.prepare(48000, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(1 << 20);
    juce::AudioBuffer<float> block(2, 512);
    const int sent = static_cast<int>(JuceAudioProcessor::midiRoom) + 500;
    const ThreadHeapUse used = renderOnAThreadOfItsOwn(0, 3, [&](int) {
        midi.clear();
        for (int m = 0; m < sent; ++m) {
            const std::uint8_t note[] = {0x90, std::uint8_t(m % 128), 100};
            midi.addEvent(note, 3, m % 512);
        }
        rig.adapter.processBlock(block, midi);
    });
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_EQ(rig.adapter.getNumDroppedMidiMessages(), 3u * 500u);
    EXPECT_EQ(rig.patch->midiReceived, 3 * static_cast<long>(JuceAudioProcessor::midiRoom));
}
