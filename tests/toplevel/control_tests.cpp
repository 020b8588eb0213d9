// The top level's controls: parameters and their rules, MIDI control changes,
// tags and messages, the choice fades, the list routes and presets.
#include "BinaryData.h"
#include "TopLevelTesting.h"

#include "patch/crossfeedback/CrossFeedback.h"
#include "patch/early/EarlyTapStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace DSPR;
using namespace topleveltest;

namespace {
// The rows below clamp index 0 to the range 0 to 1 and indices 1 and 2 to the range 0 to 2. The
// same numbers serve as setter arguments, as expected pairs in the notification log and as loop
// positions, so they must match the order in which the patch numbers its parameters.
constexpr ParameterIndex BYPASS = 0, SPHERE = 1, CONTOUR = 2;
}

// One table drives three conversions: the letter picks constrain (c), to normalized (t) or from
// normalized (f). For the three-step parameters a normalized value is scaled by 2 and then
// rounded, so 0.25 gives 0.5 and becomes 1, while 0.2499 gives 0.4998 and becomes 0. Going the
// other way the value is constrained first: 1.6 becomes 2, and 2 / 2 is 1.
TEST(TopLevelParameters, RulesRoundHalvesAwayFromZeroAndClamp)
{
    EffectPatch top(&BinaryData::getNamedResource);
    struct Case {
        char op;
        ParameterIndex index;
        double in, out;
    };
    // Index 0 rounds when constrained, so 0.49 is 0, but its two conversions take anything above
    // zero as on: 0.01 and 0.0001 both give 1. Rows with an index of 3 or more pin that an index
    // without a parameter passes its value through unchanged.
    const Case cases[] = {
        {'c', 1, 1.5, 2},
        {'c', 1, 1.49, 1},
        {'c', 2, -3, 0},
        {'c', 0, 0.5, 1},
        {'c', 0, 0.49, 0},
        {'c', 0, 7, 1},
        {'c', 2, 2.6, 2},
        {'c', 4, 9.5, 9.5},
        {'t', 1, 1.6, 1},
        {'t', 0, 0.01, 1},
        {'t', 0, -1, 0},
        {'t', 1, 1, 0.5},
        {'t', 2, 0.4, 0},
        {'t', 3, 0.3, 0.3},
        {'f', 2, 0.25, 1},
        {'f', 2, 0.2499, 0},
        {'f', 0, 0.0001, 1},
        {'f', 0, 0, 0},
        {'f', 1, 0.75, 2},
        {'f', 1, 7, 2},
        {'f', 5, 7, 7},
    };
    for (const Case& c : cases) {
        const double got = c.op == 'c' ? top.constrainParameterValue(c.index, c.in)
            : c.op == 't'              ? top.convertToNormalizedParameterValue(c.index, c.in)
                                       : top.convertFromNormalizedParameterValue(c.index, c.in);
        // The comparison is exact because each expected value is either a step, a half or the
        // input itself, so no tolerance is needed.
        EXPECT_EQ(got, c.out) << c.op << " " << c.index << " " << c.in;
    }
    // A value that is not a number constrains to the minimum.
    EXPECT_EQ(top.constrainParameterValue(SPHERE, std::nan("")), 0.0);
}

// An index past the last parameter must be harmless: the name and the id come back as a fixed
// word, the value as 0, and the info call writes nothing.
TEST(TopLevelParameters, NamesInfoAndIndicesNobodyHolds)
{
    EffectPatch top(&BinaryData::getNamedResource);
    top.initialize();
    EXPECT_STREQ(top.getParameterName(0), "bypass");
    EXPECT_STREQ(top.getParameterId(1), "SPHERE");
    EXPECT_STREQ(top.getParameterName(2), "CONTOUR");
    EXPECT_STREQ(top.getParameterName(3), "bogus");
    EXPECT_STREQ(top.getParameterId(7), "bogus");
    EXPECT_EQ(top.getParameterValue(5), 0.0);
    EXPECT_EQ(top.getParameterValue(1), 1.0);

    // This array is a marker. Its address tells whether the info call wrote the enum pointer: for
    // index 0 it stays, so a caller has to set the field itself beforehand, and for index 2 it is
    // replaced by the patch's own table of step names.
    const char* untouched[] = {"x"};
    ParameterInfo info;
    info.enumValues = untouched;
    top.getParameterInfo(0, &info);
    EXPECT_EQ(info.max, 1.0);
    EXPECT_EQ(info.initialValue, 0.0);
    EXPECT_EQ(info.steps, 1);
    EXPECT_EQ(info.enumValues, untouched);
    EXPECT_TRUE(info.visible && info.saveable && info.transmittable && info.initialized);
    EXPECT_EQ(info.ioType, IOTypeUndefined);
    EXPECT_EQ(info.signalIndex, -1);
    top.getParameterInfo(2, &info);
    EXPECT_EQ(info.max, 2.0);
    EXPECT_EQ(info.initialValue, 1.0);
    EXPECT_EQ(info.steps, 3);
    ASSERT_NE(info.enumValues, untouched);
    EXPECT_STREQ(info.enumValues[0], "0");
    EXPECT_STREQ(info.enumValues[2], "2");
    // The 42 is a value that the call would not produce, so finding it again shows that the struct
    // was left alone for an index without a parameter.
    ParameterInfo other;
    other.max = 42;
    top.getParameterInfo(3, &other);
    EXPECT_EQ(other.max, 42.0);
}

