// The binaural renderer against direct convolution with the embedded sets.
#include "processor.h"

#include "RendererTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using Orvik::Processor;
using namespace renderertest;

namespace {

constexpr float kRadian = 0.0174532924f;
constexpr float kHalfPi = 1.57079637f;

// A layout in radians.
struct Layout {
    std::int32_t number;
    std::vector<float> azimuths;
    std::vector<float> elevations;
    std::vector<std::uint64_t> pairs;
};

Layout radians(std::int32_t number, std::vector<float> degreesAz, std::vector<float> degreesEl, std::vector<std::uint64_t> pairs)
{
    for (float& a : degreesAz)
        a *= -kRadian;
    for (float& e : degreesEl)
        e *= kRadian;
    return Layout{number, degreesAz, degreesEl, pairs};
}

Layout presetEight() { return radians(8, {-63, 63, -53, 53, -135, 135}, {0, 0, -7, -7, 7, 7}, {0, 0, 1, 1, 2, 2}); }

Layout presetTwelve() { return radians(12, {-89, 89, -75, 75, -150, 150}, {0, 0, -7, -7, 7, 7}, {0, 0, 1, 1, 2, 2}); }

void apply(Processor& p, const Layout& l)
{
    ASSERT_TRUE(p.setLayout(l.number, l.azimuths.data(), l.elevations.data(), l.pairs.data(), l.azimuths.size()));
}

// Runs whole blocks over the inputs (zero-padded to whole blocks); returns
// `outputs` channels of the same length.
std::vector<std::vector<double>> run(Processor& p, const std::vector<std::vector<double>>& inputs, std::size_t outputs, std::size_t length)
{
    const std::size_t B = static_cast<std::size_t>(p.blockSize());
    const std::size_t padded = (length + B - 1) / B * B;
    std::vector<std::vector<double>> in(inputs), out(outputs, std::vector<double>(padded, 12345.0));
    for (auto& x : in)
        x.resize(padded, 0.0);
    std::vector<const double*> ip(in.size());
    std::vector<double*> op(outputs);
    for (std::size_t at = 0; at < padded; at += B) {
        for (std::size_t k = 0; k < in.size(); ++k)
            ip[k] = in[k].data() + at;
        for (std::size_t k = 0; k < outputs; ++k)
            op[k] = out[k].data() + at;
        p.process<double>(ip.data(), ip.size(), op.data(), op.size());
    }
    for (auto& y : out)
        y.resize(length);
    return out;
}

// What the renderer should give for a fixed layout: per channel
// 0.5 x 44100 / rate x the sum of its sources convolved with their ear
// responses, delayed by half a block.
std::vector<std::vector<double>> reference(const Processor& p, const std::vector<std::vector<double>>& inputs, std::size_t length)
{
    const auto& set = p.responseSet();
    const double gain = 0.5 * 44100.0 / p.sampleRate();
    std::vector<std::vector<double>> y(static_cast<std::size_t>(p.numChannels()), std::vector<double>(length, 0.0));
    for (std::size_t s = 0; s < p.numSources() && s < inputs.size(); ++s) {
        const std::int32_t d = p.directionOf(s);
        const std::uint64_t pair = p.sourcePair().data()[s];
        const auto left = response(set.leftResponses, d), right = response(set.rightResponses, d);
        const bool swapped = !(p.azimuths().data()[s] > 0);
        convolveInto(y[2 * pair], inputs[s], swapped ? right : left, gain, p.hopSize());
        convolveInto(y[2 * pair + 1], inputs[s], swapped ? left : right, gain, p.hopSize());
    }
    return y;
}

class ProcessorAtRate : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        p.setResponseSet(embeddedSet(GetParam()));
        ASSERT_TRUE(p.prepare(GetParam(), 512));
        apply(p, presetEight());
    }
    Processor p;
};

