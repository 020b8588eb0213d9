#pragma once

// EarlyTapStage "early": turns the stereo input into eight delayed taps,
// low-passes and scales each, and mixes them to two channels; outputs 2..9
// carry the raw taps (delayed only) for the feedback delay network.
//
// Children in member order (creation, preparation, messages, tags, presets
// under "__sps"): "filters", "gains", "matrice", "delay". Signal order:
//
//   delay   (in 0, in 1)  -> T0..T7
//   filters T0..T7        -> F0..F7
//   gains   F0..F7        -> G0..G7
//   matrice G0..G7        -> out 0, out 1
//   T0..T7 copied         -> out 2..9
//
// The stage itself takes no settings list: the four selectors' lists go to
// the children's intakes, which settingsIntake() finds by the receiver path
// a selector names (a generator's path, the matrix mapper's path, or the
// path of the block itself).

#include "patch/early/EarlyMixMatrix.h"
#include "patch/early/EarlyTapBlocks.h"
#include "patch/frame/SubpatcherFrame.h"

namespace DSPR {

class EarlyTapStage : public SubpatcherFrame {
public:
    static constexpr Index taps = TapSpreadBlock::taps;
    static constexpr Index outputs = 2 + taps;

    EarlyTapStage();

    EarlyTapFilters& filters() const noexcept { return *filters_; }
    EarlyTapGains& gains() const noexcept { return *gains_; }
    EarlyMixMatrix& matrix() const noexcept { return *matrix_; }
    EarlyTapDelays& delays() const noexcept { return *delays_; }

    // The intake for a receiver path ("early/delay/p_obj-27",
    // "early/matrice/p_obj-4", "early/gains", ...); null for any other.
    SettingsIntake* settingsIntake(const char* receiverPath) const noexcept;

protected:
    void createChildren() override;
    void processBlock(const BlockIO& io, Index n) override;

private:
    EarlyTapFilters* filters_ = nullptr;
    EarlyTapGains* gains_ = nullptr;
    EarlyMixMatrix* matrix_ = nullptr;
    EarlyTapDelays* delays_ = nullptr;
};

} // namespace DSPR
