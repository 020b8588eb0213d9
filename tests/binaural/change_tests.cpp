// Changes of layout while the joint plays: the old and the new layout render
// side by side while the sources cross from one to the other, so a tone moves
// without a step, what reached the old layout before a change rings out in
// full, and a choice made during a change is taken in turn.
#include "BinaryData.h"
#include "patch/binaural/BinauralJoint.h"

#include "PatchTesting.h"
#include "RendererTesting.h"
#include "ToneResidual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DSPR;
using namespace renderertest;

constexpr double pi = 3.14159265358979323846;

// A SPHERE and CONTOUR choice, and the sample before which it is made.
struct Choice {
    number sphere;
    number contour;
    Index at = 0;
};

using Sources = std::vector<std::vector<double>>;

std::unique_ptr<BinauralJoint> jointWith(int rate, Choice first)
{
    auto joint = std::make_unique<BinauralJoint>(&BinaryData::getNamedResource);
    joint->initialize();
    joint->processNumMessage(Tags::valin, tagOf("DUMMY/number_obj-27"), 0, first.sphere);
    joint->processNumMessage(Tags::valin, tagOf("DUMMY/number_obj-13"), 0, first.contour);
    joint->prepareToProcess(rate, BinauralJoint::preferredBlockSize(rate), false);
    return joint;
}

void choose(BinauralJoint& joint, Choice c)
{
    joint.processNumMessage(Tags::valin, tagOf("DUMMY/number_obj-27"), 0, c.sphere);
    joint.processNumMessage(Tags::valin, tagOf("DUMMY/number_obj-13"), 0, c.contour);
}

// What the joint played, and how many changes it started on the way.
struct Played {
    Sources out;
    int changes = 0;
};

// Plays six sources through the joint in its own blocks, making each choice
// before the first block that starts at or after its sample.
Played play(BinauralJoint& joint, const Sources& in, const std::vector<Choice>& choices)
{
    const Index block = joint.latencySamples();
    const Index length = in[0].size() / block * block;
    Played played{Sources(6, std::vector<double>(length, 0.0))};
    Sources& out = played.out;
    std::size_t next = 0;
    // A change starts as a block starts and ends as one ends: one under way
    // after a block and not after the block before is a new one.
    bool wasChanging = joint.changing();
    for (Index at = 0; at < length; at += block) {
        for (; next < choices.size() && choices[next].at <= at; ++next)
            choose(joint, choices[next]);
        const SampleValue* ins[6];
        SampleValue* outs[6];
        for (Index k = 0; k < 6; ++k) {
            ins[k] = in[k].data() + at;
            outs[k] = out[k].data() + at;
        }
        joint.process(ins, 6, outs, 6, block);
        played.changes += joint.changing() && !wasChanging;
        wasChanging = joint.changing();
    }
    return played;
}

// A -12 dBFS 440 Hz tone on every source, each with a phase of its own.
Sources tone(int rate, Index length)
{
    Sources in;
    for (Index s = 0; s < 6; ++s)
        in.push_back(tonetest::tone(rate, length, 440, -12, 0.7 * static_cast<double>(s)));
    return in;
}

} // namespace

