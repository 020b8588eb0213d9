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
}

INSTANTIATE_TEST_SUITE_P(RatesAndHostBlocks, TopLevelEndToEnd,
    ::testing::Combine(::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
        ::testing::Values(Index{1}, Index{7}, Index{64}, Index{512}, Index{4096})),
    [](const auto& info) {
        return "rate" + std::to_string(static_cast<int>(std::get<0>(info.param))) + "_block" + std::to_string(std::get<1>(info.param));
    });

TEST(TopLevelEndToEndSilence, SilenceAfterNoiseDecaysToExactZero)
{
    NoDenormals noDenormals;
    const SampleRate rate = 48000;
    Patch patch(rate, 512);
    const Index second = 48000;
    std::vector<double> out1, out2;
    patch.run(noise(second, 21), noise(second, 22), out1, out2, 512);

    // The bound: the feedback network's tail and the limiter's release die
    // away to exact zeros within 20 s.
    const std::vector<double> silence(second, 0.0);
    Index lastNonZero = 0;
    for (Index s = 0; s < 20; ++s) {
        patch.run(silence, silence, out1, out2, 512);
        for (Index i = 0; i < second; ++i)
            if (out1[i] != 0.0 || out2[i] != 0.0)
                lastNonZero = s * second + i + 1;
    }
    EXPECT_LT(lastNonZero, 19 * second) << "still sounding " << double(lastNonZero) / rate << " s after the noise";
    RecordProperty("silentAfterSeconds", std::to_string(double(lastNonZero) / rate));
    std::printf("exact silence %.3f s after the noise\n", double(lastNonZero) / rate);
}
