/*
 * Checks two connected stages: one designs five filter coefficients from a list of four levels in
 * decibels, the other works out such lists from two numbers, x and u, and can feed a designer of
 * its own. LinkedDesigner and LinkedMapper wire a stage to a fake engine and a recorder and
 * prepare it; the tests then compare the recorded lists by count as well as by value. Results
 * depend on the sample rate and on earlier input, since both stages keep what they were last
 * given.
 */
#include "DspTesting.h"

#include "../patch/PatchTesting.h"
#include "patch/dsp/SharedFilterDesigner.h"
#include "patch/dsp/ShelfAmountMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace DSPR;
using dsptest::makeList;
using Set = std::vector<double>;

// A designer linked to a recording engine, prepared, with every set it sends
// recorded.
struct LinkedDesigner {
    // Declared before the designer so that it is destroyed after it: the designer is handed a
    // pointer to this engine.
    patchtest::FakeEngine engine;
    std::unique_ptr<SharedFilterDesigner> designer;
    std::vector<Set> sent;

    explicit LinkedDesigner(const SharedFilterDesignerConfig& config, double rate = 48000, Index block = 512)
        : designer(std::make_unique<SharedFilterDesigner>(config))
    {
        // Connected before initialisation, so a set sent during set-up would be recorded too and
        // would upset the counts the tests expect. The callback holds this, so the object must
        // stay where it was built.
        designer->coefficients.connect([this](const list& l) { sent.emplace_back(l.begin(), l.end()); });
        designer->setEngineAndPatcher(&engine, nullptr);
        designer->initialize();
        designer->prepareToProcess(rate, block, false);
    }
    void levels(std::initializer_list<double> l) { designer->setLevels(makeList(l)); }
};

void expectSet(const Set& actual, const Set& expected, const char* what)
{
    // A wrong size ends this function before the loop can index past the end; the calling test
    // goes on.
    ASSERT_EQ(actual.size(), 5u) << what;
    // The tolerance is relative above 1 and absolute below: -1.868305726 is allowed about 9.3e-10,
    // which covers the rounding of its nine printed decimals.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(actual[i], expected[i], 5e-10 * std::max(1.0, std::fabs(expected[i]))) << what << " item " << i;
}

TEST(SharedFilterDesigner, EachInstanceDesignsAtItsCorners)
{
    struct Case {
        const char* what;
        const SharedFilterDesignerConfig* config;
        double rate;
        double kA, kB;
        std::initializer_list<double> levels;
        Set expected;
    };
    // kA and kB are tan(pi * f / rate) for the two corners. At 48 kHz, pi / 48 stands for 1000 Hz
    // and pi / 192 for 250 Hz; the loop filter's 0.2679 is tan(pi / 12), so 4000 Hz. The input
    // filter has both corners at 1000 Hz.
    const Case cases[] = {
        {"early matrix, 48 kHz", &SharedFilterDesigners::earlyMatrix, 48000, std::tan(3.141592653589793 / 48),
            std::tan(3.141592653589793 / 192), {-12, 0, -3, -6}, {0.1293275472, -0.2350278735, 0.1064135481, -1.868305726, 0.8711451134}},
        {"loop filter, 48 kHz", &SharedFilterDesigners::fdnLoop, 48000, 0.2679491924, 0.01636392214, {-6, 0, -6, -9},
            {0.1935050883, -0.2847888764, 0.09550757072, -1.609147802, 0.6175753564}},
        {"input filter, 44.1 kHz", &SharedFilterDesigners::fdnInput, 44100, 0.07135868087, 0.07135868087, {0, 0, 0, 0},
            {1, -1.733576879, 0.7513221989, -1.733576879, 0.7513221989}},
    };
    for (const Case& c : cases) {
        LinkedDesigner d(*c.config, c.rate);
        EXPECT_NEAR(d.designer->prewarpA(), c.kA, 1e-10) << c.what;
        EXPECT_NEAR(d.designer->prewarpB(), c.kB, 1e-10) << c.what;
        d.designer->setLevels(makeList(c.levels));
        ASSERT_EQ(d.sent.size(), 1u) << c.what;
        expectSet(d.sent[0], c.expected, c.what);
    }
}

