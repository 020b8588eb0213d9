// The whole patch with its real children in a real engine: noise in at every
// supported rate on its own block and on other fixed blocks, silence after it,
// and the bypassed input delayed by the patch's latency.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/binaural/BinauralJoint.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace DSPR;
using namespace topleveltest;

namespace {

struct Patch {
    Engine engine;
    Patch(SampleRate rate, Index maxBlock)
    {
        engine.setPatcher(PatcherInterfacePtr(new EffectPatch(&BinaryData::getNamedResource)));
        engine.prepareToProcess(rate, maxBlock);
    }
    // Runs the input through in blocks of `block` (the prepared one), into
    // out; a last piece shorter than a block is left out.
    void run(const std::vector<double>& in1, const std::vector<double>& in2, std::vector<double>& out1, std::vector<double>& out2,
        Index block)
    {
        out1.assign(in1.size(), 0.0);
        out2.assign(in2.size(), 0.0);
        for (Index done = 0; done + block <= in1.size(); done += block) {
            const Index n = block;
            const double* ins[] = {in1.data() + done, in2.data() + done};
            double* outs[] = {out1.data() + done, out2.data() + done};
            engine.process(ins, 2, outs, 2, n);
        }
    }
};

bool clean(const std::vector<double>& v, Index& where)
{
    for (where = 0; where < v.size(); ++where) {
        const int kind = std::fpclassify(v[where]);
        if (kind != FP_ZERO && kind != FP_NORMAL)
            return false;
    }
    return true;
}

} // namespace

class TopLevelEndToEnd : public ::testing::TestWithParam<std::tuple<double, Index>> {};

TEST_P(TopLevelEndToEnd, NoiseGivesFiniteNormalOutput)
{
    // Denormals off, as the processor runs every block.
    const juce::ScopedNoDenormals noDenormals;
    const auto [rate, fixedBlock] = GetParam();
    const Index block = fixedBlock == 0 ? EffectPatch::blockSizeFor(rate) : fixedBlock;
    Patch patch(rate, block);
    const Index n = static_cast<Index>(rate * 0.4);
    const std::vector<double> in1 = noise(n, 11), in2 = noise(n, 12);
    std::vector<double> out1, out2;
    patch.run(in1, in2, out1, out2, block);
    Index where = 0;
    EXPECT_TRUE(clean(out1, where)) << "left sample " << where << " is " << out1[where];
    EXPECT_TRUE(clean(out2, where)) << "right sample " << where << " is " << out2[where];
    double peak = 0;
    for (double v : out1)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 4.0);
    EXPECT_GT(peak, 0.01); // the settings reached the limiter: the patch sounds
}

// Block 0 stands for the rate's own block.
INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, TopLevelEndToEnd,
    ::testing::Combine(::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 192000.0), ::testing::Values(Index{0}, Index{64}, Index{512})),
    [](const auto& instance) {
        return "rate" + std::to_string(static_cast<int>(std::get<0>(instance.param))) + "_block"
            + std::to_string(std::get<1>(instance.param));
    });

TEST(TopLevelEndToEndSilence, SilenceAfterNoiseDecaysBelowAnyLevelThatCounts)
{
    const juce::ScopedNoDenormals noDenormals;
    const SampleRate rate = 48000;
    Patch patch(rate, 480);
    const Index second = 48000;
    std::vector<double> out1, out2;
    patch.run(noise(second, 21), noise(second, 22), out1, out2, 480);

    // The bounds: the feedback network's tail falls below -200 dB within 1 s
    // (about 125 dB a second) and below 1e-300 within 50 s. It does not reach
    // exact zeros: the recursive filters of the delay network and of the
    // early matrix settle into a residue of a few 1e-305 just above the
    // flushed subnormal range.
    const std::vector<double> silence(second, 0.0);
    std::vector<double> peaks;
    for (Index s = 0; s < 50; ++s) {
        patch.run(silence, silence, out1, out2, 480);
        double peak = 0;
        for (Index i = 0; i < second; ++i)
            peak = std::max({peak, std::fabs(out1[i]), std::fabs(out2[i])});
        peaks.push_back(peak);
    }
    EXPECT_GT(peaks[0], 0.0);
    EXPECT_LT(peaks[1], 1e-10);
    EXPECT_LT(peaks.back(), 1e-300);
}