// A change travels from the setter to the engine as a notification, a preset touch and an apply
// clock that carries the new value. The notification goes out on each accepted call, while the
// touch and the clock depend on whether the constrained value differs from the last one. The clock
// count therefore runs 1, 1, 2, 2, 3 through the calls below.
TEST(TopLevelParameters, SettersNotifyTouchAndFadeOnlyOnChange)
{
    Installed p({}, 48000, 512);
    CountingEngine& e = p.engine;
    e.clear();
    // Touches and notifications are fields that the counting engine adds to the fake one, so they
    // are reset by hand next to the inherited clear.
    e.touches = 0;
    e.notified.clear();

    p.top->setParameterValue(SPHERE, 2, 0);
    EXPECT_EQ(e.notified.back(), std::make_pair(SPHERE, 2.0));
    EXPECT_EQ(e.touches, 1);
    ASSERT_EQ(e.clocks.size(), 1u); // the apply
    EXPECT_EQ(e.clocks[0].id, EffectPatch::Clocks::sphereApply);
    EXPECT_EQ(e.clocks[0].value, 2.0);

    // Again: notified, but neither touched nor faded.
    p.top->setParameterValue(SPHERE, 2, 0);
    EXPECT_EQ(e.notified.size(), 2u);
    EXPECT_EQ(e.touches, 1);
    EXPECT_EQ(e.clocks.size(), 1u);

    // 1.4 after 1 rounds to 1: no fade; 1.6 rounds to 2: a fade.
    p.top->setParameterValue(CONTOUR, 1.4, 0);
    EXPECT_EQ(e.clocks.size(), 2u); // the first 1 differs from the start value 0
    p.top->setParameterValue(CONTOUR, 1.4, 0);
    EXPECT_EQ(e.clocks.size(), 2u);
    p.top->setParameterValue(CONTOUR, 1.6, 0);
    EXPECT_EQ(e.clocks.size(), 3u);
    // The stored value is the rounded 2, not the 1.6 that was passed in.
    EXPECT_EQ(p.top->getParameterValue(CONTOUR), 2.0);

    // A bang re-applies the value with its effects but no fade.
    p.top->processParameterBangEvent(SPHERE, 0);
    EXPECT_EQ(e.notified.back(), std::make_pair(SPHERE, 2.0));
    EXPECT_EQ(e.clocks.size(), 3u);

    // Not a number: ignored.
    p.top->setParameterValue(SPHERE, std::nan(""), 0);
    // Constraining would turn this input into 0, so the setter has to drop it before it gets that
    // far. The 2 set earlier survives.
    EXPECT_EQ(p.top->getParameterValue(SPHERE), 2.0);
}

