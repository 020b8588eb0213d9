// The mid/side dynamic equaliser: its signal path, its settings intake with
// the stored lists of both selectors, and tones rendered through the two
// instances.
#include "DynamicsTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

using namespace DSPR;
using namespace dyntest;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Where a glide is heading (its value when it rests).
double target(const LineRamp& ramp) { return ramp.segments().empty() ? ramp.currentValue() : ramp.segments()[ramp.segments().size() - 3]; }

// A band's nine settings in record order: main type, frequency, Q, threshold,
// attack, release, ratio, static gain, factor.
std::array<double, 9> record(const DynamicEqBand& b)
{
    return {double(b.mainFilter().type), b.mainFilter().frequency, b.mainFilter().q, target(b.threshold()), target(b.attack()),
        target(b.release()), target(b.ratio()), b.staticGain(), b.reductionFactor()};
}

// The record a band holds after a list item r (filter choice as type).
std::array<double, 9> expectedRecord(const double* r)
{
    const double types[] = {5, 6, 4};
    return {types[static_cast<int>(r[0])], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]};
}

const std::array<double, 9> initialRecord = {6, 1000, 1, 0, 10, 100, 1, 0, -1};

// Sets the six choices in member order: main 1 and 2, detector 1 and 2,
// output 1 and 2.
void setChoices(MidSideDynamicEq& s, const double (&choice)[6])
{
    auto& c = s.choices();
    c.mainSelector1 = choice[0];
    c.mainSelector2 = choice[1];
    c.detectorSelector1 = choice[2];
    c.detectorSelector2 = choice[3];
    c.outputSelector1 = choice[4];
    c.outputSelector2 = choice[5];
}

void expectChoices(const MidSideDynamicEq& s, double routing, double output, double detector)
{
    const auto& c = s.choices();
    EXPECT_EQ(c.mainSelector1, routing);
    EXPECT_EQ(c.mainSelector2, routing);
    EXPECT_EQ(c.outputSelector1, output);
    EXPECT_EQ(c.outputSelector2, output);
    EXPECT_EQ(c.detectorSelector1, detector);
    EXPECT_EQ(c.detectorSelector2, detector);
}

} // namespace

// Intake -----------------------------------------------------------------------------------------

TEST(DynamicEqIntake, StoredListsOfBothSelectorsSetEveryMember)
{
    for (int stageIndex = 0; stageIndex < 2; ++stageIndex) {
        for (int value = 0; value < 3; ++value) {
            const DynamicEqList& l = stageIndex == 0 ? sphere2Lists[value] : sphere3Lists[value];
            SCOPED_TRACE(std::string(stageIndex == 0 ? "s[2] " : "s[3] ") + std::to_string(value));
            Rig<> rig;
            MidSideDynamicEq& stage = stageIndex == 0 ? *rig.top.p86 : *rig.top.p68;
            rig.send(stage, toList(l));
            expectChoices(stage, 2, 2, 1);
            EXPECT_EQ(record(*stage.firstBand()), expectedRecord(l.data() + 2));
            EXPECT_EQ(record(*stage.secondBand()), expectedRecord(l.data() + 11));
            // The detector filters follow the choice: high-pass in "p_obj-86",
            // low-pass in "p_obj-68", at the band's frequency and Q.
            for (const DynamicEqBand* band : {stage.firstBand(), stage.secondBand()}) {
                EXPECT_EQ(band->detectorFilter().type, stageIndex == 0 ? FilterTypes::highpass : FilterTypes::lowpass);
                EXPECT_EQ(band->detectorFilter().frequency, band->mainFilter().frequency);
                EXPECT_EQ(band->detectorFilter().q, band->mainFilter().q);
            }
            // The glides arrive 10 ms later; the same list again changes nothing.
            rig.run(stage, Stereo(480), 480);
            EXPECT_EQ(stage.firstBand()->threshold().currentValue(), l[5]);
            EXPECT_EQ(stage.secondBand()->ratio().currentValue(), l[17]);
            rig.send(stage, toList(l));
            rig.run(stage, Stereo(480), 480);
            EXPECT_EQ(record(*stage.firstBand()), expectedRecord(l.data() + 2));
            EXPECT_EQ(stage.firstBand()->attack().currentValue(), l[6]);
        }
    }
}

