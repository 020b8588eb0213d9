// The mid/side matrix, the signal selector and the equaliser stage's signal
// path, preparation and frame answers.
#include "EqualiserTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

using namespace DSPR;
using namespace eqtest;

namespace {
const double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Mid/side matrix --------------------------------------------------------------------------

TEST(MidSideMatrix, SumAndDifferenceScaledBy0707)
{
    LinkedStage<MidSideMatrix> leaf;
    const struct {
        double in1, in2, out1, out2;
    } cases[] = {
        {1, 0, 0.707, 0.707},
        {0, 1, 0.707, -0.707},
        {0.25, 0.25, 0.5 * 0.707, 0},
        {-3, 2, -1 * 0.707, -5 * 0.707},
    };
    for (const auto& c : cases) {
        double in1 = c.in1, in2 = c.in2, out1 = 9, out2 = 9;
        const SampleValue* ins[] = {&in1, &in2};
        SampleValue* outs[] = {&out1, &out2};
        leaf->process(ins, 2, outs, 2, 1);
        EXPECT_EQ(out1, c.out1) << c.in1 << " " << c.in2;
        EXPECT_EQ(out2, c.out2) << c.in1 << " " << c.in2;
    }
    // The constant is 0.707 itself, not 1/sqrt(2).
    EXPECT_EQ(MidSideMatrix::scale, 0.707);
}

TEST(MidSideMatrix, EncodeThenDecodeScalesBy0999698)
{
    LinkedStage<MidSideMatrix> encoder, decoder;
    const Stereo in = noise(256);
    const Stereo mid = runBlocks(*encoder, in, 256);
    const Stereo back = runBlocks(*decoder, mid, 256);
    EXPECT_NEAR(roundTrip, 0.999698, 5e-7);
    for (Index i = 0; i < in.size(); ++i) {
        EXPECT_NEAR(back.left[i], roundTrip * in.left[i], 1e-15);
        EXPECT_NEAR(back.right[i], roundTrip * in.right[i], 1e-15);
    }
}

TEST(MidSideMatrix, OutputsOverInputsGiveWhatFourWholeBlockPassesGive)
{
    // The matrix writes its first output over the whole block before it
    // forms the difference: where that output is an input, the difference
    // reads what it wrote. The straightforward form: four passes through a
    // work block.
    auto fourPasses = [](const double* in1, const double* in2, double* out1, double* out2, Index n) {
        std::vector<double> work(n);
        for (Index i = 0; i < n; ++i)
            work[i] = in1[i] + in2[i];
        for (Index i = 0; i < n; ++i)
            out1[i] = work[i] * MidSideMatrix::scale;
        for (Index i = 0; i < n; ++i)
            work[i] = in1[i] - in2[i];
        for (Index i = 0; i < n; ++i)
            out2[i] = work[i] * MidSideMatrix::scale;
    };
    // Buffers 0 and 1 are the inputs; 2 and 3 are other blocks.
    const struct {
        int out1, out2;
    } cases[] = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}, {0, 0}, {1, 1}, {2, 2}, {2, 3}};
    LinkedStage<MidSideMatrix> leaf;
    const Stereo x = noise(300, 3);
    for (const auto& c : cases) {
        std::vector<double> fast[4] = {x.left, x.right, std::vector<double>(300, 9), std::vector<double>(300, 9)};
        std::vector<double> plain[4] = {x.left, x.right, std::vector<double>(300, 9), std::vector<double>(300, 9)};
        const SampleValue* ins[] = {fast[0].data(), fast[1].data()};
        SampleValue* outs[] = {fast[c.out1].data(), fast[c.out2].data()};
        leaf->process(ins, 2, outs, 2, 300);
        fourPasses(plain[0].data(), plain[1].data(), plain[c.out1].data(), plain[c.out2].data(), 300);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(std::memcmp(fast[k].data(), plain[k].data(), 300 * sizeof(double)), 0) << c.out1 << " " << c.out2 << " block " << k;
    }
}