// The event time is turned into a sample offset inside the block, and the ramp starts there rather
// than at the block's edge. The input must come through at full scale once the ramp is done, hence
// the exact comparison at the end.
TEST(TopLevelParameters, BypassFollowsWithTheToggleAndRampsToTheUntrimmedInput)
{
    const SampleRate rate = 48000;
    const Index block = 512;
    // Silent children: the host output is the bypass ramp's share of the
    // input alone.
    Installed p([](const ChildSpec& spec) { return std::make_unique<PlaceholderChild>(spec); }, rate, block);
    CountingEngine& e = p.engine;
    EXPECT_EQ(p.top->bypassTimeBox().contents().length(), 1u);
    EXPECT_EQ(p.top->bypassTimeBox().contents()[0], 30.0);

    // Six blocks are 3072 samples. The ramp starts at 512 + 100 = 612 and ends at 2052, which
    // leaves 1020 samples to check the plain input.
    const Index total = 6 * block;
    const std::vector<double> in1 = noise(total, 3), in2 = noise(total, 4);
    std::vector<double> out1(total), out2(total);
    // The fake engine's clock is moved by the test, so each block sets the time of its first
    // sample before processing. Sample 512 at 48000 Hz is 10.67 ms.
    auto run = [&](Index from) {
        const double* ins[] = {in1.data() + from, in2.data() + from};
        double* outs[] = {out1.data() + from, out2.data() + from};
        e.now = static_cast<double>(from) * 1000 / rate;
        p.top->process(ins, 2, outs, 2, block);
    };
    run(0);
    // Bypass on at sample 100 of the second block.
    e.now = static_cast<double>(block) * 1000 / rate;
    // Messages from the start-up and the first block are dropped here, so the toggle's line below
    // must come from this one parameter change.
    e.clear();
    // 100 samples are 100 * 1000 / 48000 = 2.083 ms after the block's start, and the patch must
    // turn this back into offset 100.
    p.top->setParameterValue(BYPASS, 1, e.now + 100 * 1000 / rate);
    EXPECT_EQ(p.top->sampleOffset(), 100);
    EXPECT_EQ(p.top->bypassToggle(), 1.0);
    ASSERT_EQ(e.lines(*p.top), (std::vector<std::string>{"valout toggle_obj-107 1"}));
    for (Index from = block; from < total; from += block)
        run(from);

    // 0 up to the event's sample, rising over 30 ms = 1440 samples, and then
    // the input bit for bit.
    const Index start = block + 100;
    // The event's own sample is still silent, which is why the bound is inclusive: the first step
    // of the ramp falls on the sample after it.
    for (Index i = 0; i <= start; ++i)
        ASSERT_EQ(out1[i], 0.0) << i;
    // Dividing output by input recovers the ramp's gain. One sample after the start it is 1 /
    // 1440, and halfway, at sample 1332, it is 0.5.
    for (Index i = start + 1; i < start + 1440; ++i) {
        const double share = out1[i] / in1[i];
        ASSERT_NEAR(share, static_cast<double>(i - start) / 1440, 1e-9) << i;
    }
    for (Index i = start + 1440; i < total; ++i) {
        ASSERT_EQ(out1[i], in1[i]) << i;
        ASSERT_EQ(out2[i], in2[i]) << i;
    }
}

// The low half of the status byte is the channel and is ignored; the high half must be a control
// change, so a note-on (0x90) changes nothing. Controllers 3, 1 and 2 drive the three parameters.
// The three-step ones switch between 31 and 32 and between 95 and 96, while bypass is on from a
// controller value of 1.
TEST(TopLevelParameters, MidiControlChangesOnAnyChannel)
{
    struct Case {
        std::uint8_t bytes[3];
        ParameterIndex index;
        double value; // -1: nothing changes
    };
    const Case cases[] = {
        {{0xB5, 3, 1}, BYPASS, 1},
        {{0xB0, 3, 0}, BYPASS, 0},
        {{0xB0, 1, 31}, SPHERE, 0},
        {{0xB0, 1, 32}, SPHERE, 1},
        {{0xB3, 1, 96}, SPHERE, 2},
        {{0xBF, 2, 127}, CONTOUR, 2},
        {{0xB9, 2, 95}, CONTOUR, 1},
        {{0x90, 3, 100}, BYPASS, -1},
        {{0xB0, 4, 127}, BYPASS, -1},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh top level, so its expectation starts from the initial values and
        // not from what the row before it left behind.
        Installed p;
        const double before[] = {p.top->getParameterValue(0), p.top->getParameterValue(1), p.top->getParameterValue(2)};
        p.top->processMidiEvent(0, 0, c.bytes, 3);
        for (ParameterIndex i = 0; i < 3; ++i) {
            // The parameters that the row does not name must keep their earlier value. With a
            // value of -1 the row's index has no effect, and all three are compared with their
            // values before the event.
            const double expected = (c.value >= 0 && i == c.index) ? c.value : before[i];
            EXPECT_EQ(p.top->getParameterValue(i), expected) << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]);
        }
    }
}