TEST(DynamicEqIntake, TheListsForSphere0InFigures)
{
    Rig<> rig;
    rig.send(*rig.top.p86, toList(sphere2Lists[0]));
    rig.send(*rig.top.p68, toList(sphere3Lists[0]));
    // "p_obj-86": band "p_obj-49" a high shelf detecting high-passed at
    // 4800 Hz, -26 dB, 3 ms, 6 ms, ratio 15, 0.4 dB, factor -1; band
    // "p_obj-53" the same at 6700 Hz with 1 ms, 5 ms and 0.9 dB.
    const std::array<double, 9> p49 = {6, 4800, 1, -26, 3, 6, 15, 0.4, -1};
    const std::array<double, 9> p53 = {6, 6700, 1, -26, 1, 5, 15, 0.9, -1};
    EXPECT_EQ(record(*rig.top.p86->firstBand()), p49);
    EXPECT_EQ(record(*rig.top.p86->secondBand()), p53);
    EXPECT_EQ(rig.top.p86->firstBand()->detectorFilter().type, 1);
    // "p_obj-68": low shelves detecting low-passed.
    for (const DynamicEqBand* band : {rig.top.p68->firstBand(), rig.top.p68->secondBand()}) {
        EXPECT_EQ(band->mainFilter().type, 5);
        EXPECT_EQ(band->detectorFilter().type, 0);
    }
    expectChoices(*rig.top.p86, 2, 2, 1);
    expectChoices(*rig.top.p68, 2, 2, 1);
}

TEST(DynamicEqIntake, EachStageHasTheSelectorThatFeedsIt)
{
    // The instance tables agree with the selectors' receivers.
    for (const DynamicEqInstance& instance : dynamicEqualisers) {
        const SelectorInstance* selector = findSettingsSelector(instance.selector);
        ASSERT_NE(selector, nullptr) << instance.path;
        EXPECT_STREQ(selector->receiver, instance.path);
        for (const StoredList& l : selector->lists)
            EXPECT_EQ(l.count, MidSideDynamicEq::settingsLength);
    }
    EXPECT_STREQ(findDynamicEqualiser("p_obj-86")->selector, "s[2]");
    EXPECT_STREQ(findDynamicEqualiser("p_obj-68")->selector, "s[3]");
    EXPECT_EQ(findDynamicEqualiser("p_obj-57"), nullptr);
    const SelectorInstance* limiterSelector = findSettingsSelector(outputLimiter.selector);
    ASSERT_NE(limiterSelector, nullptr);
    EXPECT_STREQ(limiterSelector->receiver, outputLimiter.path);
    for (const StoredList& l : limiterSelector->lists)
        EXPECT_EQ(l.count, LookaheadLimiter::settingsLength);
}

TEST(DynamicEqIntake, RoutingAndDetectorChoices)
{
    const struct {
        double routing, detector;
        double main, output, det;
    } cases[] = {
        {2.7, 2, 2.7, 2, 2},
        {1, 2, 1, 1, 2},
        {1.99, 1.5, 1.99, 1, 1.5},
        {-1.5, 0, -1.5, -1, 0},
    };
    for (const auto& c : cases) {
        Rig<> rig;
        rig.send(*rig.top.p86, makeList({c.routing, c.detector}));
        expectChoices(*rig.top.p86, c.main, c.output, c.det);
    }
    // Routing 2.7 passes the second signal at all four selectors: a pair
    // that the bands leave alone comes back scaled by the round trip.
    Rig<> rig;
    rig.send(*rig.top.p68, makeList({2.7}));
    const Stereo in = noise(256, 5);
    const auto out = rig.run(*rig.top.p68, in, 256);
    for (Index i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out[0][i], eqtest::roundTrip * in.left[i], 1e-12);
        ASSERT_NEAR(out[1][i], eqtest::roundTrip * in.right[i], 1e-12);
    }
}