TEST(MidSideMatrix, MissingPortsReadSilenceAndWriteNowhere)
{
    LinkedStage<MidSideMatrix> leaf;
    std::vector<double> in(8, 0.5), out1(8, 9), out2(8, 9);
    const SampleValue* ins[] = {in.data()};
    SampleValue* outs[] = {out1.data(), out2.data()};
    leaf->process(ins, 1, outs, 2, 8);
    for (Index i = 0; i < 8; ++i) {
        EXPECT_EQ(out1[i], 0.5 * 0.707);
        EXPECT_EQ(out2[i], 0.5 * 0.707);
    }
    // One output, or a null one: the other goes to the discard buffer.
    std::fill(out1.begin(), out1.end(), 9);
    leaf->process(ins, 1, outs, 1, 8);
    EXPECT_EQ(out1[0], 0.5 * 0.707);
    SampleValue* nullSecond[] = {out1.data(), nullptr};
    leaf->process(ins, 1, nullSecond, 2, 8);
    // A block of no samples writes nothing.
    std::fill(out1.begin(), out1.end(), 9);
    std::fill(out2.begin(), out2.end(), 9);
    leaf->process(ins, 1, outs, 2, 0);
    EXPECT_EQ(out1[0], 9);
    EXPECT_EQ(out2[0], 9);
}

TEST(MidSideMatrix, HasNoTagsPresetOrParameters)
{
    LinkedStage<MidSideMatrix> leaf;
    EXPECT_EQ(leaf->resolveTag(tagOf("listin")), nullptr);
    EXPECT_EQ(leaf->getNumParameters(), 0u);
    PatcherState state;
    leaf->getPreset(state);
    EXPECT_TRUE(state.isEmpty());
    // Messages do nothing, not even the time update.
    leaf.engine.now = 5;
    leaf->processBangMessage(tagOf("listin"), 0, 7);
    EXPECT_EQ(leaf->currentTime(), 0);
}

// Selector ---------------------------------------------------------------------------------

TEST(SignalSelector, ChoiceRangesPickAOrBElseSilence)
{
    const std::vector<double> a{1.5, -2, 3}, b{7, 8, 9};
    const struct {
        double choice;
        const std::vector<double>* want;
    } cases[] = {
        {1, &a},
        {1.5, &a},
        {1.999, &a},
        {2, &b},
        {2.5, &b},
        {2.99, &b},
        {0, nullptr},
        {0.999, nullptr},
        {3, nullptr},
        {7, nullptr},
        {-1, nullptr},
        {notANumber, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<double> out(3, 42);
        selectSignal(c.choice, a.data(), b.data(), out.data(), 3);
        EXPECT_EQ(out, c.want != nullptr ? *c.want : std::vector<double>(3, 0)) << c.choice;
    }
    std::vector<double> untouched(3, 42);
    selectSignal(1, a.data(), b.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, std::vector<double>(3, 42));
}

// Stage signal path ----------------------------------------------------------------------

TEST(EqualiserStage, AFreshStagePassesItsInputBitForBit)
{
    LinkedStage<> stage;
    const Stereo in = noise(2000);
    // Blocks of the maximum size and shorter ones.
    const Stereo out = runBlocks(*stage, in, 512);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
    const Stereo shorter = runBlocks(*stage, in, 100);
    EXPECT_EQ(shorter.left, in.left);
    EXPECT_EQ(shorter.right, in.right);
}

TEST(EqualiserStage, MidSideFormScalesByTheRoundTrip)
{
    LinkedStage<> stage;
    stage->setMode(2);
    const Stereo in = noise(1024);
    const Stereo out = runBlocks(*stage, in, 512);
    for (Index i = 0; i < in.size(); ++i) {
        EXPECT_NEAR(out.left[i], roundTrip * in.left[i], 1e-15);
        EXPECT_NEAR(out.right[i], roundTrip * in.right[i], 1e-15);
    }
    // With left = right the side is exactly 0, so both outputs are one value
    // whatever filter B does.
    LinkedStage<> fresh;
    fresh->setMode(2);
    fresh->filter(MidSideEqStage::Band::A) = FilterSettings{700, dbToGain(-5), 1, 4};
    fresh->filter(MidSideEqStage::Band::B) = FilterSettings{3000, dbToGain(12), 1, 4};
    Stereo same = noise(512);
    same.right = same.left;
    const Stereo sameOut = runBlocks(*fresh, same, 512);
    EXPECT_EQ(sameOut.left, sameOut.right);
}

TEST(EqualiserStage, ModesOutsideTheTwoRangesMute)
{
    const Stereo in = noise(512);
    const struct {
        double mode;
        double scale; // 0 for silence
    } cases[] = {
        {1, 1},
        {1.5, 1},
        {2, roundTrip},
        {2.999, roundTrip},
        {0, 0},
        {3, 0},
        {-1, 0},
        {notANumber, 0},
    };
    for (const auto& c : cases) {
        LinkedStage<> stage;
        stage->setMode(c.mode);
        const Stereo out = runBlocks(*stage, in, 512);
        for (Index i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out.left[i], c.scale * in.left[i], 1e-15) << c.mode;
            ASSERT_NEAR(out.right[i], c.scale * in.right[i], 1e-15) << c.mode;
        }
    }
}

