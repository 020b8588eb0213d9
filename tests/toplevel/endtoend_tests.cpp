// The whole patch with its real children in a real engine: noise in at every
// supported rate and many host block sizes, and silence after it.
#include "TopLevelTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <xmmintrin.h>

using namespace DSPR;
using namespace topleveltest;

namespace {

// Denormals off, as the processor runs every block.
struct NoDenormals {
    unsigned int saved = _mm_getcsr();
    NoDenormals() { _mm_setcsr(saved | 0x8040); }
    ~NoDenormals() { _mm_setcsr(saved); }
};

struct Patch {
    Engine engine;
    Patch(SampleRate rate, Index maxBlock)
    {
        engine.setPatcher(PatcherInterfacePtr(new dsprmatic()));
        engine.prepareToProcess(rate, maxBlock);
    }
    // Runs the input through in host blocks of `block`, into out.
    void run(const std::vector<double>& in1, const std::vector<double>& in2, std::vector<double>& out1,
        std::vector<double>& out2, Index block)
    {
        out1.resize(in1.size());
        out2.resize(in2.size());
        for (Index done = 0; done < in1.size(); done += block) {
            const Index n = std::min(block, static_cast<Index>(in1.size()) - done);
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
    NoDenormals noDenormals;
    const auto [rate, block] = GetParam();
    Patch patch(rate, 512);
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

INSTANTIATE_TEST_SUITE_P(RatesAndHostBlocks, TopLevelEndToEnd,
    ::testing::Combine(::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
        ::testing::Values(Index{1}, Index{7}, Index{64}, Index{512}, Index{4096})),
    [](const auto& info) {
        return "rate" + std::to_string(static_cast<int>(std::get<0>(info.param))) + "_block" + std::to_string(std::get<1>(info.param));
    });

TEST(TopLevelEndToEndSilence, SilenceAfterNoiseDecaysBelowAnyLevelThatCounts)
{
    NoDenormals noDenormals;
    const SampleRate rate = 48000;
    Patch patch(rate, 512);
    const Index second = 48000;
    std::vector<double> out1, out2;
    patch.run(noise(second, 21), noise(second, 22), out1, out2, 512);

    // The bounds: the feedback network's tail falls below -200 dB within 1 s
    // (about 125 dB a second) and below 1e-300 within 50 s. It does not reach
    // exact zeros: the recursive filters of the delay network and of the
    // early matrix settle into a residue of a few 1e-305 just above the
    // flushed subnormal range.
    const std::vector<double> silence(second, 0.0);
    std::vector<double> peaks;
    for (Index s = 0; s < 50; ++s) {
        patch.run(silence, silence, out1, out2, 512);
        double peak = 0;
        for (Index i = 0; i < second; ++i)
            peak = std::max({peak, std::fabs(out1[i]), std::fabs(out2[i])});
        peaks.push_back(peak);
    }
    EXPECT_GT(peaks[0], 0.0);
    EXPECT_LT(peaks[1], 1e-10);
    EXPECT_LT(peaks.back(), 1e-300);
}

TEST(TopLevelEndToEndBypass, TheBypassedPatchPassesItsInputBitForBit)
{
    NoDenormals noDenormals;
    Patch patch(48000, 512);
    auto client = patch.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    const Index n = 48000;
    const std::vector<double> in1 = noise(n, 31), in2 = noise(n, 32);
    std::vector<double> out1, out2;
    patch.run(in1, in2, out1, out2, 512);
    EXPECT_NE(out1[n - 1], in1[n - 1]);
    client->setParameterValue(0, 1, 0); // at the next block
    patch.run(in1, in2, out1, out2, 64);
    // 30 ms = 1440 samples of crossfade, then the untrimmed input exactly.
    for (Index i = 1440; i < n; ++i) {
        ASSERT_EQ(out1[i], in1[i]) << i;
        ASSERT_EQ(out2[i], in2[i]) << i;
    }
}
