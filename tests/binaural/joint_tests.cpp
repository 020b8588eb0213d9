// The binaural joint: its layouts, its boxes, loading the set of the prepared
// rate once with its log rows, its fixed blocks and the direct sound's arrival.
#include "BinaryData.h"
#include "fftfilt.h"
#include "patch/binaural/BinauralJoint.h"
#include "plannerwisdom.h"

#include "PatchTesting.h"
#include "RendererTesting.h"

#include <Zorv/LogQueue.h>

#include <fftw3.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DSPR;
using namespace renderertest;
using patchtest::FakeEngine;

constexpr MessageTag sphereBox = tagOf("DUMMY/number_obj-27");
constexpr MessageTag contourBox = tagOf("DUMMY/number_obj-13");

// One log row: its category column and its message.
struct Row {
    std::string category;
    std::string message;
    bool operator==(const Row& o) const { return category == o.category && message == o.message; }
};
std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.category << ": " << r.message; }

// The program starts with HOME at a folder whose log file exists, so the
// maker's log is on; each test then points HOME at a fresh folder of its own
// with an empty log file and reads the rows written there.
class JointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        home_
            = std::filesystem::temp_directory_path() / ("vantide-binaural-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        const auto folder = home_ / ".config" / "Duvive" / "com.quillonde.vantide";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "log.html").close();
        const char* old = std::getenv("HOME");
        oldHome_ = old != nullptr ? old : "";
        ::setenv("HOME", home_.c_str(), 1);
        joint.setEngineAndPatcher(&engine, nullptr);
        joint.initialize();
    }
    void TearDown() override
    {
        ::setenv("HOME", oldHome_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // The rows written since the last call (the rows of the audio thread's
    // calls are written out first).
    std::vector<Row> newRows()
    {
        Zorv::WriteQueuedLogRows();
        std::ifstream in(home_ / ".config" / "Duvive" / "com.quillonde.vantide" / "log.html");
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        static const std::regex row("title='([^']*)'>[^<]*</div><div style='[^']*'>([^<]*)</div>");
        std::vector<Row> rows;
        for (auto it = std::sregex_iterator(all.begin() + static_cast<long>(seen_), all.end(), row); it != std::sregex_iterator(); ++it)
            rows.push_back({(*it)[1], (*it)[2]});
        seen_ = all.size();
        return rows;
    }

    void choose(number sphere, number contour)
    {
        joint.processNumMessage(Tags::valin, sphereBox, 0, sphere);
        joint.processNumMessage(Tags::valin, contourBox, 0, contour);
    }

    // One host block of silence.
    void block(Index n = 64)
    {
        std::vector<double> in(n, 0.0), out(6 * n);
        const SampleValue* ins[6] = {in.data(), in.data(), in.data(), in.data(), in.data(), in.data()};
        SampleValue* outs[6];
        for (Index k = 0; k < 6; ++k)
            outs[k] = out.data() + k * n;
        joint.process(ins, 6, outs, 6, n);
    }

    FakeEngine engine;
    BinauralJoint joint{&BinaryData::getNamedResource};

private:
    std::filesystem::path home_;
    std::string oldHome_;
    std::size_t seen_ = 0;
};

// The layouts in degrees as stored, with their numbers and pairs.
struct LayoutRow {
    number sphere, contour;
    std::int32_t preset;
    std::vector<float> azimuths, elevations;
    std::vector<std::uint64_t> pairs;
};
const std::vector<std::uint64_t> sixPairs{0, 0, 1, 1, 2, 2};
const std::vector<LayoutRow> layoutTable{
    {0, 0, 4, {-45, 45, -30, 30, -95, 95}, {0, 0, -5, -5, 5, 5}, sixPairs},
    {0, 1, 5, {-45, 45, -53, 53, -135, 135}, {0, 0, -7, -7, 7, 7}, sixPairs},
    {0, 2, 6, {-45, 45, -75, 75, -150, 150}, {0, 0, -7, -7, 7, 7}, sixPairs},
    {1, 0, 7, {-63, 63, -30, 30, -95, 95}, {0, 0, -5, -5, 5, 5}, sixPairs},
    {1, 1, 8, {-63, 63, -53, 53, -135, 135}, {0, 0, -7, -7, 7, 7}, sixPairs},
    {1, 2, 9, {-63, 63, -75, 75, -150, 150}, {0, 0, -7, -7, 7, 7}, sixPairs},
    {2, 0, 10, {-89, 89, -30, 30, -95, 95}, {0, 0, -5, -5, 5, 5}, sixPairs},
    {2, 1, 11, {-89, 89, -53, 53, -135, 135}, {0, 0, -7, -7, 7, 7}, sixPairs},
    {2, 2, 12, {-89, 89, -75, 75, -150, 150}, {0, 0, -7, -7, 7, 7}, sixPairs},
    {0, -1, 3, {-30, 30, 0, 0, -100, 100, -135, 135, -45, 45, -135, 135}, {0, 0, 0, -9, 0, 0, 0, 0, 45, 45, 45, 45},
        std::vector<std::uint64_t>(12, 0)},
    {6, 2, 24, {-45, 45}, {0, 0}, {0, 0}}, {1.7, 0.5, 9, {-63, 63, -75, 75, -150, 150}, {0, 0, -7, -7, 7, 7}, sixPairs}, // trunc(5.6) = 5
    {-3, 2, -3, {-45, 45}, {0, 0}, {0, 0}},                                                                              // F = -7
};

// Every layout of the table, reached from the one before; the renderer gets
// the azimuths negated and both angles in radians (single precision), and
// each change logs its number once.
TEST_F(JointTest, EachChoiceLoadsItsLayoutOnce)
{
    joint.prepareToProcess(44100, 64, false);
    newRows();
    for (const LayoutRow& row : layoutTable) {
        SCOPED_TRACE("SPHERE " + std::to_string(row.sphere) + " CONTOUR " + std::to_string(row.contour));
        choose(row.sphere, row.contour);
        block();
        block();
        // A change runs its course before the next choice is taken.
        while (joint.changing())
            block();
        const Orvik::Processor& r = joint.renderer();
        EXPECT_EQ(r.presetNumber(), row.preset);
        ASSERT_EQ(r.numSources(), row.azimuths.size());
        for (std::size_t s = 0; s < row.azimuths.size(); ++s) {
            EXPECT_EQ(r.azimuths().data()[s], row.azimuths[s] * -0.0174532924f) << s;
            EXPECT_EQ(r.elevations().data()[s], row.elevations[s] * 0.0174532924f) << s;
            EXPECT_EQ(r.sourcePair().data()[s], row.pairs[s]) << s;
        }
        EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded preset #" + std::to_string(row.preset)}}));
    }
}

TEST_F(JointTest, SphereOneContourOneGivesPresetEightInRadians)
{
    joint.prepareToProcess(48000, 512, false);
    newRows();
    choose(1, 1);
    block();
    const float expected[] = {1.0995574f, -1.0995574f, 0.9250245f, -0.9250245f, 2.3561945f, -2.3561945f};
    for (std::size_t s = 0; s < 6; ++s)
        EXPECT_NEAR(joint.renderer().azimuths().data()[s], expected[s], 1e-7) << s;
    EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded preset #8"}}));

    // The same choice again, or a key of -4, changes and logs nothing.
    choose(1, 1);
    block();
    choose(-1, -1);
    block();
    EXPECT_EQ(joint.renderer().presetNumber(), 8);
    EXPECT_TRUE(newRows().empty());
}

// The boxes answer through the joint's tags; the joint names exactly its own.
TEST_F(JointTest, BoxesTakeValuesAndFormatsByMessage)
{
    joint.processNumMessage(Tags::format, sphereBox, 0, 0);
    engine.clear();
    joint.processNumMessage(Tags::valin, sphereBox, 0, 1.7);
    EXPECT_EQ(joint.sphereBox().value(), 1);
    ASSERT_EQ(engine.messages.size(), 1u);
    EXPECT_EQ(engine.messages[0].tag, Tags::valout);
    EXPECT_EQ(engine.messages[0].objectId, sphereBox);
    EXPECT_EQ(engine.messages[0].value, 1);
    joint.processNumMessage(Tags::valin, contourBox, 0, 1.7);
    EXPECT_EQ(joint.contourBox().value(), 1.7) << "format 6 keeps the fraction";
    joint.processNumMessage(Tags::format, contourBox, 0, -2);
    EXPECT_EQ(joint.contourBox().format(), 0);
    joint.processNumMessage(Tags::valin, tagOf("DUMMY/number_obj-99"), 0, 2);
    EXPECT_EQ(joint.contourBox().value(), 1.7);

    const std::pair<MessageTag, const char*> names[] = {{0x17F32C7D, "setup"}, {0x25A08786, "valin"}, {0x374297D7, "format"},
        {0x4B084627, "DUMMY/number_obj-13"}, {0x4B09466A, "DUMMY/number_obj-27"}, {0xCD02B92D, "valout"}};
    for (const auto& [tag, name] : names) {
        ASSERT_NE(joint.resolveTag(tag), nullptr) << name;
        EXPECT_STREQ(joint.resolveTag(tag), name);
    }
    EXPECT_EQ(joint.resolveTag(tagOf("listin")), nullptr);
}

// Loading the set of the prepared rate, and the rows each outcome writes.
TEST_F(JointTest, EachSupportedRateLoadsItsOwnSet)
{
    choose(1, 1);
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 44100.75}) {
        joint.prepareToProcess(rate, 512, false);
        EXPECT_EQ(joint.renderer().responseSet().setName, "hrtf_" + std::to_string(int(rate)) + "_bino");
        EXPECT_TRUE(joint.renderer().responseSet().ready);
        EXPECT_EQ(joint.renderer().sampleRate(), int(rate));
        // The whole hertz of 44100.75 Hz have their set already.
        const std::vector<Row> read{{"Orvik", "Loaded .bino data"}};
        EXPECT_EQ(newRows(), rate == 44100.75 ? std::vector<Row>() : read);
    }
}

