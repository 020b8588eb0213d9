// The network as a whole: its graph, the feedback buffers, its settings
// intake and the designs that reach its banks.
#include "NetworkRig.h"

#include "patch/selectors/SettingsVocabulary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace DSPR;
using namespace fdntest;

namespace {

using Values = std::vector<double>;

Values coefficientsOf(const BiquadSection& s)
{
    const BiquadCoefficients& c = s.coefficients();
    return {c.b0, c.b1, c.b2, c.a1, c.a2};
}

void expectSet(const BiquadBank8& bank, const Values& expected, double tolerance, const std::string& what)
{
    for (Index k = 0; k < 8; ++k) {
        const Values actual = coefficientsOf(bank.section(k));
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", line " << k << ", coefficient " << i;
    }
}

} // namespace

TEST(FeedbackDelayNetwork, ChildrenPortsAndPreset)
{
    NetworkRig<> rig;
    FeedbackDelayNetwork& fdn = rig.fdn();
    EXPECT_EQ(fdn.getNumInputChannels(), 8u);
    EXPECT_EQ(fdn.getNumOutputChannels(), 4u);
    EXPECT_EQ(fdn.getNumSignalInParameters(), 8u);
    EXPECT_EQ(fdn.getNumSignalOutParameters(), 8u);
    const char* names[] = {"p_obj-37", "p_obj-29", "p_obj-31", "p_obj-59", "p_obj-60", "p_obj-43", "p_obj-30", "p_obj-39", "p_obj-33",
        "p_obj-32", "p_obj-53", "p_obj-62", "p_obj-95"};
    ASSERT_EQ(fdn.numChildren(), 13u);
    for (Index i = 0; i < 13; ++i)
        EXPECT_STREQ(fdn.childName(i), names[i]);
    const char* controlNames[] = {"p_obj-27", "p_obj-35", "p_obj-36", "p_obj-29"};
    for (Index i = 0; i < 4; ++i)
        EXPECT_STREQ(fdn.control().childName(i), controlNames[i]);
    EXPECT_STREQ(fdn.resolveTag(tagOf("FDN/p_obj-95/p_obj-27/number_obj-29")), "FDN/p_obj-95/p_obj-27/number_obj-29");
    EXPECT_STREQ(fdn.resolveTag(tagOf("FDN/p_obj-59/loadbang_obj-14")), "FDN/p_obj-59/loadbang_obj-14");
    EXPECT_EQ(fdn.resolveTag(tagOf("FDN/nothing")), nullptr);

    // Every block brings the control children to the block's time.
    rig.engine.now = 250;
    fdn.process(nullptr, 0, nullptr, 0, 64);
    for (Index i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<SubpatcherFrame*>(fdn.control().child(i))->currentTime(), 250) << i;
    EXPECT_EQ(fdn.inputFilterControl().designer()->currentTime(), 250);
}

TEST(FeedbackDelayNetwork, TheLoopCarriesEachBlockIntoTheNext)
{
    NetworkRig<> rig;
    // Excite the loop, then let it run on silent taps.
    Channels taps = noise(8, 512, 7), out(4, 512), returned(8, 512);
    rig.block(taps, out, 512, 0, &returned);
    Channels silent(8, 512);
    for (int b = 0; b < 6; ++b) {
        std::vector<Values> fb;
        for (Index k = 0; k < 8; ++k)
            fb.emplace_back(rig.fdn().feedbackBuffer(k), rig.fdn().feedbackBuffer(k) + 512);
        rig.block(silent, out, 512, 0, &returned);
        for (Index k = 0; k < 8; ++k)
            EXPECT_EQ(returned.ch[k], fb[k]) << "block " << b << " line " << k;
    }
}

TEST(FeedbackDelayNetwork, TheFirstBlockReturnsSilenceAndBuffersBeyondTheLastBlockReadZero)
{
    NetworkRig<> rig;
    Channels taps = noise(8, 512, 3), out(4, 512), returned(8, 512);
    for (auto& c : returned.ch)
        std::fill(c.begin(), c.end(), 1.0);
    rig.block(taps, out, 512, 0, &returned);
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(returned.ch[k], Values(512, 0.0)) << k;

    // Circulate for a while so that the loop is not silent, then a short
    // block, then a long one: beyond 256 the return is 0.
    for (int b = 0; b < 20; ++b)
        rig.block(taps, out, 512, 0, &returned);
    rig.block(taps, out, 256, 0, &returned);
    rig.block(taps, out, 512, 0, &returned);
    bool anyLoop = false;
    for (Index k = 0; k < 8; ++k) {
        for (Index i = 0; i < 256; ++i)
            anyLoop = anyLoop || returned.ch[k][i] != 0;
        EXPECT_EQ(Values(returned.ch[k].begin() + 256, returned.ch[k].end()), Values(256, 0.0)) << k;
    }
    EXPECT_TRUE(anyLoop);

    // A block of 0 samples changes nothing.
    std::vector<Values> before;
    for (Index k = 0; k < 8; ++k)
        before.emplace_back(rig.fdn().feedbackBuffer(k), rig.fdn().feedbackBuffer(k) + 512);
    rig.block(taps, out, 0, 0, &returned);
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(Values(rig.fdn().feedbackBuffer(k), rig.fdn().feedbackBuffer(k) + 512), before[k]);

    // A set-up of the lines (here a new rate) clears the loop with them.
    rig.top.prepareToProcess(44100, 512, false);
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(Values(rig.fdn().feedbackBuffer(k), rig.fdn().feedbackBuffer(k) + 512), Values(512, 0.0));
    EXPECT_EQ(rig.fdn().feedbackLength(), 0u);
}