TEST(DynamicEqIntake, ListLengthDecidesWhatIsReached)
{
    // Items 0 and 1, then the records of band "p_obj-49" (2..10) and of band
    // "p_obj-53" (11..19); two items more that nobody takes.
    const double full[] = {2, 2, 2, 1200, 0.8, -20, 4, 40, 5, 1.5, -0.5, 0, 250, 1.3, -18, 7, 70, 6, 2.5, -0.8, 1, 1};
    for (Index n : {0, 1, 2, 3, 5, 10, 11, 12, 15, 19, 20, 22}) {
        SCOPED_TRACE(n);
        Rig<> rig;
        MidSideDynamicEq& stage = *rig.top.p86;
        list l;
        for (Index i = 0; i < n; ++i)
            l.push(full[i]);
        rig.send(stage, l);
        const double routing = n == 0 ? 0 : 2;
        const double det = n >= 2 ? 2 : 1;
        expectChoices(stage, routing, routing, det);
        const std::array<double, 9> first = expectedRecord(full + 2), second = expectedRecord(full + 11);
        std::array<double, 9> want1 = initialRecord, want2 = initialRecord;
        for (Index k = 0; k < 9; ++k) {
            if (n > 2 + k)
                want1[k] = first[k];
            if (n > 11 + k)
                want2[k] = second[k];
        }
        EXPECT_EQ(record(*stage.firstBand()), want1);
        EXPECT_EQ(record(*stage.secondBand()), want2);
    }
}

TEST(DynamicEqIntake, FilterChoiceIsRoundedThenLookedUp)
{
    const struct {
        double choice;
        FilterType main, detector;
    } cases[] = {
        {0.5, 6, 1}, {1.5, 4, 2}, {-0.4, 5, 0}, {2.4, 4, 2}, {2.5, 4, 2}, {-0.5, 4, 2}, {notANumber, 4, 2},
        {inf, 4, 2}, // unchanged from the start of peaking
    };
    for (const auto& c : cases) {
        Rig<> rig;
        MidSideDynamicEq& stage = *rig.top.p68;
        rig.send(stage, makeList({2, 1, 2, 100, 1, 0, 10, 100, 1, 0, -1, 2}));
        rig.send(stage, makeList({2, 1, c.choice, 100, 1, 0, 10, 100, 1, 0, -1, c.choice}));
        for (const DynamicEqBand* band : {stage.firstBand(), stage.secondBand()}) {
            EXPECT_EQ(band->mainFilter().type, c.main) << c.choice;
            EXPECT_EQ(band->detectorFilter().type, c.detector) << c.choice;
        }
    }
}

TEST(DynamicEqIntake, ItemsThatAreNotNumbersLeaveTheirSettingsAlone)
{
    Rig<> rig;
    MidSideDynamicEq& stage = *rig.top.p86;
    rig.send(stage, toList(sphere2Lists[0]));
    const auto first = record(*stage.firstBand()), second = record(*stage.secondBand());
    for (double bad : {notANumber, inf, -inf}) {
        list l;
        for (Index i = 0; i < 20; ++i)
            l.push(bad);
        rig.send(stage, l);
        expectChoices(stage, 2, 2, 1);
        EXPECT_EQ(record(*stage.firstBand()), first);
        EXPECT_EQ(record(*stage.secondBand()), second);
    }
    // Values out of range are the band's and the generator's business.
    rig.send(stage, makeList({2, 1, 1, 0, 0, -200, -5, 0, 1, 0, 0, 1, 90000}));
    EXPECT_EQ(stage.firstBand()->mainFilter().frequency, 0);
    EXPECT_EQ(stage.secondBand()->mainFilter().frequency, 90000);
    const auto out = rig.run(stage, noise(4800, 9), 512);
    for (const auto& channel : out)
        for (double v : channel)
            ASSERT_TRUE(std::isfinite(v));
}