// The judge first: a tone whose level or phase moves over some milliseconds
// leaves nothing to speak of, a step of phase or of level does.
TEST(ToneResidual, KeepsStepsAndDropsSmoothMoves)
{
    const double rate = 48000, amplitude = 0.25;
    const Index length = 48000;
    struct Case {
        const char* name;
        // Level and phase at sample t.
        double (*level)(double t);
        double (*phase)(double t);
        bool clicks;
    } cases[] = {
        {"steady", [](double) { return 1.0; }, [](double) { return 0.0; }, false},
        {"a 100 ms linear dip to 0.6", [](double t) { return t < 0.3 ? 1.0 : t < 0.4 ? 1 - 4 * (t - 0.3) : 0.6; },
            [](double) { return 0.0; }, false},
        {"a 20 ms raised-cosine move of phase by 0.2 rad", [](double) { return 1.0; },
            [](double t) { return t < 0.3 ? 0.0 : t < 0.32 ? 0.1 - 0.1 * std::cos(pi * (t - 0.3) / 0.02) : 0.2; }, false},
        {"a step of phase by 0.05 rad", [](double) { return 1.0; }, [](double t) { return t < 0.3 ? 0.0 : 0.05; }, true},
        {"a step of level by 5%", [](double t) { return t < 0.3 ? 1.0 : 0.95; }, [](double) { return 0.0; }, true},
        {"a 1 ms linear move of phase by 0.2 rad", [](double) { return 1.0; },
            [](double t) { return t < 0.3 ? 0.0 : t < 0.301 ? 200 * (t - 0.3) : 0.2; }, true},
    };
    for (const Case& c : cases) {
        std::vector<double> x(length);
        for (Index n = 0; n < length; ++n) {
            const double t = static_cast<double>(n) / rate;
            x[n] = amplitude * c.level(t) * std::sin(2 * pi * 440 * t + c.phase(t));
        }
        const double residual = tonetest::peakResidualDb(tonetest::toneResidual(x, rate, 440), 1000, length - 1000);
        if (c.clicks)
            EXPECT_GT(residual, -50) << c.name;
        else
            EXPECT_LT(residual, -75) << c.name;
    }
}

// A -12 dBFS tone on all six sources through changes of SPHERE and CONTOUR,
// one after another, back during a change, another during a change and to
// the odd layouts: what is left of the tone stays below -60 dBFS on every
// output through every change (about -130 in steady state), the joint starts
// as many changes as the choices ask for (a choice during a change waits for
// it to end and the latest waiting one wins) and ends with the last choice.
TEST(JointChanges, AToneCrossesEveryChangeWithoutAStep)
{
    struct Case {
        const char* name;
        // Times in seconds.
        std::vector<std::pair<double, Choice>> choices;
        // The changes the joint starts.
        int changes;
    };
    const Case cases[] = {
        {"SPHERE 0-1-2-0", {{0.0, {0, 1}}, {0.3, {1, 1}}, {0.6, {2, 1}}, {0.9, {0, 1}}}, 3},
        {"CONTOUR 0-1-2-0", {{0.0, {1, 0}}, {0.3, {1, 1}}, {0.6, {1, 2}}, {0.9, {1, 0}}}, 3},
        {"back during a change", {{0.0, {0, 0}}, {0.3, {2, 2}}, {0.31, {0, 0}}, {0.6, {2, 0}}, {0.605, {0, 0}}}, 4},
        {"another during a change", {{0.0, {0, 0}}, {0.3, {1, 1}}, {0.305, {2, 2}}, {0.31, {0, 1}}}, 2},
        {"the odd layouts", {{0.0, {1, 1}}, {0.3, {6, 2}}, {0.6, {0, -1}}, {0.9, {1, 1}}}, 3},
    };
    for (const int rate : {48000, 192000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate) + " Hz");
            std::vector<Choice> choices;
            for (const auto& [seconds, choice] : c.choices)
                choices.push_back({choice.sphere, choice.contour, static_cast<Index>(std::lround(seconds * rate))});
            auto joint = jointWith(rate, choices.front());
            const Index length = static_cast<Index>(1.2 * rate);
            const Played played = play(*joint, tone(rate, length), choices);
            // The responses settle within a tenth of a second.
            const tonetest::ToneJudgement residual = tonetest::judgeTone(played.out, rate, 440, static_cast<Index>(0.1 * rate),
                choices[1].at, played.out[0].size() - joint->latencySamples());
            std::printf("%s at %d Hz: the tone's residual %.1f dBFS in steady state, %.1f through the changes\n", c.name, rate,
                residual.steady, residual.changes);
            EXPECT_LT(residual.steady, -120);
            EXPECT_LT(residual.changes, -60);
            EXPECT_EQ(played.changes, c.changes);
            EXPECT_FALSE(joint->changing());
            const Choice& last = choices.back();
            EXPECT_EQ(joint->renderer().presetNumber(),
                BinauralJoint::layoutNumber(static_cast<std::int32_t>(3 * last.sphere + last.contour)));
        }
    }
}