TEST(EqualiserStage, FiltersKeepRunningOnSilenceWhileMuted)
{
    // Two stages with a low-pass on each side: one is muted for a block, the
    // other is fed silence for that block. Afterwards they agree exactly.
    auto lowpassStage = [] {
        auto s = std::make_unique<LinkedStage<>>();
        for (auto band : {MidSideEqStage::Band::A, MidSideEqStage::Band::B})
            (*s)->filter(band) = FilterSettings{800, 1, 0.707, 0};
        return s;
    };
    auto muted = lowpassStage();
    auto silent = lowpassStage();
    const Stereo in = noise(512 * 3);
    Stereo first(512), quiet(512), last(512);
    for (Index i = 0; i < 512; ++i) {
        first.left[i] = in.left[i];
        first.right[i] = in.right[i];
        last.left[i] = in.left[1024 + i];
        last.right[i] = in.right[1024 + i];
    }
    runBlocks(**muted, first, 512);
    runBlocks(**silent, first, 512);
    (*muted)->setMode(0);
    const Stereo mutedOut = runBlocks(**muted, first, 512);
    EXPECT_EQ(peak(mutedOut.left), 0);
    runBlocks(**silent, quiet, 512);
    (*muted)->setMode(1);
    const Stereo a = runBlocks(**muted, last, 512);
    const Stereo b = runBlocks(**silent, last, 512);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(EqualiserStage, HighShelfSettingsShapeBothChannels)
{
    // Left/right form, both filters a high shelf at 6 kHz, -18 dB, Q 1.
    LinkedStage<> stage;
    for (auto band : {MidSideEqStage::Band::A, MidSideEqStage::Band::B})
        stage->filter(band) = FilterSettings{6000, dbToGain(-18), 1, 6};
    const Index n = 48000;
    Stereo in(n);
    for (Index i = 0; i < n; ++i) {
        in.left[i] = 1;               // constant
        in.right[i] = i % 2 ? -1 : 1; // half the sample rate
    }
    const Stereo out = runBlocks(*stage, in, 512);
    EXPECT_NEAR(out.left.back(), 1, 1e-9);
    EXPECT_NEAR(20 * std::log10(peak(out.right, n / 2)), -18, 1e-6);
    const BiquadCoefficients& k = stage->generator(MidSideEqStage::Band::A).coefficientsInForce();
    EXPECT_NEAR(k.b0, 0.220296, 5e-7);
    EXPECT_NEAR(k.a1, -1.33227, 5e-6);
}

TEST(EqualiserStage, MidSideBandABoostsWhatTheChannelsShare)
{
    // Mid/side form, filter A a +6 dB peak at 1 kHz, filter B pass-through.
    auto boosted = [](double rightGain) {
        LinkedStage<> stage;
        stage->setMode(2);
        stage->filter(MidSideEqStage::Band::A) = FilterSettings{1000, dbToGain(6), 1, 4};
        const Stereo out = runBlocks(*stage, tone(24000, 1000, 1, rightGain), 512);
        return std::make_pair(peak(out.left, 12000), peak(out.right, 12000));
    };
    const auto common = boosted(1);    // all mid
    const auto opposite = boosted(-1); // all side
    EXPECT_NEAR(20 * std::log10(common.first / roundTrip), 6, 0.01);
    EXPECT_NEAR(20 * std::log10(common.second / roundTrip), 6, 0.01);
    EXPECT_NEAR(opposite.first, roundTrip, 1e-3);
    EXPECT_NEAR(opposite.second, roundTrip, 1e-3);
}

TEST(EqualiserStage, MissingPortsInPlaceBuffersAndEmptyBlocks)
{
    LinkedStage<> stage;
    const Stereo in = noise(256);
    // One input: the second reads silence.
    std::vector<double> out1(256, 9), out2(256, 9);
    const SampleValue* one[] = {in.left.data()};
    SampleValue* outs[] = {out1.data(), out2.data()};
    stage->process(one, 1, outs, 2, 256);
    EXPECT_EQ(out1, in.left);
    EXPECT_EQ(out2, std::vector<double>(256, 0));
    // One output: the second is computed and discarded.
    std::vector<double> only(256, 9);
    const SampleValue* both[] = {in.left.data(), in.right.data()};
    SampleValue* first[] = {only.data()};
    stage->process(both, 2, first, 1, 256);
    EXPECT_EQ(only, in.left);

    // Outputs that are the inputs give what separate outputs give.
    LinkedStage<> a, b;
    for (auto* s : {&a, &b}) {
        (*s)->setMode(2);
        (*s)->filter(MidSideEqStage::Band::A) = FilterSettings{300, dbToGain(-4), 0.7, 5};
        (*s)->filter(MidSideEqStage::Band::B) = FilterSettings{5000, dbToGain(3), 1, 6};
    }
    const Stereo separate = runBlocks(*a, in, 256);
    Stereo inPlace = in;
    SampleValue* io[] = {inPlace.left.data(), inPlace.right.data()};
    b->process(io, 2, io, 2, 256);
    EXPECT_EQ(inPlace.left, separate.left);
    EXPECT_EQ(inPlace.right, separate.right);

    // A block of no samples writes nothing and moves no countdown.
    const double countdown = a->generator(MidSideEqStage::Band::A).countdown();
    std::fill(out1.begin(), out1.end(), 9);
    a->process(both, 2, outs, 2, 0);
    EXPECT_EQ(out1[0], 9);
    EXPECT_EQ(a->generator(MidSideEqStage::Band::A).countdown(), countdown);
}

TEST(EqualiserStage, SeparateAndInPlaceBuffersGiveTheSameBitsInEveryMode)
{
    // Separate outputs let the filters read the selected signals where they
    // are and skip leaves no selector reads; outputs over the inputs copy at
    // every selector. Both over every kind of mode, the mode and the
    // filters changing between blocks (designs inside blocks), blocks of
    // several sizes.
    const double modes[] = {1, 2, 0, 1.5, 2.5, 3, 1, 2};
    LinkedStage<> separate, inPlace;
    const Stereo in = noise(8 * 1500, 23);
    Stereo out(in.size()), over = in;
    Index at = 0;
    for (Index step = 0; at < in.size(); ++step) {
        const Index n = std::min<Index>(in.size() - at, step % 5 == 0 ? 512 : 37 + 61 * (step % 7));
        for (auto* s : {&separate, &inPlace}) {
            (*s)->setMode(modes[(at / 1500) % 8]);
            if (step % 4 == 0) {
                (*s)->filter(MidSideEqStage::Band::A) = FilterSettings{200 + 40.0 * double(step), dbToGain(-4), 0.7, 5};
                (*s)->filter(MidSideEqStage::Band::B) = FilterSettings{6000 - 30.0 * double(step), dbToGain(3), 1, FilterType(step % 16)};
            }
        }
        const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
        SampleValue* outs[] = {out.left.data() + at, out.right.data() + at};
        separate->process(ins, 2, outs, 2, n);
        SampleValue* io[] = {over.left.data() + at, over.right.data() + at};
        inPlace->process(io, 2, io, 2, n);
        ASSERT_EQ(std::memcmp(out.left.data() + at, over.left.data() + at, n * sizeof(double)), 0) << at;
        ASSERT_EQ(std::memcmp(out.right.data() + at, over.right.data() + at, n * sizeof(double)), 0) << at;
        at += n;
    }
    // The filters shaped the signal.
    EXPECT_NE(out.left, in.left);
}

TEST(EqualiserStage, OutputsThatShareBuffersWithEachOtherOrTheInputs)
{
    // Each layout hands the outputs one buffer (X) or the inputs' buffers.
    // The stage gives what it gives with a buffer for every port, and a
    // buffer both outputs share ends up holding output 2. Every kind of mode,
    // the filters changing between blocks.
    constexpr int X = 0, Y = 1, in1 = 2, in2 = 3;
    struct Layout {
        const char* what;
        int buffer[2];
    };
    const Layout layouts[] = {
        {"one buffer for both", {X, X}},
        {"each over the other input", {in2, in1}},
        {"output 1 over input 2", {in2, Y}},
        {"both over input 1", {in1, in1}},
    };
    const double modes[] = {1, 2, 0, 1.5, 2.5, 3};
    const Stereo in = noise(256 * 24, 41);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        LinkedStage<> separate, shared;
        std::vector<std::vector<double>> apart(2, std::vector<double>(256)), pool(4, std::vector<double>(256));
        for (Index at = 0, step = 0; at < in.size(); at += 256, ++step) {
            for (auto* s : {&separate, &shared}) {
                (*s)->setMode(modes[(step / 2) % 6]);
                (*s)->filter(MidSideEqStage::Band::A) = FilterSettings{200 + 40.0 * double(step), dbToGain(-4), 0.7, 5};
                (*s)->filter(MidSideEqStage::Band::B) = FilterSettings{6000 - 30.0 * double(step), dbToGain(3), 1, 6};
            }
            std::copy_n(in.left.begin() + at, 256, pool[in1].begin());
            std::copy_n(in.right.begin() + at, 256, pool[in2].begin());
            const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
            const SampleValue* sharedIns[] = {pool[in1].data(), pool[in2].data()};
            SampleValue* apartOuts[] = {apart[0].data(), apart[1].data()};
            SampleValue* sharedOuts[] = {pool[layout.buffer[0]].data(), pool[layout.buffer[1]].data()};
            separate->process(ins, 2, apartOuts, 2, 256);
            shared->process(sharedIns, 2, sharedOuts, 2, 256);
            ASSERT_EQ(std::memcmp(sharedOuts[1], apart[1].data(), 256 * sizeof(double)), 0) << at << " output 2";
            if (layout.buffer[0] != layout.buffer[1]) {
                ASSERT_EQ(std::memcmp(sharedOuts[0], apart[0].data(), 256 * sizeof(double)), 0) << at << " output 1";
            }
        }
    }
}