TEST(FeedbackDelayNetwork, InjectionEntersTheLoopAfterTheReturnedSignal)
{
    NetworkRig<> rig;
    Channels silent(8, 512), out(4, 512), returned(8, 512), injected(8, 512);
    injected.ch[2][0] = 1;
    // Inputs 8..15 carry the injection.
    std::vector<const SampleValue*> ins = silent.in();
    for (const SampleValue* p : injected.in())
        ins.push_back(p);
    auto outs = out.out();
    for (SampleValue* p : returned.out())
        outs.push_back(p);
    rig.fdn().process(ins.data(), ins.size(), outs.data(), outs.size(), 512);
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(returned.ch[k], Values(512, 0.0)) << "returned before the injection";
    // The injection went round the loop: the loop delays of every line now
    // hold it (Hadamard mixed), so the loop signal shows up after the delays.
    bool heard = false;
    Channels later(4, 512);
    for (int b = 0; b < 40 && !heard; ++b) {
        rig.block(silent, later, 512);
        for (const auto& c : later.ch) {
            for (double v : c)
                heard = heard || v != 0;
        }
    }
    EXPECT_TRUE(heard);
}

// Settings intake and the designs it starts ------------------------------------------------

TEST(FeedbackDelayNetwork, SettingsReachTheFourBoxesLastItemFirst)
{
    NetworkRig<> rig(48000, 512, -1);
    rig.engine.clear();
    rig.settings(contourSettings(1));
    std::vector<std::pair<std::string, double>> valouts;
    for (const auto& m : rig.engine.messages) {
        if (m.kind == 'n' && m.tag == Tags::valout)
            valouts.emplace_back(rig.fdn().resolveTag(m.objectId), m.value);
    }
    EXPECT_EQ(valouts,
        (std::vector<std::pair<std::string, double>>{{"FDN/p_obj-95/p_obj-27/number_obj-31", 100},
            {"FDN/p_obj-95/p_obj-27/number_obj-29", 8}, {"FDN/p_obj-43/number_obj-10", -20}, {"FDN/p_obj-43/number_obj-8", -39}}));

    // Shorter lists set only their leading items; an empty one does nothing.
    rig.engine.clear();
    rig.settings(makeList({-50, 0}));
    rig.settings(makeList({}));
    ASSERT_EQ(rig.engine.messages.size(), 2u);
    EXPECT_EQ(rig.fdn().control().mapper().vBox().value(), 8);
    EXPECT_EQ(rig.fdn().inputFilterControl().uBox()->value(), 0);
    // x = -50, u = 0: a flat -12.0412 dB, b0 = 0.25 and the numerator a
    // quarter of the denominator.
    const BiquadCoefficients& c = rig.fdn().inputBiquads().section(5).coefficients();
    EXPECT_NEAR(c.b0, 0.25, 1e-15);
    EXPECT_NEAR(c.b1, 0.25 * c.a1, 1e-15);
    EXPECT_NEAR(c.b2, 0.25 * c.a2, 1e-15);
}