// An unsupported rate is silence with its error rows, even after a
// supported one: a set is never used at a rate that is not its own.
TEST_F(JointTest, AnUnsupportedRateIsSilentAndReported)
{
    choose(1, 1);
    const std::vector<Row> failed{{"Orvik", "Failed to load .bino data"}, {"Orvik", "Failed to initialise tools"}};
    for (const bool afterSupported : {false, true}) {
        SCOPED_TRACE(afterSupported ? "after 44100 Hz" : "first");
        if (afterSupported) {
            joint.prepareToProcess(44100, 256, false);
            std::vector<double> in = noise(256 * 8, 3);
            for (Index at = 0; at < in.size(); at += 256) {
                const SampleValue* ins[1] = {in.data() + at};
                std::vector<double> out(256);
                SampleValue* outs[1] = {out.data()};
                joint.process(ins, 1, outs, 1, 256);
            }
        }
        newRows();
        joint.prepareToProcess(22050, 256, false);
        EXPECT_EQ(newRows(), failed);
        EXPECT_FALSE(joint.renderer().responseSet().ready);

        std::vector<double> in = noise(256, 4);
        for (int b = 0; b < 10; ++b) {
            std::vector<double> out(6 * 256, 7.0);
            const SampleValue* ins[6] = {in.data(), in.data(), in.data(), in.data(), in.data(), in.data()};
            SampleValue* outs[6];
            for (Index k = 0; k < 6; ++k)
                outs[k] = out.data() + k * 256;
            joint.process(ins, 6, outs, 6, 256);
            EXPECT_EQ(out, std::vector<double>(6 * 256, 0.0)) << "block " << b;
        }
        std::vector<Row> expected{{"Orvik", "Bypassed processing"}};
        if (!afterSupported)
            expected.insert(expected.begin(), Row{"Orvik", "Loaded preset #8"});
        EXPECT_EQ(newRows(), expected) << "bypassing is reported once, not per block";
    }
}