// An impulse on each source appears after half a block on its own pair only,
// as 0.5 x 44100 / rate x its measured ear responses: the left ear on the even
// channel for a positive azimuth, swapped for a negative one. Outputs past the
// six channels are zero.
TEST_P(ProcessorAtRate, AnImpulseOnEachSourceGivesItsScaledEarResponsesAfterHalfABlock)
{
    const auto& set = p.responseSet();
    const std::size_t L = set.leftResponses.columns();
    const std::size_t length = 256 + L + 64;
    const double gain = 0.5 * 44100.0 / GetParam();
    for (std::size_t s = 0; s < 6; ++s) {
        SCOPED_TRACE("source " + std::to_string(s));
        ASSERT_TRUE(p.prepare(GetParam(), 512));
        std::vector<std::vector<double>> in(6, std::vector<double>(length, 0.0));
        in[s][0] = 1.0;
        const auto out = run(p, in, 8, length);

        const float az = p.azimuths().data()[s];
        EXPECT_EQ(az > 0, s % 2 == 0) << "the even source of each pair sits at a positive azimuth";
        const float el = p.elevations().data()[s];
        const std::int32_t d = set.sph2mes(std::fabs(az), el);
        ASSERT_EQ(p.directionOf(s), d);
        const auto even = response(az > 0 ? set.leftResponses : set.rightResponses, d);
        const auto odd = response(az > 0 ? set.rightResponses : set.leftResponses, d);
        for (std::size_t o = 0; o < 8; ++o) {
            std::vector<double> expected(length, 0.0);
            if (o == 2 * (s / 2))
                convolveInto(expected, in[s], even, gain, 256);
            if (o == 2 * (s / 2) + 1)
                convolveInto(expected, in[s], odd, gain, 256);
            EXPECT_LE(maxDifference(out[o], expected), 1e-7) << "channel " << o;
        }
    }
}

// Noise on all six sources: every channel equals the direct convolution.
// Bound: 1e-6 of the reference's peak (the single-precision transforms stay
// within 2.5e-7 of it).
TEST_P(ProcessorAtRate, SteadyStateEqualsDirectConvolution)
{
    const std::size_t length = 6 * 512;
    std::vector<std::vector<double>> in;
    for (unsigned s = 0; s < 6; ++s)
        in.push_back(noise(length, s + 1));
    const auto out = run(p, in, 6, length);
    const auto expected = reference(p, in, length);
    for (std::size_t o = 0; o < 6; ++o)
        EXPECT_LE(maxDifference(out[o], expected[o]), 1e-6 * peak(expected[o])) << "channel " << o;
}

INSTANTIATE_TEST_SUITE_P(EmbeddedSets, ProcessorAtRate, ::testing::ValuesIn(kRates),
    [](const auto& param) { return std::to_string(param.param) + "Hz"; });

// A layout change between blocks keeps the running frames and held halves:
// each frame is filtered with the responses of its own hop, so the
// overlapping windows crossfade from the old responses to the new ones.
TEST(Processor, ALayoutChangeCrossfadesOverTheOverlappingWindows)
{
    Processor p;
    p.setResponseSet(embeddedSet(44100));
    const int B = 256, H = B / 2;
    ASSERT_TRUE(p.prepare(44100, B));
    apply(p, presetEight());
    const auto& set = p.responseSet();
    const std::size_t blocksBefore = 3, blocks = 10, length = blocks * B;
    const std::vector<double> x = noise(length, 7);

    // Source 0 alone; the layout changes after `blocksBefore` blocks.
    const std::int32_t before = p.directionOf(0);
    std::vector<double> out(length);
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b == blocksBefore)
            apply(p, presetTwelve());
        const double* in[] = {x.data() + b * B};
        double* o[] = {out.data() + b * B, nullptr};
        p.process<double>(in, 1, o, 2);
    }
    const std::int32_t after = p.directionOf(0);
    ASSERT_NE(before, after);

    // The model: frame j covers the input from (j - 1) H on, windowed by
    // sin^2 and scaled by 0.5, convolved with the left-ear response of the
    // layout of hop j; the output is the sum of the frames, half a block late.
    std::vector<double> expected(length, 0.0);
    const std::size_t firstNewHop = blocksBefore * 2;
    for (std::size_t j = 0; j < 2 * blocks; ++j) {
        std::vector<double> frame(B, 0.0);
        for (int k = 0; k < B; ++k) {
            const long t = static_cast<long>(j) * H - H + k;
            const double w = std::pow(std::sin(k * 3.14159265358979323846 / B), 2);
            frame[k] = t >= 0 && t < static_cast<long>(length) ? 0.5 * w * x[t] : 0.0;
        }
        const auto h = response(set.leftResponses, j < firstNewHop ? before : after);
        convolveInto(expected, frame, h, 1.0, j * H);
    }
    EXPECT_LE(maxDifference(out, expected), 1e-6 * peak(expected));
}