// Bypassed, the patch passes its untrimmed input delayed by its latency, bit
// for bit: the delay of the direct sound, so that bypassing moves nothing in
// time.
TEST(TopLevelEndToEndBypass, TheBypassedPatchPassesItsInputDelayedByItsLatencyBitForBit)
{
    const juce::ScopedNoDenormals noDenormals;
    const Index block = EffectPatch::blockSizeFor(48000);
    Patch patch(48000, block);
    const auto& top = static_cast<const EffectPatch&>(patch.engine.getPatcher());
    const Index latency = top.latencySamples();
    EXPECT_EQ(latency, block + static_cast<const BinauralJoint*>(top.member("DUMMY"))->directArrival() + 144);
    auto client = patch.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    const Index n = 206 * block;
    const std::vector<double> in1 = noise(n, 31), in2 = noise(n, 32);
    std::vector<double> out1, out2;
    patch.run(in1, in2, out1, out2, block);
    EXPECT_NE(out1[n - 1], in1[n - 1 - latency]);
    client->setParameterValue(0, 1, 0); // at the next block
    patch.run(in1, in2, out1, out2, block);
    // 30 ms = 1440 samples of crossfade, then the untrimmed input exactly,
    // the latency later (the same input ran before).
    for (Index i = 1440; i < n; ++i) {
        const Index from = i >= latency ? i - latency : n - latency + i;
        ASSERT_EQ(out1[i], in1[from]) << i;
        ASSERT_EQ(out2[i], in2[from]) << i;
    }
}

// Output on demand: the callback that completes a block runs the flow up to
// the renderer alone, and the rest comes piece by piece as the caller asks
// for the samples (or whole, before the next block, when it does not). The
// output is that of whole blocks to the bit, through SPHERE, CONTOUR and
// bypass changes, and after a block whose input is not a number.
TEST(TopLevelOutputOnDemand, GivesTheBitsOfWholeBlocks)
{
    for (const SampleRate rate : {48000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const Index block = EffectPatch::blockSizeFor(rate);
        Engine whole, onDemand;
        auto* top = new EffectPatch(&BinaryData::getNamedResource);
        whole.setPatcher(PatcherInterfacePtr(new EffectPatch(&BinaryData::getNamedResource)));
        onDemand.setPatcher(PatcherInterfacePtr(top));
        for (Engine* e : {&whole, &onDemand})
            e->prepareToProcess(rate, block);
        onDemand.setOutputOnDemand(true);
        auto wholeClient = whole.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
        auto onDemandClient = onDemand.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
        const SubpatcherFrame& limiter = *top->member("lim");

        std::mt19937 random(static_cast<unsigned>(rate));
        const Index blocks = static_cast<Index>(3 * rate) / block;
        std::vector<double> want1(block), want2(block), got1(block), got2(block);
        for (Index k = 0; k < blocks; ++k) {
            const auto r = random() % 100;
            if (r < 6 || r == 50) {
                const ParameterIndex p = r == 50 ? parameters::bypass : r < 3 ? parameters::sphere : parameters::contour;
                const double v = p == parameters::bypass ? static_cast<double>(random() % 2) : static_cast<double>(random() % 3);
                wholeClient->setParameterValue(p, v, 0);
                onDemandClient->setParameterValue(p, v, 0);
            }
            std::vector<double> in1 = noise(block, static_cast<unsigned>(2 * k + 1));
            const std::vector<double> in2 = noise(block, static_cast<unsigned>(2 * k + 2));
            if (k == blocks / 2)
                in1[block / 3] = std::numeric_limits<double>::quiet_NaN();
            const double* ins[] = {in1.data(), in2.data()};
            double* wants[] = {want1.data(), want2.data()};
            double* gots[] = {got1.data(), got2.data()};
            whole.process(ins, 2, wants, 2, block);
            std::fill(got1.begin(), got1.end(), 7.0);
            std::fill(got2.begin(), got2.end(), 7.0);
            onDemand.process(ins, 2, gots, 2, block);
            // The mixdown waits for the caller (and has run every block
            // before).
            ASSERT_EQ(limiter.processedSamples() + block, top->processedSamples());
            ASSERT_EQ(got1[0], 7.0);
            // The caller asks for growing stretches; now and then it leaves
            // the block's end to the engine, which runs it before the next
            // block (its samples then go nowhere).
            const bool leavesTheEnd = random() % 4 == 0;
            Index asked = 0;
            for (Index upTo = 1; upTo <= block; upTo += 1 + random() % 150) {
                if (leavesTheEnd && upTo > block / 2)
                    break;
                onDemand.finishBlock(gots, 2, upTo);
                asked = upTo;
            }
            if (!leavesTheEnd) {
                onDemand.finishBlock(gots, 2, block);
                asked = block;
            }
            if (k == blocks / 2) {
                // Whole, the block goes out as silence; on demand, the pieces
                // handed out before one showed a sample that is not a number
                // stay as they were, and the rest is silence. The state is
                // cleared after the whole block either way.
                ASSERT_TRUE(std::all_of(want1.begin(), want1.end(), [](double v) { return v == 0; }));
                ASSERT_TRUE(std::all_of(got1.begin(), got1.begin() + asked, [](double v) { return std::isfinite(v); }));
                if (asked == block) {
                    ASSERT_EQ(got1[block - 1], 0.0);
                }
                continue;
            }
            ASSERT_EQ(std::memcmp(got1.data(), want1.data(), asked * sizeof(double)), 0) << "block " << k;
            ASSERT_EQ(std::memcmp(got2.data(), want2.data(), asked * sizeof(double)), 0) << "block " << k;
        }
        // The comparison was not one of silences.
        EXPECT_GT(std::abs(want1[block / 2]), 1e-4);
    }
}
