// The FFT filter's per-block path, the one-direction set lookup and the
// renderer's blocks and layout changes allocate nothing once they are set up.
#include "fftfilt.h"
#include "hrirtools.h"
#include "processor.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using testsupport::allocationsDuring;
using vozedi::complexbin;
using vozedi::matrix;

TEST(FftFilterRealtime, PreparedFilterTransformsWithoutAllocating)
{
    // Room for six sources and six channels in blocks of 512 samples. A real signal's spectrum
    // mirrors itself, so the matrices need only nfft / 2 + 1 bins per row.
    const std::uint64_t sources = 6, channels = 6, block = 512;
    vozedi::fftfilt filter(512, 256);
    const std::uint64_t bins = static_cast<std::uint64_t>(filter.nfft()) / 2 + 1;
    // The tail takes its size here, outside the counted part. Without this call the first backward
    // transform would allocate, as the next test shows.
    filter.preparetail(channels, block);
    matrix<float> frames(sources, block, 0.25f);
    matrix<complexbin> spectra(sources, bins);
    matrix<complexbin> accumulator(channels, bins);
    matrix<float> output(channels, block);

    static int* volatile kept = nullptr; // an allocation the compiler cannot leave out
    EXPECT_EQ(allocationsDuring([] { kept = new int(1); }), 1u) << "the counter itself works";
    delete kept;
    const std::size_t count = allocationsDuring([&] {
        for (int hop = 0; hop < 100; ++hop) {
            filter.fftforward(frames, spectra);
            filter.fftbackward(accumulator, output);
        }
    });
    EXPECT_EQ(count, 0u);
}

TEST(FftFilterRealtime, OnlyTheFirstBackwardTransformSizesTheTail)
{
    vozedi::fftfilt filter(256, 100);
    matrix<float> frame(2, 256, 1.0f);
    // Left empty on purpose: the first forward transform has to give it its size, which the first
    // count below picks up.
    matrix<complexbin> spectra;
    matrix<float> output(2, 256);
    EXPECT_GT(allocationsDuring([&] { filter.fftforward(frame, spectra); }), 0u);
    EXPECT_GT(allocationsDuring([&] { filter.fftbackward(spectra, output); }), 0u);
    // The same calls with the same shapes now find both the spectra and the tail at their final
    // size, so the count drops to zero.
    EXPECT_EQ(allocationsDuring([&] {
        filter.fftforward(frame, spectra);
        filter.fftbackward(spectra, output);
    }),
        0u);
}

TEST(HrirSetRealtime, LookingOneDirectionUpAllocatesNothing)
{
    vozedi::hrirtools set;
    // 65160 entries are 181 rows of 360. Entry 32490 is 90 * 360 + 90, the one that azimuth pi/2
    // at elevation 0 must reach; all others hold 3, so a lookup that lands elsewhere fails the
    // final check.
    set.directionTable = matrix<std::int32_t>(1, 65160, 3);
    set.directionTable(32490) = 7;
    std::int32_t found = -1;
    const std::size_t count = allocationsDuring([&] {
        for (int source = 0; source < 600; ++source)
            found = set.sph2mes(1.5707964f, 0.0f);
    });
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(found, 7);
}

// A layout change to directions that the shared spectra lack transforms their
// responses into room reserved at preparation: nothing is allocated.
TEST(ProcessorRealtime, LayoutChangesThatTransformResponsesAllocateNothing)
{
    // Two directions, 64-sample responses; the table sends azimuths up to 90
    // degrees to direction 0, the others to direction 1.
    vozedi::hrirtools set("two");
    set.measuredAzimuths = matrix<float>(1, 2);
    set.measuredElevations = matrix<float>(1, 2);
    set.leftResponses = matrix<float>(2, 64, 0.0f);
    set.rightResponses = matrix<float>(2, 64, 0.0f);
    for (std::uint64_t d = 0; d < 2; ++d) {
        // Each response is a single impulse: direction 0 has it at samples 3 (left) and 9 (right),
        // direction 1 at samples 4 and 10.
        set.leftResponses(d, 3 + d) = 0.9f;
        set.rightResponses(d, 9 + d) = 0.5f;
    }
    set.directionTable = matrix<std::int32_t>(1, vozedi::kGridPoints, 0);
    for (std::uint64_t k = 0; k < vozedi::kGridPoints; ++k)
        set.directionTable(k) = k % vozedi::kGridColumns < 90 ? 0 : 1;
    set.ready = true;

    auto shared = std::make_shared<const vozedi::hrirtools>(set);
    Orvik::Processor p;
    // Only direction 0 is transformed in advance, so a move to direction 1 makes the processor
    // transform that response itself.
    p.setResponseSet(shared, Orvik::makeResponseSpectra(shared, 256, {0}));
    ASSERT_TRUE(p.prepare(48000, 128));
    // For source 0, 0.5 rad is about 29 degrees and selects direction 0, while 2.0 rad is about
    // 115 degrees and selects direction 1.
    const float near[2] = {0.5f, -0.5f}, far[2] = {2.0f, -2.0f}, level[2] = {0.0f, 0.0f};
    const std::uint64_t pairs[2] = {0, 1};
    ASSERT_TRUE(p.setLayout(1, near, level, pairs, 2));

    std::vector<double> in(128, 0.25), out(4 * 128);
    const double* ins[2] = {in.data(), in.data()};
    double* outs[4] = {out.data(), out.data() + 128, out.data() + 256, out.data() + 384};
    p.process(ins, 2, outs, 4);
    const std::size_t count = allocationsDuring([&] {
        for (int round = 0; round < 20; ++round) {
            // The first argument alternates between 2 and 3, so it differs from the preceding
            // call's each time. Even rounds move source 0 to direction 1 and odd rounds bring it
            // back.
            p.setLayout(2 + round % 2, round % 2 == 0 ? far : near, level, pairs, 2);
            p.process(ins, 2, outs, 4);
        }
    });
    EXPECT_EQ(count, 0u);
    // The last round is 19, an odd one, so the near layout is in force.
    EXPECT_EQ(p.directionOf(0), 0);
    ASSERT_TRUE(p.setLayout(9, far, level, pairs, 2));
    EXPECT_EQ(p.directionOf(0), 1);
    p.process(ins, 2, outs, 4);
    p.process(ins, 2, outs, 4);
    // Direction 1, which the shared spectra lack, renders from the source's
    // own.
    EXPECT_EQ(p.responseSpectra()->rowOf(1), -1);
    // Squaring keeps samples of opposite sign from cancelling in the sum.
    double energy = 0;
    for (double v : out)
        energy += v * v;
    EXPECT_GT(energy, 0.0);
}
