/*
 * Checks a crossfade in two layers. Hand-worked samples first pin down the sample form, including
 * how it clamps the position. That form then serves as the reference for the block form, which
 * must match it bit for bit across several lengths and with the output in its own buffer or over
 * an input.
 */
#include "patch/dsp/Crossfade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace DSPR;

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == on doubles
// does.
std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(Crossfade, SamplesFollowTheClampedPosition)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, expected;
    };
    // a = 2, b = 10.
    const Case cases[] = {{0, 2}, {1, 10}, {0.25, 4}, {-3, 2}, {7, 10}, {nan, 2}, {-inf, 2}, {inf, 10}, {-0.0, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(crossfade(2, 10, c.x), c.expected) << "x = " << c.x;
}

// The block form against the sample form, bit for bit: positions inside and
// outside [0, 1], signed zeros, NaN and infinities, signals with infinities
// and NaN, every length around the lane width, and outputs that are inputs.
TEST(Crossfade, BlocksEqualTheSampleFormBitForBit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {0.0, -0.0, 1.0, 0.5, -1e-300, 1 + 1e-16, 1 - 1e-16, nan, -nan, inf, -inf, 4.9e-324, -2.5, 3.0};
    // The fixed seed repeats the data on each run, but the generator carries on between cases, so
    // adding a length shifts the later inputs.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-0.5, 1.5);
    std::uniform_real_distribution<double> signal(-4, 4);
    enum class Out { Separate, IsA, IsB, IsX };
    for (Out where : {Out::Separate, Out::IsA, Out::IsB, Out::IsX}) {
        for (Index n : {Index{0}, Index{1}, Index{2}, Index{3}, Index{16}, Index{31}, Index{512}}) {
            std::vector<double> a(n), b(n), x(n), out(n, 99);
            for (Index i = 0; i < n; ++i) {
                // Only n = 512 puts every special into x; n = 31 ends at i / 3 = 10, which is
                // -inf.
                x[i] = i % 3 == 0 ? special[(i / 3) % std::size(special)] : spread(random);
                a[i] = i % 17 == 5 ? special[i % std::size(special)] : signal(random);
                b[i] = i % 13 == 4 ? special[(i + 3) % std::size(special)] : signal(random);
            }
            // Must be computed before the block call, which may overwrite an input.
            std::vector<double> expected(n);
            for (Index i = 0; i < n; ++i)
                expected[i] = crossfade(a[i], b[i], x[i]);
            double* target = where == Out::IsA ? a.data() : where == Out::IsB ? b.data() : where == Out::IsX ? x.data() : out.data();
            crossfadeBlock(a.data(), b.data(), x.data(), target, n);
            for (Index i = 0; i < n; ++i)
                ASSERT_EQ(bitsOf(target[i]), bitsOf(expected[i])) << "n = " << n << ", sample " << i << ", output " << int(where);
        }
    }
}

} // namespace