// The tags are written out as numbers because they must stay fixed: each name has to hash to its
// constant, and the constant has to resolve back to the name. Objects inside children are found by
// their full path, and an unknown tag gives an empty string, not a null pointer.
TEST(TopLevelMessages, TagsOfTheTopLevelAndItsChildren)
{
    EffectPatch top(&BinaryData::getNamedResource);
    top.initialize();
    const std::pair<const char*, MessageTag> names[] = {{"setup", 0x17f32c7d}, {"message_obj-106", 0x1c1eef49}, {"valin", 0x25a08786},
        {"format", 0x374297d7}, {"listout", 0x41b39b70}, {"xFadePreset_FadeTime", 0x42230eb5}, {"listin", 0x56c3e483},
        {"bangin", 0x6a9c42bd}, {"toggle_obj-107", 0x7b77d457}, {"bangout", 0x822ccbb6}, {"button_obj-117", 0x99bbe034},
        {"button_obj-167", 0x99c0e16f}, {"xFadePreset_SilenceTime", 0x9f3c0ea2}, {"number_obj-164", 0xc44673a3}, {"valout", 0xcd02b92d},
        {"toggle_obj-77", 0xd4b72561}, {"loadmess_obj-118", 0xe04d21a1}, {"loadmess_obj-119", 0xe04d21a2}, {"startupbang", 0xf18a7415},
        {"gate[3]/loadmess_obj-1", 0xe316b92f}, {"gate[2]/loadmess_obj-1", 0x93df3d2e}, {"gate[1]/loadmess_obj-1", 0x44a7c12d},
        {"gate/loadmess_obj-1", 0x5fdd659e}, {"DUMMY/number_obj-13", 0x4b084627}};
    for (const auto& [name, tag] : names) {
        EXPECT_EQ(tagOf(name), tag) << name;
        EXPECT_STREQ(top.resolveTag(tag), name);
    }
    EXPECT_STREQ(top.resolveTag(0x12345678), "");
}

// Messages to the top level's own boxes are answered with an output message, and those for an
// object in a child are passed on and answered there. The expected lines below also show what
// stays silent: the two format messages and the one to an unknown object.
TEST(TopLevelMessages, OwnObjectsAnswerAndEveryMessageIsForwarded)
{
    Installed p({}, 48000, 512);
    CountingEngine& e = p.engine;
    e.clear();
    auto send = [&](const char* tag, const char* object, double v) { p.top->processNumMessage(tagOf(tag), tagOf(object), 0, v); };

    // The number box first cuts 2.7 down to 2. After a format of 9 the same input comes out with
    // its fraction, printed as 2.7000000000000002 because the text form uses 17 significant
    // digits.
    send("valin", "number_obj-164", 2.7);
    send("format", "number_obj-164", 9);
    send("valin", "number_obj-164", 2.7);
    send("format", "number_obj-164", -3);
    // A toggle reports 1 for any of these non-zero inputs, negative or fractional: both -0.5 and
    // 0.2 count as on.
    send("valin", "toggle_obj-77", -0.5);
    send("valin", "toggle_obj-107", 0.2);
    p.top->processBangMessage(Tags::bangin, tagOf("button_obj-117"), 0);
    p.top->processBangMessage(Tags::bangin, tagOf("button_obj-167"), 0);
    // Forwarded: the joint's position box, and a message to nobody.
    send("valin", "DUMMY/number_obj-27", 2);
    send("valin", "nobody", 1);
    EXPECT_EQ(e.lines(*p.top),
        (std::vector<std::string>{"valout number_obj-164 2", "valout number_obj-164 2.7000000000000002", "valout toggle_obj-77 1",
            "valout toggle_obj-107 1", "bangout button_obj-117", "bangout button_obj-167", "valout DUMMY/number_obj-27 2"}));
    // The toggle started the bypass crossfade without touching the parameter.
    EXPECT_EQ(p.top->getParameterValue(BYPASS), 0.0);
    EXPECT_FALSE(p.top->bypassRamp().segments().empty());

    // The crossfade time box: an empty list, then a bang, makes it 0.
    e.clear();
    p.top->processListMessage(Tags::listin, tagOf("message_obj-106"), 0, list{});
    p.top->processBangMessage(Tags::listin, tagOf("message_obj-106"), 0);
    EXPECT_EQ(e.lines(*p.top), (std::vector<std::string>{"listout message_obj-106 []"}));
    EXPECT_EQ(p.top->bypassRamp().defaultTime(), 0.0);
    // A single number works like a one-item list: after the bang the crossfade time is 12 ms.
    send("listin", "message_obj-106", 12);
    p.top->processBangMessage(Tags::listin, tagOf("message_obj-106"), 0);
    EXPECT_EQ(p.top->bypassRamp().defaultTime(), 12.0);

    // A huge or non-finite value for a joint's box is ignored.
    e.clear();
    send("valin", "DUMMY/number_obj-27", std::nan(""));
    send("valin", "DUMMY/number_obj-27", INFINITY);
    send("valin", "DUMMY/number_obj-13", -1e300);
    // The limit is the range of a 32-bit signed integer: 2147483648 is one too many and is
    // dropped, while 2147483647 below is accepted.
    send("valin", "DUMMY/number_obj-13", 2147483648.0);
    EXPECT_TRUE(e.messages.empty());
    send("valin", "DUMMY/number_obj-13", 2147483647.0);
    EXPECT_EQ(e.lines(*p.top), (std::vector<std::string>{"valout DUMMY/number_obj-13 2147483647"}));
}

