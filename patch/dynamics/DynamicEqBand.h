#pragma once

// DynamicEqBand: one band of a mid/side dynamic equaliser. A shelving or
// peaking filter on the main signal (input 1) whose gain follows the level of
// the detector signal (input 2). Output 1 is the filtered main signal, output
// 2 the linear gain the band gives its filter, one value per sample.
//
// One block:
//   the detector filter (low-pass, high-pass or band-pass, gain 1) filters
//   the detector signal into d;
//   four ramps give the threshold T (dB), attack and release times (ms) and
//   the ratio R; each new setting glides to its target over rampTimeMs
//   from the sample at which it arrives;
//   the envelope follower tracks how far |d| rises above the threshold and
//   the gain computer turns that into a reduction in dB (computeReduction);
//   gain dB = reduction x factor + static gain, where the static gain steps
//   at the exact sample of each change;
//   the main filter takes 10^(gain dB x 0.05) as its gain, read at the
//   generator's checking points (every maximum-block-size samples, counted
//   across blocks), and filters the main signal; the design after a call to
//   moveToNextDesign moves to its set instead of stepping.
// Where the engine gives the block's place on the host's timeline (the
// position of its first input sample), both filters' checking points fall at
// the timeline's whole multiples of the block (FilterCoefficientGenerator::
// alignChecks): the output then does not depend on where the patch's blocks
// fall on the timeline. Without it they keep their pace; a return to the
// start (a host's reset) puts them back on the first sample of each block,
// where they fell when the patch started (no timeline places its start-up).
//
// One filter choice picks a matching pair: 0 low shelf with low-pass
// detection, 1 high shelf with high-pass detection, 2 peaking with band-pass
// detection. Frequency and Q are shared by both filters.
//
// A fresh band has a ratio of 1, no static gain and the high-shelf pair, so
// it passes its input (the shelf at gain 1 is the identity) and output 2 is
// 1.
//
// Control operations run on the engine's thread between blocks, after the
// band's time was brought to the event's time; the ramps and the static gain
// take effect at the event's sample offset, the rest for the whole next
// block. A value that is not a finite number is ignored. Nothing allocates
// after construction.

#include "patch/dsp/FilterCoefficientGenerator.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/LineRamp.h"

namespace DSPR {

// The four control signals of the envelope follower and gain computer, one
// value per sample.
struct DetectorControls {
    const SampleValue* threshold; // dB
    const SampleValue* attack;    // ms
    const SampleValue* release;   // ms
    const SampleValue* ratio;
};

// The same controls held for a whole block.
struct HeldDetectorControls {
    double threshold;
    double attack;
    double release;
    double ratio;
};

// The follower's per-sample coefficient for a time in ms: exp(-0.5 / samples),
// so the envelope covers 1 - exp(-0.5) of the way in the given time. A time of
// 0 (or less, or not a number) is instantaneous: the coefficient is 0.
double envelopeCoefficient(double ms, SampleRate sampleRate) noexcept;

// Runs the envelope follower and gain computer over n samples of the filtered
// detector signal d from the envelope `envelope`; writes the reduction in dB
// into `reduction` and returns the envelope after the block. Per sample:
//   thr = 10^(T x 0.05); t = max(|d| - thr, 0) (0 when not a number);
//   below the envelope it decays toward 0 by the release coefficient,
//   otherwise env = env x a + t x (1 - a) with the attack coefficient;
//   level = 20 log10(thr + env), -999 when thr + env is not above 0;
//   reduction = (level - T) x (1 - 1/R), with a slope of 1 for a ratio of 0.
// The held form computes what is constant once per block and gives the same
// result, bit for bit, as the per-sample form over constant controls.
double computeReduction(const SampleValue* d, const DetectorControls& controls, SampleRate sampleRate, double envelope,
    SampleValue* reduction, Index n) noexcept;
double computeReduction(const SampleValue* d, const HeldDetectorControls& controls, SampleRate sampleRate, double envelope,
    SampleValue* reduction, Index n) noexcept;

class DynamicEqBand : public SubpatcherFrame {
public:
    // Ramp time of every setting that glides, in ms.
    static constexpr double rampTimeMs = 10;
    // Filter types by filter choice 0, 1, 2.
    static constexpr FilterType detectorTypes[3] = {FilterTypes::lowpass, FilterTypes::highpass, FilterTypes::bandpass};
    static constexpr FilterType mainTypes[3] = {FilterTypes::lowShelf, FilterTypes::highShelf, FilterTypes::peaking};
    // Completion clocks of the threshold, attack, release and ratio ramps.
    static constexpr ClockId rampClocks[4] = {-664351027, 894770446, -1841075377, -281953904};

