#pragma once

// MidSideEqStage: the two-band equaliser stage of the patch. Two inputs, two
// outputs, two second-order filters (filter A and filter B, each a
// FilterCoefficientGenerator feeding a BiquadSection) and two MidSideMatrix
// leaves, "MS" (first child, the decoder) and "ST" (second child, the
// encoder).
//
// One block:
//   ST encodes (in1, in2) into mid and side;
//   the input selectors pass in1 or mid to filter A and in2 or side to
//   filter B; both filters run;
//   MS decodes the two filter outputs;
//   the output selectors pass filter A's output or the decoded left to out1,
//   filter B's output or the decoded right to out2.
// The settings intake writes one mode into all four selector choices: 1 is
// left/right (A on the left, B on the right), 2 is mid/side (A on mid, B on
// side, the pair scaled by the matrix's round trip), anything else mutes
// both outputs while the filters keep running. Both filters run in every
// block whatever the mode; a leaf runs only in blocks whose selectors read it
// (the leaves hold no state). Outputs may be the inputs.
//
// A fresh stage is in left/right form with both filters of type 15, so it
// passes its input unchanged until its first settings list. Filter settings
// take effect at the generators' next checking point (every maximum-block-size
// samples, counted across blocks), the filters moving to their new designs
// in a SmoothMove (the first design after a set-up at once); the mode from the
// next block on.
//
// Settings list (applySettingsList), n items:
//   [mode, typeA, frequencyA, gainA dB, qA, typeB, frequencyB, gainB dB, qB]
//   item 0 sets the four choices (an empty list sets them to 0);
//   items 1..4 are filter A's tuple, items 5 and on filter B's; filter B takes
//   its tuple first. A tuple of m items sets, only for the items it has:
//   Q (item 3), gain (item 2, 10^(dB x 0.05)), frequency (item 1) and type
//   (item 0, truncated and limited to 0..15); items after the fourth are
//   ignored. A mode, frequency, gain (in dB or as a gain) or Q that is not a
//   finite number leaves its field as it was; a type that is not a number
//   counts as 0.
//
// The stage has no parameters, tags, messages or preset values of its own;
// everything runs on the engine's thread and allocates nothing after
// preparation.

#include "patch/dsp/FilterCoefficientGenerator.h"
#include "patch/dsp/MidSideMatrix.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/MessageBox.h"

namespace DSPR {

class MidSideEqStage : public SubpatcherFrame, public SettingsIntake {
public:
    enum class Band { A, B };

    // The four selector choices.
    struct Choices {
        double outputSelector1 = 1;
        double inputSelector1 = 1;
        double outputSelector2 = 1;
        double inputSelector2 = 1;
    };

    MidSideEqStage();

    // The settings intake, called by the settings selector that feeds the
    // stage with the list it sends. The selector's current time is handed
    // over first: every frame between the selector and the stage (the top
    // level among them) and the stage itself take it.
    void applySettingsList(const SubpatcherFrame& sender, const list& settings) override;

    // The settings as they stand (plain members: the intake writes them, the
    // next block reads them).
    const Choices& choices() const noexcept { return choices_; }
    // Writes one mode into all four choices.
    void setMode(double mode) noexcept;
    FilterSettings& filter(Band band) noexcept { return band == Band::A ? filterA_ : filterB_; }
    const FilterSettings& filter(Band band) const noexcept { return band == Band::A ? filterA_ : filterB_; }

    const FilterCoefficientGenerator& generator(Band band) const noexcept { return band == Band::A ? generatorA_ : generatorB_; }
    const BiquadSection& section(Band band) const noexcept { return band == Band::A ? sectionA_ : sectionB_; }
    MidSideMatrix* decoder() const noexcept { return decoder_; }
    MidSideMatrix* encoder() const noexcept { return encoder_; }

protected:
    // Runs right before a tuple of the settings list reaches its filter.
    virtual void beforeTuple(Band, const double* /*items*/, Index /*count*/) {}

    void setInitialValues() override;
    void createChildren() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    void applyTuple(Band band, const double* items, Index count);

    Choices choices_;
    FilterSettings filterA_;
    FilterSettings filterB_;
    FilterCoefficientGenerator generatorA_;
    BiquadSection sectionA_;
    FilterCoefficientGenerator generatorB_;
    BiquadSection sectionB_;
    MidSideMatrix* decoder_ = nullptr;
    MidSideMatrix* encoder_ = nullptr;
};

// The stage with two message boxes that mirror its filter settings: the first
// box holds filter A's tuple as it last arrived, the second filter B's. The
// intake sets each box (and the box reports "listout") right before the
// filter takes its tuple, whatever the tuple's length, also when it is empty.
// Clients may set the boxes with "listin"; that changes only what they hold
// and report, never the filters or the audio. A bang to a box does nothing.
// The boxes are not part of any preset.
class MirroredEqStage : public MidSideEqStage {
public:
    // The boxes' paths ("p_obj-57/message_obj-5", "p_obj-57/message_obj-8");
    // the texts must outlive the stage.
    MirroredEqStage(const char* firstBoxPath, const char* secondBoxPath);

    // The contents the top level gives the boxes at load: the first box, then
    // the second, each reported. The filters are not touched.
    void setLoadTimeContents(const list& first, const list& second);

    const MessageBox& firstBox() const noexcept { return firstBox_; }
    const MessageBox& secondBox() const noexcept { return secondBox_; }

protected:
    void beforeTuple(Band band, const double* items, Index count) override;

private:
    MessageBox firstBox_;
    MessageBox secondBox_;
    // The tuple on its way into a box; room for a regular tuple is taken at
    // construction.
    list tuple_;
};

} // namespace DSPR