// A reset processor renders as a fresh one does: no input, output or tail of
// what came before reaches the blocks after it.
TEST(Processor, AResetProcessorRendersAsAFreshOne)
{
    Processor used, fresh;
    for (Processor* p : {&used, &fresh}) {
        p->setResponseSet(embeddedSet(48000));
        ASSERT_TRUE(p->prepare(48000, 466));
        apply(*p, presetEight());
    }
    std::vector<std::vector<double>> before, after;
    for (unsigned s = 0; s < 6; ++s) {
        before.push_back(noise(5 * 466, 20 + s));
        after.push_back(noise(5 * 466, 30 + s));
    }
    run(used, before, 6, 5 * 466);
    used.reset();
    EXPECT_EQ(used.presetNumber(), 8);
    EXPECT_EQ(run(used, after, 6, 5 * 466), run(fresh, after, 6, 5 * 466));
}

// A processor whose sources fell silent hands what it still owes to another
// that runs in step: from then on the taker's output is both renderings, the
// giver's responses ringing out in full, and the giver owes nothing more.
// Processors prepared otherwise (or the taker itself) are refused.
TEST(Processor, APendingOutputTakenOverRingsOutFromTheTaker)
{
    const int B = 466;
    Processor taker, giver;
    for (Processor* p : {&taker, &giver}) {
        p->setResponseSet(embeddedSet(48000));
        ASSERT_TRUE(p->prepare(48000, B));
    }
    apply(taker, presetEight());
    apply(giver, presetTwelve());
    const std::size_t length = 10 * B;
    std::vector<std::vector<double>> x, y;
    for (unsigned s = 0; s < 6; ++s) {
        x.push_back(noise(length, 40 + s));
        y.push_back(noise(length, 50 + s));
        // The giver's sources fall silent one block before it hands over.
        std::fill(x.back().begin() + 3 * B, x.back().end(), 0.0);
    }
    std::vector<std::vector<double>> out(6, std::vector<double>(length)), scratch(6, std::vector<double>(B));
    for (std::size_t at = 0; at < length; at += B) {
        if (at == 4 * B) {
            ASSERT_TRUE(taker.absorbPendingOutput(giver));
        }
        const double *xi[6], *yi[6];
        double *o[6], *g[6];
        for (std::size_t k = 0; k < 6; ++k) {
            xi[k] = x[k].data() + at;
            yi[k] = y[k].data() + at;
            o[k] = out[k].data() + at;
            g[k] = scratch[k].data();
        }
        taker.process<double>(yi, 6, o, 6);
        if (at < 4 * B) {
            giver.process<double>(xi, 6, g, 6);
            for (std::size_t k = 0; k < 6; ++k)
                for (int i = 0; i < B; ++i)
                    o[k][i] += g[k][i];
        }
    }
    const auto fromTaker = reference(taker, y, length), fromGiver = reference(giver, x, length);
    for (std::size_t o = 0; o < 6; ++o) {
        std::vector<double> expected(length);
        for (std::size_t i = 0; i < length; ++i)
            expected[i] = fromTaker[o][i] + fromGiver[o][i];
        EXPECT_LE(maxDifference(out[o], expected), 1e-6 * peak(expected)) << "channel " << o;
    }
    // Nothing is owed twice.
    const auto after = run(giver, std::vector<std::vector<double>>(6, std::vector<double>(2 * B, 0.0)), 6, 2 * B);
    for (const auto& channel : after)
        EXPECT_EQ(peak(channel), 0.0);

    Processor otherBlock;
    otherBlock.setResponseSet(embeddedSet(48000));
    ASSERT_TRUE(otherBlock.prepare(48000, 2 * B));
    EXPECT_FALSE(taker.absorbPendingOutput(otherBlock));
    EXPECT_FALSE(taker.absorbPendingOutput(taker));
    Processor unprepared;
    EXPECT_FALSE(taker.absorbPendingOutput(unprepared));
}

