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

namespace {

struct HostRun {
    std::vector<std::vector<float>> output;
    testsupport::ThreadHeapUse heap;
    long midiOut = 0;
    long engineBlocks = 0;
    std::uint64_t droppedMidiOutput = 0;
};

// Streams `input` through a fresh adapter prepared for `announced` samples,
// in host blocks of `size`, on a render thread of its own. Every host block
// carries four notes in a buffer that grew just big enough for them; the
// patch echoes them and sends three notes of its own in each of its blocks.
HostRun runInHostBlocks(bool fixedBlocks, int announced, int size, const std::vector<std::vector<float>>& input)
{
    Rig rig;
    rig.patch->record = false;
    rig.patch->markBlocks = true;
    rig.patch->fixedBlocks = fixedBlocks;
    rig.patch->notesPerBlock = 3;
    rig.prepare(48000, announced);
    const int total = static_cast<int>(input[0].size());
    HostRun run;
    run.output.assign(2, std::vector<float>(static_cast<std::size_t>(total)));
    juce::AudioBuffer<float> storage(2, size);
    juce::MidiBuffer midi;
    auto addNotes = [&midi] {
        midi.clear();
        for (int m = 0; m < 4; ++m) {
            const std::uint8_t note[] = {0x90, std::uint8_t(60 + m), 100};
            midi.addEvent(note, 3, m);
        }
    };
    addNotes();
    run.heap = renderOnAThreadOfItsOwn(0, total / size, [&](int b) {
        for (int c = 0; c < 2; ++c)
            std::copy_n(input[static_cast<std::size_t>(c)].data() + b * size, size, storage.getWritePointer(c));
        addNotes();
        rig.adapter.processBlock(storage, midi);
        run.midiOut += midi.getNumEvents();
        for (int c = 0; c < 2; ++c)
            std::copy_n(storage.getReadPointer(c), size, run.output[static_cast<std::size_t>(c)].data() + b * size);
    });
    run.engineBlocks = rig.patch->blocksRun;
    run.droppedMidiOutput = rig.adapter.getNumDroppedMidiOutput();
    EXPECT_LE(rig.patch->largestBlock, static_cast<Index>(announced)) << "the patch never sees more than announced";
    return run;
}

} // namespace

// A host may hand over longer blocks than it announced: twice and ten times
// the announced maximum go through the buffers made at preparation, the
// patch sees the same blocks as with announced ones (so the output is the
// same to the bit), and neither the blocks nor the patch's MIDI output take
// memory on the render thread, though the output is more than the host's
// MIDI buffer held.
TEST(AdapterRealtime, BlocksLongerThanAnnouncedTakeNoMemoryAndSoundTheSame)
{
    constexpr int announced = 512;
    const int total = 20 * announced;
    std::vector<std::vector<float>> input(2, std::vector<float>(static_cast<std::size_t>(total)));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            input[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = static_cast<float>(((i * 37 + c * 11) % 101) - 50) / 128.0f;
    for (const bool fixedBlocks : {false, true}) {
        SCOPED_TRACE(fixedBlocks ? "fixed blocks" : "blocks up to the announced size");
        const HostRun reference = runInHostBlocks(fixedBlocks, announced, announced, input);
        EXPECT_EQ(reference.heap.allocations, 0u);
        for (const int size : {2 * announced, 10 * announced}) {
            SCOPED_TRACE("host blocks of " + std::to_string(size));
            const HostRun run = runInHostBlocks(fixedBlocks, announced, size, input);
            EXPECT_EQ(run.output, reference.output);
            EXPECT_EQ(run.engineBlocks, reference.engineBlocks);
            EXPECT_EQ(run.heap.allocations, 0u);
            EXPECT_EQ(run.heap.frees, 0u);
            EXPECT_EQ(run.droppedMidiOutput, 0u);
            if (!fixedBlocks) {
                EXPECT_EQ(run.midiOut, 4 * (total / size) + 3 * run.engineBlocks) << "every echo and note reached the host";
            }
        }
    }
}

// The patch's MIDI output goes into the host's buffer without growing it:
// into the room made at preparation, and into a buffer of the host's own
// storage only as much as it held; what does not fit is dropped and counted.
TEST(AdapterRealtime, MidiOutputBeyondTheHostBuffersRoomIsDroppedAndCounted)
{
    Rig rig;
    rig.patch->record = false;
    rig.patch->notesPerBlock = 40;
    rig.prepare(48000, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer first; // empty: no storage of its own
    juce::MidiBuffer other; // room for the one message it brings
    const std::uint8_t note[] = {0x90, 60, 100};
    other.addEvent(note, 3, 0);
    int counts[3] = {};
    std::uint64_t dropped[3] = {};
    const ThreadHeapUse used = renderOnAThreadOfItsOwn(0, 3, [&](int b) {
        juce::MidiBuffer& midi = b == 1 ? other : first;
        if (b != 1)
            midi.clear(); // what the host heard last time is no input
        rig.adapter.processBlock(block, midi);
        counts[b] = midi.getNumEvents();
        dropped[b] = rig.adapter.getNumDroppedMidiOutput();
    });
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_EQ(counts[0], 40);
    EXPECT_EQ(dropped[0], 0u);
    EXPECT_EQ(counts[1], 1) << "the echo fits where the note came in";
    EXPECT_EQ(dropped[1], 40u);
    EXPECT_EQ(counts[2], 40) << "the first buffer keeps the room it was given";
    EXPECT_EQ(dropped[2], 40u);
}