TEST(DynamicEqIntake, TheSendersTimeReachesTheStageAndBothBands)
{
    Rig<> rig(48000, 512);
    rig.engine.now = 100;
    MidSideDynamicEq& stage = *rig.top.p68;
    // 1 ms into the block: 48 samples.
    rig.send(stage, toList(sphere3Lists[1]), 101);
    EXPECT_EQ(rig.top.sampleOffset(), 48);
    for (const SubpatcherFrame* f : {static_cast<const SubpatcherFrame*>(&stage), static_cast<const SubpatcherFrame*>(stage.firstBand()),
             static_cast<const SubpatcherFrame*>(stage.secondBand())}) {
        EXPECT_EQ(f->currentTime(), 101);
        EXPECT_EQ(f->sampleOffset(), 48);
    }
    // The glides hold until sample 48, the static gain steps there.
    const auto& s = stage.firstBand()->threshold().segments();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[2], 48);
    EXPECT_EQ(s[5], 48 + 480);
    EXPECT_EQ(rig.top.p86->currentTime(), 0); // the other stage stays where it was
    const auto out = rig.run(stage, Stereo(512), 512);
    EXPECT_EQ(out[2][47], 1.0);
    EXPECT_EQ(out[2][48], std::pow(10.0, 0.5 * 0.05));
    EXPECT_EQ(out[3][48], std::pow(10.0, 0.7 * 0.05));
}

// Signal path -------------------------------------------------------------------------------------

TEST(MidSideDynamicEq, RoutingOfAPairTheBandsLeaveAlone)
{
    const Stereo in = noise(1024, 11);
    const struct {
        double routing;
        double scale;
    } cases[] = {{1, 1}, {2, eqtest::roundTrip}, {0, 0}, {3, 0}, {notANumber, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routing);
        Rig<> rig;
        MidSideDynamicEq& stage = *rig.top.p86;
        auto& choices = stage.choices();
        choices.mainSelector1 = choices.mainSelector2 = choices.outputSelector1 = choices.outputSelector2 = c.routing;
        const auto out = rig.run(stage, in, 256);
        for (Index i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out[0][i], c.scale * in.left[i], 1e-12) << i;
            ASSERT_NEAR(out[1][i], c.scale * in.right[i], 1e-12) << i;
            // Outputs 3 and 4 carry the bands' gains whatever the routing.
            ASSERT_EQ(out[2][i], 1.0);
            ASSERT_EQ(out[3][i], 1.0);
        }
    }
}

TEST(MidSideDynamicEq, SummedDetectionWithMidSideRoutingHearsOnlyTheLeftChannel)
{
    // Both bands reduce instantly by what their detector exceeds -40 dB
    // (ratio 0, instantaneous times, 0 dB static gain), so outputs 3 and 4
    // show what each detector hears.
    const list settings = makeList({2, 2, 2, 1000, 0.7, -40, 0, 0, 0, 0, -1, 2, 1000, 0.7, -40, 0, 0, 0, 0, -1});
    auto render = [&](double leftGain, double rightGain) {
        Rig<> rig;
        rig.send(*rig.top.p86, settings);
        Stereo in(4800);
        const Stereo tone = sine(4800, 1000, 1, 48000);
        for (Index i = 0; i < in.size(); ++i) {
            in.left[i] = leftGain * tone.left[i];
            in.right[i] = rightGain * tone.left[i];
        }
        return rig.run(*rig.top.p86, in, 480);
    };
    // The right channel alone: (mid + side) x 0.707 cancels it.
    const auto right = render(0, 0.5);
    for (Index i = 960; i < 4800; ++i) {
        ASSERT_NEAR(right[2][i], 1, 1e-9) << i;
        ASSERT_NEAR(right[3][i], 1, 1e-9) << i;
    }
    // The left channel alone: both bands hear the same and reduce alike.
    const auto left = render(0.5, 0);
    EXPECT_LT(*std::min_element(left[2].begin() + 960, left[2].end()), 0.1);
    for (Index i = 0; i < 4800; ++i)
        ASSERT_EQ(left[2][i], left[3][i]) << i;
}