// Resources that are missing (no lookup at all, or no such resource), empty or
// not a set.
const char* noResource(const char*, int& size)
{
    size = 0;
    return nullptr;
}
const char* emptyResource(const char*, int& size)
{
    size = 0;
    return "";
}
const char* garbageResource(const char*, int& size)
{
    static const char bytes[64] = {1, 0, 0, 0, 7, 0, 0, 0};
    size = sizeof bytes;
    return bytes;
}

TEST(JointResources, AMissingEmptyOrBrokenSetLeavesTheJointSilent)
{
    struct Case {
        BinauralJoint::ResourceLookup lookup;
        bool read;
    } cases[] = {{nullptr, false}, {&noResource, false}, {&emptyResource, false}, {&garbageResource, true}};
    for (const Case& c : cases) {
        BinauralJoint joint(c.lookup);
        joint.initialize();
        joint.processNumMessage(Tags::valin, sphereBox, 0, 1);
        joint.prepareToProcess(48000, 128, false);
        EXPECT_EQ(joint.renderer().responseSet().ready, false);
        EXPECT_EQ(joint.renderer().responseSet().setName, c.read ? "hrtf_48000_bino" : "unknown");
        std::vector<double> in = noise(128, 5), out(128, 3.0);
        const SampleValue* ins[1] = {in.data()};
        SampleValue* outs[1] = {out.data()};
        joint.process(ins, 1, outs, 1, 128);
        EXPECT_EQ(out, std::vector<double>(128, 0.0));
    }
}

