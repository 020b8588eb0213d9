#pragma once

// The cross-coupled feedback delay send of the patch: a stereo send that adds
// a short, inverted, cross-fed echo to its dry input. One design, two
// instances ("p_obj-9" and "p_obj-49", see CrossFeedbackSends.h).
//
// CrossFeedbackDelay (the send's only child, "<send>/p_obj-24") makes the
// wet part. Two CrossfadeDelayLines (maxDelaySeconds, crossfadeMs) run on
// one per-sample delay d = round(t x (rate / 1000)), t the delay time in ms,
// rounded half away from zero. One block of n samples, each step over the
// whole block before the next:
//
//   line A in   a  = X2prev x feedbackA + in0     (X2prev: X2 of the previous block)
//   line A out  X1 = -(line A) x attenuationA
//   line B in   b  = X1 x feedbackB + in1         (X1 of this very block)
//   line B out  X2 = -(line B) x attenuationB
//   out1 = lowpass A (cutoff A) of X1 x wet gain A
//   out0 = lowpass B (cutoff B) of X2 x wet gain B
//   X2 is kept for the next block.
//
// Line A reaches line B within the block; line B reaches line A one block
// later at the same position, so the loop A -> B -> A takes 2d + n samples
// and depends on the host's block size. With the start values (attenuations
// 0.5, feedbacks 1) its gain is +0.25. The filters and wet gains sit outside
// the loop. All inputs are read before any output is written.
//
// Three load-time objects fire once at start (their start clocks, or
// "startupbang" addressed to their tags): "atten" [0.5] sets both
// attenuations, "feedback" [1] both feedbacks, "del" [0.07] the delay time.
// The delay time is sample-accurate: a value that arrives at offset k of a
// block takes effect from sample k on; the samples before keep the old one.
//
// Settings (plain members written between blocks, read from the next block
// on): both wet gains (initialWetGain at creation), both cutoffs
// (initialCutoff), the mute flag (1 at creation; the child never reads it,
// its send does). A delay time, cutoff or wet gain that is not a finite
// number keeps the last good value. New wet gains move from where the gains
// stand in a SmoothMove, unless the child is muted (then at once): a step of
// level while the echo sounds would click.
//
// Preparation, as every frame: buffers grow to the maximum block size (new
// samples zero). The first preparation, a forced one and one with a new rate
// or maximum block size set up the lines (sized for the rate, cleared, delay
// unset so the next one is taken without a crossfade), reset both filters
// and clear the saved X2 and the delay time's pending samples. Anything else
// leaves every state alone. When a block is longer than the one before, the
// saved X2 beyond the previous block's length reads as zeros.
//
// FeedbackDelaySend runs the child on its input and adds the dry signal:
// out0 = in0 + wet0, out1 = in1 + wet1. While the child's mute flag is set
// the child does not run (its lines, filters and saved X2 stand still) and
// the send copies its input to its output bit for bit. Outputs may be the
// inputs. The send is the settings intake of its selector:
//
//   [mute, cutoff Hz, wet gain]: the list is split after item 0; the rest is
//   taken first (item 2 sets both wet gains, as a linear factor; item 1 both
//   cutoffs; items past the third are ignored), then the head: the mute flag
//   becomes 1 when item 0 is present and not equal to 0 (a value that is not
//   a number mutes), else 0. So [0] only unmutes and [] unmutes.
//
// Neither class has parameters, messages of its own or preset values; a
// preset of the send holds the empty sub-state "p_obj-24". Everything runs on
// the engine's thread; process, the intake and the event handlers allocate
// nothing.

#include "patch/dsp/OnePoleLowpass.h"
#include "patch/dsp/SmoothMove.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/CrossfadeDelayLine.h"
#include "patch/objects/LoadTimeObjects.h"

#include <cstdint>

namespace DSPR {

struct CrossFeedbackInstance;

class CrossFeedbackDelay : public SubpatcherFrame {
public:
    // Delay line sizes: maximum delay in seconds and crossfade time in ms.
    static constexpr double maxDelaySeconds = 0.1;
    static constexpr double crossfadeMs = 50;

