// The settings intake of the feedback delay sends: what every list length
// reaches, the mute flag's reading of item 0, values that are not numbers,
// the stored lists, the time hand-over and when the values are heard.
#include "CrossFeedbackTesting.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

using namespace DSPR;
using namespace xfbtest;

namespace {
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
} // namespace

TEST(CrossFeedbackIntake, ListLengthDecidesWhatIsReached)
{
    // Start: muted, cutoffs 10000, wet gains 0.5. Each case starts afresh.
    const struct {
        std::vector<double> items;
        std::int64_t mute;
        double cutoff, wet;
    } cases[] = {
        {{}, 0, 10000, 0.5},
        {{0}, 0, 10000, 0.5},
        {{1}, 1, 10000, 0.5},
        {{0, 8000}, 0, 8000, 0.5},
        {{1, 12000, 0.25}, 1, 12000, 0.25},
        {{0, 12000, 0.25, 99}, 0, 12000, 0.25},
        {{-3, 500, -0.5, 1, 2}, 1, 500, -0.5},
        {{0.5, 0, 0}, 1, 0, 0},
        {{-0.0}, 0, 10000, 0.5},
        {{notANumber}, 1, 10000, 0.5},
        {{0, notANumber, inf}, 0, 10000, 0.5},
        {{0, -inf, notANumber}, 0, 10000, 0.5},
        {{0, 1e30, 1e30}, 0, 1e30, 1e30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.items));
        for (Index k = 0; k < numCrossFeedbackSends; ++k) {
            Rig<> rig;
            FeedbackDelaySend& send = rig.send(k);
            rig.sendList(send, listOf(c.items));
            const CrossFeedbackDelay& delay = send.delay();
            EXPECT_EQ(delay.muteFlag(), c.mute);
            const CrossFeedbackDelay::Settings s = delay.settings();
            EXPECT_EQ(s.cutoffA, c.cutoff);
            EXPECT_EQ(s.cutoffB, c.cutoff);
            EXPECT_EQ(s.wetGainA, c.wet);
            EXPECT_EQ(s.wetGainB, c.wet);
            // The list never touches the loop's own values.
            EXPECT_EQ(s.attenuationA, 0);
            EXPECT_EQ(s.feedbackIntoA, 0);
            EXPECT_EQ(s.delayMs, 0);
            // Nor the other send.
            EXPECT_EQ(rig.send(1 - k).delay().muteFlag(), 1);
        }
    }
}

TEST(CrossFeedbackIntake, LaterListsKeepWhatTheyDoNotReach)
{
    Rig<> rig;
    FeedbackDelaySend& send = rig.send();
    rig.sendList(send, makeList({1, 12000, 0.5}));
    EXPECT_TRUE(send.delay().muted());
    rig.sendList(send, makeList({0}));
    EXPECT_FALSE(send.delay().muted());
    EXPECT_EQ(send.delay().settings().cutoffA, 12000);
    EXPECT_EQ(send.delay().settings().wetGainB, 0.5);
    rig.sendList(send, makeList({1}));
    rig.sendList(send, makeList({}));
    EXPECT_FALSE(send.delay().muted());
    rig.sendList(send, makeList({0, notANumber, -inf}));
    EXPECT_EQ(send.delay().settings().cutoffB, 12000);
    EXPECT_EQ(send.delay().settings().wetGainA, 0.5);
}

TEST(CrossFeedbackIntake, StoredListsUnmuteAndSetCutoffAndWetGain)
{
    for (const std::vector<double>& stored : storedLists) {
        SCOPED_TRACE(stored[2]);
        Rig<> rig;
        rig.start(stored);
        for (FeedbackDelaySend* send : rig.top.sends) {
            EXPECT_FALSE(send->delay().muted());
            EXPECT_EQ(send->delay().settings().cutoffA, 12000);
            EXPECT_EQ(send->delay().settings().wetGainA, stored[2]);
        }
        // The wet level is heard: the first echo on output 1 of an impulse
        // on input 0 is -0.5 x wet, low-passed at 12 kHz.
        const double g = 1 - std::exp(-6.283185307179586 * 12000 / 44100);
        Stereo in(64);
        in.left[0] = 1;
        const Stereo out = runBlocks(rig.send(), in, {64});
        EXPECT_DOUBLE_EQ(out.right[3], -0.5 * stored[2] * g);
    }
}

TEST(CrossFeedbackIntake, TakesTheSendersTimeAndActsFromTheNextBlock)
{
    Rig<> rig(44100, 64);
    rig.start({0, 1e9, 0.5});
    FeedbackDelaySend& send = rig.send();
    rig.engine.now = 10;
    rig.sendList(send, makeList({0, 1e9, 0.25}), 10.5);
    EXPECT_EQ(rig.top.currentTime(), 10.5);
    EXPECT_EQ(send.currentTime(), 10.5);
    EXPECT_EQ(send.delay().currentTime(), 10.5);
    EXPECT_EQ(send.delay().sampleOffset(), 22); // 0.5 ms at 44.1 kHz, rounded
    EXPECT_EQ(rig.top.sender->currentTime(), 10.5);

    // Written at sample 22 of the block's events, heard from the block's
    // first sample: the echo of an impulse at sample 0 is already on the way
    // to the new wet gain, four samples into the move from 0.5.
    Stereo in(64);
    in.left[0] = 1;
    const Stereo out = runBlocks(send, in, {64});
    const double wet = 0.5 + (0.25 - 0.5) * patchtest::smoothMoveShare(3, SmoothMove::lengthAt(44100));
    EXPECT_NEAR(out.right[3], -0.5 * wet * 0.99999, 1e-15);
    EXPECT_LT(std::abs(out.right[3]), 0.5 * 0.5 * 0.99999);
}