TEST(MidSideDynamicEq, FrameAnswers)
{
    Rig<> rig;
    MidSideDynamicEq& stage = *rig.top.p86;
    EXPECT_EQ(stage.getNumInputChannels(), 2u);
    EXPECT_EQ(stage.getNumOutputChannels(), 4u);
    EXPECT_EQ(stage.getNumParameters(), 0u);
    ASSERT_EQ(stage.numChildren(), 4u);
    const char* names[] = {"p_obj-49", "MS", "ST", "p_obj-53"};
    for (Index i = 0; i < 4; ++i)
        EXPECT_STREQ(stage.childName(i), names[i]);
    EXPECT_EQ(stage.child(0), stage.firstBand());
    EXPECT_EQ(stage.child(3), stage.secondBand());
    EXPECT_EQ(stage.resolveTag(tagOf("s[2]/message_obj-38")), nullptr);
    EXPECT_EQ(stage.resolveTag(tagOf("p_obj-86")), nullptr);

    PatcherState state;
    stage.getPreset(state);
    const PatcherState& written = state;
    EXPECT_EQ(std::distance(written.begin(), written.end()), 1);
    const auto& children = static_cast<const PatcherState&>(written.getSubState("__sps"));
    EXPECT_EQ(std::distance(children.begin(), children.end()), 4);
    for (const char* name : names)
        EXPECT_TRUE(children.getSubState(name).isEmpty()) << name;

    // No inputs and two outputs: silence in, the gains thrown away.
    std::vector<double> o1(64, 9), o2(64, 9);
    SampleValue* outs[] = {o1.data(), o2.data()};
    stage.process(nullptr, 0, outs, 2, 64);
    for (Index i = 0; i < 64; ++i) {
        EXPECT_EQ(o1[i], 0.0);
        EXPECT_EQ(o2[i], 0.0);
    }
    stage.process(nullptr, 0, nullptr, 0, 0);
}

// Rendered tones ------------------------------------------------------------------------------------

namespace {

struct ToneCase {
    const char* stage;
    DynamicEqList settings;
    double hz;
};

// Renders a mono tone whose level at band "p_obj-49"'s detector lies `over`
// dB above that band's threshold; returns the output's amplitude relative to
// the input's (in dB) and the band's gain (output 3, in dB) over the last
// half second.
struct ToneResult {
    double gainDb, bandGainMinDb, bandGainMaxDb;
};

ToneResult renderTone(const ToneCase& c, double over)
{
    const SampleRate rate = 48000;
    Rig<> rig(rate, 512);
    MidSideDynamicEq& stage = std::string(c.stage) == "p_obj-86" ? *rig.top.p86 : *rig.top.p68;
    rig.send(stage, toList(c.settings));
    const double* r = c.settings.data() + 2;
    const FilterSettings detector{r[1], 1, r[2], DynamicEqBand::detectorTypes[static_cast<int>(r[0])]};
    const double detectorGain = magnitudeAt(FilterCoefficientGenerator::design(detector, rate), c.hz, rate);
    // Equal channels: mid = 2 x 0.707 x input, side = 0.
    const double amplitude = dbToGain(r[3] + over) / (2 * 0.707 * detectorGain);
    const Index n = 96000;
    const auto out = rig.run(stage, sine(n, c.hz, amplitude, rate), 512);
    ToneResult result{gainToDb(peakFrom(out[0], n / 2) / amplitude), 1e9, -1e9};
    for (Index i = n / 2; i < n; ++i) {
        result.bandGainMinDb = std::min(result.bandGainMinDb, gainToDb(out[2][i]));
        result.bandGainMaxDb = std::max(result.bandGainMaxDb, gainToDb(out[2][i]));
    }
    return result;
}

} // namespace

