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
    selectSignal(choices_.outputSelector1, w0, w2, io.out(0), n);
    selectSignal(choices_.outputSelector2, w1, w3, io.out(1), n);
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
