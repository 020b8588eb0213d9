// Settings that move: the curve a move follows, and gains that move together
// (held at once, moved from where they stand, ended, prepared at a new rate).
#include "../patch/PatchTesting.h"
#include "patch/dsp/SmoothMove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace DSPR;

namespace {

// Gain k of `gains` applied to ones over n samples (advancing the move).
std::vector<double> applied(MovingGains<2>& gains, Index k, Index n)
{
    std::vector<double> shares(n), out(n, 1.0);
    const SampleValue* s = gains.advance(shares.data(), n);
    gains.apply(k, s, out.data(), out.data(), n);
    return out;
}

} // namespace

TEST(SmoothMove, FollowsTheCurveAndEndsExactlyOnOne)
{
    for (const Index length : {Index(1), Index(7), Index(3840)}) {
        SmoothMove move;
        move.prepare(length);
        EXPECT_FALSE(move.moving());
        move.start();
        for (Index k = 0; k < length; ++k) {
            const double share = move.next();
            if (k + 1 < length)
                ASSERT_NEAR(share, patchtest::smoothMoveShare(k, length), 1e-12) << length << " " << k;
            else
                ASSERT_EQ(share, 1.0) << length;
        }
        EXPECT_FALSE(move.moving());
        EXPECT_EQ(move.next(), 1.0);
    }
}

// The shares a block at a time, cut anywhere, and a sample at a time, against
// the rotation written out here: the same bits, with a restart in the middle
// of a move and samples past its end, for moves of 80 ms at 48 and 192 kHz
// (from their tables) and others (worked out sample by sample).
TEST(SmoothMove, BlocksAndSamplesGiveTheRotationBitForBit)
{
    for (const Index length : {SmoothMove::lengthAt(48000), SmoothMove::lengthAt(192000), Index{5000}, Index{400000}}) {
        SCOPED_TRACE(length);
        constexpr double twoPi = 6.283185307179586;
        const double stepSine = std::sin(twoPi / static_cast<double>(length));
        const double stepCosine = std::cos(twoPi / static_cast<double>(length));
        // The reference: a move started at sample 0 and again at sample 1000.
        std::vector<double> expected;
        double sine = 0, cosine = 1;
        Index position = 0;
        for (Index i = 0; i < 6000; ++i) {
            if (i == 1000) {
                position = 0;
                sine = 0;
                cosine = 1;
            }
            if (position >= length) {
                expected.push_back(1);
                continue;
            }
            ++position;
            if (position == length) {
                expected.push_back(1);
                continue;
            }
            const double s = sine * stepCosine + cosine * stepSine;
            cosine = cosine * stepCosine - sine * stepSine;
            sine = s;
            expected.push_back(static_cast<double>(position) / static_cast<double>(length) - sine / twoPi);
        }
        for (const Index block : {Index(1), Index(7), Index(233), Index(932), Index(6000)}) {
            SmoothMove blocks, samples;
            blocks.prepare(length);
            samples.prepare(length);
            blocks.start();
            samples.start();
            std::vector<double> byBlock(6000), bySample(6000);
            for (Index at = 0; at < 6000;) {
                Index n = std::min(block, 6000 - at);
                if (at < 1000 && at + n > 1000)
                    n = 1000 - at; // the restart falls between two blocks
                if (at == 1000) {
                    blocks.start();
                    samples.start();
                }
                blocks.advance(byBlock.data() + at, n);
                for (Index i = at; i < at + n; ++i)
                    bySample[i] = samples.next();
                at += n;
            }
            EXPECT_EQ(std::memcmp(byBlock.data(), expected.data(), 6000 * sizeof(double)), 0) << "blocks of " << block;
            EXPECT_EQ(std::memcmp(bySample.data(), expected.data(), 6000 * sizeof(double)), 0) << "blocks of " << block;
        }
    }
}

TEST(MovingGains, HeldAtOnceMovedFromWhereTheyStandAndEnded)
{
    MovingGains<2> gains;
    gains.prepare(48000);
    const Index length = SmoothMove::lengthAt(48000);

    // Held: no move, every sample at the value.
    gains.hold({2, 0.5});
    EXPECT_EQ(gains.advance(nullptr, 4), nullptr);
    EXPECT_EQ(applied(gains, 0, 4), std::vector<double>(4, 2.0));

    // Moved: from 0.5 to 1.5 along the curve, exactly 1.5 at the end; the
    // other gain, asked for the value it holds, stays.
    gains.moveTo({2, 1.5});
    const std::vector<double> out = applied(gains, 1, length);
    for (Index k = 0; k < length; k += 131)
        EXPECT_NEAR(out[k], 0.5 + patchtest::smoothMoveShare(k, length), 1e-12) << k;
    EXPECT_EQ(out.back(), 1.5);
    EXPECT_FALSE(gains.moving());

    // A new target halfway through a move starts from where the gain stands.
    gains.moveTo({2, 0.5});
    const std::vector<double> half = applied(gains, 1, length / 2);
    gains.moveTo({2, 1.0});
    const std::vector<double> after = applied(gains, 1, 1);
    const double from = half.back();
    EXPECT_NEAR(after[0], from + (1.0 - from) * patchtest::smoothMoveShare(0, length), 1e-12);

    // Ended: at the target at once; the same target again starts nothing.
    gains.finish();
    EXPECT_EQ(applied(gains, 1, 3), std::vector<double>(3, 1.0));
    gains.moveTo({2, 1.0});
    EXPECT_FALSE(gains.moving());

    // A preparation at a new rate ends a move where it was going.
    gains.moveTo({3, 1.0});
    gains.prepare(96000);
    EXPECT_FALSE(gains.moving());
    EXPECT_EQ(applied(gains, 0, 2), std::vector<double>(2, 3.0));
}