TEST(MidSideDynamicEq, TonesAboveTheThresholdComeOutReduced)
{
    // An 8 kHz tone through "p_obj-86" (high shelves) and a 100 Hz tone
    // through "p_obj-68" (low shelves), each with its selector's stored list
    // for a SPHERE of 1, 10 dB above band "p_obj-49"'s threshold and 30 dB
    // below it.
    const ToneCase cases[] = {
        {"p_obj-86", sphere2Lists[1], 8000},
        {"p_obj-68", sphere3Lists[1], 100},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.stage);
        const double* r = c.settings.data() + 2;
        const double staticDb = r[7];
        // The envelope never reaches above the detector's peak: the largest
        // reduction is the 10 dB excess through the ratio.
        const double largest = 10 * (1 - 1 / r[6]);
        const ToneResult quiet = renderTone(c, -30);
        const ToneResult loud = renderTone(c, 10);
        // Below the threshold the band sits at its static gain.
        EXPECT_NEAR(quiet.bandGainMinDb, staticDb, 1e-6);
        EXPECT_NEAR(quiet.bandGainMaxDb, staticDb, 1e-6);
        // Above it the gain falls, by no more than the largest reduction and,
        // since the envelope settles near the excess, by more than half of it.
        EXPECT_GE(loud.bandGainMinDb, staticDb - largest - 1e-9);
        EXPECT_LT(loud.bandGainMaxDb, staticDb - largest / 2);
        // The tone itself comes out reduced: the shelf takes part of the cut.
        const double reduction = quiet.gainDb - loud.gainDb;
        EXPECT_GT(reduction, largest / 4);
        EXPECT_LT(reduction, largest + 0.1);
    }
}

TEST(MidSideDynamicEq, SeparateBuffersUnreadGainsAndInPlaceBuffersGiveTheSameBits)
{
    // Three stages with the same settings and choices: one writing separate
    // blocks (the selected signals are read where they are, unread leaves
    // skipped), one told that outputs 3 and 4 are unread (the bands compute
    // their gains only where their filters read them), and one writing over
    // its inputs (the signals copied at every selector). Every choice from
    // its first signal, its second or silence, changed between blocks.
    const list settings = makeList({1, 1, 2, 1200, 0.7, -30, 0.5, 40, 4, 1.5, -1, 0, 300, 0.9, -24, 2, 80, 0, -2, -0.8});
    std::mt19937 random(5);
    const double picks[] = {1, 2, 0, 1.5, 2.5, 3, notANumber};
    std::uniform_int_distribution<int> pick(0, 6);
    Rig<> separate, unread, inPlace;
    unread.top.p86->setOutputUnread(2);
    unread.top.p86->setOutputUnread(3);
    for (auto* rig : {&separate, &unread, &inPlace})
        rig->send(*rig->top.p86, settings);
    const Stereo in = noise(256 * 60, 17);
    std::array<std::vector<double>, 4> a, b, c;
    double lowestGain = 1;
    for (auto* outs : {&a, &b, &c})
        for (auto& o : *outs)
            o.assign(256, 0.0);
    for (Index at = 0; at < in.size(); at += 256) {
        if (at % 1024 == 0) {
            const double choice[6] = {picks[pick(random)], picks[pick(random)], picks[pick(random)], picks[pick(random)],
                picks[pick(random)], picks[pick(random)]};
            for (auto* rig : {&separate, &unread, &inPlace})
                setChoices(*rig->top.p86, choice);
        }
        auto block = [&](auto& rig, std::array<std::vector<double>, 4>& out, bool overInputs) {
            if (overInputs) {
                std::copy(in.left.begin() + at, in.left.begin() + at + 256, out[0].begin());
                std::copy(in.right.begin() + at, in.right.begin() + at + 256, out[1].begin());
            }
            const SampleValue* ins[]
                = {overInputs ? out[0].data() : in.left.data() + at, overInputs ? out[1].data() : in.right.data() + at};
            SampleValue* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
            rig.top.p86->process(ins, 2, outs, 4, 256);
            rig.engine.now += 256 * 1000.0 / 48000;
        };
        block(separate, a, false);
        block(unread, b, false);
        block(inPlace, c, true);
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(std::memcmp(a[k].data(), c[k].data(), 256 * sizeof(double)), 0) << at << " output " << k;
            ASSERT_EQ(std::memcmp(b[k].data(), c[k].data(), 256 * sizeof(double)), 0) << at << " output " << k;
        }
        for (int k = 2; k < 4; ++k)
            ASSERT_EQ(std::memcmp(a[k].data(), c[k].data(), 256 * sizeof(double)), 0) << at << " output " << k;
        lowestGain = std::min(lowestGain, *std::min_element(a[2].begin(), a[2].end()));
    }
    // The bands did work on the noise.
    EXPECT_LT(lowestGain, 0.9);
}

