/*
 * Checks the reader of measured response sets on streams built in memory: a small set of five
 * directions is encoded, often spoilt at a known byte offset or cut short, and read back either
 * whole or for chosen directions. Good reads are compared exactly with the fixture or with another
 * read; failed ones must leave an empty set and print a given message. The remaining tests call
 * the parts a read relies on directly: the signed permutation behind the scrambling, the step from
 * angles to a grid position, and the table lookup from that position to a measured direction.
 */
#include "bino_fixtures.h"
#include "hrirtools.h"
#include "vozedi_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

using bino_fixtures::readbytes;
using bino_fixtures::reported;
using bino_fixtures::smallset;
using hrtfgen::BinoLayout;
using hrtfgen::encodebino;
using hrtfgen::Flag;
using vozedi::hrirtools;
using vozedi::imatrix;
using vozedi::matrix;
using vozedi_testing::elements;
using vozedi_testing::fails;
using vozedi_testing::kDenseSource;
using vozedi_testing::kDimensions;
using vozedi_testing::shape;
using vozedi_testing::Shape;
using F = matrix<float>;
using I32 = matrix<std::int32_t>;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Failures raised by checkdata and sph2mes are expected to name this source; those of sph2idx are
// matched against kDenseSource instead.
const std::string kReaderSource = "orvik/cpp/src/hrirtools.cpp";

// The product is formed in double and rounded once to single, so the angle is as close to the
// wanted degrees as a float gets.
float radians(double degrees) { return static_cast<float>(degrees * bino_fixtures::kPi / 180.0); }

// Every element of `in` times `gain`, in single precision.
F scaled(const F& in, float gain)
{
    F out = in;
    for (std::uint64_t k = 0; k < out.numel(); ++k)
        out(k) = in(k)*gain;
    return out;
}

// Leaves out scrambled, setName and heldDirections, so that a scrambled stream can be compared
// with its plain twin. Samples are compared by value, which lets -0 pass for +0; use bitsOf where
// that matters.
void expectSameSet(const hrirtools& a, const hrirtools& b)
{
    EXPECT_EQ(a.ready, b.ready);
    EXPECT_EQ(a.headerWord, b.headerWord);
    EXPECT_EQ(elements(a.measuredAzimuths), elements(b.measuredAzimuths));
    EXPECT_EQ(elements(a.measuredElevations), elements(b.measuredElevations));
    EXPECT_EQ(shape(a.leftResponses), shape(b.leftResponses));
    EXPECT_EQ(elements(a.leftResponses), elements(b.leftResponses));
    EXPECT_EQ(elements(a.rightResponses), elements(b.rightResponses));
    EXPECT_EQ(elements(a.directionTable), elements(b.directionTable));
}

// Looks at neither setName, which survives a failed read, nor heldDirections, which callers check
// themselves where it counts.
void expectEmpty(const hrirtools& set)
{
    EXPECT_FALSE(set.ready);
    EXPECT_EQ(set.headerWord, 0);
    EXPECT_TRUE(set.measuredAzimuths.empty());
    EXPECT_TRUE(set.measuredElevations.empty());
    EXPECT_TRUE(set.leftResponses.empty());
    EXPECT_TRUE(set.rightResponses.empty());
    EXPECT_TRUE(set.directionTable.empty());
    EXPECT_EQ(set.scrambled, 0);
}

// A choice of fixed directions, whatever the index.
hrirtools::DirectionChoice choosing(std::vector<std::int32_t> directions)
{
    // The list is captured by copy, because the returned function is called after the parameter is
    // gone.
    return [directions](const hrirtools&) { return directions; };
}

// A choice of every direction of the set.
std::vector<std::int32_t> everyDirection(const hrirtools& index)
{
    // Works on the partly read set that the reader hands to a choice: the direction count must
    // already be known by then, though the responses are not.
    std::vector<std::int32_t> all(index.directionCount());
    for (std::size_t d = 0; d < all.size(); ++d)
        all[d] = static_cast<std::int32_t>(d);
    return all;
}

// The chosen-direction twin of readbytes. The capture has to exist before the read starts, or the
// reader's reports would be missed; a good read leaves r.printed empty.
bino_fixtures::Read readchosen(const std::vector<char>& bytes, const hrirtools::DirectionChoice& choose)
{
    bino_fixtures::Read r;
    vozedi_testing::ReportCapture capture;
    r.set.readdirections(bytes.data(), bytes.size(), choose);
    r.printed = capture.take();
    return r;
}

