// The network's eight-line blocks: the Hadamard mixers with their gain
// loader, the output gain, the pass-through blocks, the fold, the line sums
// and gains and the delay banks.
#include "FdnTesting.h"

#include "patch/fdn/DelayBank8.h"
#include "patch/dsp/BiquadSection.h"
#include "patch/fdn/FdnBlocks.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <limits>

using namespace DSPR;
using namespace fdntest;

namespace {

// One over the square root of eight. A row of eight plus or minus ones has squared length 8, so
// this scale brings it to 1 and lets the mixer keep energy. Products with it are compared by exact
// equality, so it has to be the very double the gain loader holds.
constexpr double g = 0.35355339059327373;

// One sample through a block: inputs x, the first `outputs` outputs back.
std::vector<double> once(PatcherInterface& block, const std::vector<double>& x, Index outputs)
{
    // One channel per entry of x and a single frame, so x is read across the lines, not along
    // time.
    Channels in(x.size(), 1), out(outputs, 1);
    for (Index k = 0; k < x.size(); ++k)
        in.ch[k][0] = x[k];
    run(block, in, out, 1);
    std::vector<double> y;
    for (auto& c : out.ch)
        y.push_back(c[0]);
    return y;
}

// Entry of the 8 by 8 Hadamard matrix in natural order: plus when row and column share an even
// number of set bits, minus when odd. Row 3 and column 5 share bit 0 alone, giving -1; row 3 and
// column 4 share none, giving +1. Three bits are enough for indices 0 to 7.
int hadamardSign(Index row, Index column) { return std::bitset<3>(row & column).count() % 2 == 0 ? 1 : -1; }

} // namespace

// Hadamard mixer ------------------------------------------------------------------------

class HadamardMixer : public ::testing::TestWithParam<const char*> {};

// The gain starts at 0, so the mixer runs but gives silence until its own load message arrives.
// The parameter is both the constructor argument and the object name whose tag the block answers
// to.
TEST_P(HadamardMixer, IsSilentUntilItsGainLoaderFires)
{
    Linked<HadamardMixer8> m(GetParam());
    m.start();
    EXPECT_EQ(once(m.block, {1, 2, 3, 4, 5, 6, 7, 8}, 8), std::vector<double>(8, 0.0));
    // Neither another clock nor a startupbang for another object loads it.
    m.fireStartClock(loadBangStartClock);
    m.block.processBangMessage(Tags::startupbang, tagOf("FDN/p_obj-30/loadmess_obj-1"), 0);
    EXPECT_EQ(m.block.gainLoader().gain(), 0);
    m.fireStartClock(loadMessStartClock);
    EXPECT_EQ(m.block.gainLoader().gain(), g);
    // The loader keeps the square root of eight as well as its reciprocal; the gain is 1 / 2.828 =
    // 0.3536.
    EXPECT_EQ(m.block.gainLoader().root(), 2.8284271247461903);
}

// The second way to load the gain: a startupbang addressed to the object's own tag does what the
// start clock does, with no clock fired at all.
TEST_P(HadamardMixer, StartupBangToItsLoadMessLoadsTheGain)
{
    Linked<HadamardMixer8> m(GetParam());
    m.start();
    m.block.processBangMessage(Tags::startupbang, tagOf(GetParam()), 0);
    EXPECT_EQ(m.block.gainLoader().gain(), g);
    EXPECT_STREQ(m.block.resolveTag(tagOf(GetParam())), GetParam());
    // The tag stands here as a plain number, so a change of the tag values shows up even if the
    // constants change along with it.
    EXPECT_STREQ(m.block.resolveTag(0xF18A7415), "startupbang");
}