// A processor hands the running state of some sources to another whose
// layout renders them alike (here the side and rear pairs; the front pair
// moves): from then on the taker renders them alone, and its outputs that
// only they reach go on bit for bit as from a processor that never handed
// anything over. The giver, rendering only the front pair, leaves those
// outputs unwritten and owes nothing on them. Sources beyond a layout and
// processors prepared otherwise are refused.
TEST(Processor, SourcesHandedOverCarryOnInTheTakerAlone)
{
    const int B = 466;
    const std::size_t H = B / 2;
    Processor steady, giver, taker;
    for (Processor* p : {&steady, &giver, &taker}) {
        p->setResponseSet(embeddedSet(48000));
        ASSERT_TRUE(p->prepare(48000, B));
        apply(*p, presetEight());
    }
    const Layout wider = radians(9, {-89, 89, -53, 53, -135, 135}, {0, 0, -7, -7, 7, 7}, {0, 0, 1, 1, 2, 2});
    apply(taker, wider);
    const Processor::SourceSet sides("111100");
    const std::size_t hops = 24, handOverAt = 5, length = hops * H;
    std::vector<std::vector<double>> x, y;
    for (unsigned s = 0; s < 6; ++s) {
        x.push_back(noise(length, 60 + s));
        y.push_back(noise(length, 70 + s));
    }
    const double sentinel = 12345.0;
    std::vector<std::vector<double>> expected(6, std::vector<double>(length)), out(expected),
        fromGiver(6, std::vector<double>(length, sentinel));
    for (std::size_t hop = 0; hop < hops; ++hop) {
        const std::size_t at = hop * H;
        if (hop == handOverAt)
            ASSERT_TRUE(giver.handOver(taker, sides));
        const double *xi[6], *ti[6];
        double *e[6], *o[6], *g[6];
        for (std::size_t k = 0; k < 6; ++k) {
            xi[k] = x[k].data() + at;
            // The taker's front pair hears other sources.
            ti[k] = k < 2 ? y[k].data() + at : xi[k];
            e[k] = expected[k].data() + at;
            o[k] = out[k].data() + at;
            g[k] = fromGiver[k].data() + at;
        }
        steady.processHop<double>(xi, 6, e, 6);
        if (hop < handOverAt) {
            giver.processHop<double>(xi, 6, o, 6);
        } else {
            giver.processHop<double>(xi, 6, g, 6, ~sides);
            taker.processHop<double>(ti, 6, o, 6);
        }
    }
    for (std::size_t k = 2; k < 6; ++k) {
        EXPECT_EQ(0, std::memcmp(out[k].data(), expected[k].data(), length * sizeof(double))) << "channel " << k;
        EXPECT_TRUE(std::all_of(fromGiver[k].begin(), fromGiver[k].end(), [=](double v) { return v == sentinel; })) << "channel " << k;
    }
    EXPECT_NE(fromGiver[0][handOverAt * H], sentinel);
    // What the giver still owes is the front pair's alone.
    std::vector<std::vector<double>> owed(6, std::vector<double>(H));
    for (int hop = 0; hop < 12; ++hop) {
        double* g[6];
        for (std::size_t k = 0; k < 6; ++k)
            g[k] = owed[k].data();
        giver.processHop<double>(nullptr, 0, g, 6);
        for (std::size_t k = 2; k < 6; ++k)
            EXPECT_EQ(peak(owed[k]), 0.0) << "channel " << k;
    }
    EXPECT_TRUE(giver.rendersPair(0, ~sides));
    EXPECT_FALSE(giver.rendersPair(1, ~sides));
    EXPECT_TRUE(giver.rendersPair(1, Processor::SourceSet("000100")));

    Processor otherBlock;
    otherBlock.setResponseSet(embeddedSet(48000));
    ASSERT_TRUE(otherBlock.prepare(48000, 2 * B));
    apply(otherBlock, presetEight());
    EXPECT_FALSE(giver.handOver(otherBlock, sides));
    EXPECT_FALSE(giver.handOver(giver, sides));
    EXPECT_FALSE(giver.handOver(taker, Processor::SourceSet("1000000")));
}