// The silence time divided by the list's second item, 2 when it is absent, gives the release delay
// and the apply offset. The apply delay is the fade time plus that offset, but it is worked out
// when a fade time arrives, so the order of the two inputs matters.
TEST(TopLevelFades, TimingInputs)
{
    EffectPatch top(&BinaryData::getNamedResource);
    top.initialize();
    EXPECT_EQ(top.fade(SPHERE).applyDelay, 3.0);
    EXPECT_EQ(top.fade(CONTOUR).releaseDelay, 3.0);
    top.fadeTimeInput(list{100});
    top.silenceTimeInput(list{100});
    for (ParameterIndex c : {SPHERE, CONTOUR}) {
        // The fade time came first, while the offset was still 0, so the delay is 100 and not 150
        // even though the offset is 50 by now.
        EXPECT_EQ(top.fade(c).applyDelay, 100.0);
        EXPECT_EQ(top.fade(c).applyOffset, 50.0);
        EXPECT_EQ(top.fade(c).releaseDelay, 50.0);
    }
    EXPECT_EQ(top.fadeRamp().defaultTime(), 100.0);
    EXPECT_EQ(top.fadeTimeBox().value(), 100.0);
    // Sending the same fade time again picks up the offset: 100 + 50 = 150.
    top.fadeTimeInput(list{100});
    EXPECT_EQ(top.fade(SPHERE).applyDelay, 150.0);
    top.silenceTimeInput(list{100, 4});
    EXPECT_EQ(top.fade(CONTOUR).releaseDelay, 25.0);
    EXPECT_EQ(top.fade(SPHERE).applyOffset, 25.0);
    // A divisor of 0 gives 0 instead of an infinite or undefined delay.
    top.silenceTimeInput(list{-10, 0});
    EXPECT_EQ(top.fade(SPHERE).releaseDelay, 0.0);
    EXPECT_EQ(top.fade(SPHERE).applyOffset, 0.0);
    // -10 / 2 is -5. The release delay is held at 0, but the offset keeps its sign.
    top.silenceTimeInput(list{-10, 2});
    EXPECT_EQ(top.fade(SPHERE).releaseDelay, 0.0);
    EXPECT_EQ(top.fade(SPHERE).applyOffset, -5.0);
    // An empty list counts as a fade time of 0, and with the offset of -5 the apply delay becomes
    // -5 without being clamped.
    top.fadeTimeInput(list{});
    EXPECT_EQ(top.fadeRamp().defaultTime(), 0.0);
    EXPECT_EQ(top.fade(CONTOUR).applyDelay, -5.0);
}

