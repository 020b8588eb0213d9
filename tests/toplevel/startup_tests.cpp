// The top level in a real engine: what a client sees at start-up, the
// timing of the choice fades, and choices given before the first audio.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/crossfeedback/CrossFeedback.h"
#include "patch/early/EarlyTapBlocks.h"
#include "patch/early/EarlyTapStage.h"
#include "patch/fdn/DelayBank8.h"
#include "patch/objects/CrossfadeDelayLine.h"
#include "patch/toplevel/Children.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace DSPR;
using namespace topleveltest;

namespace {

constexpr SampleRate rate = 48000;
constexpr Index block = 48; // 1 ms

// A top level installed in an engine, a client that records, and a block
// runner that keeps the output.
struct Running {
    Engine engine;
    RecordingClient client;
    UniquePtr<ParameterEventInterface> interface;
    EffectPatch* top = nullptr;
    std::vector<double> out1, out2;
    std::vector<std::string> fadeLevels;

    explicit Running(EffectPatch::ChildFactory factory = {})
    {
        interface = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &client);
        top = factory ? new EffectPatch(factory) : new EffectPatch(&BinaryData::getNamedResource);
        client.patcher = top;
        engine.setPatcher(PatcherInterfacePtr(top));
        engine.prepareToProcess(rate, block);
    }
    // Runs blocks of a constant input until `ms` of engine time have passed.
    void runUntil(double ms, double input = 0.25)
    {
        std::vector<double> in(block, input), o1(block), o2(block);
        const double* ins[] = {in.data(), in.data()};
        double* outs[] = {o1.data(), o2.data()};
        while (engine.getCurrentTime() + 1e-9 < ms) {
            engine.process(ins, 2, outs, 2, block);
            out1.insert(out1.end(), o1.begin(), o1.end());
            out2.insert(out2.end(), o2.begin(), o2.end());
            client.drain();
        }
    }
    // The messages after a given line count, with their times.
    std::vector<std::string> messagesWithTimes(Index from = 0) const
    {
        std::vector<std::string> out;
        Index m = 0;
        for (const std::string& line : client.lines) {
            if (line.rfind("param", 0) == 0 || line.rfind("startup", 0) == 0)
                continue;
            if (m >= from)
                out.push_back(RecordingClient::fmt(client.times[m]) + " " + line);
            ++m;
        }
        return out;
    }
};

} // namespace

TEST(TopLevelStartup, TheFirstBlockRunsTheLoadTimeObjectsThenTheParameterBangs)
{
    Running r;
    r.runUntil(1);
    std::vector<std::string> lines;
    for (const std::string& l : r.client.lines)
        if (l.find("setup") == std::string::npos && l.find("listout") == std::string::npos)
            lines.push_back(l);
    // The network's control reports its rate with a button press when it is
    // prepared (before the first block) and again when its load-time
    // objects fire (the children's, first in the start-up).
    const std::vector<std::string> expected = {
        "bangout FDN/p_obj-95/p_obj-27/button_obj-17",
        "startup begin",
        "bangout FDN/p_obj-95/p_obj-27/button_obj-17",
        "valout number_obj-164 100",
        "valout DUMMY/number_obj-27 1",
        "valout DUMMY/number_obj-13 1",
        "valout FDN/p_obj-95/p_obj-27/number_obj-31 100",
        "valout FDN/p_obj-95/p_obj-27/number_obj-29 8",
        "valout FDN/p_obj-43/number_obj-10 -20",
        "valout FDN/p_obj-43/number_obj-8 -39",
        "valout toggle_obj-107 0",
        "startup end",
    };
    // Parameter events are coalesced by the client queue; the messages and
    // the start-up brackets arrive in order.
    std::vector<std::string> withoutParameters;
    for (const std::string& l : lines)
        if (l.rfind("param", 0) != 0)
            withoutParameters.push_back(l);
    EXPECT_EQ(withoutParameters, expected);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "param 1 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "param 2 1"), lines.end());
}