// |H| at a normalised frequency w (radians per sample).
double magnitude(const Set& k, double w)
{
    // Items 0 to 2 are the numerator, items 3 and 4 the denominator after an implied leading 1.
    // One sample of delay is cos(w) - j sin(w), hence the minus signs on the imaginary parts.
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
    const double nr = k[0] + k[1] * c1 + k[2] * c2, ni = -(k[1] * s1 + k[2] * s2);
    const double dr = 1 + k[3] * c1 + k[4] * c2, di = -(k[3] * s1 + k[4] * s2);
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

TEST(SharedFilterDesigner, BandLevelsShapeTheResponse)
{
    const double pi = 3.141592653589793;
    LinkedDesigner d(SharedFilterDesigners::fdnLoop);
    d.levels({0, 0, 0, 0});
    // With all levels at 0 dB the numerator equals the denominator, so the two cancel and the
    // response is flat although the coefficients are not zero.
    Set flat = d.sent.back();
    EXPECT_EQ(flat[0], 1);
    EXPECT_EQ(flat[1], flat[3]);
    EXPECT_EQ(flat[2], flat[4]);

    // The first level is an overall gain added to the others: -3 + 4 = 1 dB at each frequency
    // tried, from 0 to half the sample rate.
    d.levels({-3, 4, 4, 4});
    Set gain = d.sent.back();
    for (double w : {0.0, 0.01, 0.3, 1.0, pi})
        EXPECT_NEAR(magnitude(gain, w), std::pow(10.0, 1.0 / 20), 1e-12) << w;

    // The second level sets the low end: the full -12 dB at 0 Hz, half of it in decibels at the
    // 250 Hz corner, nothing at half the sample rate.
    d.levels({0, -12, 0, 0});
    Set lowCut = d.sent.back();
    EXPECT_NEAR(magnitude(lowCut, 0), std::pow(10.0, -12.0 / 20), 1e-12);
    EXPECT_NEAR(magnitude(lowCut, 2 * pi * 250 / 48000), std::pow(10.0, -6.0 / 20), 1e-9);
    EXPECT_NEAR(magnitude(lowCut, pi), 1, 1e-12);

    // The first level adds to the second at 0 Hz, 2 - 6 = -4 dB, and to the fourth at half the
    // sample rate, 2 - 9 = -7 dB.
    d.levels({2, -6, 0, -9});
    EXPECT_NEAR(magnitude(d.sent.back(), 0), std::pow(10.0, -4.0 / 20), 1e-12);
    EXPECT_NEAR(magnitude(d.sent.back(), pi), std::pow(10.0, -7.0 / 20), 1e-12);
}

TEST(SharedFilterDesigner, ShortListsDesignFromWhatTheyHoldAndTheStoredRest)
{
    {
        LinkedDesigner d(SharedFilterDesigners::earlyMatrix);
        d.levels({0, 0}); // K still 0: the set silences its target
        ASSERT_EQ(d.sent.size(), 1u);
        EXPECT_EQ(d.sent[0][0], 0);
        EXPECT_EQ(d.sent[0][1], 0);
        EXPECT_EQ(d.sent[0][2], 0);
    }
    LinkedDesigner full(SharedFilterDesigners::earlyMatrix);
    full.levels({-12, 3, -3, -6});
    // A short list replaces only the leading items; -3 and -6 stay from the list before.
    full.levels({-2, -1});
    LinkedDesigner direct(SharedFilterDesigners::earlyMatrix);
    direct.levels({-2, -1, -3, -6});
    ASSERT_EQ(full.sent.size(), 2u);
    EXPECT_EQ(full.sent[1], direct.sent[0]);

    LinkedDesigner extra(SharedFilterDesigners::earlyMatrix);
    // Items past the fourth, here 7 and 8, change nothing.
    extra.levels({-2, -1, -3, -6, 7, 8});
    EXPECT_EQ(extra.sent[0], direct.sent[0]);
}

TEST(SharedFilterDesigner, RemembersItsListForEmptyListsStartBangsAndRateChanges)
{
    LinkedDesigner d(SharedFilterDesigners::earlyMatrix);
    // Nothing remembered yet: nothing to send.
    d.levels({});
    d.designer->processBangMessage(Tags::startupbang, tagOf("early/matrice/p_obj-29/loadbang_obj-3"), 0);
    d.designer->prepareToProcess(44100, 512, false);
    EXPECT_TRUE(d.sent.empty());

    d.levels({-12, 0, -3, -6});
    const Set at44k = d.sent.back();
    d.levels({}); // resends the last list
    ASSERT_EQ(d.sent.size(), 2u);
    EXPECT_EQ(d.sent[1], at44k);

    struct Step {
        const char* what;
        double rate;
        Index block;
        bool force;
        bool sends;
    };
    // The coefficients follow the rate and not the block size, so a preparation sends only when
    // the rate differs from the last one, even if it is forced.
    const Step steps[] = {
        {"same rate, new block size", 44100, 256, false, false},
        {"forced at the same rate", 44100, 256, true, false},
        {"new rate", 48000, 256, false, true},
        {"back to the first rate", 44100, 256, false, true},
    };
    for (const Step& s : steps) {
        const std::size_t before = d.sent.size();
        d.designer->prepareToProcess(s.rate, s.block, s.force);
        EXPECT_EQ(d.sent.size(), before + (s.sends ? 1 : 0)) << s.what;
    }
    LinkedDesigner at48k(SharedFilterDesigners::earlyMatrix);
    at48k.levels({-12, 0, -3, -6});
    // The last two sets come from the two rate changes, 48 kHz and then 44.1 kHz. Each must equal
    // a design made directly at that rate, so no rounding builds up from going back and forth.
    EXPECT_EQ(d.sent[d.sent.size() - 2], at48k.sent[0]);
    EXPECT_EQ(d.sent.back(), at44k);

    // The loadbang fires on its start clock and on "startupbang" to itself.
    const std::size_t before = d.sent.size();
    d.designer->processClockEvent(0, clockId(0xCC0BCC09), false, 0);
    // This tag belongs to the loadbang of another instance and must send nothing, which leaves two
    // sends from three calls.
    d.designer->processBangMessage(Tags::startupbang, tagOf("FDN/p_obj-43/p_obj-29/loadbang_obj-3"), 0);
    d.designer->processBangMessage(Tags::startupbang, tagOf("early/matrice/p_obj-29/loadbang_obj-3"), 0);
    EXPECT_EQ(d.sent.size(), before + 2);
    EXPECT_EQ(d.designer->resolveTag(tagOf("early/matrice/p_obj-29/loadbang_obj-3")), std::string("early/matrice/p_obj-29/loadbang_obj-3"));
}

TEST(SharedFilterDesigner, RefusesListsThatWouldNotDesignAFiniteSet)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Finite levels can be refused too: 1e6 dB is a factor of 10^50000, far past the largest
    // double (about 1.8e308), and -1e6 dB underflows to 0. A short list is checked the same way.
    const std::initializer_list<double> bad[] = {
        {nan, 0, 0, 0},
        {0, 0, 0, inf},
        {0, nan},
        {-inf},
        {1e6, 0, 0, 0},
        {0, 0, 0, -1e6},
        {0, 1e300, 0, 0},
    };
    for (const auto& levels : bad) {
        LinkedDesigner d(SharedFilterDesigners::earlyMatrix);
        d.levels({-12, 0, -3, -6});
        const Set good = d.sent.back();
        d.levels(levels);
        EXPECT_EQ(d.sent.size(), 1u);
        // The remembered list is still the good one: a rate change designs it.
        d.designer->prepareToProcess(44100, 512, false);
        // Built at 44100 Hz because d has just moved there; exact equality needs the same rate on
        // both sides.
        LinkedDesigner fresh(SharedFilterDesigners::earlyMatrix, 44100);
        fresh.levels({-12, 0, -3, -6});
        ASSERT_EQ(d.sent.size(), 2u);
        EXPECT_EQ(d.sent[1], fresh.sent[0]);
        // And a short list still completes from the good stored levels.
        d.levels({-2});
        fresh.levels({-2});
        EXPECT_EQ(d.sent.back(), fresh.sent.back());
    }
}