TEST(FeedbackDelayNetwork, InputFilterDesigns)
{
    struct Case {
        const char* name;
        list settings;
        Values set;
        double tolerance;
    };
    const Case cases[] = {
        {"x = u = 0", makeList({0, 0}), {1, -1.75395293, 0.769087717, -1.75395293, 0.769087717}, 1e-8},
        {"CONTOUR 1", contourSettings(1), {0.256130418, -0.44055748, 0.189445376, -1.78398741, 0.795652769}, 1e-8},
    };
    for (const Case& c : cases) {
        NetworkRig<> rig(48000, 512, -1);
        rig.settings(c.settings);
        expectSet(rig.fdn().inputBiquads(), c.set, c.tolerance, c.name);
    }
    // At 44100 Hz the start-up list gives another set.
    NetworkRig<> at44(44100, 512, 1);
    expectSet(at44.fdn().inputBiquads(), {0.256853926, -0.435905352, 0.184943129, -1.76594355, 0.779639153}, 1e-8, "44100");

    // The last list each CONTOUR hands the input designer.
    const Values last[] = {
        {-15.581499448986257, 3.5999999999999996, 0, -3.5999999999999996},
        {-9.726806599569318, 2.4, 0, -2.4},
        {-7.76846573428578, 0.6, 0, -0.6},
    };
    for (int contour = 0; contour < 3; ++contour) {
        NetworkRig<> rig(48000, 512, contour);
        SharedFilterDesigner* designer = rig.fdn().inputFilterControl().designer();
        ASSERT_NE(designer, nullptr);
        EXPECT_EQ(patchtest::items(designer->rememberedLevels()), last[contour]) << contour;
    }
}

TEST(FeedbackDelayNetwork, ControlDesignsReachTheLoopAndTapBanks)
{
    NetworkRig<> rig(48000, 512, -1);
    FeedbackDelayNetwork& fdn = rig.fdn();
    // At the first preparation, a = 0: every loop line gets the flat shelf.
    expectSet(fdn.loopBiquads(), {0.6459138272279252, -0.6907444004173141, 0.06351625440710106, -1.3875148486011963, 0.4062005298189086}, 0,
        "a = 0");

    // Delay lengths, by way of the designer.
    rig.top.sender->setEventTime(0);
    fdn.control().delayLengths().input(makeList({0, 0, 20, 60, 50, 200}));
    EXPECT_EQ(fdn.loopDelays().delay(0), 2400);
    EXPECT_EQ(fdn.loopDelays().delay(7), 9600);
    EXPECT_EQ(fdn.tapDelays().delay(0), 960);
    EXPECT_EQ(fdn.tapDelays().delay(7), 2880);

    // The loop tone designer, directly and through the mapper at t > 2.5.
    fdn.control().sharedFilter().setLevels(makeList({-6, 0, -6, -9}));
    const Values tone{0.1935050883, -0.2847888764, 0.09550757072, -1.609147802, 0.6175753564};
    expectSet(fdn.tapBiquads(), tone, 1e-9, "[-6, 0, -6, -9]");
    NetworkRig<> mapped(48000, 512, -1);
    mapped.settings(makeList({0, 0, 100, 100}));
    expectSet(mapped.fdn().tapBiquads(), tone, 1e-9, "v = w = 100");
}

// The stored lists keep t at or below 2.5 once their v is in place, but the
// first list after start runs once with the mapper's initial v of 50 and w =
// 100 (t = 4): that run designs the tap filters, and no later list of the
// three changes them.
TEST(FeedbackDelayNetwork, OnlyTheFirstStoredListDesignsTheTapFilters)
{
    for (int contour = 0; contour < 3; ++contour) {
        NetworkRig<> rig(48000, 512, -1);
        std::vector<Values> sent;
        rig.fdn().control().mapper().toSharedFilter.connect([&](const list& l) { sent.push_back(patchtest::items(l)); });
        rig.settings(contourSettings(contour));
        Channels taps = noise(8, 9600, 11), out(4, 9600);
        rig.runAll(taps, out, 512); // past the re-sends at 100 ms
        for (int other = 0; other < 3; ++other)
            rig.settings(contourSettings(other));
        ASSERT_EQ(sent.size(), 1u) << contour;
        const Values expected{-3, 0, -4.5, -7.5};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(sent[0][i], expected[i], 1e-5) << contour;

        Linked<SharedFilterDesigner> reference(SharedFilterDesigners::fdnLoop);
        reference.block.prepareToProcess(48000, 512, false);
        Values set;
        reference.block.coefficients.connect([&](const list& l) { set = patchtest::items(l); });
        list levels;
        for (double v : sent[0])
            levels.push(v);
        reference.block.setLevels(levels);
        expectSet(rig.fdn().tapBiquads(), set, 0, "CONTOUR " + std::to_string(contour));
    }
}

TEST(FeedbackDelayNetwork, NothingIsDesignedBeforeARate)
{
    // Settings before the first preparation: no design reaches a bank.
    FakeEngine engine;
    Top top;
    top.setEngineAndPatcher(&engine, nullptr);
    top.initialize();
    top.sender->setEventTime(0);
    top.fdn->applySettingsList(*top.sender, makeList({0, 0, 100, 100}));
    expectSet(top.fdn->inputBiquads(), {0, 0, 0, 0, 0}, 0, "input");
    expectSet(top.fdn->tapBiquads(), {0, 0, 0, 0, 0}, 0, "tap");
    expectSet(top.fdn->loopBiquads(), {0, 0, 0, 0, 0}, 0, "loop");
    EXPECT_EQ(top.fdn->loopDelays().delay(7), 0);
    // The first preparation designs from what is stored.
    top.requestStorage();
    top.allocateStorage();
    top.prepareToProcess(48000, 512, false);
    expectSet(top.fdn->inputBiquads(), {1, -1.75395293, 0.769087717, -1.75395293, 0.769087717}, 1e-8, "input at 48 kHz");
    expectSet(top.fdn->tapBiquads(), {0.1935050883, -0.2847888764, 0.09550757072, -1.609147802, 0.6175753564}, 1e-9, "tap");
}