// Runs the joint over six sources in blocks of the given sizes (cycled).
std::vector<std::vector<double>> runJoint(BinauralJoint& joint, const std::vector<std::vector<double>>& in, const std::vector<Index>& sizes)
{
    const Index length = in[0].size();
    std::vector<std::vector<double>> out(6, std::vector<double>(length, 99.0));
    Index at = 0;
    for (std::size_t i = 0; at < length; ++i) {
        const Index n = std::min(sizes[i % sizes.size()], length - at);
        const SampleValue* ins[6];
        SampleValue* outs[6];
        for (Index k = 0; k < 6; ++k) {
            ins[k] = in[k].data() + at;
            outs[k] = out[k].data() + at;
        }
        joint.process(ins, 6, outs, 6, n);
        at += n;
    }
    return out;
}

BinauralJoint& preparedJoint(BinauralJoint& joint, double rate, Index block, number sphere = 1, number contour = 1)
{
    joint.initialize();
    joint.processNumMessage(Tags::valin, sphereBox, 0, sphere);
    joint.processNumMessage(Tags::valin, contourBox, 0, contour);
    joint.prepareToProcess(rate, block, false);
    return joint;
}

// The block per rate: about 4.85 ms everywhere, and two hops of it with the
// rate's responses fit a transform of a power of two, the smallest that
// holds them (the lengths counted on are the embedded sets' own).
TEST(JointBlocks, TheBlockOfEachRateFitsItsTransform)
{
    const std::pair<int, Index> blocks[] = {{44100, 214}, {48000, 233}, {88200, 428}, {96000, 466}, {192000, 932}};
    const Index transforms[] = {1024, 1024, 2048, 2048, 4096};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto [rate, block] = blocks[i];
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        EXPECT_EQ(BinauralJoint::preferredBlockSize(rate), block);
        EXPECT_NEAR(1000.0 * static_cast<double>(block) / rate, 4.85, 0.01);
        BinauralJoint joint{&BinaryData::getNamedResource};
        preparedJoint(joint, rate, block);
        EXPECT_EQ(joint.renderer().responseSet().leftResponses.columns(), BinauralJoint::responseLength(rate));
        EXPECT_EQ(static_cast<Index>(joint.renderer().nfft()), transforms[i]);
        EXPECT_LE(2 * block + BinauralJoint::responseLength(rate), transforms[i]);
        EXPECT_GT(2 * block + BinauralJoint::responseLength(rate), transforms[i] / 2);
        EXPECT_EQ(joint.latencySamples(), block);
    }
    // Other rates: the same time, within bounds.
    EXPECT_EQ(BinauralJoint::preferredBlockSize(22050), 107u);
    EXPECT_EQ(BinauralJoint::preferredBlockSize(1), 16u);
    EXPECT_EQ(BinauralJoint::preferredBlockSize(2147483647), BinauralJoint::maxBlock);
}