// Preparation ------------------------------------------------------------------------------

TEST(EqualiserStage, PreparationResetsFiltersOnlyOnAChangeOrWhenForced)
{
    LinkedStage<> stage;
    const auto A = MidSideEqStage::Band::A;
    stage->filter(A) = FilterSettings{2000, dbToGain(5), 1, 4};
    const Stereo in = noise(512);
    runBlocks(*stage, in, 512);
    const double y1 = stage->section(A).y1();
    const BiquadCoefficients k = stage->generator(A).coefficientsInForce();
    ASSERT_NE(y1, 0);

    // Same rate and size, not forced: nothing is touched.
    stage->prepareToProcess(rate, 512, false);
    EXPECT_EQ(stage->section(A).y1(), y1);
    EXPECT_EQ(stage->generator(A).coefficientsInForce().b0, k.b0);

    // Forced: histories cleared, the next sample designs, and the checking
    // interval is the length of the last block.
    runBlocks(*stage, noise(100), 100);
    stage->prepareToProcess(rate, 512, true);
    EXPECT_EQ(stage->section(A).y1(), 0);
    EXPECT_EQ(stage->generator(A).coefficientsInForce().b0, 0);
    EXPECT_EQ(stage->generator(A).interval(), 100);

    // A new maximum block size or rate: reset, interval the new maximum.
    stage->prepareToProcess(rate, 256, false);
    EXPECT_EQ(stage->generator(A).interval(), 256);
    runBlocks(*stage, in, 256);
    stage->prepareToProcess(44100, 256, false);
    EXPECT_EQ(stage->section(A).y1(), 0);
    EXPECT_EQ(stage->generator(MidSideEqStage::Band::B).interval(), 256);
    runBlocks(*stage, in, 256);
    EXPECT_EQ(stage->generator(A).coefficientsInForce().b0, FilterCoefficientGenerator::design(stage->filter(A), 44100).b0);
}