    // Values at creation.
    static constexpr double initialWetGain = 0.5;
    static constexpr double initialCutoff = 10000;

    explicit CrossFeedbackDelay(const CrossFeedbackInstance& instance);

    const CrossFeedbackInstance& instance() const noexcept { return instance_; }

    // Settings ------------------------------------------------------------------

    // Both wet gains (linear) / both cutoffs (Hz); a value that is not a
    // finite number is ignored.
    void setWetGains(double gain) noexcept;
    void setCutoffs(double hz) noexcept;
    void setMuteFlag(std::int64_t flag) noexcept { muteFlag_ = flag; }
    std::int64_t muteFlag() const noexcept { return muteFlag_; }
    bool muted() const noexcept { return muteFlag_ != 0; }

    // A new delay time in ms, taking effect at the holder's current sample
    // offset (the "del" object's path; ignored when not a finite number).
    void setDelayTime(double ms) noexcept;

    struct Settings {
        double wetGainB, cutoffB, attenuationB, feedbackIntoA;
        double wetGainA, cutoffA, attenuationA, feedbackIntoB;
        double delayMs;
    };
    Settings settings() const noexcept;

    // The delay in samples for a time in ms at the current rate.
    double delaySamples(double ms) const noexcept;

    const CrossfadeDelayLine& lineA() const noexcept { return lineA_; }
    const CrossfadeDelayLine& lineB() const noexcept { return lineB_; }
    const OnePoleLowpass& filterA() const noexcept { return filterA_; }
    const OnePoleLowpass& filterB() const noexcept { return filterB_; }
    // X2 as the last processed block left it (bufferCapacity() samples; null
    // before the first preparation).
    const SampleValue* savedFeedback() const noexcept { return blockBuffer(feedbackBuffer); }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    enum : Index { feedbackBuffer, delayTimeBuffer, delayBuffer, lineBuffer, crossBuffer, shareBuffer, numBuffers };

    template <typename Delay>
    void runLoop(const BlockIO& io, Delay delay, Index n) noexcept;

    const CrossFeedbackInstance& instance_;

    // In the order the generated class keeps them.
    double wetGainB_ = initialWetGain;
    double cutoffB_ = initialCutoff;
    double attenuationB_ = 0;
    double feedbackIntoA_ = 0;
    double wetGainA_ = initialWetGain;
    double cutoffA_ = initialCutoff;
    double attenuationA_ = 0;
    double feedbackIntoB_ = 0;
    // Where wetGains_ holds each gain.
    enum : Index { wetA, wetB };
    // Both wet gains as they move to wetGainA_ and wetGainB_.
    MovingGains<2> wetGains_;

    // The delay time: its value and how many leading samples of the current
    // block already hold earlier values.
    double delayMs_ = 0;
    Index delayFill_ = 0;
    bool delaySetUp_ = false;

    CrossfadeDelayLine lineA_;
    CrossfadeDelayLine lineB_;
    OnePoleLowpass filterA_;
    OnePoleLowpass filterB_;
    // Samples of the saved X2 that the last block wrote.
    Index feedbackLength_ = 0;

    std::int64_t muteFlag_ = 1;

    LoadMess atten_;
    LoadMess feedback_;
    LoadMess del_;
};

class FeedbackDelaySend : public SubpatcherFrame, public SettingsIntake {
public:
    explicit FeedbackDelaySend(const CrossFeedbackInstance& instance);

    const CrossFeedbackInstance& instance() const noexcept { return instance_; }
    CrossFeedbackDelay& delay() const noexcept { return *delay_; }

    // The [mute, cutoff, wet gain] list of the send's selector, at the
    // sender's time (handed over to the send and its child first).
    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override;

protected:
    void createChildren() override;
    void processBlock(const BlockIO& io, Index n) override;

private:
    const CrossFeedbackInstance& instance_;
    CrossFeedbackDelay* delay_ = nullptr;
};

} // namespace DSPR