// Elevations beyond the poles render at the poles; the stored angles stay.
TEST(Processor, ElevationsBeyondThePolesRenderAtThePoles)
{
    Processor p;
    p.setResponseSet(embeddedSet(44100));
    ASSERT_TRUE(p.prepare(44100, 128));
    const float az[] = {0.5f, -0.5f, 0.5f, -0.5f};
    const float beyond[] = {2.0f, -2.0f, 1.6f, -1.6f};
    const float poles[] = {kHalfPi, -kHalfPi, kHalfPi, -kHalfPi};
    const std::uint64_t pairs[] = {0, 1, 2, 0};
    ASSERT_TRUE(p.setLayout(5, az, beyond, pairs, 4));
    EXPECT_EQ(p.elevations().data()[0], 2.0f);
    std::vector<std::int32_t> found;
    for (std::size_t s = 0; s < 4; ++s)
        found.push_back(p.directionOf(s));
    ASSERT_TRUE(p.setLayout(6, az, poles, pairs, 4));
    for (std::size_t s = 0; s < 4; ++s)
        EXPECT_EQ(found[s], p.directionOf(s)) << "source " << s;
    EXPECT_EQ(found[0], p.responseSet().sph2mes(0.5f, kHalfPi));
    EXPECT_EQ(found[1], p.responseSet().sph2mes(0.5f, -kHalfPi));
}

// The twelve-source layout renders every source into pair 0.
TEST(Processor, EveryOneOfTwelveSourcesIsRendered)
{
    Processor p;
    p.setResponseSet(embeddedSet(48000));
    ASSERT_TRUE(p.prepare(48000, 512));
    const Layout wide = radians(3, {-30, 30, 0, 0, -100, 100, -135, 135, -45, 45, -135, 135}, {0, 0, 0, -9, 0, 0, 0, 0, 45, 45, 45, 45},
        std::vector<std::uint64_t>(12, 0));
    apply(p, wide);
    const std::size_t length = 4 * 512;
    std::vector<std::vector<double>> in;
    for (unsigned s = 0; s < 12; ++s)
        in.push_back(noise(length, 20 + s));
    const auto out = run(p, in, 6, length);
    const auto expected = reference(p, in, length);
    for (std::size_t o = 0; o < 6; ++o)
        EXPECT_LE(maxDifference(out[o], expected[o]), 1e-6 * std::max(1.0, peak(expected[o]))) << "channel " << o;
    EXPECT_GT(peak(out[0]), 0.1);
    EXPECT_EQ(peak(out[2]), 0.0);
}