TEST(TopLevelStartup, TheStartValuesFadeInAgainAndDipTheOutput)
{
    // The limiter stands in with constant outputs, so the host output shows
    // the dip: processed x (1 - x + 0.6 x) for fade level x.
    std::vector<ChildCall> calls;
    Running r([&](const ChildSpec& spec) -> std::unique_ptr<SubpatcherFrame> {
        if (std::string(spec.name) == "lim")
            return std::make_unique<TagChild>(spec, calls);
        return makeChild(spec, &BinaryData::getNamedResource);
    });
    r.runUntil(300);
    const std::vector<std::string> messages = r.messagesWithTimes();
    std::vector<std::string> later;
    for (const std::string& m : messages)
        if (m.rfind("0 ", 0) != 0)
            later.push_back(m);
    // Both fan-outs in their order: the mirrored stage's boxes take the
    // records of s[9]'s list, the joint's SPHERE box comes last; the joint's
    // CONTOUR box comes before the network's boxes (c[2], last item first).
    EXPECT_EQ(later,
        (std::vector<std::string>{"100 listout p_obj-57/message_obj-8 [5, 75, 0, 1]",
            "100 listout p_obj-57/message_obj-5 [5, 195, -3.5, 0.69999999999999996]", "100 valout DUMMY/number_obj-27 1",
            "100 valout DUMMY/number_obj-13 1", "100 valout FDN/p_obj-95/p_obj-27/number_obj-31 100",
            "100 valout FDN/p_obj-95/p_obj-27/number_obj-29 8", "100 valout FDN/p_obj-43/number_obj-10 -20",
            "100 valout FDN/p_obj-43/number_obj-8 -39", "150 bangout button_obj-117", "150 bangout button_obj-167"}));
    const double left = TagChild::tag("lim", 0), right = TagChild::tag("lim", 1);
    const Index ms = 48;
    EXPECT_EQ(r.out1[0], left);
    EXPECT_LT(r.out1[50 * ms], left);
    EXPECT_GT(r.out1[50 * ms], 0.6 * left);
    for (Index i = 100 * ms; i < 150 * ms; ++i) {
        ASSERT_EQ(r.out1[i], 0.6 * left) << i;
        ASSERT_EQ(r.out2[i], 0.6 * right) << i;
    }
    EXPECT_GT(r.out1[200 * ms], 0.6 * left);
    for (Index i = 250 * ms; i < 300 * ms; ++i)
        ASSERT_EQ(r.out1[i], left) << i;
}

TEST(TopLevelFades, AChoiceChangeAppliesAfterTheFadeAndReleasesLater)
{
    Running r;
    r.runUntil(300);
    const Index before = r.messagesWithTimes().size();
    r.interface->setParameterValue(1, 2, 0); // applied at the next block, 300 ms
    r.runUntil(340);
    r.interface->setParameterValue(1, 0, 0); // 340 ms
    r.runUntil(700);
    EXPECT_EQ(r.messagesWithTimes(before),
        (std::vector<std::string>{"400 listout p_obj-57/message_obj-8 [5, 50, 0, 1]",
            "400 listout p_obj-57/message_obj-5 [5, 145, -3.2999999999999998, 1]", "400 valout DUMMY/number_obj-27 2",
            "440 listout p_obj-57/message_obj-8 [5, 90, 0, 1]", "440 listout p_obj-57/message_obj-5 [5, 350, -3.5, 0.5]",
            "440 valout DUMMY/number_obj-27 0", "450 bangout button_obj-117", "490 bangout button_obj-117"}));
}

// After start-up the stages fed by the CONTOUR selectors hold what the
// choice 1 lists say: the early taps run from 5 ms, 5000 Hz and -7 dB (tap 0)
// to 30 ms, 1500 Hz and 0 dB (tap 7), and both sends are unmuted at
// 12000 Hz with a wet gain of -6 dB.
TEST(StartUp, TheEarlyTapsAndTheSendsHoldTheirStartingSettings)
{
    Running r;
    r.runUntil(300);

    auto* early = dynamic_cast<EarlyTapStage*>(r.top->child(childIndex("early")));
    ASSERT_NE(early, nullptr);
    EXPECT_DOUBLE_EQ(early->delays().tapValue(0), 5 * rate / 1000);
    EXPECT_DOUBLE_EQ(early->delays().tapValue(7), 30 * rate / 1000);
    EXPECT_DOUBLE_EQ(early->filters().tapValue(0), 5000);
    EXPECT_DOUBLE_EQ(early->filters().tapValue(7), 1500);
    EXPECT_NEAR(early->gains().tapValue(0), std::pow(10.0, -7.0 / 20), 1e-12);
    EXPECT_DOUBLE_EQ(early->gains().tapValue(7), 1.0);

    for (const char* name : {"p_obj-9", "p_obj-49"}) {
        SCOPED_TRACE(name);
        auto* send = dynamic_cast<FeedbackDelaySend*>(r.top->child(childIndex(name)));
        ASSERT_NE(send, nullptr);
        EXPECT_FALSE(send->delay().muted());
        const CrossFeedbackDelay::Settings s = send->delay().settings();
        EXPECT_EQ(s.cutoffA, 12000);
        EXPECT_EQ(s.cutoffB, 12000);
        EXPECT_NEAR(s.wetGainA, 0.501187, 1e-6);
        EXPECT_NEAR(s.wetGainB, 0.501187, 1e-6);
    }
}