TEST_P(HadamardMixer, MixesWithTheExactRowsAndValues)
{
    Linked<HadamardMixer8> m(GetParam());
    m.start();
    m.fireStartClock(loadMessStartClock);

    // The ramp tells the rows apart. Output 6 is the plain sum, 36 * g = 12.73; output 1 is the
    // first half minus the second, (10 - 26) * g = -5.66; output 2 takes alternating signs, -4 * g
    // = -1.41; output 5 takes signs in pairs, -8 * g = -2.83. The other four rows cancel to 0.
    const std::vector<double> ramp = once(m.block, {1, 2, 3, 4, 5, 6, 7, 8}, 8);
    const std::vector<double> expected{0, -5.65685424949238, -1.414213562373095, 0, 0, -2.82842712474619, 12.727922061357855, 0};
    EXPECT_EQ(ramp, expected);

    // Eight equal inputs cancel in each row that has minus signs, which leaves the all-plus row.
    // It comes out at output 6, not 0, because the rows are permuted.
    std::vector<double> equal = once(m.block, std::vector<double>(8, 1.0), 8);
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(equal[k], k == 6 ? 8 * g : 0.0) << k;
    // These inputs are row 1 of the matrix itself, so they line up with that row alone and give 8
    // * g at output 2.
    const std::vector<double> alternating = once(m.block, {1, -1, 1, -1, 1, -1, 1, -1}, 8);
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(alternating[k], k == 2 ? 8 * g : 0.0) << k;

    // An impulse on input j gives column j of the permuted rows.
    for (Index j = 0; j < 8; ++j) {
        std::vector<double> x(8, 0.0);
        x[j] = 1;
        // A mixer has no memory between samples, so one frame is the whole response, and eight
        // impulses cover all 64 entries of the matrix.
        const std::vector<double> y = once(m.block, x, 8);
        for (Index k = 0; k < 8; ++k)
            EXPECT_EQ(y[k], hadamardSign(HadamardMixer8::outputRow[k], j) * g) << "input " << j << " output " << k;
    }

    // Energy is kept.
    const Channels in = noise(8, 64);
    // The sum of squares is taken across the eight lines at each instant, since the mixing happens
    // within one frame. The tolerance leaves room for the rounding of the sums and of g.
    Channels out(8, 64);
    run(m.block, in, out, 64);
    for (Index i = 0; i < 64; ++i) {
        double ein = 0, eout = 0;
        for (Index k = 0; k < 8; ++k) {
            ein += in.ch[k][i] * in.ch[k][i];
            eout += out.ch[k][i] * out.ch[k][i];
        }
        EXPECT_NEAR(eout, ein, 1e-14);
    }
}

// Both mixer instances of the network go through the same tests; they differ in the object name,
// and so in the tag that loads them.
INSTANTIATE_TEST_SUITE_P(Instances, HadamardMixer, ::testing::Values("FDN/p_obj-60/loadmess_obj-1", "FDN/p_obj-53/loadmess_obj-1"));

TEST(HadamardMixerEdges, TwoSamplesAtATimeEqualTheButterflySampleBySample)
{
    // The mixer works on two samples at a time; against the butterfly one
    // sample at a time in the same grouping: the same bits for blocks of odd
    // and even lengths, with separate outputs and in place.
    Linked<HadamardMixer8> m("FDN/p_obj-60/loadmess_obj-1");
    m.start();
    m.fireStartClock(loadMessStartClock);
    // Three rounds of sums and differences: pairs, fours, then all eight. For 1 to 8 the pair sums
    // are 3, 7, 11 and 15, then c0 = 10 and c4 = 26, so h[0] = 36 and h[4] = -16. Entry h[r] is
    // row r, and outputRow picks which row goes to which output. Floating-point addition is not
    // associative, so another grouping could change the last bits and break the exact comparison.
    auto butterfly = [](const double* x, double* y) {
        const double a01 = x[0] + x[1], b01 = x[0] - x[1], a23 = x[2] + x[3], b23 = x[2] - x[3];
        const double a45 = x[4] + x[5], b45 = x[4] - x[5], a67 = x[6] + x[7], b67 = x[6] - x[7];
        const double c0 = a01 + a23, c2 = a01 - a23, c1 = b01 + b23, c3 = b01 - b23;
        const double c4 = a45 + a67, c6 = a45 - a67, c5 = b45 + b67, c7 = b45 - b67;
        const double h[8] = {c0 + c4, c1 + c5, c2 + c6, c3 + c7, c0 - c4, c1 - c5, c2 - c6, c3 - c7};
        for (Index k = 0; k < 8; ++k)
            y[k] = h[HadamardMixer8::outputRow[k]] * g;
    };
    // The lengths cover a lone sample, one full pair, pairs with a sample left over (7 is three
    // pairs and one, 233 is 116 and one) and a length of pairs alone.
    for (const Index n : {1u, 2u, 7u, 64u, 233u}) {
        for (const bool inPlace : {false, true}) {
            Channels in = noise(8, n, unsigned(n)), out(8, n);
            // A subnormal input, below the smallest normal double of about 2.2e-308. Frame 0
            // exists for each length tried here.
            in.ch[3][0] = 1e-310;
            // The expected values are worked out before the block runs, because the in-place run
            // overwrites its own inputs.
            std::vector<std::vector<double>> want(8, std::vector<double>(n));
            for (Index i = 0; i < n; ++i) {
                double x[8], y[8];
                for (Index k = 0; k < 8; ++k)
                    x[k] = in.ch[k][i];
                butterfly(x, y);
                for (Index k = 0; k < 8; ++k)
                    want[k][i] = y[k];
            }
            if (inPlace) {
                run(m.block, in, in, n);
                EXPECT_EQ(in.ch, want) << n;
            } else {
                run(m.block, in, out, n);
                EXPECT_EQ(out.ch, want) << n;
            }
        }
    }
}