// Noise on all six sources and a change of one or both choices: every output is
// the old layout's rendering of the sources faded out plus the new layout's
// rendering of them faded in (equal gains, g(u) = u - sin(2 pi u) / 2 pi
// over the change's fade from the block of the choice), each layout with its own front
// alignment, by direct convolution. So the old layout's responses ring out in
// full and the new one starts from silence. Bound: 1e-6 of the reference's
// peak.
TEST(JointChanges, EachLayoutRendersItsShareOfTheSources)
{
    // Both choices; SPHERE alone (the front pair moves); CONTOUR alone (the
    // side and rear pairs move).
    const std::pair<Choice, Choice> changes[] = {{{0, 2}, {2, 0}}, {{0, 1}, {2, 1}}, {{1, 0}, {1, 2}}};
    for (const int rate : {48000, 192000})
    for (const auto& [from, to] : changes) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, from " + std::to_string(from.sphere) + "/" + std::to_string(from.contour) + " to "
            + std::to_string(to.sphere) + "/" + std::to_string(to.contour));
        auto joint = jointWith(rate, from);
        const Index block = joint->latencySamples();
        const vozedi::hrirtools& set = embeddedSet(rate);
        // The layout of a choice: per source its ear responses as they reach
        // the pair's even and odd output, and its front alignment.
        struct Rendered {
            std::vector<std::vector<double>> even, odd;
            Index alignment;
        };
        auto rendered = [&]() {
            Rendered r;
            const Orvik::Processor& p = joint->renderer();
            for (std::size_t s = 0; s < 6; ++s) {
                const std::int32_t d = p.directionOf(s);
                const bool leftOnEven = p.azimuths().data()[s] > 0;
                r.even.push_back(response(leftOnEven ? set.leftResponses : set.rightResponses, d));
                r.odd.push_back(response(leftOnEven ? set.rightResponses : set.leftResponses, d));
            }
            r.alignment = joint->frontAlignment();
            return r;
        };

        const Index changeBlock = 6;
        const Index length = (changeBlock + 4 + (joint->changeFadeLength() + set.leftResponses.columns()) / block) * block;
        Sources in;
        for (unsigned s = 0; s < 6; ++s)
            in.push_back(noise(length, 90 + s));
        play(*joint, Sources(6, std::vector<double>(block, 0.0)), {});
        const Rendered before = rendered();
        const Index start = changeBlock * block;
        // (The block of silence above counts: the choice comes before block 6
        // of the sources.)
        const Sources out = play(*joint, in, {{to.sphere, to.contour, start}}).out;
        const Rendered after = rendered();
        ASSERT_NE(before.even, after.even);

        const Index fade = joint->changeFadeLength();
        auto gain = [&](Index t) {
            if (t < start)
                return 0.0;
            if (t - start >= fade)
                return 1.0;
            return patchtest::smoothMoveShare(t - start, fade);
        };
        const double scale = 0.5 * 44100.0 / rate;
        for (Index o = 0; o < 6; ++o) {
            std::vector<double> expected(length, 0.0);
            for (Index s = 2 * (o / 2); s < 2 * (o / 2) + 2; ++s) {
                for (const Rendered* layout : {&before, &after}) {
                    // The source as this layout's voice takes it: its front
                    // pair aligned, then faded.
                    const Index delay = s < 2 ? layout->alignment : 0;
                    std::vector<double> x(length, 0.0);
                    for (Index t = delay; t < length; ++t) {
                        const double g = gain(t);
                        x[t] = in[s][t - delay] * (layout == &after ? g : 1 - g);
                    }
                    convolveInto(expected, x, o % 2 == 0 ? layout->even[s] : layout->odd[s], scale, block);
                }
            }
            EXPECT_LE(maxDifference(out[o], expected), 1e-6 * peak(expected)) << "output " << o;
        }
        EXPECT_FALSE(joint->changing());
    }
}