// A mapper with its designer, or its own recorder of the lists it sends.
struct LinkedMapper {
    patchtest::FakeEngine engine;
    std::unique_ptr<ShelfAmountMapper> mapper;
    std::vector<Set> levels;

    explicit LinkedMapper(const ShelfAmountMapperConfig& config) : mapper(std::make_unique<ShelfAmountMapper>(config))
    {
        // Records the level lists as the mapper sends them; a test that wants the coefficients
        // connects to the child designer itself.
        mapper->levels().connect([this](const list& l) { levels.emplace_back(l.begin(), l.end()); });
        mapper->setEngineAndPatcher(&engine, nullptr);
        mapper->initialize();
        mapper->prepareToProcess(48000, 512, false);
    }
};

TEST(ShelfAmountMapper, LevelTermFollowsTheCurveInsideItsRangeAndASlopeOutside)
{
    struct Case {
        double x, early, network;
    };
    // Inside the range the curve is 40 * log10((x + 100) / 100): x = -50 gives 40 * log10(0.5) =
    // -12.04. Near -100 it stops at -200, and -100 itself gives -999. Outside, the term is x times
    // a slope, 0.12 or 0.09: 10 gives 1.2 or 0.9.
    const Case cases[] = {
        {-100, -999, -999},
        {-99.99999, -200, -200},
        {-50, -12.041199826559248, -12.041199826559248},
        {-25, -4.997549464331997, -4.997549464331997},
        {0, 0, 0},
        {10, 1.2, 0.8999999999999999},
        {-150, -18, -13.5},
    };
    LinkedMapper early(ShelfAmountMappers::earlyMatrix);
    LinkedMapper network(ShelfAmountMappers::fdnInput);
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(early.mapper->levelFor(c.x), c.early) << c.x;
        EXPECT_DOUBLE_EQ(network.mapper->levelFor(c.x), c.network) << c.x;
    }
    EXPECT_EQ(early.mapper->levelFor(-50), -12.041199826559248);
}

