#pragma once

// EarlyMixMatrix "early/matrice": mixes the eight scaled taps into two
// channels and filters each through a held-coefficient BiquadSection; both
// sections take the one coefficient set that its SharedFilterDesigner child
// "p_obj-29" designs from the levels of its ShelfAmountMapper child "p_obj-4".
//
//   sum B = ((in6 + in5) + in3) + in0                  -> section 1 -> out 1
//   sum A = (((in7 + (-0.5 in0)) + in4) + in2) + in1   -> section 0 -> out 0
//
// Both sections start with all coefficients 0: the outputs are silent until
// the first set arrives. A coefficient set is written into section 1, then
// section 0 (leading items only), and heard from the next block; the states
// are kept. A preparation that changes the rate or the block size, or is
// forced, clears both states (section 1 first) before the children are
// prepared, so the designer's redesign for a new rate meets clean states.
//
// Settings intake: the EarlyMatrixList [x, u] of its CONTOUR selector. An
// empty list does nothing; otherwise u (when present) reaches the mapper
// first, then x. A list with an item that is not a finite number is refused.

#include "patch/dsp/BiquadSection.h"
#include "patch/dsp/SharedFilterDesigner.h"
#include "patch/dsp/ShelfAmountMapper.h"
#include "patch/frame/SettingsIntake.h"
#include "patch/frame/SubpatcherFrame.h"

namespace DSPR {

class EarlyMixMatrix : public SubpatcherFrame, public SettingsIntake {
public:
    static constexpr Index inputs = 8;
    static constexpr double tapZeroWeight = -0.5;
    // The mapper's patch path, where the matrix list is sent.
    static constexpr const char* mapperPath = "early/matrice/p_obj-4";

    EarlyMixMatrix();

    void applySettingsList(const SubpatcherFrame& sender, const list& matrixSettings) override;
    // The coefficient input of both sections.
    void setCoefficients(const list& coefficients) noexcept;

    const BiquadSection& section(Index output) const noexcept { return output == 0 ? section0_ : section1_; }
    SharedFilterDesigner& designer() const noexcept { return *designer_; }
    ShelfAmountMapper& mapper() const noexcept { return *mapper_; }

protected:
    void setInitialValues() override;
    void createChildren() override;
    void prepareObjects(const PrepareInfo& info) override;
    void processBlock(const BlockIO& io, Index n) override;
    void clearSignals() noexcept override;

private:
    BiquadSection section0_;
    BiquadSection section1_;
    SharedFilterDesigner* designer_ = nullptr;
    ShelfAmountMapper* mapper_ = nullptr;
};

} // namespace DSPR