TEST(HadamardMixerEdges, MissingPortsAndEmptyBlocks)
{
    Linked<HadamardMixer8> m("FDN/p_obj-53/loadmess_obj-1");
    m.start();
    m.fireStartClock(loadMessStartClock);
    // Only input 0 given: the others read silence; only four outputs given.
    std::vector<double> x0{1}, y(4 * 1, 7.0);
    const SampleValue* ins[] = {x0.data()};
    // Output 2 has no buffer, so y[2] has to keep its fill of 7.0 while the outputs on both sides
    // of it are written.
    SampleValue* outs[] = {&y[0], &y[1], nullptr, &y[3]};
    m.block.process(ins, 1, outs, 4, 1);
    // Column 0 of the matrix is all plus, so a 1 on input 0 with silence elsewhere gives g on each
    // connected output, whatever the row order.
    EXPECT_EQ(y, (std::vector<double>{g, g, 7.0, g}));
    m.block.process(ins, 1, outs, 4, 0);
    EXPECT_EQ(y, (std::vector<double>{g, g, 7.0, g}));
}

// Output gain, pass-through blocks --------------------------------------------------------

TEST(OutputGain, ScalesEveryLineOnceLoaded)
{
    Linked<OutputGain8> gain;
    gain.start();
    EXPECT_EQ(once(gain.block, std::vector<double>(8, 1.0), 8), std::vector<double>(8, 0.0));
    gain.block.processBangMessage(Tags::startupbang, tagOf("FDN/p_obj-30/loadmess_obj-1"), 0);
    EXPECT_EQ(once(gain.block, {1, 2, -1, 0, 1, 1, 1, 1}, 8), (std::vector<double>{g, 2 * g, -g, 0, g, g, g, g}));
}

TEST(PassThrough, CopiesBitForBitWhateverTheValue)
{
    // Both port kinds have to copy alike; they differ in whether the block reports its eight lines
    // as signal inputs or as signal outputs.
    for (auto ports : {SignalPassThrough8::Ports::SignalInputs, SignalPassThrough8::Ports::SignalOutputs}) {
        Linked<SignalPassThrough8> p(ports);
        p.start(48000, 64);
        Channels in = noise(8, 64);
        // Values that arithmetic or a comparison by == could hide: NaN differs from itself, -0.0
        // equals 0.0, and a denormal can be flushed to zero. That is why the copy is checked with
        // memcmp.
        in.ch[1][3] = std::numeric_limits<double>::quiet_NaN();
        in.ch[2][4] = std::numeric_limits<double>::infinity();
        in.ch[5][5] = -0.0;
        in.ch[6][6] = std::numeric_limits<double>::denorm_min();
        Channels out(8, 64);
        run(p.block, in, out, 64);
        for (Index k = 0; k < 8; ++k)
            EXPECT_EQ(std::memcmp(in.ch[k].data(), out.ch[k].data(), 64 * sizeof(double)), 0) << k;

        // Fewer inputs: the missing lines come out silent; a null output
        // leaves the others right.
        const SampleValue* ins[] = {in.ch[0].data(), in.ch[1].data()};
        auto outs = out.out();
        outs[4] = nullptr;
        p.block.process(ins, 2, outs.data(), 8, 64);
        EXPECT_EQ(out.ch[0], in.ch[0]);
        for (Index k = 2; k < 8; ++k) {
            if (k != 4) {
                EXPECT_EQ(out.ch[k], std::vector<double>(64, 0.0)) << k;
            }
        }
    }
    EXPECT_EQ(SignalPassThrough8(SignalPassThrough8::Ports::SignalInputs).getNumSignalInParameters(), 8u);
    EXPECT_EQ(SignalPassThrough8(SignalPassThrough8::Ports::SignalOutputs).getNumSignalOutParameters(), 8u);
}