// The bits of a response, for comparisons that tell -0 from +0.
std::vector<std::uint32_t> bitsOf(const float* samples, std::uint64_t length)
{
    // Copying the bytes into integers avoids float comparison, under which -0 equals +0 and a NaN
    // differs from itself.
    std::vector<std::uint32_t> bits(length);
    std::memcpy(bits.data(), samples, length * sizeof(float));
    return bits;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading

TEST(HrirSet, ReadsEveryFieldOfAStream)
{
    const hrtfgen::BinoSet in = smallset();
    const auto r = readbytes(encodebino(in, Flag::plain));
    EXPECT_EQ(r.printed, "");
    ASSERT_TRUE(r.set.ready);
    EXPECT_EQ(r.set.setName, "fixture");
    // The first word of the header is kept as it stands and does not affect the read.
    EXPECT_EQ(r.set.headerWord, 7);
    EXPECT_EQ(shape(r.set.measuredAzimuths), (Shape{1, 5}));
    EXPECT_EQ(elements(r.set.measuredAzimuths), elements(in.azimuths));
    EXPECT_EQ(elements(r.set.measuredElevations), elements(in.elevations));
    // One row for a direction and one column for a sample: 5 directions of 4 samples.
    EXPECT_EQ(shape(r.set.leftResponses), (Shape{5, 4}));
    EXPECT_EQ(shape(r.set.rightResponses), (Shape{5, 4}));
    // The grid has 181 rows, elevations -90 to 90, of 360 whole-degree azimuths: 181 * 360 = 65160
    // entries.
    EXPECT_EQ(shape(r.set.directionTable), (Shape{1, 65160}));
    EXPECT_EQ(elements(r.set.directionTable), elements(in.table));
    EXPECT_EQ(r.set.scrambled, 0);
}

TEST(HrirSet, EachEarIsScaledByItsOwnPeak)
{
    // Left peak 0.5, right peak 0.25: both become 0.9, the left values times
    // 1.8 and the right ones times 3.6, each factor rounded to single precision.
    const hrtfgen::BinoSet in = smallset();
    // The factors below are worked out from these two peaks, so a changed fixture should stop the
    // test here and not in the comparisons.
    ASSERT_EQ(norm(in.left, "inf"), 0.5f);
    ASSERT_EQ(norm(in.right, "inf"), 0.25f);
    const auto r = readbytes(encodebino(in, Flag::absent));
    ASSERT_TRUE(r.set.ready);
    EXPECT_EQ(elements(r.set.leftResponses), elements(scaled(in.left, static_cast<float>(0.9 / 0.5))));
    EXPECT_EQ(elements(r.set.rightResponses), elements(scaled(in.right, static_cast<float>(0.9 / 0.25))));
    // Exact equality is fair here: 0.5 and 0.25 are powers of two, so multiplying the rounded 1.8
    // and 3.6 by them adds no rounding, and both give the float nearest to 0.9.
    EXPECT_EQ(norm(r.set.leftResponses, "inf"), 0.9f);
    EXPECT_EQ(norm(r.set.rightResponses, "inf"), 0.9f);
}

TEST(HrirSet, FlagWordZeroAndNoFlagWordReadTheSame)
{
    const auto withFlag = readbytes(encodebino(smallset(), Flag::plain));
    const auto withoutFlag = readbytes(encodebino(smallset(), Flag::absent));
    ASSERT_TRUE(withFlag.set.ready);
    expectSameSet(withFlag.set, withoutFlag.set);
    // expectSameSet does not compare the flag, so the value taken for a missing flag word is
    // checked on its own.
    EXPECT_EQ(withoutFlag.set.scrambled, 0);
}

TEST(HrirSet, ScrambledStreamReadsLikeItsPlainTwin)
{
    const hrtfgen::BinoSet in = smallset();
    const std::vector<char> plain = encodebino(in, Flag::plain);
    std::vector<char> scrambled = encodebino(in, Flag::scrambled);
    ASSERT_EQ(plain.size(), scrambled.size());
    // Gives the byte offsets of the sections for 5 directions of 4 samples; both encodings share
    // it, since scrambling does not change the size.
    const BinoLayout layout{5, 4};
    // Only the responses and the flag differ, and the responses really do.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + std::ptrdiff_t(layout.left()), scrambled.begin()));
    EXPECT_FALSE(std::equal(plain.begin() + std::ptrdiff_t(layout.left()), plain.begin() + std::ptrdiff_t(layout.table()),
        scrambled.begin() + std::ptrdiff_t(layout.left())));

    const auto a = readbytes(plain);
    const auto b = readbytes(scrambled);
    ASSERT_TRUE(b.set.ready) << b.printed;
    expectSameSet(a.set, b.set);
    EXPECT_EQ(b.set.scrambled, 1);

    // Read as if plain, the same bytes give other responses.
    hrtfgen::putword(scrambled, scrambled.size() - 4, std::int32_t(0));
    // With the flag word set to 0 the scrambled samples are taken as they are. The read still
    // succeeds, because the order and signs of samples break no consistency rule; only the flag
    // tells the two kinds of stream apart.
    const auto c = readbytes(scrambled);
    ASSERT_TRUE(c.set.ready);
    EXPECT_NE(elements(c.set.leftResponses), elements(a.set.leftResponses));
    EXPECT_NE(elements(c.set.rightResponses), elements(a.set.rightResponses));
}

TEST(HrirSet, AnyNonZeroFlagDescrambles)
{
    std::vector<char> bytes = encodebino(smallset(), Flag::scrambled);
    // Without stored peaks the flag is the last word of the stream, hence the offset of size minus
    // 4.
    hrtfgen::putword(bytes, bytes.size() - 4, std::int32_t(-3));
    const auto r = readbytes(bytes);
    ASSERT_TRUE(r.set.ready);
    // The flag is kept as read, not reduced to 0 or 1.
    EXPECT_EQ(r.set.scrambled, -3);
    expectSameSet(r.set, readbytes(encodebino(smallset(), Flag::plain)).set);
}

TEST(HrirSet, NothingIsReadAfterTheFlagWord)
{
    std::vector<char> bytes = encodebino(smallset(), Flag::plain);
    const std::size_t complete = bytes.size();
    // Four bytes are enough to fill one more word, so a reader that went on for another would take
    // them.
    bytes.insert(bytes.end(), {'n', 'e', 'x', 't'});
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    hrirtools set;
    set.readstream(in);
    ASSERT_TRUE(set.ready);
    // The stream must stand right behind the flag and still be good: tellg gives -1 on a stream
    // that has failed.
    EXPECT_EQ(in.tellg(), std::streampos(complete));
}

TEST(HrirSet, TableMayLeadToAnotherDirectionAtTheSamePlace)
{
    // Two measurements at the front: the table names one of them for both.
    hrtfgen::BinoSet in = smallset();
    // Direction 1 moves onto direction 0 but keeps its own responses. Looking up its angles now
    // gives 0, not 1, and the set must still pass because the angles found there are the same.
    in.azimuths(1) = in.azimuths(0);
    in.elevations(1) = in.elevations(0);
    for (std::uint64_t k = 0; k < in.table.numel(); ++k)
        if (in.table(k) == 1)
            in.table(k) = 0;
    const auto r = readbytes(encodebino(in, Flag::plain));
    EXPECT_TRUE(r.set.ready) << r.printed;
}

// ---------------------------------------------------------------------------
// Consistency checks

TEST(HrirSet, CheckdataReportsEachMismatch)
{
    hrirtools base;
    {
        const auto r = readbytes(encodebino(smallset(), Flag::plain));
        ASSERT_TRUE(r.set.ready);
        // The good set is copied out of the block, and each case below spoils its own copy of it.
        base = r.set;
    }
    struct Case {
        const char* name;
        std::function<void(hrirtools&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases{
        {"elevations of another count", [](hrirtools& s) { s.measuredElevations = F(1, 4, 0.0f); },
            "Azimut and elevation dimensions must agree."},
        {"ears of different sizes", [](hrirtools& s) { s.rightResponses = F(5, 3, 0.1f); }, "Left and right HRTF dimensions must agree."},
        {"angles for fewer directions than responses",
            [](hrirtools& s) {
                // Both angle lists shrink together. Shortening one alone would be reported as
                // azimuths and elevations that disagree, and the comparison with the responses
                // would not be reached.
                s.measuredAzimuths = F(1, 4, 0.0f);
                s.measuredElevations = F(1, 4, 0.0f);
            },
            "Positions and HRTF dimensions must agree."},
        {"table leading away from a direction",
            [](hrirtools& s) {
                // The left direction's own grid point names the front.
                s.directionTable(vozedi::sph2idx(s.measuredAzimuths(1), s.measuredElevations(1))) = 0;
            },
            "Corresponding table don't match to measures, please recompute data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hrirtools spoilt = base;
        c.spoil(spoilt);
        EXPECT_TRUE(fails([&] { spoilt.checkdata(); }, kReaderSource, "checkdata", c.message));
    }
    // The cases worked on copies, so the set they started from must still pass.
    EXPECT_NO_THROW(base.checkdata());
}

TEST(HrirSet, WrongTableFailsTheRead)
{
    hrtfgen::BinoSet in = smallset();
    // The back direction's own grid point (row 90, column 180) names the left.
    ASSERT_EQ(in.table(90 * 360 + 180), 2);
    // Entry 90 * 360 + 180 = 32580 now names direction 1, so looking up direction 2 by its own
    // angles ends at another place.
    in.table(90 * 360 + 180) = 1;
    const auto r = readbytes(encodebino(in, Flag::plain));
    EXPECT_FALSE(r.set.ready);
    // The failure comes from checkdata, and the report keeps that name although the check ran as
    // part of a read.
    EXPECT_TRUE(reported(r.printed, "checkdata", "Corresponding table don't match to measures, please recompute data."));
}

// ---------------------------------------------------------------------------
// Bad streams: every fault fails the read with a clear report, leaves the
// object as a new one and reads nothing beyond the stream.

TEST(HrirSet, BadStreamsFailTheirRead)
{
    const BinoLayout at{5, 4};
    using Bytes = std::vector<char>;
    // Offset and value are captured by copy, since the returned function runs long after this
    // call. The type of value decides what is written: the same four bytes can take an integer or
    // a float.
    const auto word = [](std::uint64_t offset, auto value) { return [=](Bytes& b) { hrtfgen::putword(b, offset, value); }; };
    const auto truncate = [](std::uint64_t size) { return [=](Bytes& b) { b.resize(size); }; };
    // Overwrites count consecutive 4-byte samples. The cases pass 20, which is 5 directions times
    // 4 samples and so a whole ear. A constant fill also serves scrambled streams, because moving
    // samples and flipping their signs leaves the peak as it was.
    const auto fill = [](std::uint64_t offset, std::uint64_t count, float value) {
        return [=](Bytes& b) {
            for (std::uint64_t k = 0; k < count; ++k)
                hrtfgen::putword(b, offset + 4 * k, value);
        };
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        std::string message;
    };
    // The largest count a header word can hold, 2147483647.
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // Each case is reported at the first section that breaks a rule. Cutting 2 bytes before the
    // elevations, for example, halves the last azimuth and so blames the azimuths. A cut of 2
    // bytes into the flag fails, whereas a stream that ends right before the flag is a valid one
    // without it. The smallest denormal is not zero, but 0.9 divided by it is beyond the range of
    // a float, so that ear counts as too quiet.
    const std::vector<Case> cases{
        {"no directions", word(4, std::int32_t(0)), "A set needs at least one measured direction (N is 0)."},
        {"negative directions", word(4, std::int32_t(-5)), "A set needs at least one measured direction (N is -5)."},
        {"empty responses", word(8, std::int32_t(0)), "Impulse responses need at least one sample (L is 0)."},
        {"negative length", word(8, std::int32_t(-1)), "Impulse responses need at least one sample (L is -1)."},
        {"negative table size", word(12, std::int32_t(-65160)), "The direction table needs at least 65160 entries (K is -65160)."},
        {"table one short of the grid", word(12, std::int32_t(65159)), "The direction table needs at least 65160 entries (K is 65159)."},
        {"header cut short", truncate(10), "The stream ends before the end of the header."},
        {"empty stream", truncate(0), "The stream ends before the end of the header."},
        {"azimuths cut short", truncate(at.elevations() - 2), "The stream ends before the end of the azimuths."},
        {"elevations cut short", truncate(at.left() - 1), "The stream ends before the end of the elevations."},
        {"left ear cut short", truncate(at.right() - 4), "The stream ends before the end of the left-ear responses."},
        {"right ear cut short", truncate(at.table() - 1), "The stream ends before the end of the right-ear responses."},
        {"table cut short", truncate(at.table() + 4 * 65159), "The stream ends before the end of the direction table."},
        {"flag cut short", truncate(at.table() + 4 * 65160 + 2), "The stream ends inside the scramble flag."},
        {"a header that claims far more than the stream holds",
            [&](Bytes& b) {
                // With all three counts at 2147483647 the azimuths alone claim 8589934588 bytes,
                // so the read has to stop at the very first array.
                hrtfgen::putword(b, 4, most);
                hrtfgen::putword(b, 8, most);
                hrtfgen::putword(b, 12, most);
            },
            "The stream ends before the end of the azimuths."},
        {"responses longer than the stream", word(8, most), "The stream ends before the end of the left-ear responses."},
        {"a table longer than the stream", word(12, most), "The stream ends before the end of the direction table."},
        {"a NaN azimuth", word(at.azimuths() + 8, kNaN), "Measured directions need finite azimuths."},
        {"an infinite elevation", word(at.elevations(), -kInf), "Measured directions need finite elevations."},
        {"a table entry below 0", word(at.table() + 4 * 1000, std::int32_t(-1)),
            "Direction table entry 1000 is -1; entries must lie between 0 and 4."},
        {"a table entry beyond the last direction", word(at.table() + 4 * 65159, std::int32_t(5)),
            "Direction table entry 65159 is 5; entries must lie between 0 and 4."},
        {"a silent left ear", fill(at.left(), 20, 0.0f), "The left-ear responses are all zero."},
        {"a silent right ear", fill(at.right(), 20, -0.0f), "The right-ear responses are all zero."},
        {"a left ear too quiet to scale", fill(at.left(), 20, std::numeric_limits<float>::denorm_min()),
            "The left-ear responses are too small to normalise."},
        {"a NaN left sample", word(at.left() + 12, kNaN), "The left-ear responses hold a non-finite sample."},
        {"an infinite right sample", word(at.right(), kInf), "The right-ear responses hold a non-finite sample."},
    };
    // Both readers, the one that takes chosen directions reading them all,
    // with and without the ears' peaks after the flag (a stream whose peaks
    // are stored is not scanned for silent or too quiet ears: its peaks say).
    const std::set<std::string> earLevel{"a silent left ear", "a silent right ear", "a left ear too quiet to scale"};
    for (const Flag flag : {Flag::plain, Flag::scrambled})
        for (const hrtfgen::Peaks peaks : {hrtfgen::Peaks::absent, hrtfgen::Peaks::stored})
            for (const Case& c : cases) {
                // With stored peaks these fills do not touch the peak words, so the messages about
                // silent or too quiet ears would not come from the samples.
                if (peaks == hrtfgen::Peaks::stored && earLevel.count(c.name) != 0)
                    continue;
                SCOPED_TRACE(std::string(c.name) + (flag == Flag::scrambled ? " (scrambled)" : "")
                    + (peaks == hrtfgen::Peaks::stored ? " (peaks stored)" : ""));
                // Spoiling edits the bytes in place, so each case encodes afresh. The offsets hold
                // with and without peaks, because the peaks come after everything the cases
                // overwrite.
                Bytes bytes = encodebino(smallset(), flag, peaks);
                c.spoil(bytes);
                for (const bool chosen : {false, true}) {
                    const auto r = chosen ? readchosen(bytes, everyDirection) : readbytes(bytes);
                    expectEmpty(r.set);
                    EXPECT_TRUE(r.set.heldDirections.empty());
                    EXPECT_EQ(r.set.setName, "fixture");
                    // Both readers report under the name readstream, also when readdirections was
                    // the one called.
                    EXPECT_TRUE(reported(r.printed, "readstream", c.message)) << (chosen ? "chosen directions" : "whole stream");
                }
            }
}

// ---------------------------------------------------------------------------
// Reading chosen directions

// The responses of chosen directions hold, bit for bit, what the whole read
// gives them, however the stream is stored; with the peaks stored, the rows
// of other directions are not even looked at.
TEST(HrirSet, ChosenDirectionsReadAsInTheWholeSet)
{
    // What a caller asks for, and what heldDirections should then contain.
    struct Choice {
        std::vector<std::int32_t> asked;
        std::vector<std::int32_t> held; // empty: all five
    };
    // The list may come in any order, with repeats and with numbers the set lacks: 4, 0, 0, 9, -1
    // gives 0, 4, sorted, with the second 0 dropped along with 9 and -1. Asking for all five
    // leaves heldDirections empty, the same state as after a whole read.
    const std::vector<Choice> choices{
        {{0, 1, 2, 3, 4}, {}},
        {{3, 1}, {1, 3}},
        {{4, 0, 0, 9, -1}, {0, 4}},
        {{2}, {2}},
    };
    // A zero sample of either sign, where the descrambling turns -0 into +0.
    hrtfgen::BinoSet in = smallset();
    in.left(2, 1) = -0.0f;
    in.right(4, 3) = 0.0f;
    for (const Flag flag : {Flag::absent, Flag::plain, Flag::scrambled})
        for (const hrtfgen::Peaks peaks : {hrtfgen::Peaks::absent, hrtfgen::Peaks::stored}) {
            // The peaks follow the flag word, so a stream without a flag has no place for them.
            if (flag == Flag::absent && peaks == hrtfgen::Peaks::stored)
                continue;
            const std::vector<char> bytes = encodebino(in, flag, peaks);
            // The reference for this way of storing the set; the choices below must agree with it
            // bit for bit, which includes scaling by the peak of the whole ear and not of the held
            // rows.
            const auto whole = readbytes(bytes);
            ASSERT_TRUE(whole.set.ready) << whole.printed;
            for (const Choice& choice : choices) {
                SCOPED_TRACE("flag " + std::to_string(static_cast<int>(flag)) + ", peaks " + std::to_string(static_cast<int>(peaks)) + ", "
                    + testing::PrintToString(choice.asked));
                const auto r = readchosen(bytes, choosing(choice.asked));
                ASSERT_TRUE(r.set.ready) << r.printed;
                EXPECT_EQ(r.printed, "");
                EXPECT_EQ(r.set.heldDirections, choice.held);
                EXPECT_EQ(r.set.headerWord, whole.set.headerWord);
                EXPECT_EQ(r.set.scrambled, whole.set.scrambled);
                EXPECT_EQ(elements(r.set.measuredAzimuths), elements(whole.set.measuredAzimuths));
                EXPECT_EQ(elements(r.set.measuredElevations), elements(whole.set.measuredElevations));
                EXPECT_EQ(elements(r.set.directionTable), elements(whole.set.directionTable));
                // An empty held list stands for all directions, so its size cannot be used as the
                // row count.
                const std::size_t rows = choice.held.empty() ? 5 : choice.held.size();
                EXPECT_EQ(shape(r.set.leftResponses), (Shape{rows, 4}));
                EXPECT_EQ(shape(r.set.rightResponses), (Shape{rows, 4}));
                for (std::int32_t d = 0; d < 5; ++d) {
                    const bool held = choice.held.empty() || std::count(choice.held.begin(), choice.held.end(), d) != 0;
                    // A direction number is not a row number once rows are left out: holding 1 and
                    // 3 gives matrices of only two rows. responseRow translates, and is negative
                    // for a direction that is not held.
                    ASSERT_EQ(r.set.responseRow(d) >= 0, held) << "direction " << d;
                    if (!held) {
                        // Callers must expect null for a measured direction whose responses were
                        // not kept.
                        EXPECT_EQ(r.set.leftResponse(d), nullptr);
                        EXPECT_EQ(r.set.rightResponse(d), nullptr);
                        continue;
                    }
                    EXPECT_EQ(bitsOf(r.set.leftResponse(d), 4), bitsOf(whole.set.leftResponse(d), 4)) << "left, direction " << d;
                    EXPECT_EQ(bitsOf(r.set.rightResponse(d), 4), bitsOf(whole.set.rightResponse(d), 4)) << "right, direction " << d;
                }
                // Numbers just outside 0 to 4 are answered with -1 too, and do not fail.
                EXPECT_EQ(r.set.responseRow(-1), -1);
                EXPECT_EQ(r.set.responseRow(5), -1);
                // The angles and the table still cover all five directions while the matrices may
                // have fewer rows, so checkdata has to count the held directions in that case.
                EXPECT_NO_THROW(r.set.checkdata());
                // The index is what the choice sees.
                EXPECT_EQ(r.set.sph2mes(radians(90), 0.0f), 1);
            }
        }
}

// With its peaks stored, a read of chosen directions decodes only their rows:
// spoilt samples of other directions go unnoticed, those of a chosen one fail
// the read, and so do peaks that cannot be right.
TEST(HrirSet, ChosenDirectionsCheckWhatTheyRead)
{
    const BinoLayout at{5, 4};
    using Bytes = std::vector<char>;
    // The peaks start behind 65160 table entries of 4 bytes and the 4-byte flag.
    const std::uint64_t peaksAt = at.table() + 4 * 65160 + 4;
    // Takes the bytes by value, so the good stream stays as it is for the next case.
    const auto spoilt = [](Bytes bytes, std::uint64_t offset, auto value) {
        hrtfgen::putword(bytes, offset, value);
        return bytes;
    };
    const Bytes good = encodebino(smallset(), Flag::plain, hrtfgen::Peaks::stored);
    // Three words follow the flag. The cases below write the left peak at offset 4 of them and the
    // right peak at offset 8.
    ASSERT_EQ(good.size(), peaksAt + 12);
    {
        // Direction 0's first left sample: seen only when direction 0 is chosen.
        const Bytes bytes = spoilt(good, at.left(), kNaN);
        const auto other = readchosen(bytes, choosing({1, 2}));
        EXPECT_TRUE(other.set.ready) << other.printed;
        const auto chosen = readchosen(bytes, choosing({0, 2}));
        expectEmpty(chosen.set);
        EXPECT_TRUE(reported(chosen.printed, "readstream", "The left-ear responses hold a non-finite sample."));
    }
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // The right ear's peak is 0.25, so one sample of 0.5 exceeds it; the left ear reaches 0.5, so
    // a stored peak of 0.25 is too low for it. Scaling by such a peak would give samples above
    // 0.9. Zero has a message of its own, while negative, NaN and infinite peaks share one.
    const std::vector<Case> cases{
        {"a sample above its ear's peak", spoilt(good, at.right() + 4 * 5, 0.5f), "A right-ear sample exceeds the ear's stored peak."},
        {"a left peak below the left ear's samples", spoilt(good, peaksAt + 4, 0.25f), "A left-ear sample exceeds the ear's stored peak."},
        {"a zero peak", spoilt(good, peaksAt + 4, 0.0f), "The left-ear responses are all zero."},
        {"a negative peak", spoilt(good, peaksAt + 8, -0.25f), "The stored peak of the right-ear responses is not a positive number."},
        {"a NaN peak", spoilt(good, peaksAt + 8, kNaN), "The stored peak of the right-ear responses is not a positive number."},
        {"an infinite peak", spoilt(good, peaksAt + 4, kInf), "The stored peak of the left-ear responses is not a positive number."},
        {"a peak too small to scale by", spoilt(good, peaksAt + 4, std::numeric_limits<float>::denorm_min()),
            "The left-ear responses are too small to normalise."},
        {"no direction the set has", good, "None of the chosen directions is a measured direction of the set."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case has nothing wrong in its bytes and is recognised by that: it asks for -1
        // and 5, just outside 0 to 4. The others ask for every direction, so that the spoilt
        // sample is sure to be decoded.
        const auto r = readchosen(c.bytes, c.bytes == good ? choosing({-1, 5}) : hrirtools::DirectionChoice(everyDirection));
        expectEmpty(r.set);
        EXPECT_TRUE(r.set.heldDirections.empty());
        EXPECT_TRUE(reported(r.printed, "readstream", c.message));
    }
    {
        // A choice that throws fails the read like a stream that throws.
        const auto r = readchosen(good, [](const hrirtools&) -> std::vector<std::int32_t> { throw std::runtime_error("no choice"); });
        expectEmpty(r.set);
        // The text of the thrown exception is appended to the report.
        EXPECT_NE(r.printed.find("with function 'readstream':\nThe stream could not be read: no choice"), std::string::npos) << r.printed;
    }
}

// A stream cut anywhere, or followed by anything, reads with chosen
// directions exactly when it reads whole (and never reads past its end:
// run under AddressSanitizer).
TEST(HrirSet, ChosenDirectionsOfCutStreamsReadWhenTheWholeStreamReads)
{
    const BinoLayout at{5, 4};
    const std::vector<char> full = encodebino(smallset(), Flag::scrambled, hrtfgen::Peaks::stored);
    std::vector<std::size_t> sizes;
    // Cuts at every byte through the header, the angles, both ears and the first two table
    // entries, where the sections are short and their borders close together.
    for (std::size_t size = 0; size <= at.table() + 8; ++size)
        sizes.push_back(size);
    // The table is too long to cut at every byte. The step of 4099 is not a multiple of 4, so the
    // cuts also fall inside entries and not just between them.
    for (std::size_t size = at.table() + 8; size < full.size() - 40; size += 4099)
        sizes.push_back(size);
    // The last 40 bytes are again cut one by one: 12 of peaks, 4 of flag and the last 6 table
    // entries.
    for (std::size_t size = full.size() - 40; size <= full.size(); ++size)
        sizes.push_back(size);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("the first " + std::to_string(size) + " bytes");
        // Exactly `size` bytes of their own, so that a read past them is caught.
        const std::vector<char> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        const auto whole = readbytes(bytes);
        const auto chosen = readchosen(bytes, choosing({1, 4}));
        // Which cuts read is not spelt out here, only that both readers agree. A cut right before
        // the flag, for instance, leaves a complete stream without one.
        ASSERT_EQ(chosen.set.ready, whole.set.ready) << chosen.printed << whole.printed;
        if (whole.set.ready) {
            EXPECT_EQ(bitsOf(chosen.set.leftResponse(4), 4), bitsOf(whole.set.leftResponse(4), 4));
        } else {
            EXPECT_NE(chosen.printed, "");
            expectEmpty(chosen.set);
        }
    }
    std::vector<char> longer = full;
    // Bytes behind the peaks are ignored by the chosen read as well.
    longer.insert(longer.end(), {'n', 'e', 'x', 't'});
    EXPECT_TRUE(readchosen(longer, choosing({1})).set.ready);
    EXPECT_FALSE(readchosen({}, choosing({1})).set.ready);
    hrirtools none;
    vozedi_testing::ReportCapture capture;
    // A null buffer counts as an empty stream whatever size is passed with it, so the report is
    // the one for a short header.
    none.readdirections(nullptr, 100, choosing({1}));
    EXPECT_FALSE(none.ready);
    EXPECT_TRUE(reported(capture.take(), "readstream", "The stream ends before the end of the header."));
}

TEST(HrirSet, FailedReadLeavesANewObjectAndAGoodReadFollows)
{
    // One object goes through all three reads, so anything left over from an earlier one would
    // show.
    hrirtools set("kept");
    std::vector<char> good = encodebino(smallset(), Flag::scrambled);
    std::vector<char> bad = good;
    // The responses alone take 2 * 5 * 4 * 4 = 160 bytes, so 100 bytes cannot hold the set.
    bad.resize(100);
    const auto read = [&](const std::vector<char>& bytes) {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        vozedi_testing::ReportCapture capture;
        set.readstream(in);
        return capture.take();
    };
    // The good read comes first so that the failing one has fields to clear.
    read(good);
    ASSERT_TRUE(set.ready);
    EXPECT_NE(read(bad), "");
    expectEmpty(set);
    EXPECT_EQ(set.setName, "kept");
    EXPECT_EQ(read(good), "");
    EXPECT_TRUE(set.ready);
}

TEST(HrirSet, StreamThatThrowsFailsTheRead)
{
    std::vector<char> bytes = encodebino(smallset(), Flag::plain);
    // Shorter than the 40 bytes of angles, so the reader is bound to run into the end.
    bytes.resize(30);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // From here on a short read throws inside the stream instead of only setting its state bits,
    // and readstream has to catch that itself.
    in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
    hrirtools set;
    vozedi_testing::ReportCapture capture;
    EXPECT_NO_THROW(set.readstream(in));
    const std::string printed = capture.take();
    expectEmpty(set);
    // Only the start is compared, because what follows the colon is the standard library's own
    // wording.
    EXPECT_NE(printed.find("with function 'readstream':\nThe stream could not be read: "), std::string::npos) << printed;
}

// ---------------------------------------------------------------------------
// The descrambling generator

TEST(HrirSet, CryptoBuildsFixedSignedPermutations)
{
    for (const std::uint64_t n : {1u, 2u, 5u, 710u, 2230u}) {
        SCOPED_TRACE(n);
        const vozedi::smatrix<double> A = hrirtools::crypto(n);
        ASSERT_EQ(A.rows(), n);
        ASSERT_EQ(A.columns(), n);
        ASSERT_EQ(A.nnz(), n);
        // With exactly n entries, n different rows and n different columns mean that no row or
        // column has two of them, which makes the matrix a permutation up to signs.
        std::set<std::uint64_t> rows, columns;
        bool identity = true;
        for (std::size_t e = 0; e < A.nnz(); ++e) {
            // Entries are numbered row by row: with n = 5, index 13 is row 13 / 5 = 2 and column
            // 13 % 5 = 3.
            rows.insert(A.indices()[e] / n);
            columns.insert(A.indices()[e] % n);
            EXPECT_EQ(std::abs(A.values()[e]), 1.0);
            identity = identity && A.indices()[e] / n == A.indices()[e] % n && A.values()[e] == 1.0;
        }
        EXPECT_EQ(rows.size(), n);
        EXPECT_EQ(columns.size(), n);
        // For n of 1 or 2 the identity is one of very few signed permutations and may rightly come
        // out, so it is ruled out only for larger sizes.
        if (n >= 5) {
            EXPECT_FALSE(identity);
        }

        // A second call must give the same matrix: a scrambled stream can be undone only if the
        // permutation depends on n alone and not on earlier calls.
        const vozedi::smatrix<double> again = hrirtools::crypto(n);
        EXPECT_EQ(again.indices(), A.indices());
        EXPECT_EQ(again.values(), A.values());

        // transpose(A) x A is the identity.
        const vozedi::smatrix<double> product = mtimes(transpose(A), A);
        ASSERT_EQ(product.nnz(), n);
        for (std::size_t e = 0; e < n; ++e) {
            // Entry e lies on the diagonal, at row e and column e; with n = 5 and e = 2 that is
            // index 12. Its value is a sign times itself, hence 1.
            EXPECT_EQ(product.indices()[e], e * n + e);
            EXPECT_EQ(product.values()[e], 1.0);
        }
    }
    // Size 0 gives an empty matrix and does not fail.
    EXPECT_EQ(hrirtools::crypto(0).nnz(), 0u);
}

// ---------------------------------------------------------------------------
// Grid positions and lookups

TEST(HrirSet, Sph2idxPlacesDirectionsOnTheGrid)
{
    const float pi = 3.14159265f;
    struct Case {
        const char* name;
        float az, el;
        std::uint64_t position;
    };
    // The position is (elevation + 90) * 360 + azimuth in whole degrees, so the front is 90 * 360
    // = 32400. Right is -90, which wraps to 270 and gives 32670. An azimuth of -0.4 becomes 359.6,
    // rounds to 360 and must wrap to column 0 instead of spilling into the next row. An elevation
    // of 570 is 210 after a full turn, which is 30 below the horizon on the far side: row 60,
    // column 180.
    const std::vector<Case> cases{
        {"front", 0.0f, 0.0f, 32400},
        {"left", 1.5707964f, 0.0f, 32490},
        {"right", -1.5707964f, 0.0f, 32670},
        {"back", pi, 0.0f, 32580},
        {"back from the other side", -pi, 0.0f, 32580},
        {"0.4 degrees below a full turn", radians(-0.4), 0.0f, 32400},
        {"0.4 degrees", radians(0.4), 0.0f, 32400},
        {"0.6 degrees", radians(0.6), 0.0f, 32401},
        {"359.4 degrees", radians(359.4), 0.0f, 32759},
        {"half a turn and a quarter more", radians(450), 0.0f, 32490},
        {"one degree up", 0.0f, radians(1), 32760},
        {"0.6 degrees down", 0.0f, radians(-0.6), 32040},
        {"570 degrees up: 30 degrees down, behind", 0.0f, radians(570), 60 * 360 + 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vozedi::sph2idx(c.az, c.el), c.position);
        // The matrix form must agree with the scalar one.
        EXPECT_EQ(elements(vozedi::sph2idx(F{{c.az}}, F{{c.el}})), std::vector<std::uint64_t>{c.position});
    }
}

TEST(HrirSet, Sph2idxBringsAnglesIntoRangeFirst)
{
    // An elevation of pi - 0.1 is the point at azimuth + pi and elevation 0.1.
    const float pi = 3.14159265f;
    for (const float az : {0.0f, 0.3f, -1.2f, 2.5f}) {
        SCOPED_TRACE(az);
        // For az = 0 both sides give 34740: 0.1 is 5.73 degrees, which rounds to row 96, and the
        // half turn makes column 180.
        EXPECT_EQ(vozedi::sph2idx(az, pi - 0.1f), vozedi::sph2idx(az + pi, 0.1f));
        EXPECT_EQ(vozedi::sph2idx(az, -pi + 0.1f), vozedi::sph2idx(az + pi, -0.1f));
        // Two and three whole turns of azimuth must drop out, in either direction.
        EXPECT_EQ(vozedi::sph2idx(az + 4 * pi, 0.2f), vozedi::sph2idx(az, 0.2f));
        EXPECT_EQ(vozedi::sph2idx(az - 6 * pi, -0.7f), vozedi::sph2idx(az, -0.7f));
    }
}

TEST(HrirSet, Sph2idxFindsEveryGridPointAwayFromThePoles)
{
    // Rows 1 to 179 are the elevations -89 to 89; the poles are left to the loop below.
    for (int row = 1; row < 180; ++row)
        for (int column = 0; column < 360; ++column) {
            const std::uint64_t expected = std::uint64_t(row) * 360 + std::uint64_t(column);
            ASSERT_EQ(vozedi::sph2idx(radians(column), radians(row - 90)), expected) << row << ", " << column;
            // The same direction written as a negative azimuth, one turn lower.
            ASSERT_EQ(vozedi::sph2idx(radians(column - 360), radians(row - 90)), expected) << row << ", " << column;
        }
    // At the poles every azimuth is the same point, and stays in its row.
    for (int column = 0; column < 360; column += 7) {
        // Only the row is fixed: row 0 is positions 0 to 359 and row 180 starts at 64800. The
        // float for 90 degrees lies slightly above the true right angle, so bringing it into range
        // may turn the azimuth by half a turn.
        EXPECT_LT(vozedi::sph2idx(radians(column), radians(-90)), 360u);
        EXPECT_GE(vozedi::sph2idx(radians(column), radians(90)), 180u * 360u);
    }
}

TEST(HrirSet, Sph2idxRejectsUnequalShapesAndNonFiniteAngles)
{
    // Both hold two elements, so it is the shapes that must agree and not merely the counts.
    EXPECT_TRUE(fails([] { vozedi::sph2idx(F(1, 2), F(2, 1)); }, kDenseSource, "sph2idx", kDimensions));
    EXPECT_TRUE(fails([] { vozedi::sph2idx(F(1, 2), F(1, 3)); }, kDenseSource, "sph2idx", kDimensions));
    for (const auto& [az, el] : std::vector<std::pair<float, float>>{{kNaN, 0}, {0, kNaN}, {kInf, 0}, {0, -kInf}})
        EXPECT_TRUE(fails([&] { vozedi::sph2idx(az, el); }, kDenseSource, "sph2idx", "Angles must be finite."));
    // One bad element fails the whole call.
    EXPECT_TRUE(fails([] { vozedi::sph2idx(F{{0, kNaN}}, F{{0, 0}}); }, kDenseSource, "sph2idx", "Angles must be finite."));
    // No elements is valid input, and the empty result keeps the shape.
    EXPECT_EQ(shape(vozedi::sph2idx(F(0, 3), F(0, 3))), (Shape{0, 3}));
}

TEST(HrirSet, Sph2mesLooksDirectionsUpThroughTheTable)
{
    const auto r = readbytes(encodebino(smallset(), Flag::scrambled));
    const hrirtools& set = r.set;
    ASSERT_TRUE(set.ready);
    // Front, left, back, right, up, and points near them.
    const F az{{0.1f, 1.4f, 3.0f, -1.5f, 0.2f, -3.0f}, {radians(44), radians(46), radians(-44), radians(-46), 0, 0}};
    // The second row sits one degree either side of 45, where the nearest direction changes from
    // the front to its neighbour.
    const F el{{0.0f, 0.2f, -0.3f, 0.1f, 1.5f, 0.0f}, {0, 0, 0, 0, radians(46), radians(44)}};
    const I32 found = set.sph2mes(az, el);
    EXPECT_EQ(shape(found), (Shape{2, 6}));
    // In the second row, azimuths 44 and -44 still give the front, 0, while 46 gives the left, 1,
    // and -46 the right, 3. At azimuth 0, elevation 46 gives up, 4, and 44 the front again.
    EXPECT_EQ(elements(found), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 2, 0, 1, 0, 3, 4, 0}));
    for (std::uint64_t k = 0; k < az.numel(); ++k)
        EXPECT_EQ(set.sph2mes(az(k), el(k)), found(k)) << k;
}

TEST(HrirSet, Sph2mesNeedsATableThatCoversTheGrid)
{
    hrirtools set;
    // Set by hand, as a read refuses tables below 65160 entries. The last entry, 32400, is exactly
    // the front.
    set.directionTable = I32(1, 32401, 0);
    EXPECT_EQ(set.sph2mes(0.0f, 0.0f), 0);
    const std::string source = kReaderSource;
    // An elevation of 0.1 is 5.73 degrees and rounds to row 96, position 34560, past the end of
    // this table. The lookup has to fail there and not read on.
    EXPECT_TRUE(fails([&] { set.sph2mes(0.0f, 0.1f); }, source, "sph2mes", "Index exceeds array bounds."));
    // The first element could be looked up, but the second fails the call as a whole.
    EXPECT_TRUE(fails([&] { set.sph2mes(F{{0.0f, 0.0f}}, F{{0.0f, 0.1f}}); }, source, "sph2mes", "Index exceeds array bounds."));
}