TEST(ShelfAmountMapper, EarlyPairSendsFourListsEndingWithTheDefaults)
{
    LinkedMapper m(ShelfAmountMappers::earlyMatrix);
    m.mapper->setU(0);
    m.mapper->setX(0);
    ASSERT_EQ(m.levels.size(), 4u);
    EXPECT_EQ(m.levels[0], (Set{-12, 0, -3, -6}));
    EXPECT_EQ(m.levels.back(), (Set{-12, 0, -3, -6}));
    // Comparing the lists cannot tell -0 from 0, so the sign is checked apart: the second item is
    // -0.12 * u, which is -0 for u = 0.
    EXPECT_TRUE(std::signbit(m.levels.back()[1]));

    m.mapper->setU(10);
    EXPECT_EQ(m.mapper->currentLevels()[3], 0.12 * 10 - 6);
    EXPECT_EQ(m.mapper->currentLevels()[1], -1.2);
    // The spread term is the same for u = 10 and u = -10, while the second item changes sign.
    EXPECT_EQ(m.mapper->spreadTerm(), -0.5700000000000001);
    m.mapper->setU(-10);
    EXPECT_EQ(m.mapper->currentLevels()[1], 1.2);
    EXPECT_EQ(m.mapper->spreadTerm(), -0.5700000000000001);
    // A lone x changes only in1, with the stored d.
    const Set before = m.levels.back();
    m.mapper->setX(-50);
    // The sum is written in this order because the comparison is exact, and adding doubles in
    // another order can change the last bit.
    EXPECT_EQ(m.levels.back()[0], (-12.041199826559248 + -0.5700000000000001) - 12);
    EXPECT_EQ(m.levels.back()[1], before[1]);
    EXPECT_EQ(m.levels.back()[2], -3);
    EXPECT_EQ(m.levels.back()[3], before[3]);
    // Non-finite values are ignored.
    const std::size_t sent = m.levels.size();
    m.mapper->setX(std::nan(""));
    m.mapper->setU(std::numeric_limits<double>::infinity());
    EXPECT_EQ(m.levels.size(), sent);
}

