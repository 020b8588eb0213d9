// The whole patch with its real children in a real engine: noise in at every
// supported rate on its own block and on other fixed blocks, silence after it,
// and the bypassed input delayed by the patch's latency.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/binaural/BinauralJoint.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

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