    DynamicEqBand();

    // Control operations ---------------------------------------------------

    // The choice rounded half away from zero selects the filter pair; a
    // choice that rounds outside 0..2, or is not a number, changes nothing.
    void setFilterChoice(double choice) noexcept;
    void setFrequency(double hz) noexcept;
    void setQ(double q) noexcept;
    void setThreshold(double db);
    void setAttack(double ms);
    void setRelease(double ms);
    void setRatio(double ratio);
    // The static gain in dB from the current sample offset on; a value whose
    // linear gain is not a finite number is ignored.
    void setStaticGain(double db) noexcept;
    void setReductionFactor(double factor) noexcept;
    // The main filter's next design moves to its set in a SmoothMove (a
    // settings list while signal runs) instead of stepping.
    void moveToNextDesign() noexcept { mainGenerator_.moveToNextDesign(); }

    // Output 2 unread: the linear gain is then computed only where the main
    // filter reads it.
    void setOutputUnread(Index k) override
    {
        if (k == 1)
            gainOutputRead_ = false;
    }

    // State ------------------------------------------------------------------
    const FilterSettings& mainFilter() const noexcept { return main_; }
    const FilterSettings& detectorFilter() const noexcept { return detector_; }
    const LineRamp& threshold() const noexcept { return threshold_; }
    const LineRamp& attack() const noexcept { return attack_; }
    const LineRamp& release() const noexcept { return release_; }
    const LineRamp& ratio() const noexcept { return ratio_; }
    double staticGain() const noexcept { return staticGain_; }
    double reductionFactor() const noexcept { return reductionFactor_; }
    double envelope() const noexcept { return envelope_; }
    const FilterCoefficientGenerator& mainGenerator() const noexcept { return mainGenerator_; }
    const BiquadSection& mainSection() const noexcept { return mainSection_; }
    const BiquadSection& detectorSection() const noexcept { return detectorSection_; }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    // The main filter's move and the glides of the settings end at their
    // targets.
    void endMoves() noexcept override;
    void clearSignals() noexcept override;
    // Both filters' checking points go back to the pace of the band's own
    // blocks, wherever a timeline moved them.
    void returnPlaceToStart() noexcept override;

private:
    void rampTo(LineRamp& ramp, double target);
    bool rampsIdle() const noexcept;

    FilterSettings main_;
    double reductionFactor_ = -1;
    FilterSettings detector_;
    FilterCoefficientGenerator mainGenerator_;
    BiquadSection mainSection_;
    FilterCoefficientGenerator detectorGenerator_;
    BiquadSection detectorSection_;
    double envelope_ = 0;
    LineRamp threshold_;
    LineRamp attack_;
    LineRamp release_;
    LineRamp ratio_;
    // The static gain: its value from the current sample on, and how many
    // leading samples of the current block already hold earlier values (in
    // the static block buffer).
    double staticGain_ = 0;
    Index staticFilled_ = 0;
    bool staticSetUp_ = false;
    // Whether the owner reads output 2 (wiring, not state).
    bool gainOutputRead_ = true;
    // The one-value list a ramp receives; its room is taken at construction.
    list target_;
};

} // namespace DSPR