TEST(FeedbackDelayNetwork, InputFilterBoxesAnswerTheirMessages)
{
    NetworkRig<> rig(48000, 512, 1);
    FeedbackDelayNetwork& fdn = rig.fdn();
    const MessageTag xBox = tagOf("FDN/p_obj-43/number_obj-8"), uBox = tagOf("FDN/p_obj-43/number_obj-10");
    struct Format {
        double sent;
        std::int64_t kept;
    };
    for (const Format& f : {Format{9, 6}, Format{-2, 0}, Format{2.9, 2}}) {
        fdn.processNumMessage(Tags::format, xBox, 0, f.sent);
        EXPECT_EQ(fdn.inputFilterControl().xBox()->format(), f.kept) << f.sent;
    }
    fdn.processNumMessage(Tags::format, xBox, 0, 0);
    rig.engine.clear();
    fdn.processNumMessage(Tags::valin, xBox, 0, -39.7);
    ASSERT_EQ(rig.engine.messages.size(), 1u);
    EXPECT_EQ(rig.engine.messages[0].value, -39);
    EXPECT_EQ(fdn.inputFilterControl().currentLevels()[0], fdn.inputFilterControl().levelFor(-39) + -0.057 * 20);

    // A u through its box designs three times; the bank ends on the full list.
    Index designs = 0;
    fdn.inputFilterControl().designer()->coefficients.connect([&](const list&) { ++designs; });
    fdn.processNumMessage(Tags::valin, uBox, 0, 20);
    EXPECT_EQ(designs, 3u);
    EXPECT_EQ(patchtest::items(fdn.inputFilterControl().designer()->rememberedLevels()),
        (Values{fdn.inputFilterControl().levelFor(-39) + -0.057 * 20, -0.12 * 20, 0, 0.12 * 20}));
}

TEST(FeedbackDelayNetwork, NonFiniteSettingsKeepTheLastDesigns)
{
    NetworkRig<> rig(48000, 512, 2);
    FeedbackDelayNetwork& fdn = rig.fdn();
    auto snapshot = [&] {
        std::vector<Values> s;
        for (BiquadBank8* bank : {&fdn.inputBiquads(), &fdn.tapBiquads(), &fdn.loopBiquads()}) {
            for (Index k = 0; k < 8; ++k)
                s.push_back(coefficientsOf(bank->section(k)));
        }
        Values delays;
        for (Index k = 0; k < 8; ++k) {
            delays.push_back(fdn.loopDelays().delay(k));
            delays.push_back(fdn.tapDelays().delay(k));
        }
        s.push_back(delays);
        return s;
    };
    const auto before = snapshot();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    rig.settings(makeList({nan, inf, -inf, nan}));
    rig.settings(makeList({nan}));
    EXPECT_EQ(snapshot(), before);
    // Absurd but finite values reach no filter as a non-finite set either.
    rig.settings(makeList({1e308, -1e308, 1e308, 1e308}));
    for (BiquadBank8* bank : {&fdn.inputBiquads(), &fdn.tapBiquads(), &fdn.loopBiquads()}) {
        for (Index k = 0; k < 8; ++k) {
            for (double c : coefficientsOf(bank->section(k)))
                EXPECT_TRUE(std::isfinite(c));
        }
    }
    Channels taps = noise(8, 4096, 5), out(4, 4096);
    rig.runAll(taps, out, 512);
    for (const auto& c : out.ch) {
        for (double v : c)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(FeedbackDelayNetwork, TheTestListsAreTheSelectorsStoredLists)
{
    const char* boxes[] = {"c[2]/message_obj-38", "c[2]/message_obj-5", "c[2]/message_obj-6"};
    const SelectorInstance* selector = findSettingsSelector("c[2]");
    ASSERT_NE(selector, nullptr);
    EXPECT_STREQ(selector->receiver, "FDN");
    for (int contour = 0; contour < 3; ++contour) {
        EXPECT_STREQ(selector->boxPaths[contour], boxes[contour]);
        const StoredList* stored = findStoredList(boxes[contour]);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(Values(stored->begin(), stored->end()), patchtest::items(contourSettings(contour))) << contour;
    }
}