// A choice after nothing but silence has nothing to smooth: it applies at
// once, so that the first sound meets the new layout whole. After sound, the
// same choice crosses over, and once the sound has rung out it is at once
// again.
TEST(JointChanges, AChoiceAfterSilenceAppliesAtOnce)
{
    for (const int rate : {48000, 192000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        auto joint = jointWith(rate, {1, 1});
        const Index block = joint->latencySamples();
        const Sources silence(6, std::vector<double>(4 * block, 0.0));
        play(*joint, silence, {});
        play(*joint, silence, {{2, 0, 0}});
        EXPECT_FALSE(joint->changing());
        EXPECT_EQ(joint->renderer().presetNumber(), BinauralJoint::layoutNumber(6));

        Sources sound = silence;
        sound[0][block] = 0.5;
        play(*joint, sound, {{0, 2, 2 * block}});
        EXPECT_TRUE(joint->changing());
        EXPECT_EQ(joint->renderer().presetNumber(), BinauralJoint::layoutNumber(2));

        // Long enough for the change to end and the responses to ring out.
        const Index quiet = joint->changeFadeLength() + 2 * BinauralJoint::responseLength(rate) + 4 * block;
        play(*joint, Sources(6, std::vector<double>(quiet, 0.0)), {});
        EXPECT_FALSE(joint->changing());
        play(*joint, silence, {{1, 1, 0}});
        EXPECT_FALSE(joint->changing());
        EXPECT_EQ(joint->renderer().presetNumber(), BinauralJoint::layoutNumber(4));
    }
}

// A change renders twice only the sources it moves. Noise on all six
// sources through a change of SPHERE (the front pair moves) and one of
// CONTOUR (the side and rear pairs move): the outputs that only unmoved
// sources reach come out, during the change and after it, bit for bit as
// from a joint that keeps its layout; the others do not.
TEST(JointChanges, SourcesAChangeDoesNotMoveRenderAsWithoutIt)
{
    struct Case {
        const char* name;
        Choice from, to;
        // The outputs that only unmoved sources reach.
        std::vector<Index> unmoved;
    };
    const Case cases[] = {
        {"SPHERE", {0, 1}, {2, 1}, {2, 3, 4, 5}},
        {"CONTOUR", {1, 0}, {1, 2}, {0, 1}},
        {"both", {0, 0}, {2, 2}, {}},
    };
    for (const int rate : {48000, 192000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate) + " Hz");
            auto changing = jointWith(rate, c.from);
            auto steady = jointWith(rate, c.from);
            const Index block = changing->latencySamples();
            const Index length = (10 + (changing->changeFadeLength() + BinauralJoint::responseLength(rate)) / block) * block;
            Sources in;
            for (unsigned s = 0; s < 6; ++s)
                in.push_back(noise(length, 30 + s));
            const Played changed = play(*changing, in, {{c.to.sphere, c.to.contour, 4 * block}});
            const Played kept = play(*steady, in, {});
            EXPECT_EQ(changed.changes, 1);
            EXPECT_FALSE(changing->changing());
            for (Index o = 0; o < 6; ++o) {
                const bool unmoved = std::find(c.unmoved.begin(), c.unmoved.end(), o) != c.unmoved.end();
                const bool same = std::memcmp(changed.out[o].data(), kept.out[o].data(), length * sizeof(double)) == 0;
                EXPECT_EQ(same, unmoved) << "output " << o;
            }
        }
    }
}
