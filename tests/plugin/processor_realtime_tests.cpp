// The processor takes no memory on the audio thread from the first block
// after preparation: meters and statistics on (an editor open), host blocks
// of any length up to the prepared maximum, and MIDI control changes. Nor
// does a client opening its interface (an editor) ever cost a block.
#include "AllocationCounter.h"
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

// 200 host blocks of 512, 100 and 1 samples with two MIDI control changes,
// from the first block after preparation; `beforeBlock` runs before each
// (round, the block's first sample). The heap use of the blocks.
testsupport::ThreadHeapUse runBlocksCountingMemory(CustomAudioProcessor& processor,
    const std::function<void(int, std::int64_t)>& beforeBlock = nullptr)
{
    juce::AudioBuffer<float> storage(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(64);

    // In a host the framework's message queue has long been in use; here it
    // takes its first room when the first notice is posted. Not a block.
    juce::MessageManager::callAsync([] {});
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);

    const auto before = testsupport::thisThreadHeapUse();
    std::int64_t position = 0;
    for (int round = 0; round < 200; ++round) {
        const int samples = round % 7 == 3 ? 100 : (round % 11 == 5 ? 1 : 512);
        juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), 2, samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample(c, i, plugintest::testSample(c, position + i));
        midi.clear();
        if (round == 20)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 0), 0); // SPHERE 0
        if (round == 120)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 2, 127), samples / 2); // CONTOUR 2
        if (beforeBlock)
            beforeBlock(round, position);
        position += samples;
        processor.processBlock(buffer, midi);
    }
    return testsupport::thisThreadHeapUse() - before;
}

} // namespace

TEST(ProcessorRealtime, BlocksTakeNoMemoryFromTheFirstBlockOn)
{
    auto instance = plugintest::makeInstance();
    auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
    processor.openEditorCount = 1;
    processor.prepareToPlay(48000.0, 512);

    const auto used = runBlocksCountingMemory(processor);
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_GT(processor.inputPeak[0].load(), 0.0f);
}

// On a host's timeline the dynamic equalisers check where it says, also
// within a block; a locate, a loop back and a stop move or drop it. None of
// it takes memory.
TEST(ProcessorRealtime, BlocksOnAHostsTimelineTakeNoMemory)
{
    auto instance = plugintest::makeInstance();
    auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
    plugintest::TestPlayHead playHead;
    processor.setPlayHead(&playHead);
    processor.prepareToPlay(48000.0, 512);

    const auto used = runBlocksCountingMemory(processor, [&playHead](int round, std::int64_t position) {
        playHead.playing = round < 170;
        // Off the plug-in's grid from the start, located at round 60, looped
        // back at round 110.
        playHead.position = 77 + position + (round >= 60 ? 100003 : 0) - (round >= 110 ? 40000 : 0);
    });
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    processor.setPlayHead(nullptr);
}

// Damaged input (with the log on: its first block queues a row) and the
// clearing it may cause take no memory either, from the first block on.
TEST(ProcessorRealtime, DamagedInputTakesNoMemory)
{
    auto instance = plugintest::makeInstance();
    auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
    processor.prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const float damage[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()};
    const auto before = testsupport::thisThreadHeapUse();
    for (int round = 0; round < 100; ++round) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(c, i, plugintest::testSample(c, round * 512 + i));
        if (round % 10 == 0)
            for (int i = 0; i < 512; i += 7)
                buffer.setSample(round % 20 == 0 ? 0 : 1, i, damage[(round / 10) % 3]);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << round << " " << c << " " << i;
    }
    const auto used = testsupport::thisThreadHeapUse() - before;
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
}

namespace {
// A client that does what the editor does with its interface: it is told of
// events and drains them on its own thread.
struct EditorLikeClient : DSPR::EventHandler {
    void eventsAvailable() override {}
    void handleParameterEvent(const DSPR::ParameterEvent&) override { ++reports; }
    long reports = 0;
};

// Renders `blocks` blocks of the test signal through a fresh processor
// prepared for 48 kHz and `blockSize`; with `paced`, one block per block
// period, as a host's audio thread does, while `whileRendering` runs on
// another thread, until it has ended and at least `blocks` were rendered.
std::vector<float> renderPaced(int blockSize, int& blocks, const std::function<void(CustomAudioProcessor&, std::atomic<long>&)>& whileRendering)
{
    auto instance = plugintest::makeInstance();
    auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
    processor.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    std::atomic<long> rendered{0};
    std::atomic<bool> ended{!whileRendering};
    std::thread other;
    if (whileRendering)
        other = std::thread([&] {
            whileRendering(processor, rendered);
            ended.store(true);
        });
    const auto period = std::chrono::microseconds(1000000LL * blockSize / 48000);
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks || !ended.load(); ++b) {
        if (whileRendering) {
            next += period;
            std::this_thread::sleep_until(next);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(c, i, plugintest::testSample(c, (std::int64_t)b * blockSize + i));
        midi.clear();
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + blockSize);
        rendered.fetch_add(1);
        blocks = std::max(blocks, b + 1);
    }
    if (other.joinable())
        other.join();
    return out;
}
} // namespace

// Opening an editor never costs a block: while blocks are paced as a host
// paces them, another thread opens and closes 2000 parameter interfaces the
// way the editor does (a handler, every value read, a drain; every fourth
// one is kept until a block has served it). No block is silent or changed
// against the same render without them.
TEST(ProcessorRealtime, OpeningAndClosingClientInterfacesChangesNoBlock)
{
    for (const int blockSize : {64, 512}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        int blocks = 100;
        long served = 0;
        const auto paced = renderPaced(blockSize, blocks, [&](CustomAudioProcessor& processor, std::atomic<long>& rendered) {
            EditorLikeClient client;
            for (int k = 0; k < 2000; ++k) {
                auto pi = processor.getCoreObject().createParameterInterface(DSPR::ParameterEventInterface::SingleProducer, &client);
                ASSERT_TRUE(pi);
                for (DSPR::ParameterIndex i = 0; i < pi->getNumParameters(); ++i)
                    pi->getParameterValue(i);
                if (k % 4 == 0) {
                    const long seen = rendered.load();
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (rendered.load() <= seen + 1) {
                        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no block came";
                        std::this_thread::yield();
                    }
                    ++served;
                }
                pi->drainEvents();
            }
        });
        EXPECT_EQ(served, 500);
        int same = blocks;
        const auto reference = renderPaced(blockSize, same, nullptr);
        ASSERT_EQ(paced.size(), reference.size());
        int silent = 0, changed = 0;
        const std::size_t perBlock = 2 * (std::size_t)blockSize;
        for (std::size_t b = 0; b < paced.size() / perBlock; ++b) {
            const auto from = paced.begin() + (std::ptrdiff_t)(b * perBlock);
            const auto expected = reference.begin() + (std::ptrdiff_t)(b * perBlock);
            if (!std::equal(from, from + (std::ptrdiff_t)perBlock, expected)) {
                ++changed;
                if (std::all_of(from, from + (std::ptrdiff_t)perBlock, [](float v) { return v == 0.0f; }))
                    ++silent;
            }
        }
        EXPECT_EQ(silent, 0) << "of " << blocks << " blocks";
        EXPECT_EQ(changed, 0) << "of " << blocks << " blocks";
        std::printf("[ interfaces ] blocks of %d: 2000 interfaces opened and closed over %d paced blocks, %d silent, %d changed\n",
            blockSize, blocks, silent, changed);
    }
}