// Lists sent to a receiver reach it through its intake. The wet return reads its first item as
// decibels, gain = 10^(dB / 20), so -6 gives 0.501187; the 99 after the 6 has no effect, and both
// channels get the same gain.
TEST(TopLevelRoutes, WetGainAndNetworkUnpack)
{
    Installed p({}, 48000, 512);
    SettingsIntake* wet = p.top->intakeFor(EffectPatch::wetReturn);
    ASSERT_NE(wet, nullptr);
    const std::pair<list, double> gains[] = {{list{-6}, 0.501187}, {list{0}, 1}, {list{}, 1}, {list{6, 99}, 1.9952623}};
    for (const auto& [l, g] : gains) {
        wet->applySettingsList(*p.top, l);
        EXPECT_NEAR(p.top->wetGain(0), g, 5e-7);
        EXPECT_EQ(p.top->wetGain(0), p.top->wetGain(1));
    }

    SettingsIntake* network = p.top->intakeFor("FDN");
    ASSERT_NE(network, nullptr);
    p.engine.clear();
    // Items are handed out from right to left, as the expected order 4, 3, 2, 1 shows, and the
    // fifth has no receiver. A shorter list reaches just the boxes it has items for, so the second
    // call gives 2 and then 1.5, and the empty one gives nothing.
    network->applySettingsList(*p.top, list{1, 2, 3, 4, 5});
    network->applySettingsList(*p.top, list{1.5, 2});
    network->applySettingsList(*p.top, list{});
    std::vector<std::string> valouts;
    // Keeping the lines that start with this word makes the check independent of other kinds of
    // message the boxes may send.
    for (const std::string& line : p.engine.lines(*p.top))
        if (line.rfind("valout", 0) == 0)
            valouts.push_back(line);
    EXPECT_EQ(valouts,
        (std::vector<std::string>{"valout FDN/p_obj-95/p_obj-27/number_obj-31 4", "valout FDN/p_obj-95/p_obj-27/number_obj-29 3",
            "valout FDN/p_obj-43/number_obj-10 2", "valout FDN/p_obj-43/number_obj-8 1", "valout FDN/p_obj-43/number_obj-10 2",
            "valout FDN/p_obj-43/number_obj-8 1.5"}));
}

// A path may name an object deeper than the child that takes its list. The lookup then settles on
// the last intake along the path: p_obj-9/p_obj-24 ends at p_obj-9. A child that is not an intake
// itself, such as early, gives null unless the path goes on to one inside it.
TEST(TopLevelRoutes, ReceiverPathsResolveToTheDeepestIntakeOnTheWay)
{
    Installed p({}, 48000, 512);
    auto* early = dynamic_cast<EarlyTapStage*>(p.top->member("early"));
    ASSERT_NE(early, nullptr);
    const std::pair<const char*, SettingsIntake*> paths[] = {
        {"lim", dynamic_cast<SettingsIntake*>(p.top->member("lim"))},
        {"p_obj-57", dynamic_cast<SettingsIntake*>(p.top->member("p_obj-57"))},
        {"early/delay/p_obj-27", early->settingsIntake("early/delay/p_obj-27")},
        {"early/filters/p_obj-19", early->settingsIntake("early/filters/p_obj-19")},
        {"early/gains/p_obj-19", early->settingsIntake("early/gains/p_obj-19")},
        {"early/matrice/p_obj-4", &early->matrix()},
        {"p_obj-9/p_obj-24", dynamic_cast<SettingsIntake*>(p.top->member("p_obj-9"))},
        {"nowhere", nullptr},
        {"early", nullptr},
    };
    for (const auto& [path, intake] : paths)
        EXPECT_EQ(p.top->intakeFor(path), intake) << path;
    // Two null pointers would also compare equal above, so this line makes sure that the first
    // pair really matched an object.
    EXPECT_NE(p.top->intakeFor("lim"), nullptr);
}

// The three items go to different settings: 1 to the mute flag, 800 to the cutoffs and 0.5 to the
// wet gain. An empty list resets the flag to 0 but leaves the cutoff at 800.
TEST(TopLevelRoutes, CrossFeedbackSplitsReachTheSends)
{
    Installed p({}, 48000, 512);
    auto* send = dynamic_cast<FeedbackDelaySend*>(p.top->member("p_obj-49"));
    ASSERT_NE(send, nullptr);
    SettingsIntake* intake = p.top->intakeFor("p_obj-49/p_obj-24");
    intake->applySettingsList(*p.top, list{1, 800, 0.5});
    EXPECT_EQ(send->delay().settings().wetGainA, 0.5);
    EXPECT_EQ(send->delay().settings().cutoffB, 800.0);
    EXPECT_EQ(send->delay().muteFlag(), 1);
    intake->applySettingsList(*p.top, list{});
    EXPECT_EQ(send->delay().muteFlag(), 0);
    EXPECT_EQ(send->delay().settings().cutoffA, 800.0);
}

