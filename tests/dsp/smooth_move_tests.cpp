// Settings that move: the curve a move follows, and gains that move together
// (held at once, moved from where they stand, ended, prepared at a new rate).
#include "../patch/PatchTesting.h"
#include "patch/dsp/SmoothMove.h"

#include <gtest/gtest.h>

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