TEST(EqualiserStage, ASettingChangeWaitsForTheNextCheck)
{
    // Maximum block 512, host blocks of 128: the new gain is designed at the
    // first sample of the fifth block (sample 512), not before.
    LinkedStage<> stage;
    const auto B = MidSideEqStage::Band::B;
    stage->filter(B) = FilterSettings{6000, dbToGain(-18), 1, 6};
    const Stereo in = noise(128 * 8);
    Stereo block(128);
    std::vector<BiquadCoefficients> perBlock;
    for (Index b = 0; b < 8; ++b) {
        if (b == 1)
            stage->filter(B).gain = dbToGain(-6);
        std::copy_n(in.left.begin() + static_cast<long>(b * 128), 128, block.left.begin());
        std::copy_n(in.right.begin() + static_cast<long>(b * 128), 128, block.right.begin());
        runBlocks(*stage, block, 128);
        perBlock.push_back(stage->generator(B).coefficientsInForce());
    }
    const BiquadCoefficients before = FilterCoefficientGenerator::design({6000, dbToGain(-18), 1, 6}, rate);
    const BiquadCoefficients after = FilterCoefficientGenerator::design({6000, dbToGain(-6), 1, 6}, rate);
    for (Index b = 0; b < 4; ++b)
        EXPECT_EQ(perBlock[b].b0, before.b0) << b;
    for (Index b = 4; b < 8; ++b)
        EXPECT_EQ(perBlock[b].b0, after.b0) << b;
}

