#include "patch/dynamics/MidSideDynamicEq.h"

#include <cmath>

namespace DSPR {

namespace {
constexpr Index workBuffers = 6;
} // namespace

MidSideDynamicEq::MidSideDynamicEq() : SubpatcherFrame(FrameShape::ports(2, 4).withBlockBuffers(workBuffers)) {}

void MidSideDynamicEq::setInitialValues() { choices_ = Choices{}; }

void MidSideDynamicEq::createChildren()
{
    firstBand_ = makeChild<DynamicEqBand>("p_obj-49");
    decoder_ = makeChild<MidSideMatrix>("MS");
    encoder_ = makeChild<MidSideMatrix>("ST");
    secondBand_ = makeChild<DynamicEqBand>("p_obj-53");
}

void MidSideDynamicEq::setOutputUnread(Index k)
{
    if (k == 2 && firstBand_ != nullptr)
        firstBand_->setOutputUnread(1);
    if (k == 3 && secondBand_ != nullptr)
        secondBand_->setOutputUnread(1);
}

void MidSideDynamicEq::processBlock(const BlockIO& io, Index n)
{
    SampleValue* w0 = blockBuffer(0);
    SampleValue* w1 = blockBuffer(1);
    SampleValue* w2 = blockBuffer(2);
    SampleValue* w3 = blockBuffer(3);
    SampleValue* w4 = blockBuffer(4);
    SampleValue* w5 = blockBuffer(5);
    const SampleValue* in1 = io.in(0);
    const SampleValue* in2 = io.in(1);

    SampleValue* out1 = io.out(0);
    SampleValue* out2 = io.out(1);
    auto isInput = [in1, in2](const SampleValue* p) { return p == in1 || p == in2; };
    if (!isInput(out1) && !isInput(out2) && !isInput(io.out(2)) && !isInput(io.out(3)) && out1 != out2 && io.out(2) != out1
        && io.out(2) != out2 && io.out(3) != out1 && io.out(3) != out2) {
        // No output is an input or another signal output: the bands read the
        // selected signals where they are and write straight into the
        // outputs they feed alone, and a leaf or the summed detector is
        // computed only when a selector reads it (none holds state). Every
        // value is the one the copies below would give.
        const bool encode = selectsSecond(choices_.mainSelector1) || selectsSecond(choices_.mainSelector2);
        const bool sum = selectsSecond(choices_.detectorSelector1) || selectsSecond(choices_.detectorSelector2);
        if (encode)
            runChild(*encoder_, {in1, in2}, {w0, w1}, n); // mid, side
        const SampleValue* main1 = selected(choices_.mainSelector1, in1, w0, zeroBuffer());
        const SampleValue* main2 = selected(choices_.mainSelector2, in2, w1, zeroBuffer());
        if (sum) {
            for (Index i = 0; i < n; ++i)
                w4[i] = (main1[i] + main2[i]) * summedScale;
        }
        SampleValue* band1 = selectsFirst(choices_.outputSelector1) ? out1 : w2;
        SampleValue* band2 = selectsFirst(choices_.outputSelector2) ? out2 : w3;
        runChild(*firstBand_, {main1, selected(choices_.detectorSelector1, main1, w4, zeroBuffer())}, {band1, io.out(2)}, n);
        runChild(*secondBand_, {main2, selected(choices_.detectorSelector2, main2, w4, zeroBuffer())}, {band2, io.out(3)}, n);
        decodeAndSelect(*decoder_, choices_.outputSelector1, choices_.outputSelector2, band1, band2, out1, out2, w4, w5, n);
        return;
    }

    // The inputs are read for the last time by the main selectors, so the
    // outputs may be the inputs.
    runChild(*encoder_, {in1, in2}, {w0, w1}, n); // mid, side
    selectSignal(choices_.mainSelector1, in1, w0, w2, n);
    selectSignal(choices_.mainSelector2, in2, w1, w3, n);
    for (Index i = 0; i < n; ++i)
        w4[i] = (w2[i] + w3[i]) * summedScale;
    selectSignal(choices_.detectorSelector1, w2, w4, w5, n);
    runChild(*firstBand_, {w2, w5}, {w0, io.out(2)}, n);
    selectSignal(choices_.detectorSelector2, w3, w4, w5, n);
    runChild(*secondBand_, {w3, w5}, {w1, io.out(3)}, n);
    runChild(*decoder_, {w0, w1}, {w2, w3}, n);
    selectSignal(choices_.outputSelector1, w0, w2, out1, n);
    selectSignal(choices_.outputSelector2, w1, w3, out2, n);
}

void MidSideDynamicEq::applySettingsList(const SubpatcherFrame& sender, const list& settings)
{
    handOverTime(sender, *this);
    const Index n = settings.length() < settingsLength ? settings.length() : settingsLength;
    const double* items = settings.data();

    // Routing.
    if (n == 0) {
        choices_.mainSelector2 = choices_.mainSelector1 = 0;
        choices_.outputSelector2 = choices_.outputSelector1 = 0;
    } else if (std::isfinite(items[0])) {
        const double r = items[0];
        choices_.mainSelector2 = choices_.mainSelector1 = r;
        const double t = std::trunc(r);
        choices_.outputSelector2 = choices_.outputSelector1 = t;
    }

    // The band records, the second band first; each band takes the stage's
    // time before its record (also an empty one).
    const Index first = 2;
    const Index second = first + recordLength;
    const Index firstCount = n > first ? (n - first < recordLength ? n - first : recordLength) : 0;
    const Index secondCount = n > second ? n - second : 0;
    handOverTime(*this, *secondBand_);
    applyBandRecord(*secondBand_, secondCount > 0 ? items + second : nullptr, secondCount);
    handOverTime(*this, *firstBand_);
    applyBandRecord(*firstBand_, firstCount > 0 ? items + first : nullptr, firstCount);

    // Detector choice last.
    if (n >= 2 && std::isfinite(items[1])) {
        choices_.detectorSelector2 = choices_.detectorSelector1 = items[1];
    }
}

void MidSideDynamicEq::applyBandRecord(DynamicEqBand& band, const double* r, Index count)
{
    if (count > 8)
        band.setReductionFactor(r[8]);
    if (count > 7)
        band.setStaticGain(r[7]);
    if (count > 6)
        band.setRatio(r[6]);
    if (count > 5)
        band.setRelease(r[5]);
    if (count > 4)
        band.setAttack(r[4]);
    if (count > 3)
        band.setThreshold(r[3]);
    if (count > 2)
        band.setQ(r[2]);
    if (count > 1)
        band.setFrequency(r[1]);
    if (count > 0)
        band.setFilterChoice(r[0]);
}

} // namespace DSPR
