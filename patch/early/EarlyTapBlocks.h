#pragma once

// The three eight-tap blocks of the early stage, each filled by its own
// TapSpreadGenerator child and each the settings intake of one CONTOUR
// selector's TapSpreadList:
//
//   EarlyTapDelays  "early/delay"    2 in, 8 out: tap k delays input k % 2 by
//                                    its delay in samples (CrossfadeDelayLine,
//                                    maxDelaySeconds, crossfadeMs), 0 until set;
//                                    after finishMoves a new delay is taken at
//                                    once
//   EarlyTapFilters "early/filters"  8 in, 8 out: a OnePoleLowpass per tap,
//                                    cutoff 10000 Hz until set
//   EarlyTapGains   "early/gains"    8 in, 8 out: a gain per tap, 1 until set,
//                                    later lists moved to smoothly
//
// The generator's list of eight reaches the block's values last item first
// (an unjoin): a shorter list sets the leading taps, items past the eighth
// are ignored. Values are read once per block, so a new list is heard from
// the next block. Each block runs its generator after its own signal work,
// for the generator's time bookkeeping.

#include "patch/dsp/OnePoleLowpass.h"
#include "patch/dsp/SmoothMove.h"
#include "patch/early/TapSpreadGenerator.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/CrossfadeDelayLine.h"

#include <array>
#include <memory>

namespace DSPR {

// What the three blocks share: the per-tap values, the generator child (under
// `generatorName`) and the TapSpreadList intake.
class TapSpreadBlock : public SubpatcherFrame, public SettingsIntake {
public:
    static constexpr Index taps = TapSpreadGenerator::taps;

    // The TapSpreadList of the block's selector.
    void applySettingsList(const SubpatcherFrame& sender, const list& spread) override;

    double tapValue(Index k) const noexcept { return values_[k]; }
    TapSpreadGenerator& generator() const noexcept { return *generator_; }

protected:
    TapSpreadBlock(const FrameShape& shape, const char* generatorName, const TapSpreadGeneratorConfig& generator, double initialValue);

    void setInitialValues() override;
    void createChildren() override;

    std::array<double, taps> values_{};
    TapSpreadGenerator* generator_ = nullptr;

    // Called after a list has changed values_.
    virtual void valuesChanged() noexcept {}

private:
    void receive(const list& values) noexcept;

    const char* generatorName_;
    const TapSpreadGeneratorConfig& generatorConfig_;
    double initialValue_;
};

class EarlyTapDelays : public TapSpreadBlock {
public:
    static constexpr double maxDelaySeconds = 0.5;
    static constexpr double crossfadeMs = 50;

    EarlyTapDelays();
    const CrossfadeDelayLine& line(Index k) const noexcept { return *lines_[k]; }

protected:
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void endMoves() noexcept override;
    void clearSignals() noexcept override;

private:
    std::array<std::unique_ptr<CrossfadeDelayLine>, taps> lines_;
};

class EarlyTapFilters : public TapSpreadBlock {
public:
    EarlyTapFilters();
    const OnePoleLowpass& filter(Index k) const noexcept { return filters_[k]; }

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void clearSignals() noexcept override;

private:
    std::array<OnePoleLowpass, taps> filters_;
};

// The gains take their first list at once; a later one moves them from where
// they stand in a SmoothMove (a step of level would click).
class EarlyTapGains : public TapSpreadBlock {
public:
    EarlyTapGains();

protected:
    void setInitialValues() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void valuesChanged() noexcept override;
    void endMoves() noexcept override { gains_.finish(); }

private:
    // Whether a list has set the gains (the first applies at once).
    bool given_ = false;
    // The gains as they move to values_.
    MovingGains<taps> gains_;
};

} // namespace DSPR