// A joint reads of its rate's set only the responses of the directions its
// layouts use, bit for bit those of the whole set, and every source of every
// layout it can choose finds its direction among them.
TEST(JointResources, TheSetHoldsExactlyTheLayoutsDirectionsAsReadInFull)
{
    for (const int rate : kRates) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const vozedi::hrirtools& whole = embeddedSet(rate);
        ASSERT_TRUE(whole.ready);
        BinauralJoint joint{&BinaryData::getNamedResource};
        preparedJoint(joint, rate, BinauralJoint::preferredBlockSize(rate));
        const vozedi::hrirtools& set = joint.renderer().responseSet();
        ASSERT_TRUE(set.ready);
        EXPECT_EQ(set.directionCount(), whole.directionCount());
        EXPECT_EQ(set.leftResponses.rows(), set.heldDirections.size());
        EXPECT_LT(set.heldDirections.size(), whole.directionCount() / 10);
        const std::uint64_t L = whole.leftResponses.columns();
        for (const std::int32_t d : set.heldDirections) {
            EXPECT_EQ(std::memcmp(set.leftResponse(d), whole.leftResponse(d), L * sizeof(float)), 0) << "direction " << d;
            EXPECT_EQ(std::memcmp(set.rightResponse(d), whole.rightResponse(d), L * sizeof(float)), 0) << "direction " << d;
        }

        std::set<std::int32_t> used;
        for (const number sphere : {0, 1, 2})
            for (const number contour : {0, 1, 2, -1, -3, 10}) {
                joint.processNumMessage(Tags::valin, sphereBox, 0, sphere);
                joint.processNumMessage(Tags::valin, contourBox, 0, contour);
                do
                    runJoint(joint, {6, std::vector<double>(joint.latencySamples(), 0.0)}, {joint.latencySamples()});
                while (joint.changing());
                const Orvik::Processor& r = joint.renderer();
                for (std::size_t s = 0; s < r.numSources(); ++s) {
                    const float azimuth = r.azimuths().data()[s];
                    const std::int32_t expected = whole.sph2mes(std::fabs(azimuth), r.elevations().data()[s]);
                    EXPECT_EQ(r.directionOf(s), expected) << "SPHERE " << sphere << ", CONTOUR " << contour << ", source " << s;
                    used.insert(expected);
                }
            }
        EXPECT_EQ(std::vector<std::int32_t>(used.begin(), used.end()), set.heldDirections);
    }
}

// The planner wisdom compiled in holds the plans of every rate's transforms:
// with it, preparing a joint at any rate teaches FFTW's planner nothing new
// (a search would add what it found), so the first preparation of a process
// searches for no plan.
TEST(JointResources, ThePlannerWisdomHoldsThePlansOfEveryRate)
{
    ASSERT_TRUE(vozedi::importplannerwisdom(vozedi::plannerwisdom)) << "FFTW refused the wisdom compiled in";
    const auto wisdom = [] {
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        char* text = fftwf_export_wisdom_to_string();
        std::string copy = text != nullptr ? text : "";
        std::free(text);
        return copy;
    };
    {
        // Only the compiled wisdom, whatever this process planned before.
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        fftwf_forget_wisdom();
        ASSERT_NE(fftwf_import_wisdom_from_string(vozedi::plannerwisdom), 0);
    }
    const std::string before = wisdom();
    for (const int rate : kRates) {
        BinauralJoint joint{&BinaryData::getNamedResource};
        preparedJoint(joint, rate, BinauralJoint::preferredBlockSize(rate));
        ASSERT_TRUE(joint.renderer().responseSet().ready);
        EXPECT_EQ(wisdom(), before) << rate << " Hz: the planner searched for a plan the wisdom lacks";
    }
}

// Each block is one hop of the renderer: a block of any other length is
// silence and leaves the stream as it was.
TEST(JointBlocks, ABlockOfAnotherLengthIsSilenceAndSkipped)
{
    std::vector<std::vector<double>> in;
    for (unsigned s = 0; s < 6; ++s)
        in.push_back(noise(233 * 20, 40 + s));
    BinauralJoint whole{&BinaryData::getNamedResource}, interrupted{&BinaryData::getNamedResource};
    const auto reference = runJoint(preparedJoint(whole, 48000, 233), in, {233});
    preparedJoint(interrupted, 48000, 233);
    std::vector<double> scratch(6 * 300, 5.0);
    for (Index start = 0; start < in[0].size(); start += 233) {
        for (const Index odd : {Index{1}, Index{232}, Index{234}}) {
            const SampleValue* ins[6];
            SampleValue* outs[6];
            for (Index k = 0; k < 6; ++k) {
                ins[k] = scratch.data() + k * 300;
                outs[k] = scratch.data() + k * 300;
            }
            interrupted.process(ins, 6, outs, 6, odd);
            EXPECT_EQ(scratch[0], 0.0);
            EXPECT_EQ(scratch[5 * 300 + odd - 1], 0.0);
        }
        std::vector<std::vector<double>> piece;
        for (Index k = 0; k < 6; ++k)
            piece.emplace_back(in[k].begin() + static_cast<long>(start), in[k].begin() + static_cast<long>(start + 233));
        const auto out = runJoint(interrupted, piece, {233});
        for (Index k = 0; k < 6; ++k)
            ASSERT_EQ(out[k],
                std::vector<double>(reference[k].begin() + static_cast<long>(start), reference[k].begin() + static_cast<long>(start + 233)))
                << "output " << k << " at " << start;
    }
    EXPECT_GT(peak(reference[0]), 0.01);
}