TEST(MidSideDynamicEq, OutputsThatShareBuffersWithEachOtherOrTheInputs)
{
    // Each layout hands some outputs the same buffer (X or Y) or an input's
    // buffer. The stage gives what it gives with a buffer for every port, and
    // a buffer that several outputs share ends up holding output 2 over
    // output 1 over the gains (4 over 3), what writing each output in turn
    // would leave. Every choice from its first signal, its second or silence,
    // changed between blocks.
    const list settings = makeList({1, 1, 2, 1200, 0.7, -30, 0.5, 40, 4, 1.5, -1, 0, 300, 0.9, -24, 2, 80, 0, -2, -0.8});
    constexpr int X = 0, Y = 1, in1 = 4, in2 = 5; // 2 and 3: buffers of their own
    struct Layout {
        const char* what;
        int buffer[4];
    };
    const Layout layouts[] = {
        {"outputs 1 and 2 shared", {X, X, 2, 3}},
        {"each gain over its output", {X, Y, X, Y}},
        {"the gains crossed over the outputs", {X, Y, Y, X}},
        {"one buffer for all", {X, X, X, X}},
        {"each output over the other input", {in2, in1, 2, 3}},
        {"the gains over the inputs, crossed", {X, Y, in2, in1}},
        {"all over the first input", {in1, in1, in1, in1}},
    };
    const double picks[] = {1, 2, 0};
    const Stereo in = noise(256 * 24, 31);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::mt19937 random(9);
        std::uniform_int_distribution<int> pick(0, 2);
        Rig<> separate, shared;
        for (auto* rig : {&separate, &shared})
            rig->send(*rig->top.p86, settings);
        std::vector<std::vector<double>> apart(4, std::vector<double>(256)), pool(6, std::vector<double>(256));
        for (Index at = 0; at < in.size(); at += 256) {
            if (at % 512 == 0) {
                double choice[6];
                for (double& c : choice)
                    c = picks[pick(random)];
                for (auto* rig : {&separate, &shared})
                    setChoices(*rig->top.p86, choice);
            }
            std::copy_n(in.left.begin() + at, 256, pool[in1].begin());
            std::copy_n(in.right.begin() + at, 256, pool[in2].begin());
            const SampleValue* ins[] = {in.left.data() + at, in.right.data() + at};
            const SampleValue* sharedIns[] = {pool[in1].data(), pool[in2].data()};
            SampleValue* apartOuts[] = {apart[0].data(), apart[1].data(), apart[2].data(), apart[3].data()};
            SampleValue* sharedOuts[4];
            for (int k = 0; k < 4; ++k)
                sharedOuts[k] = pool[layout.buffer[k]].data();
            separate.top.p86->process(ins, 2, apartOuts, 4, 256);
            shared.top.p86->process(sharedIns, 2, sharedOuts, 4, 256);
            for (Rig<>* rig : {&separate, &shared})
                rig->engine.now += 256 * 1000.0 / 48000;
            for (int buffer = 0; buffer < 6; ++buffer) {
                int last = -1;
                for (int k : {2, 3, 0, 1})
                    last = layout.buffer[k] == buffer ? k : last;
                if (last >= 0) {
                    ASSERT_EQ(std::memcmp(pool[buffer].data(), apart[last].data(), 256 * sizeof(double)), 0)
                        << at << " output " << last + 1;
                }
            }
        }
    }
}