// The sort orders the first list and makes the same swaps in the second, which starts as 0, 1, 2
// and so ends up holding the original positions. For 3, 0 the result is 0, 3 with positions 1, 0.
// Both bounds are inclusive, so the last argument is the size minus one.
TEST(TopLevelPresets, QuicksortKeepsCompanionsInStep)
{
    listbase<unsigned long long> a{0, 3, 3}, b{0, 1, 2};
    EffectPatch::listquicksort(a, b, 0, 2);
    EXPECT_EQ(std::vector<unsigned long long>(a.begin(), a.end()), (std::vector<unsigned long long>{0, 3, 3}));
    EXPECT_EQ(std::vector<unsigned long long>(b.begin(), b.end()), (std::vector<unsigned long long>{0, 1, 2}));
    listbase<unsigned long long> c{3, 0}, d{0, 1};
    EffectPatch::listquicksort(c, d, 0, 1);
    EXPECT_EQ(std::vector<unsigned long long>(c.begin(), c.end()), (std::vector<unsigned long long>{0, 3}));
    EXPECT_EQ(std::vector<unsigned long long>(d.begin(), d.end()), (std::vector<unsigned long long>{1, 0}));
    listbase<unsigned long long> e{5, 1, 4, 1, 9, 2}, f{0, 1, 2, 3, 4, 5};
    EffectPatch::listquicksort(e, f, 0, 5);
    EXPECT_EQ(std::vector<unsigned long long>(e.begin(), e.end()), (std::vector<unsigned long long>{1, 1, 2, 4, 5, 9}));
    // The two equal keys may leave their positions in either order, so the test looks each
    // position up in the original list instead of expecting one fixed permutation.
    for (Index i = 0; i < 6; ++i)
        EXPECT_EQ((listbase<unsigned long long>{5, 1, 4, 1, 9, 2})[f[i]], e[i]);
}

// Without a sample rate the fixture stops after initialization, so these bangs come from that step
// and not from preparing. All have offset 0, which leaves the order of the list to decide which
// parameter is applied first.
TEST(TopLevelPresets, StartUpSchedulesOneBangPerParameterInOrder)
{
    Installed p;
    EXPECT_EQ(p.engine.bangs, (std::vector<std::pair<ParameterIndex, MillisecondTime>>{{0, 0}, {1, 0}, {2, 0}}));
}

// The three blocks share one top level, so each expectation builds on the block before. A preset
// entry counts when it is a sub-state with a finite number under "value"; anything else leaves its
// parameter as it was.
TEST(TopLevelPresets, SetPresetAppliesThroughTheSettersAndSkipsBadValues)
{
    Installed p({}, 48000, 512);
    {
        PatcherState state;
        // The 1.6 ends up as 2 because it takes the same rounding path as a direct set. The
        // parameters that this state does not mention keep their values.
        state.getSubState("SPHERE").add("value", 1.6);
        p.top->setPreset(0, state);
        EXPECT_EQ(p.top->getParameterValue(SPHERE), 2.0);
        EXPECT_EQ(p.top->getParameterValue(CONTOUR), 1.0);
        EXPECT_EQ(p.top->getParameterValue(BYPASS), 0.0);
    }
    {
        PatcherState state;
        state.getSubState("bypass").add("value", "on");
        state.getSubState("SPHERE").add("other", 2.0);
        state.getSubState("CONTOUR").add("value", 0.2);
        p.top->setPreset(0, state);
        EXPECT_EQ(p.top->getParameterValue(BYPASS), 0.0);
        EXPECT_EQ(p.top->getParameterValue(SPHERE), 2.0);
        EXPECT_EQ(p.top->getParameterValue(CONTOUR), 0.0);
    }
    {
        PatcherState state;
        state.getSubState("bypass").add("value", std::nan(""));
        state.add("SPHERE", 3.0); // not a sub-state
        // Infinity is skipped, not clamped: clamping would have raised this parameter from 0 to 2.
        state.getSubState("CONTOUR").add("value", INFINITY);
        EXPECT_NO_THROW(p.top->setPreset(0, state));
        EXPECT_EQ(p.top->getParameterValue(BYPASS), 0.0);
        EXPECT_EQ(p.top->getParameterValue(SPHERE), 2.0);
        EXPECT_EQ(p.top->getParameterValue(CONTOUR), 0.0);
    }
}