// Fold ---------------------------------------------------------------------------------------

TEST(Fold, FoldsEightLinesToFour)
{
    Linked<Fold8To4> fold;
    fold.start();
    // 0.8125 is 13/16, an exact double, so the rounding within the tolerance comes from the
    // factors 1.2, 0.9, 0.2 and 0.1.
    const double a = 0.8125;
    struct Case {
        const char* name;
        std::vector<double> in;
        std::vector<double> out;
    };
    // Every output gets -0.1 times the sum of all eight lines, plus its own lines. With all equal
    // to a, the common part is -0.8a: outputs with two lines give 2a - 0.8a = 1.2a, and output 2,
    // which has one line, gives 0.2a. The case names count from 1: x7 is index 6, the line that
    // reaches the outputs through the common part alone.
    const Case cases[] = {
        {"all equal", std::vector<double>(8, a), {1.2 * a, 1.2 * a, 0.2 * a, 1.2 * a}},
        {"x7 alone", {0, 0, 0, 0, 0, 0, a, 0}, {-0.1 * a, -0.1 * a, -0.1 * a, -0.1 * a}},
        {"x2 alone", {0, a, 0, 0, 0, 0, 0, 0}, {0.9 * a, -0.1 * a, -0.1 * a, -0.1 * a}},
        {"x4 alone", {0, 0, 0, a, 0, 0, 0, 0}, {-0.1 * a, -0.1 * a, 0.9 * a, -0.1 * a}},
    };
    for (const Case& c : cases) {
        const std::vector<double> y = once(fold.block, c.in, 4);
        for (Index k = 0; k < 4; ++k)
            EXPECT_NEAR(y[k], c.out[k], 1e-15) << c.name << " output " << k;
    }
    // The passes' order of additions, to the bit.
    const std::vector<double> x{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    // The order of the additions is part of the contract, because each one rounds. Here s is about
    // 3.6 and common about -0.36, so the outputs are near 0.64, 0.24, 0.04 and 0.54. Reordering
    // the sum in the block may shift a last bit and fail this exact comparison.
    const double s = x[1] + x[0] + x[4] + x[5] + x[3] + x[2] + x[6] + x[7];
    const double common = s * -0.1;
    EXPECT_EQ(once(fold.block, x, 4),
        (std::vector<double>{(x[1] + common) + x[7], (x[0] + x[4]) + common, x[3] + common, (x[5] + common) + x[2]}));
}

TEST(Fold, TwoSamplesAtATimeEqualThePassesSampleBySample)
{
    Linked<Fold8To4> fold;
    fold.start();
    for (const Index n : {1u, 2u, 7u, 64u, 233u}) {
        Channels in = noise(8, n, unsigned(n) + 3), out(4, n), want(4, n);
        // A subnormal in the middle of the block; n / 2 is a valid index even for a single sample,
        // where it is 0.
        in.ch[5][n / 2] = 1e-310;
        for (Index i = 0; i < n; ++i) {
            double x[8];
            for (Index k = 0; k < 8; ++k)
                x[k] = in.ch[k][i];
            // The reference takes the factor from the class, while the test above spells it out as
            // -0.1; a changed factor would therefore fail there and not here.
            const double common = (x[1] + x[0] + x[4] + x[5] + x[3] + x[2] + x[6] + x[7]) * Fold8To4::foldFactor;
            want.ch[0][i] = (x[1] + common) + x[7];
            want.ch[1][i] = (x[0] + x[4]) + common;
            want.ch[2][i] = x[3] + common;
            want.ch[3][i] = (x[5] + common) + x[2];
        }
        run(fold.block, in, out, n);
        // Compared as bytes, so a zero of the wrong sign counts as a difference too.
        for (Index k = 0; k < 4; ++k)
            EXPECT_EQ(std::memcmp(out.ch[k].data(), want.ch[k].data(), n * sizeof(double)), 0) << n << " samples, output " << k;
    }
}

// The network's sums and gains of whole lines, two samples at a time, against
// one sample at a time: into a third block and in place over either input.
TEST(LineArithmetic, PairsEqualOneSampleAtATime)
{
    // Where the result goes: a third line, or over one of the two inputs. In place, a pair has to
    // be read in full before it is written.
    enum class Into { Apart, FirstInput, SecondInput };
    // Length 0 is included: the two functions are called with nothing to do and must return
    // normally.
    for (const Index n : {0u, 1u, 2u, 7u, 64u, 233u}) {
        for (const Into into : {Into::Apart, Into::FirstInput, Into::SecondInput}) {
            Channels x = noise(3, n, unsigned(n) + 11);
            // The special values need at least two samples, since one of them goes to index 1.
            if (n > 1) {
                x.ch[0][1] = 1e-310;
                x.ch[1][n - 1] = -0.0;
            }
            std::vector<double> sum(n), scaled(n);
            for (Index i = 0; i < n; ++i) {
                sum[i] = x.ch[0][i] + x.ch[1][i];
                scaled[i] = x.ch[0][i] * -0.7071;
            }
            // Each function works on its own copy, so x stays as it was for the reference and the
            // in-place sum does not spoil the input of the scaling.
            Channels s = x, m = x;
            double* sumInto = into == Into::FirstInput ? s.ch[0].data() : into == Into::SecondInput ? s.ch[1].data() : s.ch[2].data();
            addLine(s.ch[0].data(), s.ch[1].data(), sumInto, n);
            // Scaling has a single input, so the second in-place case simply repeats the first.
            double* scaleInto = into == Into::Apart ? m.ch[2].data() : m.ch[0].data();
            scaleLine(m.ch[0].data(), -0.7071, scaleInto, n);
            EXPECT_EQ(std::memcmp(sumInto, sum.data(), n * sizeof(double)), 0) << n << " samples, into " << int(into);
            EXPECT_EQ(std::memcmp(scaleInto, scaled.data(), n * sizeof(double)), 0) << n << " samples, into " << int(into);
        }
    }
}

// Delay banks ----------------------------------------------------------------------------------

TEST(DelayBank, SizesItsLinesPerRate)
{
    struct Row {
        double rate;
        std::int64_t crossfade;
        std::uint64_t maxDelay;
        Index frames;
    };
    // Each row follows from the rate: the crossfade is a quarter of a second, the longest delay
    // half a second, and the buffer one frame more than that delay. At 48000 this gives 12000,
    // 24000 and 24001.
    const Row rows[] = {
        {44100, 11025, 22050, 22051},
        {48000, 12000, 24000, 24001},
        {88200, 22050, 44100, 44101},
        {96000, 24000, 48000, 48001},
        {192000, 48000, 96000, 96001},
    };
    for (const DelayBankInstance* instance : {&loopDelayBank, &tapDelayBank}) {
        Linked<DelayBank8> bank(*instance);
        bank.start(44100, 256);
        for (const Row& r : rows) {
            // One bank goes through all the rates in turn, so its lines have to be resized on a
            // change, not just sized once.
            bank.block.prepareToProcess(r.rate, 256, false);
            for (Index k = 0; k < 8; ++k) {
                EXPECT_EQ(bank.block.line(k).crossfadeLength(), r.crossfade) << r.rate;
                EXPECT_EQ(bank.block.line(k).maxDelay(), r.maxDelay) << r.rate;
                EXPECT_EQ(bank.block.line(k).bufferFrames(), r.frames) << r.rate;
            }
        }
        EXPECT_EQ(bank.block.getNumDataRefs(), 8u);
        for (Index k = 0; k < 8; ++k)
            EXPECT_STREQ(bank.block.getDataRef(k)->getName(), instance->dataRefNames[k]);
        // Index 8 is one past the last line and gives null instead of reading beyond the eight
        // names.
        EXPECT_EQ(bank.block.getDataRef(8), nullptr);
    }
    EXPECT_STREQ(loopDelayBank.dataRefNames[0], "delaytilde_17_del_bufferobj");
    EXPECT_STREQ(tapDelayBank.dataRefNames[7], "delaytilde_16_del_bufferobj");
}

TEST(DelayBank, TapBankDelaysAnImpulseAndScalesByItsTapGain)
{
    Linked<DelayBank8> bank(tapDelayBank);
    bank.start(48000, 256);
    // Silent until the start-up chain fired, while the lines record.
    EXPECT_EQ(bank.block.gains(), LineGains{});
    bank.fireStartClock(loadBangStartClock);
    // The gains fall by an eighth per line: line k, counted from 0, gets (8 - k) / 8, from 1 down
    // to 0.125.
    EXPECT_EQ(bank.block.gains(), (LineGains{1, 0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125}));
    // A second firing, by startupbang, gives the same gains.
    bank.block.processBangMessage(Tags::startupbang, 0x2F23F7F3, 0);
    EXPECT_EQ(bank.block.gains(), (LineGains{1, 0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125}));

    const double d = 300;
    bank.block.setDelays(makeList({d, d, d, d, d, d, d, d}));
    for (Index k = 0; k < 8; ++k) {
        // The bank is reused for all eight impulses. The pulse enters at sample 10 and leaves at
        // 310, well before the 1024 samples end, so nothing of it reaches the next pass. With
        // blocks of 256 it comes out in the block after the one it entered, which tests the memory
        // between blocks.
        Channels in(8, 1024), out(8, 1024);
        in.ch[k][10] = 1;
        runBlocks(bank.block, in, out, 256);
        for (Index j = 0; j < 8; ++j) {
            for (Index i = 0; i < 1024; ++i) {
                // Eighths are exact doubles, so the scaled impulse can be compared with ==. The
                // other seven outputs must stay at zero, which shows that the lines do not mix.
                const double expected = j == k && i == 10 + 300 ? (9.0 - (k + 1)) / 8 : 0.0;
                ASSERT_EQ(out.ch[j][i], expected) << "impulse on " << k << ", output " << j << ", sample " << i;
            }
        }
    }
}

TEST(DelayBank, ReadsFractionsClampsAndNeverReadsANonFiniteTarget)
{
    Linked<DelayBank8> bank(loopDelayBank);
    bank.start(48000, 64);
    const double maxDelay = 24000;
    // Line by line: a fraction, a value above the maximum, a negative one, two non-finite ones,
    // zero, and two ordinary lengths. Infinity is treated like NaN and gives the shortest delay,
    // whereas the finite 1e9 is cut to the maximum.
    bank.block.setDelays(
        makeList({2.5, 1e9, -5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0, 7, 1}));
    const Index n = 30000;
    Channels in = noise(8, n, 3), out(8, n);
    runBlocks(bank.block, in, out, 64);
    for (Index i = 100; i < n; i += 997) {
        // A delay of 2.5 lies halfway between the samples 2 and 3 back. The interpolation is
        // written out from the older one, in the block's own form, so that the result matches to
        // the bit.
        EXPECT_EQ(out.ch[0][i], in.ch[0][i - 3] + 0.5 * (in.ch[0][i - 2] - in.ch[0][i - 3])) << i; // 2.5
        if (i >= maxDelay) {
            EXPECT_EQ(out.ch[1][i], in.ch[1][i - 24000]) << i; // above the maximum
        }
        EXPECT_EQ(out.ch[2][i], in.ch[2][i - 1]) << i; // negative: the shortest delay
        EXPECT_EQ(out.ch[3][i], in.ch[3][i - 1]) << i; // not a number
        EXPECT_EQ(out.ch[4][i], in.ch[4][i - 1]) << i; // infinite
        EXPECT_EQ(out.ch[6][i], in.ch[6][i - 7]) << i;
    }
    for (const auto& c : out.ch) {
        for (double v : c)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(DelayBank, ANewDesignCrossfadesOverTwoHundredFiftyMilliseconds)
{
    Linked<DelayBank8> bank(loopDelayBank);
    bank.start(48000, 512);
    bank.block.setDelays(makeList({100, 100, 100, 100, 100, 100, 100, 100}));
    const Index n = 48000;
    Channels in = noise(8, n, 5), out(8, n);
    for (Index at = 0; at < n; at += 512) {
        // 1024 is the start of the third block, so the new delays arrive between two blocks, as a
        // settings change does.
        if (at == 1024)
            bank.block.setDelays(makeList({200, 200, 200, 200, 200, 200, 200, 200}));
        run(bank.block, in, out, std::min<Index>(512, n - at), at);
    }
    for (Index k = 0; k < 8; ++k) {
        EXPECT_EQ(bank.block.line(k).crossfadeRemaining(), 0);
        EXPECT_EQ(out.ch[k][1023], in.ch[k][923]);
        EXPECT_EQ(out.ch[k][1024], in.ch[k][924]); // the first sample that sees it: old delay
        // Steps of the crossfade left after 6000 samples. The old delay has weight c / 12000 and
        // the new one the rest: 1 at sample 1024, one half here, and 0 at 1024 + 12000, where the
        // new delay of 200 stands alone. The fade ends at sample 13024, inside a block.
        const double c = 12000 - 6000;
        const double mid = in.ch[k][1024 + 6000 - 100] * (c / 12000) + (1 - c / 12000) * in.ch[k][1024 + 6000 - 200];
        EXPECT_EQ(out.ch[k][1024 + 6000], mid);
        EXPECT_EQ(out.ch[k][1024 + 12000], in.ch[k][1024 + 12000 - 200]);
    }
    // A preparation at the same rate and size keeps the lines; another rate
    // clears them and takes the target without a crossfade.
    bank.block.prepareToProcess(48000, 512, false);
    Channels after(8, 512);
    run(bank.block, in, after, 512, 0);
    // The lines still hold the end of the long run, so the first output is old noise from 200
    // samples back, not silence.
    EXPECT_NE(after.ch[0][0], 0);
    bank.block.prepareToProcess(96000, 512, false);
    Channels cleared(8, 512);
    // Runs for exactly as many samples as the delay. Outputs 0 to 199 reach back before the
    // clearing, so they are silent; sample 200 would be the first to bring new input.
    run(bank.block, in, cleared, 200);
    EXPECT_EQ(cleared.ch[3], std::vector<double>(512, 0.0));
    EXPECT_EQ(bank.block.line(3).crossfadeRemaining(), 0);
}

TEST(DelayBank, ListsSetTheLeadingLinesOnly)
{
    Linked<DelayBank8> bank(loopDelayBank);
    bank.block.setDelays(makeList({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    bank.block.setDelays(makeList({10, 20}));
    bank.block.setDelays(makeList({}));
    const double expected[] = {10, 20, 3, 4, 5, 6, 7, 8};
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(bank.block.delay(k), expected[k]);
}

TEST(DelayBank, UnpreparedOrWithoutMemoryIsSilentAndSafe)
{
    // Never given storage or a preparation: blocks are silence.
    Linked<DelayBank8> bank(tapDelayBank);
    // Loads the tap gains first, so the silence below comes from the missing lines and not from
    // gains of zero.
    bank.fireStartClock(loadBangStartClock);
    bank.block.setDelays(makeList({1, 1, 1, 1, 1, 1, 1, 1}));
    // The outputs start full of noise, so the bank has to write silence and cannot merely leave
    // them alone.
    Channels in = noise(8, 64), out = noise(8, 64, 9);
    run(bank.block, in, out, 64);
    for (const auto& c : out.ch)
        EXPECT_EQ(c, std::vector<double>(64, 0.0));
    // A data view update for an index the bank does not hold changes nothing.
    bank.block.processDataViewUpdate(12, 0);
    bank.block.processDataViewUpdate(-1, 0);
}

// Biquad lines in step -------------------------------------------------------------------------

TEST(BiquadLinesInStep, EqualOneLineAfterAnotherBitForBit)
{
    // One set of five coefficients per line. The first two are what the line filter designer gives
    // at 48000 for a control of 2 with length 50, and for a control of 0. The all-zero set gives
    // silence.
    const double sets[8][5] = {
        {0.4818186558905092, -0.4937312877024268, 0.026544436778903675, -1.4238543956433711, 0.4413699103384833},
        {0.6459138272279252, -0.6907444004173141, 0.06351625440710106, -1.3875148486011963, 0.4062005298189086},
        {1, 0, 0, -0.5, 0},
        {0.1935050883, -0.2847888764, 0.09550757072, -1.609147802, 0.6175753564},
        {0.256130418, -0.44055748, 0.189445376, -1.78398741, 0.795652769},
        {1e-300, 3e-310, -1e-308, -1.999, 0.9991}, // subnormal products
        {0.3, 0.3, 0.3, 0.1, 0.2},
        {0, 0, 0, 0, 0},
    };
    for (const Index lanes : {Index(4), Index(2), Index(1)})
        for (Index blockSize : {1u, 7u, 64u, 512u}) {
            // New sections for each combination, so both sides start from the same empty state.
            std::array<BiquadSection, 8> inStep, oneByOne;
            for (Index k = 0; k < 8; ++k) {
                inStep[k].setUp(true);
                oneByOne[k].setUp(true);
                inStep[k].setCoefficients(sets[k], 5);
                oneByOne[k].setCoefficients(sets[k], 5);
            }
            const Index n = 2048;
            Channels in = noise(8, n, 21);
            in.ch[3][100] = std::numeric_limits<double>::infinity();
            in.ch[6][5] = 1e-310;
            Channels a(8, n), b(8, n);
            for (Index at = 0; at < n; at += blockSize) {
                // The last block may be short: with blocks of 7, the 2048 samples end in one of 4.
                const Index len = std::min<Index>(blockSize, n - at);
                const auto ins = in.in(at);
                const auto outs = a.out(at);
                detail::runBiquadsInStep(lanes, inStep.data(), 8, ins.data(), outs.data(), len);
                for (Index k = 0; k < 8; ++k)
                    oneByOne[k].run(in.ch[k].data() + at, b.ch[k].data() + at, len);
            }
            for (Index k = 0; k < 8; ++k) {
                ASSERT_EQ(std::memcmp(a.ch[k].data(), b.ch[k].data(), n * sizeof(double)), 0)
                    << lanes << " lanes, block " << blockSize << ", line " << k;
                // The stored samples are compared as well as the output. A line with all-zero
                // coefficients gives silence whatever it has stored, so its output alone would not
                // reveal a wrong state.
                const double sa[] = {inStep[k].x1(), inStep[k].x2(), inStep[k].y1(), inStep[k].y2()};
                const double sb[] = {oneByOne[k].x1(), oneByOne[k].x2(), oneByOne[k].y1(), oneByOne[k].y2()};
                EXPECT_EQ(std::memcmp(sa, sb, sizeof sa), 0) << "state of line " << k;
            }
        }
}

TEST(BiquadLinesInStep, InPlaceAndCrossWiredLines)
{
    std::array<BiquadSection, 8> inStep, oneByOne;
    for (Index k = 0; k < 8; ++k) {
        // The second coefficient differs from line to line, so a mix-up between lines would change
        // the result.
        for (auto* s : {&inStep[k], &oneByOne[k]}) {
            s->setUp(true);
            s->setCoefficients(makeList({0.5, 0.25 * double(k), 0.1, -0.3, 0.05}));
        }
    }
    // In place: output k is input k.
    Channels x = noise(8, 256, 4), y = noise(8, 256, 4);
    auto xs = x.out();
    // The inputs are the same pointers as the outputs, merely typed as const, which makes the run
    // truly in place.
    std::vector<const SampleValue*> xin(xs.begin(), xs.end());
    BiquadSection::runInStep(inStep.data(), 8, xin.data(), xs.data(), 256);
    for (Index k = 0; k < 8; ++k)
        oneByOne[k].run(y.ch[k].data(), y.ch[k].data(), 256);
    EXPECT_EQ(x.ch, y.ch);
    // Output k feeding input k + 1: the lines run one after another.
    Channels c = noise(8, 64, 8), d = c;
    std::vector<SampleValue*> cout;
    std::vector<const SampleValue*> cin;
    for (Index k = 0; k < 8; ++k) {
        cin.push_back(c.ch[k].data());
        cout.push_back(c.ch[(k + 1) % 8].data());
    }
    BiquadSection::runInStep(inStep.data(), 8, cin.data(), cout.data(), 64);
    // The reference runs the lines in ascending order on its own copy of the noise. Both sets of
    // sections carry on from the state left by the in-place run.
    for (Index k = 0; k < 8; ++k)
        oneByOne[k].run(d.ch[k].data(), d.ch[(k + 1) % 8].data(), 64);
    EXPECT_EQ(c.ch, d.ch);
}