// The start-up has run its course once the choice fades are over and the
// limiter, which fades in from silence over its release time, has recovered;
// a later choice fade unsettles the patch until its ramp is back at 0.
TEST(StartUp, SettlesWhenTheFadesAreOverAndTheLimiterHasRecovered)
{
    Running r;
    EXPECT_FALSE(r.top->settled()) << "before the first block";
    r.runUntil(300);
    EXPECT_FALSE(r.top->settled()) << "the fades are over, the limiter is still recovering";
    r.runUntil(1000, 0);
    EXPECT_TRUE(r.top->settled());

    r.interface->setParameterValue(1, 2, 0);
    r.runUntil(1010, 0);
    EXPECT_FALSE(r.top->settled()) << "a choice fade under way";
    r.runUntil(1200, 0);
    EXPECT_FALSE(r.top->settled()) << "the fade is back on its way to 0";
    r.runUntil(1300, 0);
    EXPECT_TRUE(r.top->settled());
}

// Once the start-up is complete and before any audio has come in, a choice
// applies at once, with no dip, and bypass switches at once; from the next
// block on, changes fade as usual.
TEST(StartUp, ChangesBeforeTheFirstAudioApplyAtOnce)
{
    Running r;
    r.runUntil(1000, 0);
    ASSERT_TRUE(r.top->settled());
    const Index before = r.messagesWithTimes().size();
    r.top->startUpCompleted();
    r.interface->setParameterValue(1, 2, 0);
    r.interface->setParameterValue(0, 1, 0);
    r.runUntil(1001);
    EXPECT_EQ(r.messagesWithTimes(before),
        (std::vector<std::string>{"1000 listout p_obj-57/message_obj-8 [5, 50, 0, 1]",
            "1000 listout p_obj-57/message_obj-5 [5, 145, -3.2999999999999998, 1]", "1000 valout DUMMY/number_obj-27 2",
            "1000 bangout button_obj-117", "1000 valout toggle_obj-107 1"}));
    EXPECT_EQ(r.top->fadeRamp().currentValue(), 0.0);
    // Bypassed from the first sample: the input, delayed by the latency.
    const Index start = r.out1.size() - block;
    EXPECT_EQ(r.top->bypassRamp().currentValue(), 1.0);
    EXPECT_EQ(r.out1[start], 0.0) << "the delayed input is still the silence before";

    const Index later = r.messagesWithTimes().size();
    r.interface->setParameterValue(2, 0, 0);
    r.runUntil(1002);
    EXPECT_EQ(r.top->fadeRamp().segments().size(), 3u) << "the fade ramp moves towards the dip";
    EXPECT_EQ(r.messagesWithTimes(later), std::vector<std::string>{});
}

namespace {

// The patch started up as the plug-in starts it: on silence until it has
// settled, then marked complete.
struct StartedUp : OnItsBlocks {
    StartedUp() : OnItsBlocks(rate)
    {
        const std::vector<double> silence(block, 0.0);
        for (int blocks = 0; !top->settled() && blocks < 5 * rate / block; ++blocks)
            run(silence, silence);
        top->startUpCompleted();
    }
};

} // namespace

// Choices given with the first block after the start-up sound settled from
// its first sample: the output is, to the bit, that of a patch that has held
// them through a long silence, with everything that silence left cleared
// (the delay lines' crossfades from the start-up's positions, the dynamic
// equalisers' glides and every other move of the change are over at once).
// The silence is a whole number of the delay lines' cycles of write
// positions long, so that both meet the probe at the same places.
TEST(StartUp, ChoicesGivenBeforeTheFirstAudioSoundAsLongHeld)
{
    const Index cycle = std::max(CrossfadeDelayLine::positionCycleFor(EarlyTapDelays::maxDelaySeconds, rate),
        CrossfadeDelayLine::positionCycleFor(DelayBank8::maxDelaySeconds, rate));
    const struct {
        int sphere, contour;
    } choices[] = {{2, 0}, {0, 2}};
    for (const auto& c : choices) {
        SCOPED_TRACE("SPHERE " + std::to_string(c.sphere) + ", CONTOUR " + std::to_string(c.contour));
        StartedUp given, held;
        for (StartedUp* s : {&given, &held}) {
            s->interface->setParameterValue(1, c.sphere, 0);
            s->interface->setParameterValue(2, c.contour, 0);
        }
        const std::vector<double> probe1 = noise(50 * given.block, 51, 0.25), probe2 = noise(50 * given.block, 52, 0.25);
        const std::vector<double> silence(std::lcm(cycle, held.block), 0.0);
        held.run(silence, silence);
        held.top->clearSignalState();
        const auto expected = held.run(probe1, probe2);
        const auto out = given.run(probe1, probe2);
        for (int ch = 0; ch < 2; ++ch) {
            const auto differs = std::mismatch(out[ch].begin(), out[ch].end(), expected[ch].begin());
            EXPECT_EQ(differs.first, out[ch].end()) << "channel " << ch << ", first at sample " << (differs.first - out[ch].begin());
        }
    }
}