TEST(MidSideDynamicEq, ABlockRunInPiecesGivesTheBitsOfTheWholeBlock)
{
    // A caller may run a block in pieces (one call each, told where each
    // lies): static gains that step and glides that start at an offset of
    // the block must land on the same sample. Two stages with the same
    // history, one given whole blocks, one the same blocks in random pieces,
    // while the stored lists of the SPHERE choices arrive inside blocks.
    const Index block = 256;
    const SampleRate rate = 48000;
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Rig<> whole(rate, block), pieces(rate, block);
        for (auto* rig : {&whole, &pieces})
            rig->send(*rig->top.p86, toList(sphere2Lists[1]));
        std::mt19937 random(seed);
        const Stereo x = noise(block * 120, seed);
        std::array<std::vector<double>, 4> want, got;
        for (Index k = 0; k < 4; ++k) {
            want[k].assign(block, 0.0);
            got[k].assign(block, 0.0);
        }
        double moved = 0;
        for (Index b = 0; b < 120; ++b) {
            const Index at = b * block;
            if (b % 9 == 4) {
                // Two stored lists at two offsets, with static gains of their
                // own (they step twice in the block).
                const Index first = random() % (block / 2);
                for (const Index offset : {first, first + 1 + random() % (block / 2)}) {
                    DynamicEqList settings = sphere2Lists[random() % 3];
                    settings[2 + 7] = -6.0 + static_cast<double>(random() % 13);
                    settings[11 + 7] = -6.0 + static_cast<double>(random() % 13);
                    const MillisecondTime time = whole.engine.now + static_cast<double>(offset) * 1000.0 / rate;
                    for (auto* rig : {&whole, &pieces})
                        rig->send(*rig->top.p86, toList(settings), time);
                }
            }
            const SampleValue* ins[] = {x.left.data() + at, x.right.data() + at};
            SampleValue* outs[] = {want[0].data(), want[1].data(), want[2].data(), want[3].data()};
            whole.top.p86->process(ins, 2, outs, 4, block);
            for (Index from = 0; from < block;) {
                const Index n = std::min<Index>(block - from, 1 + random() % 80);
                const SampleValue* pieceIns[] = {ins[0] + from, ins[1] + from};
                SampleValue* pieceOuts[] = {got[0].data() + from, got[1].data() + from, got[2].data() + from, got[3].data() + from};
                pieces.top.p86->setPiece(from, block);
                pieces.top.p86->process(pieceIns, 2, pieceOuts, 4, n);
                from += n;
            }
            whole.engine.now += static_cast<double>(block) * 1000.0 / rate;
            pieces.engine.now += static_cast<double>(block) * 1000.0 / rate;
            for (Index k = 0; k < 4; ++k)
                ASSERT_EQ(std::memcmp(got[k].data(), want[k].data(), block * sizeof(double)), 0) << "block " << b << ", output " << k;
            for (Index i = 0; i < block; ++i)
                moved = std::max(moved, std::abs(want[2][i] - want[2][0]));
        }
        // The bands' gains did move within blocks.
        EXPECT_GT(moved, 1e-3);
    }
}