// The JSON library sorts object keys by character code, so capitals come first, then the
// underscore keys, then lower case. This makes the start of the text predictable, and a reverse
// search from position 0 matches nowhere but at the start.
TEST(TopLevelPresets, AFreshPresetHoldsTheParametersAndEveryChild)
{
    Installed p({}, 48000, 512);
    PatcherState state;
    p.top->getPreset(state);
    const std::string text = convertPresetToJSONObj(state).dump();
    EXPECT_EQ(text.rfind("{\"CONTOUR\":{\"value\":1.0},\"SPHERE\":{\"value\":1.0},\"__presetid\":\"dspr\",\"__sps\":{\"DUMMY\":null,"
                         "\"FDN\":{\"__sps\":{",
                  0),
        0u)
        << text;
    // In that order this key comes after the long block of child states, so it is searched for
    // separately.
    EXPECT_NE(text.find("\"bypass\":{\"value\":0.0}"), std::string::npos);
    const nlohmann::json json = convertPresetToJSONObj(state);
    ASSERT_EQ(json["__sps"].size(), 49u);
    for (Index i = 0; i < p.top->numChildren(); ++i)
        EXPECT_TRUE(json["__sps"].contains(p.top->childName(i))) << p.top->childName(i);
    // Nested states mirror the nesting and hold no values.
    EXPECT_TRUE(json["__sps"]["early"]["__sps"].contains("delay"));
    EXPECT_TRUE(json["__sps"]["p_obj-9"]["__sps"].contains("p_obj-24"));
    // A child with nothing to store is still listed, with null in place of a state.
    EXPECT_TRUE(json["__sps"]["gate"].is_null());
}

// The start value 1 goes straight to the joint while the parameter stays at 2. The memory used to
// detect changes stays at 2 as well: setting 2 again starts no fade, and setting 0 does.
TEST(TopLevelFades, AStartupBangPushesTheStartValueWithoutAFade)
{
    Installed p({}, 48000, 512);
    CountingEngine& e = p.engine;
    p.top->setParameterValue(CONTOUR, 2, 0);
    // The earlier change may have left the ramp with segments, so its state is copied here and
    // compared after the bang, not assumed to be empty.
    const std::vector<double> fade = p.top->fadeRamp().segments();
    const double fadeValue = p.top->fadeRamp().currentValue();
    e.clear();
    p.top->processBangMessage(Tags::startupbang, tagOf("loadmess_obj-119"), 0);
    std::vector<std::string> joint;
    for (const std::string& line : e.lines(*p.top))
        if (line.find("DUMMY") != std::string::npos)
            joint.push_back(line);
    EXPECT_EQ(joint, (std::vector<std::string>{"valout DUMMY/number_obj-13 1"}));
    EXPECT_TRUE(e.clocks.empty());
    EXPECT_EQ(p.top->getParameterValue(CONTOUR), 2.0);
    EXPECT_EQ(p.top->fadeRamp().segments(), fade); // the ramp is left alone
    EXPECT_EQ(p.top->fadeRamp().currentValue(), fadeValue);
    p.top->setParameterValue(CONTOUR, 2, 0);
    EXPECT_TRUE(e.clocks.empty());
    p.top->setParameterValue(CONTOUR, 0, 0);
    ASSERT_EQ(e.clocks.size(), 1u);
    EXPECT_EQ(e.clocks[0].id, EffectPatch::Clocks::contourApply);
    EXPECT_EQ(e.clocks[0].value, 0.0);

    // Another object's startupbang does nothing here.
    e.clear();
    p.top->processBangMessage(Tags::startupbang, tagOf("button_obj-117"), 0);
    EXPECT_TRUE(e.messages.empty());
}

// The clock's value is used as it arrives: 5 lies outside the parameter's range of 0 to 2, yet it
// reaches the joint unconstrained. The release must be scheduled all the same, because the apply
// is what starts the second half of the fade.
TEST(TopLevelFades, AnApplyWithAnUnknownValueStillReleasesAndMovesTheJoint)
{
    Installed p({}, 48000, 512);
    CountingEngine& e = p.engine;
    e.clear();
    p.top->processClockEvent(0, EffectPatch::Clocks::sphereApply, true, 5);
    ASSERT_EQ(e.clocks.size(), 1u);
    EXPECT_EQ(e.clocks[0].id, EffectPatch::Clocks::sphereRelease);
    EXPECT_EQ(e.clocks[0].time, 3.0); // the release delay before the load-time objects fired
    EXPECT_EQ(e.lines(*p.top), (std::vector<std::string>{"valout DUMMY/number_obj-27 5"}));
    e.clear();
    // A clock id that the patch does not know must schedule nothing and send nothing.
    p.top->processClockEvent(0, 12345, false, 0);
    EXPECT_TRUE(e.clocks.empty() && e.messages.empty());
}