// In steady state every output is 0.5 x 44100 / rate x the sum of its
// sources convolved with their responses, delayed by one block (the front
// pair by the alignment of its layout as well), at every supported rate.
// Bound: 1e-6 of the reference's peak.
TEST(JointBlocks, OutputIsTheDirectConvolutionDelayedByTheReportedLatency)
{
    for (const int rate : kRates) {
        for (const number sphere : {0, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, SPHERE " + std::to_string(sphere));
            BinauralJoint joint{&BinaryData::getNamedResource};
            const Index block = BinauralJoint::preferredBlockSize(rate);
            preparedJoint(joint, rate, block, sphere);
            const Orvik::Processor& r = joint.renderer();
            const Index latency = joint.latencySamples();
            EXPECT_EQ(2 * latency, static_cast<Index>(r.blockSize()));
            const Index length = (3000 / block + 2) * block;
            std::vector<std::vector<double>> in;
            for (unsigned s = 0; s < 6; ++s)
                in.push_back(noise(length, 80 + s));
            const auto out = runJoint(joint, in, {block});
            // The whole set as read in full: the joint reads only its layouts'
            // directions, which must hold the same responses.
            const vozedi::hrirtools& set = embeddedSet(rate);
            const double gain = 0.5 * 44100.0 / rate;
            for (Index o = 0; o < 6; ++o) {
                std::vector<double> expected(length, 0.0);
                for (Index s = 2 * (o / 2); s < 2 * (o / 2) + 2; ++s) {
                    const bool leftOnEven = r.azimuths().data()[s] > 0;
                    const bool left = (o % 2 == 0) == leftOnEven;
                    convolveInto(expected, in[s], response(left ? set.leftResponses : set.rightResponses, r.directionOf(s)), gain,
                        latency + (s < 2 ? joint.frontAlignment() : 0));
                }
                EXPECT_LE(maxDifference(out[o], expected), 1e-6 * peak(expected)) << "output " << o;
            }
        }
    }
}

// Where an impulse on the front pair arrives in the rendered output (the
// largest magnitude of both ears, the first of equals), counted from the
// impulse.
Index frontArrival(BinauralJoint& joint, Index block, Index at, Index length)
{
    std::vector<std::vector<double>> in(6, std::vector<double>(length, 0.0));
    in[0][at] = in[1][at] = 1.0;
    const auto out = runJoint(joint, in, {block});
    double largest = 0;
    Index where = 0;
    for (Index t = at; t < length; ++t) {
        const double magnitude = std::max(std::fabs(out[0][t]), std::fabs(out[1][t]));
        if (magnitude > largest) {
            largest = magnitude;
            where = t - at;
        }
    }
    return where;
}

// The direct sound arrives one block plus directArrival() after its input
// for every SPHERE choice, after a change of SPHERE as well: the front pair
// of each layout is delayed to the latest arrival, which the set decides.
// (An impulse set on the front pair: the direct sound alone.)
TEST(JointArrival, TheDirectSoundArrivesAtTheSameSampleForEverySphereChoice)
{
    for (const int rate : kRates) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const Index block = BinauralJoint::preferredBlockSize(rate);
        const vozedi::hrirtools& set = embeddedSet(rate);
        Index latest = 0;
        std::string table;
        for (const number sphere : {0, 1, 2}) {
            BinauralJoint joint{&BinaryData::getNamedResource};
            preparedJoint(joint, rate, block, sphere, 0);
            EXPECT_EQ(frontArrival(joint, block, 3 * block + 17, 8 * block + 3000), block + joint.directArrival()) << "SPHERE " << sphere;
            // (The layout is in place once a block has run.)
            const Index arrival = BinauralJoint::arrivalOf(set, joint.renderer().directionOf(0));
            EXPECT_EQ(arrival, BinauralJoint::arrivalOf(set, joint.renderer().directionOf(1))) << "the pair is mirrored";
            latest = std::max(latest, arrival);
            table += " " + std::to_string(arrival);
            EXPECT_EQ(joint.frontAlignment(), joint.directArrival() - arrival);
        }
        std::printf("%d Hz: the front pairs' arrivals by SPHERE:%s\n", rate, table.c_str());
        BinauralJoint joint{&BinaryData::getNamedResource};
        preparedJoint(joint, rate, block);
        EXPECT_EQ(joint.directArrival(), latest);

        // A change after preparation (crossfaded over one block) keeps it.
        for (const number sphere : {2, 0, 1}) {
            joint.processNumMessage(Tags::valin, sphereBox, 0, sphere);
            EXPECT_EQ(frontArrival(joint, block, 3 * block + 5, 8 * block + 3000), block + latest) << "to SPHERE " << sphere;
        }
    }
}

