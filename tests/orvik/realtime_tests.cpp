// The FFT filter's per-block path and the one-direction set lookup allocate
// nothing once they are set up.
#include "fftfilt.h"
#include "hrirtools.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>

using testsupport::allocationsDuring;
using vozedi::ckiss;
using vozedi::matrix;

TEST(FftFilterRealtime, PreparedFilterTransformsWithoutAllocating)
{
    const std::uint64_t sources = 6, channels = 6, block = 512;
    vozedi::fftfilt filter(512, 256);
    const std::uint64_t bins = static_cast<std::uint64_t>(filter.nfft()) / 2 + 1;
    filter.preparetail(channels, block);
    matrix<float> frames(sources, block, 0.25f);
    matrix<ckiss> spectra(sources, bins);
    matrix<ckiss> accumulator(channels, bins);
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
    matrix<ckiss> spectra;
    matrix<float> output(2, 256);
    EXPECT_GT(allocationsDuring([&] { filter.fftforward(frame, spectra); }), 0u);
    EXPECT_GT(allocationsDuring([&] { filter.fftbackward(spectra, output); }), 0u);
    EXPECT_EQ(allocationsDuring([&] {
                  filter.fftforward(frame, spectra);
                  filter.fftbackward(spectra, output);
              }),
              0u);
}

TEST(HrirSetRealtime, LookingOneDirectionUpAllocatesNothing)
{
    vozedi::hrirtools set;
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