// Frame answers ----------------------------------------------------------------------------

TEST(EqualiserStage, NoTagsParametersOrPresetValuesOfItsOwn)
{
    LinkedStage<> stage;
    EXPECT_EQ(stage->resolveTag(tagOf("listin")), nullptr);
    EXPECT_EQ(stage->resolveTag(0), nullptr);
    EXPECT_EQ(stage->getNumInputChannels(), 2u);
    EXPECT_EQ(stage->getNumOutputChannels(), 2u);
    EXPECT_EQ(stage->getNumParameters(), 0u);
    EXPECT_STREQ(stage->getParameterName(0), "bogus");
    EXPECT_STREQ(stage->getParameterId(0), "bogus");
    EXPECT_EQ(stage->getParameterValue(7), 0);
    EXPECT_EQ(stage->convertFromNormalizedParameterValue(7, 1.7), 1);
    EXPECT_EQ(stage->convertFromNormalizedParameterValue(7, -0.2), 0);
    EXPECT_EQ(stage->convertToNormalizedParameterValue(7, 3.3), 3.3);

    // The preset: "__sps" with the two empty leaf states, nothing else.
    PatcherState state;
    stage->getPreset(state);
    const PatcherState& written = state;
    EXPECT_EQ(std::distance(written.begin(), written.end()), 1);
    const PatcherStateInterface& leaves = written.getSubState("__sps");
    EXPECT_TRUE(leaves.getSubState("MS").isEmpty());
    EXPECT_TRUE(leaves.getSubState("ST").isEmpty());
    EXPECT_EQ(std::distance(static_cast<const PatcherState&>(leaves).begin(), static_cast<const PatcherState&>(leaves).end()), 2);

    // A message only moves the stage's time (and passes the leaves by).
    stage.engine.now = 10;
    stage->processBangMessage(tagOf("listin"), tagOf("p_obj-16/message_obj-1"), 10 + 1000.0 / rate);
    EXPECT_EQ(stage->sampleOffset(), 1);
    EXPECT_EQ(stage->filter(MidSideEqStage::Band::A).type, 15);
}
