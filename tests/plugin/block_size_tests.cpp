// The same sound at every host buffer size: the patch runs on a fixed block of
// the rate behind the processor's FIFO, so renders of the same input at any
// host block sizes, fixed or changing from block to block, and prepared for
// any maximum, are the same to the bit, at every supported rate. On a host's
// timeline the same input at the same place sounds the same wherever the
// patch's blocks fall.
#include "BinaryData.h"
#include "CustomAudioProcessor.h"
#include "ProcessorTesting.h"
#include "patch/toplevel/EffectPatch.h"
#include "runtime/engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
class ProcessorBlockSizes : public ::testing::TestWithParam<double> {};

// A fresh instance prepared for `prepared` samples, with SPHERE and CONTOUR
// set as a host would before playing, rendering `input` in `sizes`.
plugintest::Channels renderAt(double rate, int prepared, const std::vector<int>& sizes, const plugintest::Channels& input,
    float sphere = 0.5f, float contour = 0.5f)
{
    auto instance = plugintest::makeInstance();
    instance->getParameters()[1]->setValueNotifyingHost(sphere);
    instance->getParameters()[2]->setValueNotifyingHost(contour);
    instance->prepareToPlay(rate, prepared);
    return plugintest::stream(*instance, input, sizes);
}

float peakOf(const plugintest::Channels& x)
{
    float peak = 0;
    for (const auto& channel : x)
        for (const float v : channel)
            peak = std::max(peak, std::abs(v));
    return peak;
}
} // namespace

TEST_P(ProcessorBlockSizes, EveryHostBlockSizeGivesTheSameOutputToTheBit)
{
    const double rate = GetParam();
    // The start-up, the sound and the first part of its tail.
    const int length = (int)(rate * 0.5);
    auto input = plugintest::noise(2, length, 7);
    for (int c = 0; c < 2; ++c)
        std::fill(input[(size_t)c].begin() + length * 3 / 5, input[(size_t)c].end(), 0.0f);

    const auto reference = renderAt(rate, 512, plugintest::blockSizes({512}, length), input);
    EXPECT_GT(peakOf(reference), 0.01f) << "the test must hear something";

    for (const int block : {1, 7, 64, 256, 1000, 2048, 4096})
        EXPECT_EQ(plugintest::firstDifference(renderAt(rate, block, plugintest::blockSizes({block}, length), input), reference), "")
            << "host block " << block;

    // Sizes that change from block to block, within the prepared maximum and
    // beyond it (a host may send more than it announced).
    for (const unsigned seed : {1u, 2u, 3u})
        EXPECT_EQ(plugintest::firstDifference(renderAt(rate, 4096, plugintest::blockSizes({}, length, seed, 4096), input), reference), "")
            << "random sizes, seed " << seed;
    EXPECT_EQ(plugintest::firstDifference(renderAt(rate, 64, plugintest::blockSizes({}, length, 4, 700), input), reference), "")
        << "random sizes beyond the prepared 64";
}

INSTANTIATE_TEST_SUITE_P(Rates, ProcessorBlockSizes, ::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
    [](const auto& row) { return "rate" + std::to_string((int)row.param); });

// Other choices, set before playing, hold it too.
TEST(ProcessorBlockSizesChoices, EverySettingGivesTheSameOutputAtEveryHostBlock)
{
    const double rate = 48000;
    const int length = 24000;
    const auto input = plugintest::noise(2, length, 8);
    for (const auto& [sphere, contour] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}}) {
        const auto reference = renderAt(rate, 512, plugintest::blockSizes({512}, length), input, sphere, contour);
        for (const int block : {1, 333, 4096})
            EXPECT_EQ(plugintest::firstDifference(renderAt(rate, block, plugintest::blockSizes({block}, length), input, sphere, contour),
                          reference),
                "")
                << "SPHERE " << sphere * 2 << ", CONTOUR " << contour * 2 << ", host block " << block;
    }
}

// The patch always runs on the block of the rate, and the FIFO in front of
// it is its only addition to the delay.
TEST(ProcessorBlockSizesChoices, ThePatchRunsOnTheBlockOfTheRate)
{
    for (const auto& [rate, block] :
        {std::pair{44100.0, 214}, std::pair{48000.0, 233}, std::pair{88200.0, 428}, std::pair{96000.0, 466}, std::pair{192000.0, 932}})
        for (const int host : {1, 512, 4096}) {
            auto instance = plugintest::makeInstance();
            instance->prepareToPlay(rate, host);
            auto& processor = dynamic_cast<CustomAudioProcessor&>(*instance);
            EXPECT_TRUE(processor.usesFixedBlocks());
            EXPECT_EQ(processor.getCoreObject().getEngine().getPatcher().getMaxBlockSize(), (DSPR::Index)block) << rate;
            EXPECT_EQ(processor.fixedBlockLatency(), (DSPR::Index)block - 1) << rate;
        }
}