// Inputs that a call does not give are silence, not the frames they left.
TEST(Processor, MissingInputsAreSilence)
{
    Processor full, partial;
    for (Processor* p : {&full, &partial}) {
        p->setResponseSet(embeddedSet(44100));
        ASSERT_TRUE(p->prepare(44100, 256));
        apply(*p, presetEight());
    }
    std::vector<std::vector<double>> in;
    for (unsigned s = 0; s < 6; ++s)
        in.push_back(noise(256 * 8, 40 + s));
    std::vector<std::vector<double>> a(6, std::vector<double>(256)), b = a;
    const std::vector<double> zeros(256, 0.0);
    for (std::size_t block = 0; block < 8; ++block) {
        std::vector<const double*> withZeros, given;
        for (std::size_t s = 0; s < 6; ++s) {
            const bool present = block == 0 || s < 2;
            withZeros.push_back(present ? in[s].data() + block * 256 : zeros.data());
            given.push_back(in[s].data() + block * 256);
        }
        std::vector<double*> oa, ob;
        for (std::size_t o = 0; o < 6; ++o) {
            oa.push_back(a[o].data());
            ob.push_back(b[o].data());
        }
        full.process<double>(withZeros.data(), 6, oa.data(), 6);
        partial.process<double>(given.data(), block == 0 ? 6 : 2, ob.data(), 6);
        for (std::size_t o = 0; o < 6; ++o)
            ASSERT_EQ(a[o], b[o]) << "block " << block << " channel " << o;
    }
}

std::vector<std::string> reports;
void record(std::string_view message) { reports.emplace_back(message); }

// Without a layout or a usable set every call writes zeros, never what the
// buffers held; "Bypassed processing" is reported when bypassing starts, not
// on every call.
// A source whose pair lies beyond the channels reaches no output, yet its
// input moves on hop by hop like any other's: what it held is the last hop's,
// never an older one.
TEST(Processor, ASourceThatReachesNoChannelStillHoldsItsLastInput)
{
    Processor p;
    p.setResponseSet(embeddedSet(48000));
    ASSERT_TRUE(p.prepare(48000, 64));
    Layout beyond = presetEight();
    beyond.pairs[5] = 3;
    apply(p, beyond);
    ASSERT_EQ(p.directionOf(5), -1);
    const std::vector<double> silence(32, 0.0), sound(32, 0.25);
    std::vector<std::vector<double>> out(6, std::vector<double>(32));
    auto hop = [&](const std::vector<double>& lastSource) {
        const double* in[6] = {silence.data(), silence.data(), silence.data(), silence.data(), silence.data(), lastSource.data()};
        double* o[6];
        for (std::size_t k = 0; k < 6; ++k)
            o[k] = out[k].data();
        p.processHop<double>(in, 6, o, 6);
    };
    hop(sound);
    EXPECT_TRUE(p.holdsSignal());
    hop(silence);
    EXPECT_FALSE(p.holdsSignal());
    for (const auto& channel : out)
        EXPECT_EQ(channel, silence);
}

TEST(Processor, BypassWritesZerosAndIsReportedOncePerTransition)
{
    reports.clear();
    Processor p;
    p.setLogSink(&record);
    p.setResponseSet(embeddedSet(44100));
    ASSERT_TRUE(p.prepare(44100, 64));
    std::vector<double> in(64, 0.5), out(64, 9.0);
    const double* ip[] = {in.data()};
    double* op[] = {out.data()};
    auto block = [&] {
        std::fill(out.begin(), out.end(), 9.0);
        p.process<double>(ip, 1, op, 1);
    };

    for (int i = 0; i < 5; ++i)
        block();
    EXPECT_EQ(out, std::vector<double>(64, 0.0));
    EXPECT_EQ(reports, std::vector<std::string>{"Bypassed processing"}) << "no layout yet";

    apply(p, presetEight());
    block();
    block();
    EXPECT_NE(out, std::vector<double>(64, 0.0));
    EXPECT_EQ(reports.size(), 1u);

    p.clearResponseSet();
    ASSERT_FALSE(p.prepare(44100, 64));
    for (int i = 0; i < 5; ++i)
        block();
    EXPECT_EQ(out, std::vector<double>(64, 0.0));
    EXPECT_EQ(reports, (std::vector<std::string>{"Bypassed processing", "Bypassed processing"}));
}

