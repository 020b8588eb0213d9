#pragma once

// FeedbackDelayNetwork ("FDN"): eight taps in, four late channels out.
//
// Tap path: input biquads (p_obj-37) -> Hadamard mix (p_obj-60) -> tap delays
// with falling gains (p_obj-59) -> tap biquads (p_obj-31).
// Loop: the loop signal of the previous block (the feedback buffers) plus the
// injection inputs plus the tap signal -> Hadamard mix (p_obj-53) -> loop
// delays (p_obj-32) -> loop biquads (p_obj-33) = this block's loop signal.
// Output: loop signal x 1/sqrt(8) (p_obj-30) plus the filtered taps, folded to
// four channels (p_obj-29).
//
// Ports: inputs 0..7 the taps, 8..15 injection into the loop (line k gets
// input 8 + k); outputs 0..3 the late channels, 4..11 the returned loop
// signal of each line before the injection.
//
// Every pass around the loop takes the line's delay plus one block. The
// feedback buffers keep the loop signal between blocks; samples beyond the
// previous block's length read 0, and a set-up of the lines (a new rate or
// block size, a forced preparation) clears them with the delay lines.
//
// Control: the `FdnSettingsList` [x, u, v, w] arrives through the settings
// intake, last item first: w and v to the control mapper's boxes (two control
// runs, the first with the previous v), u and x to the input filter control's
// boxes (four input filter designs). The designers write into the banks
// between blocks.

#include "patch/dsp/BiquadBank8.h"
#include "patch/dsp/ShelfAmountMapper.h"
#include "patch/fdn/DelayBank8.h"
#include "patch/fdn/FdnBlocks.h"
#include "patch/fdn/FdnControl.h"
#include "patch/frame/SettingsIntake.h"

#include <array>
#include <vector>

namespace DSPR {

class FeedbackDelayNetwork : public SubpatcherFrame, public SettingsIntake {
public:
    static constexpr Index signalBuffers = 40;

    FeedbackDelayNetwork();

    // The top level's object initialisation: the four boxes' formats and
    // "setup" reports, the control mapper's message box.
    void initialiseObjects();

    // The `FdnSettingsList` [x, u, v, w] of the network's settings selector.
    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override;

    BiquadBank8& inputBiquads() const noexcept { return *inputBiquads_; }
    Fold8To4& fold() const noexcept { return *fold_; }
    BiquadBank8& tapBiquads() const noexcept { return *tapBiquads_; }
    DelayBank8& tapDelays() const noexcept { return *tapDelays_; }
    HadamardMixer8& tapMixer() const noexcept { return *tapMixer_; }
    ShelfAmountMapper& inputFilterControl() const noexcept { return *inputFilter_; }
    OutputGain8& outputGain() const noexcept { return *outputGain_; }
    SignalPassThrough8& injection() const noexcept { return *injection_; }
    BiquadBank8& loopBiquads() const noexcept { return *loopBiquads_; }
    DelayBank8& loopDelays() const noexcept { return *loopDelays_; }
    HadamardMixer8& loopMixer() const noexcept { return *loopMixer_; }
    SignalPassThrough8& loopReturn() const noexcept { return *loopReturn_; }
    FdnControlParent& control() const noexcept { return *control_; }

    // Line k's loop signal as the next block will read it (the first
    // `feedbackLength()` samples are from the last block).
    const double* feedbackBuffer(Index line) const noexcept { return feedback_[line].data(); }
    Index feedbackLength() const noexcept { return feedbackLength_; }

protected:
    void createChildren() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void clearSignals() noexcept override;

private:
    using Lines = std::array<SampleValue*, fdnLines>;
    Lines bufferSet(Index set) const noexcept;
    static void run(PatcherInterface& child, const Lines& in, const Lines& out, Index n);

    BiquadBank8* inputBiquads_ = nullptr;
    Fold8To4* fold_ = nullptr;
    BiquadBank8* tapBiquads_ = nullptr;
    DelayBank8* tapDelays_ = nullptr;
    HadamardMixer8* tapMixer_ = nullptr;
    ShelfAmountMapper* inputFilter_ = nullptr;
    OutputGain8* outputGain_ = nullptr;
    SignalPassThrough8* injection_ = nullptr;
    BiquadBank8* loopBiquads_ = nullptr;
    DelayBank8* loopDelays_ = nullptr;
    HadamardMixer8* loopMixer_ = nullptr;
    SignalPassThrough8* loopReturn_ = nullptr;
    FdnControlParent* control_ = nullptr;

    std::array<std::vector<double>, fdnLines> feedback_;
    Index feedbackLength_ = 0;
};

} // namespace DSPR