// A set is read and transformed once per rate: preparing again at a rate
// already loaded, after other rates too, reads nothing and keeps the spectra.
TEST_F(JointTest, ARateAlreadyLoadedIsNotReadAgain)
{
    choose(1, 1);
    joint.prepareToProcess(48000, 233, false);
    EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded .bino data"}}));
    const auto spectra = joint.renderer().responseSpectra();
    ASSERT_NE(spectra, nullptr);
    joint.prepareToProcess(48000, 233, false);
    joint.prepareToProcess(48000, 233, true);
    EXPECT_TRUE(newRows().empty());
    EXPECT_EQ(joint.renderer().responseSpectra(), spectra);

    joint.prepareToProcess(96000, 466, false);
    EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded .bino data"}}));
    joint.prepareToProcess(48000, 233, false);
    EXPECT_TRUE(newRows().empty());
    EXPECT_EQ(joint.renderer().responseSpectra(), spectra);

    // Another block at the same rate keeps the set and transforms it anew.
    joint.prepareToProcess(48000, 512, false);
    EXPECT_TRUE(newRows().empty());
    EXPECT_EQ(joint.renderer().sharedResponseSet(), spectra->set);
    EXPECT_NE(joint.renderer().responseSpectra(), spectra);
}

// Joints of one process share a rate's set and the spectra of their layouts'
// directions (only those: a few of the set's hundreds); a new joint at a rate
// another joint holds reads nothing, and one at a rate no joint holds reads.
TEST_F(JointTest, JointsOfAProcessShareARatesSetAndItsLayoutsSpectra)
{
    joint.prepareToProcess(48000, 233, false);
    EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded .bino data"}}));
    const auto set = joint.renderer().sharedResponseSet();
    const auto spectra = joint.renderer().responseSpectra();
    ASSERT_NE(spectra, nullptr);
    EXPECT_EQ(spectra->set, set);
    EXPECT_EQ(spectra->nfft, 1024);
    EXPECT_LT(spectra->directions.size(), set->directionCount() / 10);

    {
        auto other = std::make_unique<BinauralJoint>(&BinaryData::getNamedResource);
        other->initialize();
        other->prepareToProcess(48000, 233, false);
        EXPECT_TRUE(newRows().empty());
        EXPECT_EQ(other->renderer().sharedResponseSet(), set);
        EXPECT_EQ(other->renderer().responseSpectra(), spectra);

        // Every layout the joint can choose renders from the shared spectra.
        for (number sphere : {0, 1, 2})
            for (number contour : {0, 1, 2, -3, 10}) {
                other->processNumMessage(Tags::valin, sphereBox, 0, sphere);
                other->processNumMessage(Tags::valin, contourBox, 0, contour);
                std::vector<double> in(233, 0.0), out(6 * 233);
                const SampleValue* ins[6] = {in.data(), in.data(), in.data(), in.data(), in.data(), in.data()};
                SampleValue* outs[6];
                for (Index k = 0; k < 6; ++k)
                    outs[k] = out.data() + k * 233;
                other->process(ins, 6, outs, 6, 233);
                const auto& r = other->renderer();
                for (std::size_t s = 0; s < r.numSources(); ++s)
                    EXPECT_GE(spectra->rowOf(r.directionOf(s)), 0) << "SPHERE " << sphere << ", CONTOUR " << contour << ", source " << s;
            }
        newRows();

        // A joint with another lookup has sets of its own.
        BinauralJoint separate([](const char* name, int& size) { return BinaryData::getNamedResource(name, size); });
        separate.initialize();
        separate.prepareToProcess(48000, 233, false);
        EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded .bino data"}}));
        EXPECT_NE(separate.renderer().sharedResponseSet(), set);
    }
    joint.prepareToProcess(96000, 466, false);
    newRows();
    const auto held = joint.renderer().sharedResponseSet();
    joint.prepareToProcess(44100, 214, false);
    newRows();
    // The fixture's joint keeps every rate it has loaded; a fresh one reads
    // only what no joint holds.
    BinauralJoint fresh(&BinaryData::getNamedResource);
    fresh.initialize();
    fresh.prepareToProcess(96000, 466, false);
    EXPECT_TRUE(newRows().empty());
    EXPECT_EQ(fresh.renderer().sharedResponseSet(), held);
    fresh.prepareToProcess(88200, 428, false);
    EXPECT_EQ(newRows(), (std::vector<Row>{{"Orvik", "Loaded .bino data"}}));
}

