/*
 * Folds eight taps into two sums and runs each through its own biquad section, both sections
 * holding the same coefficients. A settings list goes to the mapper, the mapper's levels go to the
 * designer, and the designer's coefficients come back into the sections through the callbacks
 * wired in createChildren. That method must therefore have run before a list is applied or a block
 * is processed.
 */
#include "patch/early/EarlyMixMatrix.h"

#include "patch/dsp/FiniteValues.h"

namespace DSPR {

namespace {
// Indices of the block buffers that the constructor reserves with withBlockBuffers(2); another sum
// needs that count raised.
constexpr Index sumA = 0;
constexpr Index sumB = 1;
} // namespace

EarlyMixMatrix::EarlyMixMatrix() : SubpatcherFrame(FrameShape::ports(inputs, 2).withBlockBuffers(2)) {}

void EarlyMixMatrix::setInitialValues()
{
    section0_ = BiquadSection{};
    section1_ = BiquadSection{};
}

void EarlyMixMatrix::createChildren()
{
    designer_ = makeChild<SharedFilterDesigner>("p_obj-29", SharedFilterDesigners::earlyMatrix);
    mapper_ = makeChild<ShelfAmountMapper>("p_obj-4", ShelfAmountMappers::earlyMatrix);
    designer_->coefficients.connect([this](const list& coefficients) {
        // The set passes up through this patcher and its owners (time only)
        // before it lands in the two sections.
        for (SubpatcherFrame* f = this; f != nullptr; f = f->parentFrame())
            f->setEventTime(designer_->currentTime());
        setCoefficients(coefficients);
    });
    // The designer takes the mapper's time first, because the coefficient callback above stamps
    // this frame and its owners from the designer's time.
    mapper_->levels().connect([this](const list& levels) {
        handOverTime(*mapper_, *designer_);
        designer_->setLevels(levels);
    });
}

void EarlyMixMatrix::setCoefficients(const list& coefficients) noexcept
{
    section1_.setCoefficients(coefficients);
    section0_.setCoefficients(coefficients);
}

void EarlyMixMatrix::applySettingsList(const SubpatcherFrame& sender, const list& matrixSettings)
{
    const Index count = matrixSettings.length();
    if (count == 0)
        return;
    // Checked before the time is handed over, so a refused list leaves the mapper untouched.
    if (!leadingItemsFinite(matrixSettings, 2))
        return;
    handOverTime(sender, *mapper_);
    // A one-item list sets x and sends no u.
    if (count > 1)
        mapper_->setU(matrixSettings[1]);
    mapper_->setX(matrixSettings[0]);
}

void EarlyMixMatrix::prepareObjects(const PrepareInfo& info)
{
    section1_.setUp(info.forced());
    section0_.setUp(info.forced());
}

void EarlyMixMatrix::processBlock(const BlockIO& io, Index n)
{
    SampleValue* a = blockBuffer(sumA);
    SampleValue* b = blockBuffer(sumB);
    const SampleValue* in0 = io.in(0);
    const SampleValue* in1 = io.in(1);
    const SampleValue* in2 = io.in(2);
    const SampleValue* in3 = io.in(3);
    const SampleValue* in4 = io.in(4);
    const SampleValue* in5 = io.in(5);
    const SampleValue* in6 = io.in(6);
    const SampleValue* in7 = io.in(7);
    SampleValue* out0 = io.out(0);
    SampleValue* out1 = io.out(1);
    // An in0 sample of 0.8 adds -0.4 to sum A and 0.8 to sum B. The brackets fix the order of the
    // additions, as regrouping them can change the last bits.
    for (Index i = 0; i < n; ++i)
        a[i] = tapZeroWeight * in0[i];
    for (Index i = 0; i < n; ++i)
        b[i] = ((in6[i] + in5[i]) + in3[i]) + in0[i];
    bool separate = out0 != out1;
    for (Index k = 0; k < 8; ++k)
        separate = separate && io.in(k) != out0 && io.in(k) != out1;
    if (separate) {
        // No output is an input: both sums first, then the two sections in
        // step (the same bits as one after the other).
        for (Index i = 0; i < n; ++i)
            a[i] = (((in7[i] + a[i]) + in4[i]) + in2[i]) + in1[i];
        BiquadSection::runPair(section1_, section1_.coefficients(), b, out1, section0_, section0_.coefficients(), a, out0, n);
        runChild(*designer_, n);
        runChild(*mapper_, n);
        return;
    }
    section1_.run(b, out1, n);
    for (Index i = 0; i < n; ++i)
        a[i] = (((in7[i] + a[i]) + in4[i]) + in2[i]) + in1[i];
    section0_.run(a, out0, n);
    runChild(*designer_, n);
    runChild(*mapper_, n);
}

// Only the histories are set to zero; the coefficients are not passed here, so the filters keep
// their response.
void EarlyMixMatrix::clearSignals() noexcept
{
    section0_.setHistory(0, 0, 0, 0);
    section1_.setHistory(0, 0, 0, 0);
}

} // namespace DSPR