// Block sizes that cannot be split into two equal hops are refused at
// preparation: nothing is rendered and nothing is overrun.
TEST(Processor, OddOrTinyBlocksAreRefused)
{
    for (int B : {0, 1, 3, 511}) {
        Processor p;
        p.setResponseSet(embeddedSet(44100));
        EXPECT_FALSE(p.prepare(44100, B)) << B;
        apply(p, presetEight());
        EXPECT_FALSE(p.rendering());
        EXPECT_EQ(p.blockSize(), 0);
        std::vector<double> in(4, 1.0), out(4, 3.0);
        const double* ip[] = {in.data()};
        double* op[] = {out.data()};
        p.process<double>(ip, 1, op, 1);
        EXPECT_EQ(out, std::vector<double>(4, 3.0)) << "a block of no samples writes nothing";
    }
}

// A layout too large, or empty under a layout number, is refused whole.
TEST(Processor, MalformedLayoutsAreRefused)
{
    Processor p;
    std::vector<float> az(13, 0.1f), el(13, 0.0f);
    std::vector<std::uint64_t> pairs(13, 0);
    EXPECT_FALSE(p.setLayout(7, az.data(), el.data(), pairs.data(), 13));
    EXPECT_FALSE(p.setLayout(7, az.data(), el.data(), pairs.data(), 0));
    EXPECT_EQ(p.presetNumber(), 0);
    EXPECT_TRUE(p.setLayout(0, nullptr, nullptr, nullptr, 0));
}

} // namespace

namespace {

// A set that claims to be ready but whose table cannot place any direction:
// the library's failure report is caught, the source stays silent and the
// caller goes on.
TEST(Processor, ALibraryFailureLeavesTheSourceSilent)
{
    vozedi::hrirtools broken("broken");
    broken.ready = true;
    broken.measuredAzimuths = vozedi::matrix<float>(1, 1, 0.0f);
    broken.measuredElevations = vozedi::matrix<float>(1, 1, 0.0f);
    broken.leftResponses = vozedi::matrix<float>(1, 8, 0.5f);
    broken.rightResponses = vozedi::matrix<float>(1, 8, 0.5f);
    broken.directionTable = vozedi::matrix<std::int32_t>(1, 10, 0);
    Processor p;
    p.setResponseSet(std::move(broken));
    ASSERT_TRUE(p.prepare(44100, 64));
    apply(p, presetEight());
    for (std::size_t s = 0; s < 6; ++s)
        EXPECT_EQ(p.directionOf(s), -1);
    std::vector<double> in(64, 1.0), out(64, 5.0);
    const double* ip[] = {in.data()};
    double* op[] = {out.data()};
    for (int b = 0; b < 3; ++b)
        p.process<double>(ip, 1, op, 1);
    EXPECT_EQ(out, std::vector<double>(64, 0.0));
}

} // namespace