TEST(ShelfAmountMapper, NetworkInstanceTakesItsBoxesAndFeedsItsOwnDesigner)
{
    struct Case {
        double x, u;
        Set last;
    };
    // First row: the curve at -55 gives -13.8715, and u = -30 adds -0.057 * 30 = -1.71, together
    // -15.5815. The outer items are 0.12 * 30 = 3.6 with opposite signs. This instance adds no
    // fixed offsets, unlike the early one with its -12, -3 and -6.
    const Case cases[] = {
        {-55, -30, {-15.581499448986257, 3.5999999999999996, 0, -3.5999999999999996}},
        {-39, -20, {-9.726806599569318, 2.4, 0, -2.4}},
        {-35, -5, {-7.76846573428578, 0.6, 0, -0.6}},
    };
    const MessageTag xBox = tagOf("FDN/p_obj-43/number_obj-8");
    const MessageTag uBox = tagOf("FDN/p_obj-43/number_obj-10");
    for (const Case& c : cases) {
        LinkedMapper m(ShelfAmountMappers::fdnInput);
        ASSERT_NE(m.mapper->designer(), nullptr);
        std::vector<Set> designed;
        m.mapper->designer()->coefficients.connect([&designed](const list& l) { designed.emplace_back(l.begin(), l.end()); });
        m.mapper->processNumMessage(Tags::valin, uBox, 0, c.u);
        m.mapper->processNumMessage(Tags::valin, xBox, 0, c.x);
        ASSERT_EQ(m.levels.size(), 4u);
        EXPECT_EQ(m.levels.back(), c.last);
        // One design for each list: none is dropped or designed twice on the way to the child.
        EXPECT_EQ(designed.size(), 4u);
        // The boxes reported their values.
        ASSERT_EQ(m.engine.messages.size(), 2u);
        EXPECT_EQ(m.engine.messages[0].objectId, uBox);
        EXPECT_EQ(m.engine.messages[1].value, c.x);
        // The designer child remembers the last list.
        const list& remembered = m.mapper->designer()->rememberedLevels();
        EXPECT_EQ(Set(remembered.begin(), remembered.end()), c.last);
    }
    LinkedMapper m(ShelfAmountMappers::fdnInput);
    // Format 0 makes the box hold whole numbers, cut towards zero: -55.7 becomes -55, not -56. No
    // u has arrived, so the first item is the level term alone.
    m.mapper->processNumMessage(Tags::format, xBox, 0, 0);
    m.mapper->processNumMessage(Tags::valin, xBox, 0, -55.7);
    EXPECT_EQ(m.levels.back()[0], m.mapper->levelFor(-55));
    EXPECT_EQ(m.mapper->resolveTag(tagOf("FDN/p_obj-43/p_obj-29/loadbang_obj-3")), std::string("FDN/p_obj-43/p_obj-29/loadbang_obj-3"));
}

} // namespace