// Against the patch itself: in an engine of its own, over whole blocks of its
// rate, through the same start-up (blocks of silence until it settles), the
// output delayed by one block less one. The processor hands each block out
// as the host's buffers go, with the mixdown run on demand;
// none of that may change a bit.
TEST(ProcessorBlockSizesReference, TheOutputIsThePatchsOwnOverWholeBlocks)
{
    for (const double rate : {48000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const int length = (int)(rate * 0.6);
        const auto input = plugintest::noise(2, length, 9);

        DSPR::Engine engine;
        auto* top = new DSPR::EffectPatch(&BinaryData::getNamedResource);
        engine.setPatcher(DSPR::PatcherInterfacePtr(top));
        const DSPR::Index block = DSPR::EffectPatch::blockSizeFor(rate);
        engine.prepareToProcess(rate, block);
        std::vector<double> in1(block), in2(block), out1(block), out2(block);
        const double* ins[] = {in1.data(), in2.data()};
        double* outs[] = {out1.data(), out2.data()};
        for (int blocks = 0; blocks < 1000; ++blocks) {
            engine.process(ins, 2, outs, 2, block);
            if (top->settled())
                break;
        }
        ASSERT_TRUE(top->settled());
        top->startUpCompleted();
        plugintest::Channels want(2, std::vector<float>((size_t)length, 0.0f));
        for (int start = 0; start + (int)block - 1 < length; start += (int)block) {
            for (DSPR::Index i = 0; i < block; ++i) {
                const int t = start + (int)i;
                in1[i] = t < length ? input[0][(size_t)t] : 0.0;
                in2[i] = t < length ? input[1][(size_t)t] : 0.0;
            }
            engine.process(ins, 2, outs, 2, block);
            for (DSPR::Index i = 0; i < block; ++i) {
                const int t = start + (int)i + (int)block - 1;
                if (t < length) {
                    want[0][(size_t)t] = (float)out1[i];
                    want[1][(size_t)t] = (float)out2[i];
                }
            }
        }
        EXPECT_GT(peakOf(want), 0.01f) << "the test must hear something";
        EXPECT_EQ(plugintest::firstDifference(renderAt(rate, 64, plugintest::blockSizes({64}, length), input), want), "")
            << "host block 64";
        EXPECT_EQ(plugintest::firstDifference(renderAt(rate, 512, plugintest::blockSizes({}, length, 5, 512), input), want), "")
            << "random host blocks";
    }
}

namespace {
// Six bursts of noise, 50 ms each, 300 ms apart, at a peak of 0.9: loud
// enough to set the dynamic equalisers working.
plugintest::Channels loudBursts(double rate)
{
    const int period = (int)(0.3 * rate), burst = (int)(0.05 * rate);
    auto x = plugintest::noise(2, 6 * period, 10);
    for (auto& channel : x)
        for (int i = 0; i < 6 * period; ++i)
            channel[(size_t)i] = i % period < burst ? channel[(size_t)i] * 3.6f : 0.0f;
    return x;
}
} // namespace

// A host that gives a play head while its transport plays places the input
// on its timeline: however long the plug-in ran before the transport
// started, and so wherever the patch's own blocks fall on the timeline, the
// same input at the same timeline positions gives the same output within the
// binaural renderer's rounding (its transforms cut the signal where the
// blocks fall, in single precision), far below what the dynamic equalisers'
// checking points on the block grid would make of loud bursts.
TEST(ProcessorTimeline, TheOutputFollowsTheHostsTimelineWhereverTheBlocksFall)
{
    for (const double rate : {48000.0, 192000.0}) {
        const auto input = loudBursts(rate);
        const int length = (int)input[0].size();
        const auto sizes = plugintest::blockSizes({512}, length);
        // Plays the input from timeline position 0, after `before` samples
        // of silence with the transport stopped.
        const auto played = [&](int before) {
            auto instance = plugintest::makeInstance();
            plugintest::TestPlayHead playHead;
            instance->setPlayHead(&playHead);
            instance->prepareToPlay(rate, 512);
            plugintest::stream(*instance, plugintest::Channels(2, std::vector<float>((size_t)before)),
                plugintest::blockSizes({512}, before));
            playHead.playing = true;
            return plugintest::stream(*instance, input, sizes, 2, [&](int done) { playHead.position = done; });
        };
        const auto reference = played(0);
        const float peak = peakOf(reference);
        ASSERT_GT(peak, 0.5f);
        for (const int before : {1, 100, 117, 232, 1000}) {
            const auto out = played((int)(before * rate / 48000));
            float difference = 0;
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < (size_t)length; ++i)
                    difference = std::max(difference, std::abs(out[c][i] - reference[c][i]));
            EXPECT_LE(20 * std::log10(difference / peak), -120.0) << rate << " Hz, " << before << " samples at 48 kHz before";
        }
    }
}