// Joints built and prepared on several threads at once (hosts open instances
// in parallel): one set and one spectra per rate among them, and the same
// sound from each. Under ThreadSanitizer this checks the shared sets and the
// transform planner's lock.
TEST(JointResources, JointsPreparedOnSeveralThreadsAtOnceShareOneSetPerRate)
{
    constexpr int count = 6;
    const double rates[] = {48000, 96000};
    std::vector<std::unique_ptr<BinauralJoint>> joints(count);
    std::vector<std::vector<double>> outputs(count);
    const std::vector<double> in = noise(4 * 466, 9);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t)
            threads.emplace_back([&, t] {
                const double rate = rates[t % 2];
                const Index block = BinauralJoint::preferredBlockSize(static_cast<std::int32_t>(rate));
                auto joint = std::make_unique<BinauralJoint>(&BinaryData::getNamedResource);
                joint->initialize();
                joint->processNumMessage(Tags::valin, sphereBox, 0, 1);
                joint->prepareToProcess(rate, block, false);
                std::vector<double> out(6 * static_cast<std::size_t>(block));
                for (Index start = 0; start + block <= in.size(); start += block) {
                    const SampleValue* ins[6] = {in.data() + start, in.data() + start, in.data() + start, in.data() + start,
                        in.data() + start, in.data() + start};
                    SampleValue* outs[6];
                    for (Index k = 0; k < 6; ++k)
                        outs[k] = out.data() + k * block;
                    joint->process(ins, 6, outs, 6, block);
                    outputs[static_cast<std::size_t>(t)].insert(outputs[static_cast<std::size_t>(t)].end(), out.begin(), out.end());
                }
                joints[static_cast<std::size_t>(t)] = std::move(joint);
            });
        for (auto& thread : threads)
            thread.join();
    }
    for (int t = 2; t < count; ++t) {
        SCOPED_TRACE(t);
        const auto& first = *joints[static_cast<std::size_t>(t % 2)];
        const auto& joint = *joints[static_cast<std::size_t>(t)];
        ASSERT_TRUE(joint.renderer().rendering());
        EXPECT_EQ(joint.renderer().sharedResponseSet(), first.renderer().sharedResponseSet());
        EXPECT_EQ(joint.renderer().responseSpectra(), first.renderer().responseSpectra());
        EXPECT_EQ(outputs[static_cast<std::size_t>(t)], outputs[static_cast<std::size_t>(t % 2)]);
    }
    EXPECT_NE(joints[0]->renderer().sharedResponseSet(), joints[1]->renderer().sharedResponseSet());
    for (int t = 0; t < 2; ++t)
        EXPECT_GT(peak(outputs[static_cast<std::size_t>(t)]), 0.01) << "the joints render";
}

} // namespace