// Spectra handed in for some directions, for all of a layout's or for none:
// every source renders with the same bits, the ones the shared spectra lack
// from spectra of its own made when its direction changes. Spectra of another
// transform length or set are refused.
TEST(Processor, SharedSpectraAndASourcesOwnRenderTheSameBits)
{
    const std::size_t length = 6 * 466;
    std::vector<std::vector<double>> in;
    for (unsigned s = 0; s < 6; ++s)
        in.push_back(noise(length, 40 + s));
    const Layout layouts[] = {presetEight(), presetTwelve()};

    Processor reference;
    reference.setResponseSet(embeddedSet(48000));
    ASSERT_TRUE(reference.prepare(48000, 466));
    const auto set = reference.sharedResponseSet();
    std::vector<std::int32_t> all, some;
    for (const Layout& l : layouts) {
        apply(reference, l);
        for (std::size_t s = 0; s < l.azimuths.size(); ++s)
            all.push_back(reference.directionOf(s));
    }
    some.assign(all.begin(), all.begin() + 3);
    EXPECT_EQ(reference.responseSpectra(), nullptr);

    auto render = [&](Processor& p) {
        std::vector<std::vector<double>> out;
        for (const Layout& l : layouts) {
            apply(p, l);
            for (auto& channel : run(p, in, 6, length))
                out.push_back(std::move(channel));
        }
        return out;
    };
    reference.prepare(48000, 466);
    const auto expected = render(reference);

    for (const auto* directions : {&all, &some}) {
        SCOPED_TRACE(directions == &all ? "every direction shared" : "three directions shared");
        const auto spectra = Orvik::makeResponseSpectra(set, 1024, *directions);
        EXPECT_EQ(spectra->left.rows(), spectra->directions.size());
        Processor p;
        p.setResponseSet(set, spectra);
        ASSERT_TRUE(p.prepare(48000, 466));
        ASSERT_EQ(p.nfft(), 1024);
        EXPECT_EQ(p.responseSpectra(), spectra);
        EXPECT_EQ(render(p), expected);

        // Another length, another set: refused; the spectra in hand stay.
        EXPECT_FALSE(p.setResponseSpectra(Orvik::makeResponseSpectra(set, 2048, *directions)));
        auto copy = std::make_shared<const vozedi::hrirtools>(*set);
        EXPECT_FALSE(p.setResponseSpectra(Orvik::makeResponseSpectra(copy, 1024, *directions)));
        EXPECT_EQ(p.responseSpectra(), spectra);
        // A preparation for another transform length drops them.
        ASSERT_TRUE(p.prepare(48000, 2048));
        EXPECT_EQ(p.nfft(), 4096);
        EXPECT_EQ(p.responseSpectra(), nullptr);
    }
}

// Spectra hold one row per distinct direction the set has, each the
// transform of that direction's responses.
TEST(Processor, ResponseSpectraHoldTheRequestedDirectionsOnly)
{
    Processor holder;
    holder.setResponseSet(embeddedSet(44100));
    const auto set = holder.sharedResponseSet();
    const auto rows = static_cast<std::int32_t>(set->leftResponses.rows());
    const auto spectra = Orvik::makeResponseSpectra(set, 1024, {7, -1, 3, 7, rows, 0, rows - 1});
    EXPECT_EQ(spectra->directions, (std::vector<std::int32_t>{0, 3, 7, rows - 1}));
    EXPECT_EQ(spectra->rowOf(7), 2);
    EXPECT_EQ(spectra->rowOf(5), -1);
    EXPECT_EQ(spectra->rowOf(-1), -1);

    vozedi::fftfilt filter(512, 512);
    vozedi::matrix<vozedi::complexbin> whole;
    filter.fftforward(set->rightResponses, whole);
    for (std::size_t r = 0; r < spectra->directions.size(); ++r)
        for (std::uint64_t b = 0; b < 513; ++b) {
            const auto& got = spectra->right(r, b);
            const auto& want = whole(static_cast<std::uint64_t>(spectra->directions[r]), b);
            ASSERT_EQ(got.r, want.r) << r << ", " << b;
            ASSERT_EQ(got.i, want.i) << r << ", " << b;
        }

    auto unready = std::make_shared<const vozedi::hrirtools>("unknown");
    EXPECT_THROW(Orvik::makeResponseSpectra(unready, 1024, {0}), vozedi::failure);
    EXPECT_THROW(Orvik::makeResponseSpectra(set, 256, {0}), vozedi::failure);
    EXPECT_THROW(Orvik::makeResponseSpectra(set, 1536, {0}), vozedi::failure);
}
